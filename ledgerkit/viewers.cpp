// Documents that records point to, opened in outside programs: the viewers
// of a field (OpenFileInViewer), the PDF reader (OpenPDF, open_pdf_pmt) and
// the text editor (DoEditor).
//
// Every start puts the file name or address in double quotes, and a name
// that holds a double quote itself is never started: no file name holds
// one, and in the command line it would change the arguments.
#include <cstring>
#include <string>
#include <ledgerkit/ledgerkit.h>
#include <nucleus/drawing.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <win/files.h>
#include <win/process.h>
#include <win/registry.h>
#include <zan/keys.h>
#include <zan/messages.h>
#include "field_exports.h"
#include "programs.h"
#include "userdefs_exports.h"

namespace ledgerkit {
namespace {

constexpr uint32_t kMsgNotFound = zan::MSG_IMPORTANT | zan::MSG_NOLOG;
constexpr uint16_t kCommandLookUp = 42;  // "*"
constexpr size_t kFieldText = 299;
constexpr size_t kHelpPath = 199;
constexpr size_t kPdfCommand = 259;
constexpr size_t kEditorCommand = 199;
constexpr win::DWORD kEditorStartFlags = 0x20;
// Starts of a found program that may fail, each followed by a new search,
// before the handler gives up.
constexpr int kStartTries = 3;

constexpr const char* kDefaultEditor = "c:\\windows\\system32\\notepad.exe";
constexpr const char* kNoReader =
    "In order to open a PDF document, Varno must find a PDF reader.\rOpen a PDF reader program, then try "
    "this again.";

struct Kind {
  Viewer slot;
  const char* not_found;    // the file is missing
  const char* no_program;   // no program to open it
};

const Kind kWeb{kWebBrowser, nullptr,
                "In order to open a web page or internet link, an internet browser (Firefox, Chrome, Edge, IE, "
                "Opera) must be installed on this computer, but Varno can't find one. Open one of the browsers "
                "listed, then click on this link again."};
const Kind kPdf{kPdfReader, "PDF file not found",
                "In order to open PDF documents, a PDF reader (Acrobat, Foxit Reader, Edge) must be installed on "
                "this computer, but Varno can't find one. Open a PDF reader, then click on this file again."};
const Kind kSheet{kSpreadsheet, "Excel file not found",
                  "In order to open Excel files, a spreadsheet program (Excel or OpenOffice Calc) must be "
                  "installed on this computer, but Varno can't find one. Open a spreadsheet, then click on this "
                  "file again."};
const Kind kDoc{kWordProcessor, "DOC file not found",
                "In order to open Word documents, Microsoft Word or OpenOffice Write must be installed on this "
                "computer, but Varno can't find it. Open a document, then click on this file again."};
const Kind kImage{kPictureViewer, "Image file not found",
                  "In order to open image file types, Microsoft Image Viewer, Paint or OpenOffice Draw must be "
                  "installed on this computer, but Varno can't find it. Open an image program, then click on "
                  "this file again."};

// The kind of a field's text, by what it holds anywhere; null: none.
const Kind* kind_of(const std::string& text) {
  const std::string t = upper(text);
  auto has = [&](std::initializer_list<const char*> parts) {
    for (const char* part : parts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  };
  if (has({"HTTP:", "HTTPS:", ".HTM", ".HTML", ".XML"})) return &kWeb;
  if (has({".PDF"})) return &kPdf;
  if (has({".XLSX", ".XLS"})) return &kSheet;
  if (has({".DOC"})) return &kDoc;
  if (has({".JPG", ".PNG", ".BMP", ".TIF"})) return &kImage;
  return nullptr;
}

std::string text_of(const char* s, size_t max) { return s ? std::string(s, strnlen(s, max)) : std::string(); }

// The folder that file names of a kind are relative to.
std::string folder_of(const Kind& kind) {
  GBL* g = gbl();
  if (!g) return {};
  switch (kind.slot) {
    case kPdfReader: return text_of(g->viewer_paths[5], sizeof g->viewer_paths[5]);
    case kWordProcessor: return text_of(g->viewer_paths[6], sizeof g->viewer_paths[6]);
    case kSpreadsheet: return text_of(g->viewer_paths[7], sizeof g->viewer_paths[7]);
    case kPictureViewer: return text_of(g->image_folder, sizeof g->image_folder);
    default: return {};
  }
}

bool exists(const std::string& path) { return win::GetFileAttributesA(path.c_str()) != win::INVALID_FILE_ATTRIBUTES; }

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The file a field names: in its kind's folder, else in the help folder;
// empty with the kind's message when neither holds it.
std::string locate(const Kind& kind, const std::string& text) {
  std::string name = text;
  const std::string folder = folder_of(kind);
  if (!folder.empty() && name[0] != '\\' && name.find(':') == std::string::npos) name = in_folder(folder, name);
  if (exists(name)) return name;
  GBL* g = gbl();
  if (g) {
    std::string help = text_of(g->help_path, sizeof g->help_path) + text_of(g->program_dir, sizeof g->program_dir) + text;
    help.resize(std::min(help.size(), kHelpPath));
    if (exists(help)) return help;
  }
  late::message(kMsgNotFound, kind.not_found);
  return {};
}

// Starts the kind's program on the target; a program that fails is
// forgotten and looked for again. False when none could be started.
bool open_with(const Kind& kind, const std::string& target) {
  for (int attempt = 0; attempt < kStartTries; ++attempt) {
    std::string program = viewer(kind.slot);
    if (program.empty()) {
      OpenViewers();
      program = viewer(kind.slot);
    }
    if (program.empty()) return false;
    if (start_program(program.c_str(), " " + quoted(target), 0) == 0) return true;
    forget_viewer(kind.slot, program);
  }
  return false;
}

// The look-up key on the field: a file picked in the dialog goes into it.
void pick_into_field(PWS* p) {
  char chosen[nucleus::kBrowseResult + 1] = {};
  char start[1] = {};
  nucleus::browse_filename(chosen, start, 2, "VIEW");
  if (chosen[0]) field::fld_put(nullptr, static_cast<int16_t>(p->field), p->row, chosen);
}

}  // namespace

void OpenViewers() {
  for (int slot : {kPdfReader, kSpreadsheet, kWordProcessor, kPictureViewer, kWebBrowser})
    if (viewer(slot).empty()) find_viewer(slot);
}

void OpenFileInViewer() {
  PWS* p = nucleus::current_pws();
  if (!p) return;
  if (p->event == zan::kEventEnter && p->command == kCommandLookUp) return pick_into_field(p);
  if (p->event != zan::kEventBang) return;
  const std::string text = text_of(field::fld_get(nullptr, static_cast<int16_t>(p->field), p->row), kFieldText);
  if (text.empty()) return;
  const Kind* kind = kind_of(text);
  if (!kind) return;
  if (text.find('"') != std::string::npos) {
    if (kind->not_found) late::message(kMsgNotFound, kind->not_found);
    return;
  }
  std::string target = text;
  if (kind->not_found) {
    target = locate(*kind, text);
    if (target.empty()) return;
  }
  if (open_with(*kind, target)) return;
  late::message(0, kind->no_program);
  open_with(*kind, target);
}

int32_t OpenPDF(const char* file) {
  std::string name = text_of(file, kPdfCommand);
  if (name.find('"') != std::string::npos) {
    late::message(kMsgNotFound, kPdf.not_found);
    return static_cast<int32_t>(kErrorInvalidName);
  }
  std::string command;
  for (const char* cls : {"ACROBAT\\SHELL\\OPEN\\COMMAND", "FOXITREADER.DOCUMENT\\SHELL\\OPEN\\COMMAND"}) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_CLASSES_ROOT, cls, 0, win::KEY_READ, &key) != 0) continue;
    char value[kPdfCommand + 1] = {};
    win::DWORD type = 0, size = kPdfCommand;
    const bool read = win::RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<win::BYTE*>(value),
                                            &size) == 0 && type == win::REG_SZ;
    win::RegCloseKey(key);
    if (read && value[0]) {
      command = value;
      break;
    }
  }
  if (command.empty()) {
    char value[kPdfCommand + 1] = {};
    get_reg_value("ACROBAT PATH", value, sizeof value);
    command = value;
  }
  if (!command.empty()) command = cut_after_exe(command);
  if (command.empty()) {
    command = running_program({{"ACRORD32.EXE"}, {"FOXIT READER.EXE"}, {"GLCND.EXE"}});
    put_reg_value("ACROBAT PATH", command.c_str());
    if (command.empty()) {
      late::message(0, kNoReader);
      return 0;
    }
  }
  // A program path with a blank is one word only in double quotes.
  if (command[0] != '"' && command.find(' ') != std::string::npos) command = quoted(command);
  if (name.find_first_of(":\\/") == std::string::npos) {
    GBL* g = gbl();
    if (g) name = in_folder(text_of(g->drive, sizeof g->drive) + text_of(g->program_dir, sizeof g->program_dir), name);
  }
  const std::string line = command + " " + quoted(name);
  if (line.size() > kPdfCommand) return static_cast<int32_t>(kErrorTooLong);
  const win::DWORD error = start_program(nullptr, line, 0);
  return error ? static_cast<int32_t>(error) : 1;
}

void open_pdf_pmt() {
  PWS* p = nucleus::current_pws();
  if (p) OpenPDF(text_of(p->arg_text, sizeof p->arg_text).c_str());
}

int32_t DoEditor(const char* file) {
  std::string name = text_of(file, kEditorCommand);
  if (name.find('"') != std::string::npos) return static_cast<int32_t>(kErrorInvalidName);
  char setting[kEditorCommand + 1] = {};
  userdefs::usr_setting_max(nullptr, -1, "EDITOR", setting, kEditorCommand);
  const std::string editor = quoted(setting[0] ? setting : kDefaultEditor);
  if (name.find_first_of("\\/") == std::string::npos) {
    GBL* g = gbl();
    if (g) name = in_folder(text_of(g->data_dir, sizeof g->data_dir), name);
  }
  const std::string line = editor + " " + quoted(name);
  if (line.size() > kEditorCommand) return static_cast<int32_t>(kErrorTooLong);
  const win::DWORD error = start_program(nullptr, line, kEditorStartFlags);
  return error ? static_cast<int32_t>(error) : 1;
}

}  // namespace ledgerkit
