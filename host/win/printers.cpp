// The printers file and the spooler calls: printers as sections of
// "printers.ini", handles as kernel handles, settings as DEVMODEs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>

#include <win/dialogs.h>

#include "internal.h"
#include "printers_impl.h"

namespace win {
namespace detail {
namespace {

// The message in parse repeats this number as text; change both together.
constexpr size_t kMaxName = 259;
constexpr size_t kMaxQueue = 127;

// Written by refresh when there is no printers file, then read back by parse like a file made by
// hand. The keys described are those take_key knows, so a new key needs a line here as well.
const char kDefaultFile[] =
    "; The printers of this computer, one section per printer, named by the printer.\n"
    "; default     yes/no: the default printer\n"
    "; folder      where print jobs go, relative to this file's folder (default\n"
    ";             ZAN_PRINT_DIR when set, else \"printed\")\n"
    "; resolution  dots per inch, 72 to 600 (default 300)\n"
    "; paper       the paper-size code it starts with (default 1, letter)\n"
    "; papers      the paper-size codes it takes, 256 meaning any size by length\n"
    ";             and width (default every code and 256)\n"
    "; offset      unprintable edge in hundredths of an inch, left and top, the\n"
    ";             same right and bottom (default 25, 25)\n"
    "; bins        name:number pairs (default Automatically Select:7)\n"
    "; copies      yes/no: the printer makes copies itself (default yes)\n"
    "; pictures    yes/no: also write each page as a PNG picture (default no)\n"
    "; queue       a print queue each finished job is handed to with lp\n"
    "\n"
    "[PDF Printer]\n"
    "default = yes\n";

// Path, mtime, size and inode together identify the version of the file that list was read from.
// The inode also catches a file replaced by a rename.
struct Cache {
  std::mutex lock;
  std::string path;
  bool read = false;
  struct timespec mtime {};
  off_t size = -1;
  ino_t inode = 0;
  std::vector<Printer> list;
  std::set<std::string> reported;  // problems already named on stderr
};

Cache& cache() {
  // Not destroyed at exit, so a printer call made during shutdown still finds it.
  static Cache* c = new Cache;
  return *c;
}

// An unset variable and an empty one both give an empty string, and so does a value that does not
// fit the 4096 bytes.
std::string env(const char* name) {
  char buf[4096];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

std::string file_path() {
  std::string named = env("ZAN_PRINTERS");
  return named.empty() ? registry_dir() + "/printers.ini" : named;
}

// "/etc/p.ini" gives "/etc", "/p.ini" gives "/" and "p.ini" gives ".".
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The carriage return is stripped as well, so files with CR LF line ends read the same; getline
// removes only the LF.
std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Takes plain digits only, no sign. At most 9 of them are accepted, so v stays at or below
// 999999999 and cannot overflow an int. Out is left alone unless the number is in range.
bool number_of(const std::string& text, int low, int high, int& out) {
  std::string t = trimmed(text);
  if (t.empty() || t.size() > 9) return false;
  int v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  if (v < low || v > high) return false;
  out = v;
  return true;
}

bool yes_no(const std::string& text, bool& out) {
  std::string t = trimmed(text);
  if (strcasecmp(t.c_str(), "yes") == 0) return out = true, true;
  if (strcasecmp(t.c_str(), "no") == 0) return out = false, true;
  return false;
}

// An empty part between two separators is kept, one after the last separator is not: "1,,5" gives
// three parts, "1,5," gives two.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(trimmed(part));
  return parts;
}

bool known_paper(int code) { return code == DMPAPER_USER || paper_size_of(code); }

// The name is handed to lp, where a leading '-' could be read as an option; blanks and shell
// characters are refused too.
bool queue_name_ok(const std::string& q) {
  if (q.empty() || q.size() > kMaxQueue || q[0] == '-') return false;
  for (char ch : q) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '-' || ch == '_' || ch == '.';
    if (!ok) return false;
  }
  return true;
}

// One key of a section; an empty answer means it was taken.
std::string take_key(Printer& p, const std::string& key, const std::string& value,
                     const std::string& base) {
  const std::string bad = "bad value of \"" + key + "\"";
  // Values go straight into p, even when a later test turns them down. That does no harm because
  // parse drops the whole printer once a problem is set.
  if (key == "default") return yes_no(value, p.is_default) ? "" : bad;
  if (key == "copies") return yes_no(value, p.copies) ? "" : bad;
  if (key == "pictures") return yes_no(value, p.pictures) ? "" : bad;
  if (key == "resolution") return number_of(value, 72, 600, p.resolution) ? "" : bad;
  if (key == "paper") return number_of(value, 1, 256, p.paper) && known_paper(p.paper) ? "" : bad;
  if (key == "folder") {
    std::string f = trimmed(value);
    if (f.empty()) return bad;
    // A relative folder hangs off the printers file's own folder, so it does not depend on the
    // current directory.
    p.folder = f[0] == '/' ? f : base + "/" + f;
    return "";
  }
  if (key == "papers") {
    // The section's list replaces the full default list and does not add to it.
    p.papers.clear();
    for (const std::string& part : split(value, ',')) {
      int code = 0;
      if (!number_of(part, 1, 256, code) || !known_paper(code)) return bad;
      p.papers.push_back(code);
    }
    return p.papers.empty() ? bad : "";
  }
  if (key == "offset") {
    std::vector<std::string> parts = split(value, ',');
    if (parts.size() != 2 || !number_of(parts[0], 0, 400, p.offset_x) ||
        !number_of(parts[1], 0, 400, p.offset_y))
      return bad;
    return "";
  }
  if (key == "bins") {
    p.bins.clear();
    for (const std::string& part : split(value, ',')) {
      // The last colon splits the pair, so a name may contain colons: "Tray: A:3" is bin "Tray: A"
      // with number 3. The name length is limited to the fixed cell that DeviceCapabilitiesA
      // copies it into.
      size_t colon = part.rfind(':');
      int number = 0;
      if (colon == std::string::npos || colon == 0) return bad;
      std::string name = trimmed(part.substr(0, colon));
      if (name.empty() || name.size() > kBinNameLength ||
          !number_of(part.substr(colon + 1), 1, 32767, number))
        return bad;
      p.bins.emplace_back(name, number);
    }
    return p.bins.empty() ? bad : "";
  }
  if (key == "queue") {
    p.queue = trimmed(value);
    return queue_name_ok(p.queue) ? "" : bad;
  }
  return "unknown key \"" + key + "\"";
}

// The state of a printer before its keys are read; a section with only a heading is already a
// complete printer that takes the known sizes and any size by length and width.
Printer fresh_printer(const std::string& name, const std::string& base) {
  Printer p;
  p.name = name;
  std::string print_dir = env("ZAN_PRINT_DIR");
  p.folder = !print_dir.empty() ? print_dir : base + "/printed";
  for (const PaperSize& s : kPaperSizes) p.papers.push_back(s.code);
  p.papers.push_back(DMPAPER_USER);
  p.bins = {{"Automatically Select", DMBIN_AUTO}};
  return p;
}

void report(Cache& c, const std::string& what) {
  // The file is parsed again after each change, so the same complaint would come back; insert
  // tells whether this text is new, and only then is it printed.
  if (c.reported.insert(what).second) std::fprintf(stderr, "%s\n", what.c_str());
}

std::vector<Printer> parse(Cache& c, std::istream& in, const std::string& base) {
  std::vector<Printer> list;
  std::optional<Printer> current;
  std::string problem;
  std::set<std::string> keys;
  // Ends the current section: the printer is either added whole or reported and left out. It runs
  // at the next heading and once more after the last line, as nothing else marks a section's end.
  auto close = [&] {
    if (!current) return;
    // Tested only here, because "paper" and "papers" may come in either order.
    if (problem.empty() && !current->takes(current->paper)) problem = "paper it does not take";
    // Names are compared without case. Only accepted printers are in list, so a good section is
    // still taken after a faulty one of the same name.
    bool duplicate = std::any_of(list.begin(), list.end(), [&](const Printer& p) {
      return strcasecmp(p.name.c_str(), current->name.c_str()) == 0;
    });
    if (problem.empty() && duplicate) problem = "duplicate section";
    if (current->name.empty()) problem = "empty name";
    if (current->name.size() > kMaxName) problem = "name longer than 259 characters";
    if (problem.empty())
      list.push_back(std::move(*current));
    else
      report(c, c.path + ": printer \"" + current->name + "\" skipped: " + problem);
    current.reset();
    problem.clear();
    keys.clear();
  };
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trimmed(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      close();
      size_t end = t.rfind(']');
      // In "[Lab]" the bracket is at 4, so 3 characters from position 1 are taken. Text after the
      // last ']' is ignored.
      current = fresh_printer(trimmed(t.substr(1, end == std::string::npos ? std::string::npos
                                                                            : end - 1)),
                              base);
      if (end == std::string::npos) problem = "no ']'";
      continue;
    }
    if (!current) {
      report(c, c.path + ": line outside a printer's section: " + t);
      continue;
    }
    // The first problem is the one reported; the rest of that section is passed over.
    if (!problem.empty()) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) {
      problem = "no '=' in \"" + t + "\"";
      continue;
    }
    std::string key = trimmed(t.substr(0, eq));
    // Lowered before the test for repeats, so "Paper" and "paper" count as the same key.
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!keys.insert(key).second)
      problem = "key \"" + key + "\" given twice";
    else
      problem = take_key(*current, key, t.substr(eq + 1), base);
  }
  close();
  return list;
}

