// Message boxes, the file and folder dialogs and dialog boxes, answered from
// the script of expected dialogs and logged; the component library counters.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <cctype>
#include <win/dialogs.h>
#include <win/files.h>
#include <win/gdi.h>
#include <win/input.h>
#include <win/window.h>
#include "modal.h"

namespace win {
namespace {

// Guards both the script and the log. No function here holds it while calling the
// unexpected-dialog handler, so a handler may read the log or add answers.
std::mutex script_mutex;
std::deque<DialogAnswer> script;     // script_mutex
std::vector<DialogShown> shown_log;  // script_mutex

void default_handler(const DialogShown& shown, const std::string& why) {
  std::fprintf(stderr, "unexpected %s (caption \"%s\", text \"%s\"): %s\n",
               dialog_kind_name(shown.kind), shown.caption.c_str(), shown.text.c_str(),
               why.c_str());
}

// Atomic because a test may swap the handler while another thread is showing a dialog.
std::atomic<UnexpectedDialogHandler> handler{default_handler};
std::atomic<bool> presenter{false};  // dialogs are drawn and answered by input

void unexpected(const DialogShown& shown, const std::string& why) { handler.load()(shown, why); }

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// The script entry for `shown`, taken off the script; none when the script is
// empty or its head is for another dialog (`why` then says so).
std::optional<DialogAnswer> take(const DialogShown& shown, std::string* why) {
  std::lock_guard g(script_mutex);
  if (script.empty()) {
    *why = "no answer is scripted";
    return std::nullopt;
  }
  const DialogAnswer& head = script.front();
  // Only the head is compared, so dialogs must appear in the scripted order. An empty pattern
  // matches any dialog of the right kind; otherwise the caption or the text must contain it. On a
  // mismatch the entry stays at the head.
  if (head.kind != shown.kind ||
      (!head.pattern.empty() && !contains(shown.caption, head.pattern) &&
       !contains(shown.text, head.pattern))) {
    *why = std::string("the script expects a ") + dialog_kind_name(head.kind);
    if (!head.pattern.empty()) *why += " with \"" + head.pattern + "\"";
    return std::nullopt;
  }
  // Copied before the pop, because `head` refers to the element being removed.
  DialogAnswer a = head;
  script.pop_front();
  return a;
}

void record(const DialogShown& shown) {
  std::lock_guard g(script_mutex);
  shown_log.push_back(shown);
}

// Logs the dialog, then reports it when it was not expected.
void finish(DialogShown& shown, const std::string& why) {
  // An empty `why` is the sign of an expected dialog. The log entry is made before the handler
  // runs, so the handler finds this dialog already logged.
  shown.expected = why.empty();
  record(shown);
  if (!why.empty()) unexpected(shown, why);
}

// --- message boxes ------------------------------------------------------------

struct ButtonSet {
  int count;
  int ids[3];
};
// Indexed by the type bits of a message box, so the order of the rows must follow the MB_ values.
constexpr ButtonSet kButtonSets[] = {
    {1, {IDOK}},                       // MB_OK
    {2, {IDOK, IDCANCEL}},             // MB_OKCANCEL
    {3, {IDABORT, IDRETRY, IDIGNORE}},  // MB_ABORTRETRYIGNORE
    {3, {IDYES, IDNO, IDCANCEL}},      // MB_YESNOCANCEL
    {2, {IDYES, IDNO}},                // MB_YESNO
    {2, {IDRETRY, IDCANCEL}},          // MB_RETRYCANCEL
};

bool has_button(const ButtonSet& set, int id) {
  for (int i = 0; i < set.count; ++i)
    if (set.ids[i] == id) return true;
  return false;
}

// What closing the box gives: Cancel where there is one, OK for a lone OK,
// else the default button (the first when the type names one the box lacks).
int close_answer(const ButtonSet& set, UINT type) {
  if (has_button(set, IDCANCEL)) return IDCANCEL;
  if (set.count == 1) return IDOK;
  // The default button is stored from bit 8 up: MB_DEFBUTTON2 gives 1, which for Yes and No is No.
  // MB_DEFBUTTON3 gives 2, beyond that box's two buttons, so Yes is used.
  int def = static_cast<int>((type & MB_DEFMASK) >> 8);
  return def < set.count ? set.ids[def] : set.ids[0];
}

// --- paths ----------------------------------------------------------------------

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_absolute(const std::string& p) {
  // Anything with a colon in second place counts as absolute, even when no separator follows the
  // drive.
  return (!p.empty() && is_separator(p[0])) || (p.size() >= 2 && p[1] == ':');
}

// A path the user typed, completed with the folder the dialog shows (the
// current folder when it names none).
std::string full_path(const std::string& p, const char* folder) {
  if (is_absolute(p)) return p;
  std::string base = folder && *folder ? folder : std::filesystem::current_path().string();
  if (!base.empty() && !is_separator(base.back())) {
    // The separator added follows the folder's own style: a base with only backslashes gets a
    // backslash, and one with slashes, both kinds or neither gets a slash.
    bool backslashes = base.find('\\') != std::string::npos && base.find('/') == std::string::npos;
    base += backslashes ? '\\' : '/';
  }
  return base + p;
}

size_t name_offset(const std::string& p) {
  // Gives the index just after the last separator: 0 when there is none, and the length of the
  // path when it ends in one.
  size_t i = p.size();
  while (i > 0 && !is_separator(p[i - 1])) --i;
  return i;
}

bool is_folder(const std::string& p) {
  // A path that does not exist is neither a folder nor a file, so both tests answer false for it.
  DWORD a = GetFileAttributesA(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_file(const std::string& p) {
  DWORD a = GetFileAttributesA(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// --- message boxes drawn for a presenter ----------------------------------------

// The box shown and answered by the person at the presenter.
int presented_box(HWND owner, const std::string& caption, const std::string& text, UINT type,
                  const ButtonSet& set) {
  modal::Form f;
  f.caption = caption;
  // Splits at newlines and drops a carriage return before each, so "a\r\nb" gives "a" and "b". An
  // empty text still gives one empty line, and a final newline gives an empty last line.
  for (size_t at = 0;;) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    f.lines.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  f.buttons.assign(set.ids, set.ids + set.count);
  int def = static_cast<int>((type & MB_DEFMASK) >> 8);
  f.default_button = def < set.count ? def : 0;
  // A cancel answer is set only for a box with Cancel or a lone OK; Yes/No and Abort/Retry/Ignore
  // boxes leave it unset.
  if (has_button(set, IDCANCEL) || set.count == 1) f.cancel = close_answer(set, type);
  static const std::pair<char, int> keys[] = {
      {'y', IDYES}, {'n', IDNO}, {'a', IDABORT}, {'r', IDRETRY}, {'i', IDIGNORE}};
  for (auto k : keys)
    if (has_button(set, k.second)) f.letters.push_back(k);
  // When the form does not run to an answer, the box gives the same result as if it had been
  // closed.
  return modal::run(owner, f) ? static_cast<int>(f.result) : close_answer(set, type);
}

// --- file dialogs ---------------------------------------------------------------

thread_local DWORD comdlg_error = 0;

DWORD filter_count(const char* f) {
  DWORD n = 0;
  if (!f) return 0;
  // The filter is a run of NUL-terminated pairs ended by an empty string:
  // "Text\0*.txt\0All\0*.*\0\0" counts 2. A description with no pattern after it is not counted.
  while (*f) {
    f += std::strlen(f) + 1;  // the description
    if (!*f) break;
    f += std::strlen(f) + 1;  // the pattern
    ++n;
  }
  return n;
}

// A file name picked in a file dialog as its full path: in the dialog's
// folder, with the default extension when it has none.
std::string complete_file(const OPENFILENAMEA* ofn, const std::string& picked) {
  std::string path = full_path(picked, ofn->lpstrInitialDir);
  // The search for a dot starts at the file name, so one in a folder name does not count:
  // "/a.b/file" with "txt" becomes "/a.b/file.txt". At most three characters of the extension are
  // used, so "html" adds ".htm".
  if (path.find('.', name_offset(path)) == std::string::npos && ofn->lpstrDefExt &&
      *ofn->lpstrDefExt)
    path += "." + std::string(ofn->lpstrDefExt).substr(0, 3);
  return path;
}

// What keeps the dialog from taking `path` ("which does not exist", ...);
// empty when nothing does.
std::string file_fault(const OPENFILENAMEA* ofn, const std::string& path) {
  size_t name_at = name_offset(path);
  // A missing file is reported before a missing folder, so with OFN_FILEMUSTEXIST a wrong folder
  // shows up as a file that does not exist.
  if ((ofn->Flags & OFN_FILEMUSTEXIST) && !is_file(path)) return "which does not exist";
  if ((ofn->Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && name_at > 0 &&
      !is_folder(path.substr(0, name_at)))
    return "whose folder does not exist";
  return "";
}

// The line a drawn dialog shows for a path it refuses.
std::string refusal(const std::string& path, const std::string& fault) {
  return "\"" + path + "\", " + fault + ".";
}

// A dialog drawn with a field for the path, OK and Cancel; `check` gives the
// full path of what was typed and what keeps it from being chosen. The
// chosen full path, or none when cancelled.
std::optional<std::string> presented_path(
    HWND owner, const std::string& caption, std::vector<std::string> lines,
    const std::string& proposed,
    const std::function<std::string(const std::string& typed, std::string* fault)>& check) {
  modal::Form f;
  f.caption = caption;
  f.lines = std::move(lines);
  f.field = true;
  f.typed = proposed;
  f.buttons = {IDOK, IDCANCEL};
  f.cancel = IDCANCEL;
  std::string chosen;
  // Returning true lets the form end, and false keeps it open. Cancel ends it unchecked, an empty
  // field is ignored, and a refused path stays on screen with its reason in the status line.
  f.press = [&](modal::Form& form, int id) {
    if (id != IDOK) return true;
    if (form.typed.empty()) return false;
    std::string fault;
    chosen = check(form.typed, &fault);
    form.status = fault.empty() ? "" : refusal(chosen, fault);
    return fault.empty();
  };
  // `chosen` may still hold a path refused earlier, so it counts only when the form ended with OK.
  if (!modal::run(owner, f) || f.result != IDOK) return std::nullopt;
  return chosen;
}

// The filter offered: the one asked for, else the first unless there is a
// custom one.
DWORD offered_filter(const OPENFILENAMEA* ofn, DWORD filters) {
  // An explicit index is passed on as it is. Zero becomes 1 only if there are filters and no
  // custom filter buffer; otherwise it stays 0.
  DWORD index = ofn->nFilterIndex;
  if (index == 0 && !(ofn->lpstrCustomFilter && ofn->nMaxCustFilter) && filters > 0) index = 1;
  return index;
}

// Gives the chosen full path back in the structure.
BOOL give_file(OPENFILENAMEA* ofn, const std::string& path, DWORD index, DialogShown& shown) {
  size_t name_at = name_offset(path);
  shown.path = path;
  // The extra one is for the NUL: a path of 260 characters needs a buffer of 261.
  if (path.size() + 1 > ofn->nMaxFile) {
    // The size needed goes into the first two bytes of the buffer.
    if (ofn->nMaxFile >= 2) {
      WORD need = static_cast<WORD>(std::min<size_t>(path.size() + 1, 0xFFFF));
      std::memcpy(ofn->lpstrFile, &need, sizeof need);
    }
    comdlg_error = FNERR_BUFFERTOOSMALL;
    shown.result = FALSE;
    // The call fails, but the dialog itself was answered, so it is logged as expected and the
    // handler is not called.
    finish(shown, "");
    return FALSE;
  }
  std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
  ofn->nFileOffset = static_cast<WORD>(name_at);
  // For "/d/a.txt" the name starts at 3 and the extension at 5. A name ending in a dot gives 0,
  // and one without a dot gives the path's length, which is the position of the NUL. A dot before
  // the name belongs to a folder.
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name_at)
    ofn->nFileExtension = static_cast<WORD>(path.size());
  else if (dot + 1 == path.size())
    ofn->nFileExtension = 0;
  else
    ofn->nFileExtension = static_cast<WORD>(dot + 1);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    // The title is cut to fit its buffer without an error, unlike the full path above.
    size_t n = std::min<size_t>(path.size() - name_at, ofn->nMaxFileTitle - 1);
    std::memcpy(ofn->lpstrFileTitle, path.c_str() + name_at, n);
    ofn->lpstrFileTitle[n] = 0;
  }
  ofn->nFilterIndex = index;
  shown.result = TRUE;
  finish(shown, "");
  return TRUE;
}

BOOL file_dialog(OPENFILENAMEA* ofn, DialogKind kind) {
  // Cleared on each call, so that after a failure CommDlgExtendedError returns 0 for a plain
  // cancel and a code for a real error.
  comdlg_error = 0;
  // Structure errors return before anything is logged or taken from the script, so the scripted
  // answer remains for the next dialog.
  if (!ofn || (ofn->lStructSize != sizeof(OPENFILENAMEA) &&
               ofn->lStructSize != OPENFILENAME_SIZE_VERSION_400A)) {
    comdlg_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile) {
    comdlg_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  DialogShown shown;
  shown.kind = kind;
  shown.owner = ofn->hwndOwner;
  shown.caption = ofn->lpstrTitle ? ofn->lpstrTitle
                                  : (kind == DialogKind::open_file ? "Open" : "Save As");
  // The proposed name is read no further than the buffer's size, in case the caller left out the
  // NUL.
  shown.text.assign(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
  shown.directory = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "";
  shown.flags = ofn->Flags;
  shown.filter_index = ofn->nFilterIndex;
  DWORD filters = filter_count(ofn->lpstrFilter);

  // With a presenter attached the person answers, and the script is neither read nor used up.
  if (presenter) {
    std::vector<std::string> lines;
    if (!shown.directory.empty()) lines.push_back("Look in: " + shown.directory);
    lines.push_back("File name:");
    auto path = presented_path(ofn->hwndOwner, shown.caption, std::move(lines), shown.text,
                               [ofn](const std::string& typed, std::string* fault) {
                                 std::string full = complete_file(ofn, typed);
                                 *fault = file_fault(ofn, full);
                                 return full;
                               });
    if (!path) {
      shown.result = FALSE;
      finish(shown, "");
      return FALSE;
    }
    return give_file(ofn, *path, offered_filter(ofn, filters), shown);
  }

  std::string why;
  auto answer = take(shown, &why);
  // `why` is set only when no entry matched, so a scripted cancel or an empty path counts as
  // expected while a missing answer is reported. All of them return FALSE to the caller.
  if (!answer || answer->cancel || answer->path.empty()) {
    shown.result = FALSE;
    finish(shown, why);
    return FALSE;
  }

  std::string path = complete_file(ofn, answer->path);
  // A scripted index of 0 means that the script names no filter, so the one the dialog would offer
  // is used.
  DWORD index = answer->filter_index ? answer->filter_index : offered_filter(ofn, filters);
  if (answer->filter_index > filters)
    why = "the script picks filter " + std::to_string(answer->filter_index) + " of " +
          std::to_string(filters);
  else if (std::string fault = file_fault(ofn, path); !fault.empty())
    why = "the script picks \"" + path + "\", " + fault;
  // A scripted choice the real dialog would refuse becomes a cancel and is reported, since there
  // is no person to correct it.
  if (!why.empty()) {
    shown.result = FALSE;
    finish(shown, why);
    return FALSE;
  }
  return give_file(ofn, path, index, shown);
}

// --- the component library --------------------------------------------------------

struct Apartment {
  // `com` counts every open initialisation of this thread, including those made through
  // OleInitialize; `ole` counts only the latter.
  int com = 0;
  int ole = 0;
  DWORD model = COINIT_APARTMENTTHREADED;
};
thread_local Apartment apartment;

// --- item lists ---------------------------------------------------------------------
// One item holding a tag and the folder's path with its NUL, then the
// terminating empty item.

constexpr char kItemTag[4] = {'Z', 'P', 'T', 'H'};
constexpr size_t kItemHead = sizeof(USHORT) + sizeof kItemTag;

ITEMIDLIST* make_item_list(const std::string& path) {
  // The item's size covers its own size field, the tag, the path and the NUL: "/data" gives 2 + 4
  // + 5 + 1 = 12. The allocation adds two bytes for the terminating item.
  size_t cb = kItemHead + path.size() + 1;
  // The size must fit the 16-bit field at the start of the item.
  if (cb > 0xFFFF) return nullptr;
  // Taken from malloc because CoTaskMemFree releases it with free. The caller of
  // SHBrowseForFolderA owns the block.
  auto* p = static_cast<BYTE*>(std::malloc(cb + sizeof(USHORT)));
  if (!p) return nullptr;
  USHORT size = static_cast<USHORT>(cb), end = 0;
  std::memcpy(p, &size, sizeof size);
  std::memcpy(p + sizeof(USHORT), kItemTag, sizeof kItemTag);
  std::memcpy(p + kItemHead, path.c_str(), path.size() + 1);
  std::memcpy(p + cb, &end, sizeof end);
  return reinterpret_cast<ITEMIDLIST*>(p);
}

// --- dialog boxes ---------------------------------------------------------------------

constexpr char kDialogClass[] = "#32770";
std::mutex dialogs_mutex;
// A dialog has an entry from just after its window is created until just before it is destroyed.
// An empty value means that EndDialog has not been called for it yet.
std::map<HWND, std::optional<INT_PTR>> open_dialogs;  // dialogs_mutex; the EndDialog result

// The dialog box shown in its own window with OK and Cancel, which send the
// procedure WM_COMMAND; a press the procedure does not handle ends the dialog
// with the button's id. The result, or none when the loop ended otherwise.
std::optional<INT_PTR> presented_dialog(HWND dialog, HWND parent, DLGPROC proc,
                                        const std::function<std::optional<INT_PTR>()>& end_result) {
  modal::Form f;
  f.buttons = {IDOK, IDCANCEL};
  f.cancel = IDCANCEL;
  f.window = dialog;
  f.user_proc = proc;
  f.press = [&](modal::Form& form, int id) {
    INT_PTR handled =
        proc ? proc(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0) : 0;
    // A result set by EndDialog during the procedure's call takes precedence over what the
    // procedure returned, and replaces the button's id.
    if (auto r = end_result()) {
      form.result = *r;
      return true;
    }
    return !handled;
  };
  // Covers an EndDialog made outside a button press, for example while the procedure handles
  // another message.
  f.ended = [&](modal::Form& form) {
    auto r = end_result();
    if (r) form.result = *r;
    return r.has_value();
  };
  if (!modal::run(parent, f)) return std::nullopt;
  return f.result;
}

}  // namespace

const char* dialog_kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::message_box: return "message box";
    case DialogKind::open_file: return "open dialog";
    case DialogKind::save_file: return "save dialog";
    case DialogKind::folder: return "folder dialog";
    case DialogKind::dialog_box: return "dialog box";
    case DialogKind::printer_properties: return "printer properties";
  }
  // Reached only for a value outside the enumeration, as each kind above returns its name.
  return "dialog";
}

int printer_properties_dialog(HWND owner, const char* printer, short* orientation, short* paper,
                              short* copies) {
  DialogShown shown;
  shown.kind = DialogKind::printer_properties;
  shown.owner = owner;
  shown.caption = "Printer properties";
  shown.text = printer ? printer : "";
  // The log keeps the settings as they were offered, before an answer changes them. The three
  // pointers are read unconditionally, so they must not be null.
  shown.orientation = *orientation;
  shown.paper = *paper;
  shown.copies = *copies;
  std::string why;
  std::optional<DialogAnswer> a = take(shown, &why);
  int result = IDCANCEL;
  if (a && !a->cancel) {
    result = IDOK;
    // A zero in the answer means "leave as it is", so a script can change the copies without
    // naming a paper. On cancel the caller's values stay untouched.
    if (a->orientation) *orientation = a->orientation;
    if (a->paper) *paper = a->paper;
    if (a->copies) *copies = a->copies;
  }
  shown.result = result;
  finish(shown, why);
  return result;
}

int MessageBoxA(HWND hwnd, const char* text, const char* caption, UINT type) {
  DialogShown shown;
  shown.kind = DialogKind::message_box;
  shown.owner = hwnd;
  shown.caption = caption ? caption : "Error";
  shown.text = text ? text : "";
  shown.flags = type;
  UINT set_index = type & MB_TYPEMASK;
  // The type bits can name more styles than the table has rows. Such a box is reported and returns
  // 0 without a log entry and without using up an answer.
  if (set_index >= std::size(kButtonSets)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    unexpected(shown, "type " + std::to_string(type) + " has no button set");
    return 0;
  }
  const ButtonSet& set = kButtonSets[set_index];
  if (presenter) {
    shown.result = presented_box(hwnd, shown.caption, shown.text, type, set);
    finish(shown, "");
    return static_cast<int>(shown.result);
  }
  std::string why;
  // The fallback when nothing is scripted or the scripted button is not in the box, so the caller
  // still receives a button that the box has.
  int result = close_answer(set, type);
  if (auto answer = take(shown, &why)) {
    // Cancelling a lone OK box gives OK, as closing it does. A scripted cancel for a Yes/No box
    // asks for IDCANCEL, which that box lacks, so it is reported.
    int want = answer->cancel ? (set.count == 1 ? IDOK : IDCANCEL)
                              : static_cast<int>(answer->button);
    if (has_button(set, want))
      result = want;
    else
      why = "the script answers " + std::to_string(want) + ", not a button of this box";
  }
  shown.result = result;
  finish(shown, why);
  return result;
}

BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) { return file_dialog(ofn, DialogKind::open_file); }
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn) { return file_dialog(ofn, DialogKind::save_file); }
DWORD CommDlgExtendedError() { return comdlg_error; }

ITEMIDLIST* SHBrowseForFolderA(BROWSEINFOA* info) {
  if (!info) return nullptr;
  DialogShown shown;
  shown.kind = DialogKind::folder;
  shown.owner = info->hwndOwner;
  shown.caption = "Browse For Folder";
  shown.text = info->lpszTitle ? info->lpszTitle : "";
  shown.flags = info->ulFlags;
  // Both checks on the component library call the handler directly, so these failures are not
  // logged and leave the script alone.
  if (apartment.com == 0) {
    unexpected(shown, "the component library is not initialised on this thread");
    return nullptr;
  }
  if ((info->ulFlags & BIF_NEWDIALOGSTYLE) && apartment.model == COINIT_MULTITHREADED) {
    unexpected(shown, "the new dialog style needs a single-threaded component library");
    return nullptr;
  }
  std::string why;
  std::optional<std::string> picked;
  if (presenter) {
    std::vector<std::string> lines;
    if (!shown.text.empty()) lines.push_back(shown.text);
    lines.push_back("Folder:");
    picked = presented_path(info->hwndOwner, shown.caption, std::move(lines), "",
                            [](const std::string& typed, std::string* fault) {
                              std::string full = full_path(typed, nullptr);
                              *fault = !is_folder(full)          ? "which is no folder"
                                       : full.size() >= MAX_PATH ? "which is too long"
                                                                 : "";
                              return full;
                            });
  } else if (auto answer = take(shown, &why); answer && !answer->cancel && !answer->path.empty()) {
    // A relative path in the script is completed from the current folder, as browsing has no
    // starting folder of its own.
    picked = full_path(answer->path, nullptr);
  }
  ITEMIDLIST* list = nullptr;
  if (picked) {
    const std::string& path = *picked;
    // Checked again for both sources, since a scripted path has not been tested before this point.
    if (!is_folder(path)) {
      why = "the script picks \"" + path + "\", which is no folder";
    } else if (path.size() >= MAX_PATH || !(list = make_item_list(path))) {
      // SHGetPathFromIDList gives back at most MAX_PATH - 1 characters.
      why = "the path picked is too long";
    } else {
      shown.path = path;
      if (info->pszDisplayName) {
        // Trailing separators are dropped first, so "/data/sales/" is displayed as "sales". The
        // loop stops at one character to keep the root "/", which has no name after its separator
        // and is then shown whole.
        size_t end = path.size();
        while (end > 1 && is_separator(path[end - 1])) --end;
        std::string name = path.substr(0, end);
        name = name.substr(name_offset(name));
        if (name.empty()) name = path.substr(0, end);
        // The display name buffer is taken to hold MAX_PATH characters, including the NUL.
        name = name.substr(0, MAX_PATH - 1);
        std::memcpy(info->pszDisplayName, name.c_str(), name.size() + 1);
      }
      info->iImage = 0;
    }
  }
  // The list is null after a cancel and after each failure above, so it alone decides the logged
  // result.
  shown.result = list ? TRUE : FALSE;
  finish(shown, why);
  return list;
}

BOOL SHGetPathFromIDListA(const ITEMIDLIST* list, char* path) {
  if (!list || !path) return FALSE;
  const auto* p = reinterpret_cast<const BYTE*>(list);
  USHORT cb;
  std::memcpy(&cb, p, sizeof cb);
  // The shortest item accepted is 7 bytes: the 6-byte head and a NUL. The tag shows that
  // make_item_list built the item; a list without it gives an empty path and FALSE.
  if (cb < kItemHead + 1 || std::memcmp(p + sizeof(USHORT), kItemTag, sizeof kItemTag) != 0) {
    path[0] = 0;
    return FALSE;
  }
  // Reverses the sum in make_item_list: a size of 12 less the head of 6 and the NUL leaves 5
  // characters.
  size_t len = cb - kItemHead - 1;
  if (len >= MAX_PATH) {
    path[0] = 0;
    return FALSE;
  }
  std::memcpy(path, p + kItemHead, len);
  path[len] = 0;
  return TRUE;
}

void CoTaskMemFree(void* block) { std::free(block); }

HRESULT CoInitializeEx(void*, DWORD model) {
  // Only the threading bit is kept, so other flags cannot make two calls look like different
  // models.
  model &= COINIT_APARTMENTTHREADED;
  if (apartment.com > 0) {
    // The model is fixed by the first call and can change only after the count is back at zero. A
    // repeated call with the same model returns S_FALSE but still counts, so it needs its own
    // CoUninitialize.
    if (apartment.model != model) return RPC_E_CHANGED_MODE;
    ++apartment.com;
    return S_FALSE;
  }
  apartment.model = model;
  apartment.com = 1;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  // Surplus calls are ignored, so the count cannot go below zero.
  if (apartment.com > 0) --apartment.com;
}

HRESULT OleInitialize(void* reserved) {
  HRESULT r = CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
  // Only a negative result is a failure. S_FALSE is positive and still counts as an initialisation
  // that OleUninitialize must undo.
  if (r < 0) return r;
  ++apartment.ole;
  return r;
}

void OleUninitialize() {
  // Without a matching OleInitialize nothing happens, so a surplus call cannot take away an
  // initialisation made through CoInitialize.
  if (apartment.ole == 0) return;
  --apartment.ole;
  CoUninitialize();
}

INT_PTR DialogBoxParamA(HINSTANCE instance, const char* template_name, HWND parent, DLGPROC proc,
                        LPARAM init) {
  if (parent && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  DialogShown shown;
  shown.kind = DialogKind::dialog_box;
  shown.owner = parent;
  // A template given as a number is logged as "#" and the number, so resource 101 has the caption
  // "#101" for a script pattern to match.
  shown.caption = IS_INTRESOURCE(template_name)
                      ? "#" + std::to_string(reinterpret_cast<uintptr_t>(template_name))
                      : template_name;

  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = kDialogClass;
  RegisterClassA(&wc);  // once; later calls find it registered
  HWND dialog = CreateWindowExA(0, kDialogClass, shown.caption.c_str(),
                                WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr, instance, nullptr);
  if (!dialog) return -1;
  {
    std::lock_guard g(dialogs_mutex);
    // Entered before the procedure first runs, because it may call EndDialog while handling
    // WM_INITDIALOG and the call must find the dialog.
    open_dialogs[dialog] = std::nullopt;
  }
  // Indexing the map would add a missing dialog, so this may be called only while the entry
  // exists, which is until the erase below.
  auto end_result = [dialog] {
    std::lock_guard g(dialogs_mutex);
    return open_dialogs[dialog];
  };
  if (proc) proc(dialog, WM_INITDIALOG, 0, init);
  // A dialog ended during WM_INITDIALOG is neither drawn nor answered from the script.
  std::optional<INT_PTR> ended = end_result();
  bool presented = false;
  if (!ended && presenter) {
    presented = true;
    ended = presented_dialog(dialog, parent, proc, end_result);
  }
  {
    std::lock_guard g(dialogs_mutex);
    // Removed before the window is destroyed, so an EndDialog made during the destruction fails
    // instead of changing a result already read.
    open_dialogs.erase(dialog);
  }
  DestroyWindow(dialog);

  std::string why;
  if (ended) {
    shown.result = *ended;  // ended by its procedure or the person: nothing to answer
  } else {
    shown.result = IDCANCEL;
    // A dialog that was drawn but ended without a result counts as cancelled; the script is used
    // only when no presenter showed it.
    if (!presented) {
      if (auto answer = take(shown, &why)) shown.result = answer->cancel ? IDCANCEL : answer->button;
    }
  }
  finish(shown, why);
  return shown.result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  std::lock_guard g(dialogs_mutex);
  auto it = open_dialogs.find(dialog);
  if (it == open_dialogs.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only records the result; the window stays until DialogBoxParamA sees the value and destroys
  // it. A second call before then replaces the first result.
  it->second = result;
  if (IsWindowVisible(dialog)) PostMessageA(dialog, WM_NULL, 0, 0);  // wakes a drawn dialog's loop
  return TRUE;
}

UnexpectedDialogHandler set_unexpected_dialog_handler(UnexpectedDialogHandler h) {
  // Returns the previous handler so the caller can put it back; null restores the default, which
  // prints to stderr.
  return handler.exchange(h ? h : default_handler);
}

void script_dialog(const DialogAnswer& answer) {
  std::lock_guard g(script_mutex);
  script.push_back(answer);
}

// Hands over the answers that no dialog used and empties the script, so a caller can tell which
// expected dialogs never appeared.
std::vector<DialogAnswer> take_dialog_script() {
  std::lock_guard g(script_mutex);
  std::vector<DialogAnswer> left(script.begin(), script.end());
  script.clear();
  return left;
}

std::vector<DialogShown> dialog_log() {
  std::lock_guard g(script_mutex);
  // A copy made under the lock, so the caller can read it while other threads go on logging.
  return shown_log;
}

void clear_dialog_log() {
  std::lock_guard g(script_mutex);
  shown_log.clear();
}

void set_presenter_attached(BOOL attached) { presenter = attached != FALSE; }

// Both depths are those of the calling thread, as the counters are kept per thread.
int com_depth() { return apartment.com; }
int ole_depth() { return apartment.ole; }

}  // namespace win