// Reads the file again when it has changed; the cache's lock held.
void refresh(Cache& c) {
  std::string path = file_path();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    make_folders(folder_of(path));
    std::ofstream out(path, std::ios::binary);
    out << kDefaultFile;
    out.close();
    if (::stat(path.c_str(), &st) != 0) {
      report(c, path + ": the printers file cannot be written");
      c.list.clear();
      c.read = false;
      c.path = path;
      return;
    }
  }
  // The path is compared too, since ZAN_PRINTERS may name another file between two calls.
  if (c.read && c.path == path && st.st_mtim.tv_sec == c.mtime.tv_sec &&
      st.st_mtim.tv_nsec == c.mtime.tv_nsec && st.st_size == c.size && st.st_ino == c.inode)
    return;
  // Has to be set before parse, whose messages begin with c.path.
  c.path = path;
  std::ifstream in(path, std::ios::binary);
  c.list = parse(c, in, folder_of(path));
  c.read = true;
  // These values were taken before reading. If the file is changed while it is read, the next call
  // sees a difference and reads it again.
  c.mtime = st.st_mtim;
  c.size = st.st_size;
  c.inode = st.st_ino;
}

// An inch is 254 tenths of a millimetre: 850 hundredths of an inch become 2159, and 1100 become
// 2794.
int tenths_mm(int hundredths_inch) { return hundredths_inch * 254 / 100; }

// Holds only the name, so an open handle follows later changes to the file, and stops working when
// its printer is removed from it.
struct PrinterHandle final : KObject {
  PrinterHandle() : KObject(Kind::printer) {}
  std::string name;
};

// The printer behind a handle, as the file has it now.
std::optional<Printer> printer_of(HANDLE h) {
  std::string name;
  {
    Lock lk(world());
    auto o = object_as<PrinterHandle>(h, KObject::Kind::printer);
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return std::nullopt;
    }
    // The name is copied out so that the world lock is free again before printer_named takes the
    // cache's lock and perhaps reads the file.
    name = o->name;
  }
  auto p = printer_named(name.c_str());
  if (!p) SetLastError(ERROR_INVALID_PRINTER_NAME);
  return p;
}

// Copies a text into the string area at the end of a level's records.
char* put_text(BYTE*& at, const std::string& s) {
  char* out = reinterpret_cast<char*>(at);
  std::memcpy(out, s.c_str(), s.size() + 1);
  at += s.size() + 1;
  return out;
}

DWORD attributes_of(const Printer& p) {
  return PRINTER_ATTRIBUTE_LOCAL | (p.is_default ? PRINTER_ATTRIBUTE_DEFAULT : 0);
}

}  // namespace

bool Printer::takes(int code) const {
  return std::find(papers.begin(), papers.end(), code) != papers.end();
}

// Returns a copy, so callers can use the list without the lock while another thread refreshes it.
std::vector<Printer> printers() {
  Cache& c = cache();
  std::lock_guard lk(c.lock);
  refresh(c);
  return c.list;
}

std::optional<Printer> printer_named(const char* name) {
  if (!name) return std::nullopt;
  // The loop runs over a private copy, which is why the match can be moved out of it.
  for (Printer& p : printers())
    if (strcasecmp(p.name.c_str(), name) == 0) return std::move(p);
  return std::nullopt;
}

// The settings as the printers file gives them. dmFields tells which ones can be changed: with a
// single paper the paper fields are left out, and copies appear only if the printer makes them
// itself.
DEVMODEA default_mode(const Printer& p) {
  DEVMODEA m{};
  // The structure starts zeroed and one byte is held back, so a longer name is cut but still
  // terminated.
  std::strncpy(m.dmDeviceName, p.name.c_str(), sizeof m.dmDeviceName - 1);
  m.dmSpecVersion = 0x0401;
  m.dmSize = sizeof(DEVMODEA);
  m.dmFields = DM_ORIENTATION | DM_SCALE | DM_DEFAULTSOURCE | DM_PRINTQUALITY | DM_YRESOLUTION;
  if (p.papers.size() > 1) m.dmFields |= DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
  if (p.copies) m.dmFields |= DM_COPIES;
  m.dmOrientation = DMORIENT_PORTRAIT;
  m.dmPaperSize = static_cast<SHORT>(p.paper);
  if (const PaperSize* s = paper_size_of(p.paper)) {
    m.dmPaperWidth = static_cast<SHORT>(tenths_mm(s->width));
    m.dmPaperLength = static_cast<SHORT>(tenths_mm(s->length));
  }
  m.dmScale = 100;
  m.dmCopies = 1;
  m.dmDefaultSource = static_cast<SHORT>(p.bins.empty() ? DMBIN_AUTO : p.bins.front().second);
  m.dmPrintQuality = static_cast<SHORT>(p.resolution);
  m.dmYResolution = static_cast<SHORT>(p.resolution);
  return m;
}

// Starts from the printer's defaults and takes over only the fields that are flagged in dmFields
// and acceptable; the others keep their default without an error. The result can therefore be used
// by page_of as it is.
DEVMODEA merged_mode(const Printer& p, const DEVMODEA& in) {
  DEVMODEA m = default_mode(p);
  const DWORD f = in.dmFields;
  if ((f & DM_ORIENTATION) &&
      (in.dmOrientation == DMORIENT_PORTRAIT || in.dmOrientation == DMORIENT_LANDSCAPE))
    m.dmOrientation = in.dmOrientation;
  if ((f & DM_PAPERSIZE) && (m.dmFields & DM_PAPERSIZE)) {
    const int code = in.dmPaperSize;
    const PaperSize* s = paper_size_of(code);
    // A size by length and width needs all three flags, positive measures and a printer that takes
    // code 256. For a known code the measures come from the table, whatever the caller put in
    // them.
    if (code == DMPAPER_USER && p.takes(code) && (f & DM_PAPERLENGTH) && (f & DM_PAPERWIDTH) &&
        in.dmPaperLength > 0 && in.dmPaperWidth > 0) {
      m.dmPaperSize = DMPAPER_USER;
      m.dmPaperLength = in.dmPaperLength;
      m.dmPaperWidth = in.dmPaperWidth;
    } else if (s && p.takes(code)) {
      m.dmPaperSize = s->code;
      m.dmPaperWidth = static_cast<SHORT>(tenths_mm(s->width));
      m.dmPaperLength = static_cast<SHORT>(tenths_mm(s->length));
    }
  }
  if (f & DM_DEFAULTSOURCE) {
    bool known = std::any_of(p.bins.begin(), p.bins.end(),
                             [&](const auto& b) { return b.second == in.dmDefaultSource; });
    // A bin the printer does not have becomes automatic, whereas a missing flag keeps the
    // printer's first bin.
    m.dmDefaultSource = known ? in.dmDefaultSource : DMBIN_AUTO;
  }
  // Zero and negative counts become 1.
  if ((f & DM_COPIES) && p.copies) m.dmCopies = std::max<SHORT>(1, in.dmCopies);
  // Only the grades -4 to -1 are taken. A request in dots per inch is passed over, and the page is
  // laid out at the printer's own resolution either way.
  if ((f & DM_PRINTQUALITY) && in.dmPrintQuality >= -4 && in.dmPrintQuality <= -1)
    m.dmPrintQuality = in.dmPrintQuality;
  return m;
}

// Turns settings into dots. Letter paper at 300 dpi: 850 * 300 / 100 = 2550 by 3300. The same
// width given as 2159 tenths of a millimetre also yields 2159 * 300 / 254 = 2550.
PageGeometry page_of(const Printer& p, const DEVMODEA* mode) {
  DEVMODEA m = mode ? merged_mode(p, *mode) : default_mode(p);
  PageGeometry g;
  g.dpi = p.resolution;
  if (m.dmPaperSize == DMPAPER_USER) {
    g.paper_width = m.dmPaperWidth * g.dpi / 254;
    g.paper_height = m.dmPaperLength * g.dpi / 254;
  } else {
    // Not null here: the file's papers are checked with known_paper, and merged_mode accepts no
    // code without a size except DMPAPER_USER, handled above.
    const PaperSize* s = paper_size_of(m.dmPaperSize);
    g.paper_width = s->width * g.dpi / 100;
    g.paper_height = s->length * g.dpi / 100;
  }
  // Swapped before the offsets are limited, so those are measured against the paper as it will be
  // printed. The offsets themselves are not swapped.
  if (m.dmOrientation == DMORIENT_LANDSCAPE) std::swap(g.paper_width, g.paper_height);
  // 25 hundredths of an inch at 300 dpi are 75 dots.
  g.offset_x = p.offset_x * g.dpi / 100;
  g.offset_y = p.offset_y * g.dpi / 100;
  // An edge larger than the paper leaves a printable area of one dot.
  g.offset_x = std::min(g.offset_x, (g.paper_width - 1) / 2);
  g.offset_y = std::min(g.offset_y, (g.paper_height - 1) / 2);
  g.copies = std::max<int>(1, m.dmCopies);
  return g;
}

}  // namespace detail

using namespace detail;

BOOL EnumPrintersA(DWORD flags, char* name, DWORD level, BYTE* buffer, DWORD size,
                   DWORD* needed, DWORD* returned) {
  if (!needed || !returned || (name && *name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (level != 4) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // Other flags give an empty list, which is a success with nothing returned, even without a
  // buffer.
  std::vector<Printer> list;
  if (flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS)) list = printers();
  // The buffer holds the records first and the names behind them. For "A" and "PDF Printer" that
  // is two records plus 2 and 12 bytes. Needed is set before the size is tested, so a caller can
  // ask with size 0 and then allocate.
  size_t total = list.size() * sizeof(PRINTER_INFO_4A);
  for (const Printer& p : list) total += p.name.size() + 1;
  *needed = static_cast<DWORD>(total);
  *returned = 0;
  if (size < total || (total && !buffer)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* info = reinterpret_cast<PRINTER_INFO_4A*>(buffer);
  // The texts begin behind the last record. The records point into the caller's own buffer and are
  // valid only as long as it is.
  BYTE* text = buffer + list.size() * sizeof(PRINTER_INFO_4A);
  for (size_t i = 0; i < list.size(); ++i) {
    info[i].pPrinterName = put_text(text, list[i].name);
    info[i].pServerName = nullptr;
    info[i].Attributes = attributes_of(list[i]);
  }
  *returned = static_cast<DWORD>(list.size());
  return TRUE;
}

// The first printer marked as default wins if several are. Size counts the terminator: "PDF
// Printer" asks for 12, and the size is stored both on success and when the buffer is too small.
BOOL GetDefaultPrinterA(char* buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (const Printer& p : printers()) {
    if (!p.is_default) continue;
    DWORD want = static_cast<DWORD>(p.name.size() + 1);
    if (!buffer || *size < want) {
      *size = want;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(buffer, p.name.c_str(), want);
    *size = want;
    return TRUE;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

BOOL OpenPrinterA(const char* name, HANDLE* printer, void* defaults) {
  (void)defaults;
  if (!printer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *printer = nullptr;
  auto p = printer_named(name);
  if (!p) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  auto object = std::make_shared<PrinterHandle>();
  // Stored as the file spells it, not as the caller did.
  object->name = p->name;
  // Locked only now, after the lookup, which may have read the file.
  Lock lk(world());
  *printer = add_handle(std::move(object));
  return TRUE;
}

BOOL ClosePrinter(HANDLE printer) {
  {
    Lock lk(world());
    // The kind is checked first, because CloseHandle would also take handles that are not
    // printers. The lock is released before that call.
    if (!object_as<PrinterHandle>(printer, KObject::Kind::printer)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  return CloseHandle(printer);
}

BOOL GetPrinterA(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) {
  if (!needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto p = printer_of(printer);
  if (!p) return FALSE;
  if (level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // The port is the queue when there is one, else the folder where jobs are written.
  const std::string port = p->queue.empty() ? p->folder : p->queue;
  // In order: the record, its DEVMODE, the name, the port and one byte for an empty text that
  // several fields share. Needed is filled in on success too.
  size_t total = sizeof(PRINTER_INFO_2A) + sizeof(DEVMODEA) + p->name.size() + 1 + port.size() + 1 + 1;
  *needed = static_cast<DWORD>(total);
  if (!buffer || size < total) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Fields not set below, such as the server name, are thus null or 0.
  std::memset(buffer, 0, total);
  auto* info = reinterpret_cast<PRINTER_INFO_2A*>(buffer);
  auto* mode = reinterpret_cast<DEVMODEA*>(buffer + sizeof(PRINTER_INFO_2A));
  *mode = default_mode(*p);
  BYTE* text = buffer + sizeof(PRINTER_INFO_2A) + sizeof(DEVMODEA);
  info->pPrinterName = put_text(text, p->name);
  info->pPortName = put_text(text, port);
  char* empty = put_text(text, "");
  info->pShareName = info->pDriverName = info->pComment = info->pLocation = empty;
  info->pSepFile = info->pPrintProcessor = info->pDatatype = info->pParameters = empty;
  info->pDevMode = mode;
  info->Attributes = attributes_of(*p);
  info->Priority = info->DefaultPriority = 1;
  return TRUE;
}

// A handle takes precedence over the device name. Mode 0 only asks for the size. Otherwise the
// settings are built in a local copy and stored at the end, so in and out may be the same
// structure, and a cancelled dialog leaves out unchanged.
LONG DocumentPropertiesA(HWND hwnd, HANDLE printer, const char* device, DEVMODEA* out,
                         const DEVMODEA* in, DWORD mode) {
  auto p = printer ? printer_of(printer) : printer_named(device);
  if (!p) {
    // With a handle, printer_of has already set the error.
    if (!printer) SetLastError(ERROR_INVALID_PRINTER_NAME);
    return -1;
  }
  if (mode == 0) return static_cast<LONG>(sizeof(DEVMODEA));
  if (!(mode & DM_OUT_BUFFER) || !out || ((mode & DM_IN_BUFFER) && !in)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  DEVMODEA result = (mode & DM_IN_BUFFER) ? merged_mode(*p, *in) : default_mode(*p);
  if (mode & DM_IN_PROMPT) {
    // The settings dialog; what it gives is taken as a driver takes settings.
    DEVMODEA chosen = result;
    if (printer_properties_dialog(hwnd, p->name.c_str(), &chosen.dmOrientation,
                                  &chosen.dmPaperSize, &chosen.dmCopies) != IDOK)
      return IDCANCEL;
    // Chosen still carries the dmFields of result, so merged_mode takes the dialog's paper or
    // copies only where the printer allows them to be changed.
    result = merged_mode(*p, chosen);
  }
  *out = result;
  return IDOK;
}

// Without an output buffer both queries return just the count. The buffer's size is not passed in,
// so the caller has to provide count entries.
int DeviceCapabilitiesA(const char* device, const char* port, WORD capability, char* output,
                        const DEVMODEA* mode) {
  (void)port;
  (void)mode;
  auto p = printer_named(device);
  if (!p) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return -1;
  }
  const int count = static_cast<int>(p->bins.size());
  if (capability == DC_BINNAMES) {
    if (output) {
      // Each name has a fixed cell of kBinNameLength bytes. Shorter names are padded with zeros;
      // one that fills its cell has no terminator, so readers must stop at the cell's end.
      std::memset(output, 0, static_cast<size_t>(count) * kBinNameLength);
      for (int i = 0; i < count; ++i) {
        const std::string& n = p->bins[static_cast<size_t>(i)].first;
        std::memcpy(output + i * kBinNameLength, n.data(), n.size());
      }
    }
    return count;
  }
  if (capability == DC_BINS) {
    if (output) {
      for (int i = 0; i < count; ++i) {
        WORD number = static_cast<WORD>(p->bins[static_cast<size_t>(i)].second);
        // Copied bytewise, as output is a char pointer and may not be aligned for a WORD.
        std::memcpy(output + i * sizeof(WORD), &number, sizeof number);
      }
    }
    return count;
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return -1;
}

DWORD FormatMessageA(DWORD flags, const void* source, DWORD message_id, DWORD language,
                     char* buffer, DWORD size, void* arguments) {
  (void)source;
  (void)language;
  (void)arguments;
  static const struct {
    DWORD code;
    const char* text;
  } kTexts[] = {
      {ERROR_SUCCESS, "The operation completed successfully."},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
      {ERROR_ACCESS_DENIED, "Access is denied."},
      {ERROR_INVALID_HANDLE, "The handle is invalid."},
      {ERROR_NOT_SUPPORTED, "The request is not supported."},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
      {ERROR_DISK_FULL, "There is not enough space on the disk."},
      {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
      {ERROR_INVALID_LEVEL, "The system call level is not correct."},
      {ERROR_INVALID_PRINTER_NAME, "The printer name is invalid."},
  };
  constexpr DWORD kAllocateBuffer = 0x00000100;  // not offered: the caller's buffer only
  // A message is looked up by its system code only; source, language and arguments have no effect
  // on the text.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & kAllocateBuffer) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (const auto& t : kTexts) {
    if (t.code != message_id) continue;
    std::string text = std::string(t.text) + "\r\n";
    // Size includes the terminator, the return value does not: "Access is denied." with its line
    // end is 19 characters, so it needs a size of 20 and returns 19.
    if (text.size() + 1 > size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
  }
  SetLastError(ERROR_MR_MID_NOT_FOUND);
  return 0;
}

}  // namespace win
