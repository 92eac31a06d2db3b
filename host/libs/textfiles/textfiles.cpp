// Sequential text files: open, read a line, find an INI section, create,
// write a line, size, close.
//
// Rules the callers rely on:
// - A relative name lies in GBL.data_dir when that is set (as for databases);
//   a name starting with "/" is taken as given. Names are compared by the
//   host's file system, so case counts ("SEED.INI" is not "seed.ini").
// - seq_open gives a positive handle, or -1 when the file cannot be opened
//   (missing, not a regular file, no free handle). Neither 0 nor -1 is ever a
//   handle, so a caller that tests for either sees a failed open as a handle
//   that every other call refuses.
// - seq_read_line stores one line without its line end and returns its length
//   (0 for an empty line), or -1 at the end of the file. A line ends at LF; a
//   CR just before the LF (or before the end of the file) is dropped, a CR
//   elsewhere is kept. A last line without a line end is still a line. A line
//   longer than `max` characters is cut to `max` and the rest of it is
//   skipped: one call is always one line, so a cut line never shows up as a
//   section heading or as a record of its own. `buf` holds max + 1 bytes.
// - seq_find_section looks for the heading from the start of the file, so it
//   can be called again on the same handle for another spelling. A line is
//   the heading when it equals it after leading and trailing blanks and tabs
//   are removed, letters compared without regard to case (people edit these
//   files). When found, the file stands at the heading line itself: the next
//   seq_read_line returns the heading, which callers read and drop. When not
//   found, the file stands at its end.
// - seq_create makes the file anew (emptied when it exists) for writing;
//   seq_write_line writes at most `width` characters of the text (all of it
//   when width is 0 or less) and a line end "\r\n", 1 when written, else 0.
// - seq_size gives the size of the file in bytes, -1 for a refused handle;
//   reading goes on where it was.
// - Every call checks its handle: an unknown, failed (-1, 0) or closed handle
//   is refused (-1, or 0 for "not found"), never acted on. Handles are
//   thread-safe: calls on one handle are serialised, and a handle closed on
//   one thread is refused on every other.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "globals_exports.h"
#include "textfiles_exports.h"

namespace textfiles {
namespace {

constexpr int kSlotBits = 12;
constexpr size_t kMaxSlots = (1u << kSlotBits) - 1;  // slot numbers 1..4095
constexpr uint32_t kGenLimit = 1u << 19;             // handle stays below 2^31
constexpr int32_t kNoHandle = -1;

struct OpenFile {
  std::mutex mutex;
  std::FILE* file = nullptr;  // null once closed
};

struct Slot {
  std::shared_ptr<OpenFile> open;
  uint32_t gen = 1;
};

struct Table {
  std::mutex mutex;
  std::vector<Slot> slots;
};

// Never destroyed: handles may be used from threads that outlive statics.
Table& table() {
  static Table* t = new Table;
  return *t;
}

int32_t make_handle(size_t index, uint32_t gen) {
  return static_cast<int32_t>((gen << kSlotBits) | static_cast<uint32_t>(index + 1));
}

// The open file behind a handle, or null when the handle is not open.
std::shared_ptr<OpenFile> find(int32_t handle) {
  if (handle <= 0) return nullptr;
  const size_t index = (static_cast<uint32_t>(handle) & kMaxSlots);
  const uint32_t gen = static_cast<uint32_t>(handle) >> kSlotBits;
  if (index == 0) return nullptr;
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (index > t.slots.size()) return nullptr;
  Slot& s = t.slots[index - 1];
  if (!s.open || s.gen != gen) return nullptr;
  return s.open;
}

std::string full_name(const char* name) {
  std::string n = name;
  const GBL* g = globals::gbl_get();
  if (n[0] == '/' || !g->data_dir[0]) return n;
  std::string dir(g->data_dir, strnlen(g->data_dir, sizeof g->data_dir));
  if (dir.back() != '/') dir += '/';
  return dir + n;
}

// Reads one line (up to LF or the end), keeping at most `keep` characters in
// `line` with a final CR removed. False at the end of the file.
bool read_line(std::FILE* f, std::string& line, size_t keep) {
  line.clear();
  size_t total = 0;
  int c;
  while ((c = std::getc(f)) != EOF && c != '\n') {
    if (line.size() <= keep) line.push_back(static_cast<char>(c));  // one spare for a CR
    ++total;
  }
  if (c == EOF && total == 0) return false;
  if (total == line.size() && !line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > keep) line.resize(keep);
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && is_blank(s[a])) ++a;
  while (b > a && is_blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

bool same_nocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(a[k])) != std::toupper(static_cast<unsigned char>(b[k])))
      return false;
  return true;
}

}  // namespace

namespace {
int32_t open_as(const char* path, bool create) {
  if (!path || !path[0]) return kNoHandle;
  const std::string name = full_name(path);
  int fd = create ? ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                  : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoHandle;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kNoHandle;
  }
  std::FILE* f = ::fdopen(fd, create ? "w+b" : "rb");
  if (!f) {
    ::close(fd);
    return kNoHandle;
  }
  auto open = std::make_shared<OpenFile>();
  open->file = f;

  Table& t = table();
  std::lock_guard lock(t.mutex);
  size_t index = 0;
  while (index < t.slots.size() && t.slots[index].open) ++index;
  if (index == t.slots.size()) {
    if (t.slots.size() >= kMaxSlots) {
      std::fclose(f);
      return kNoHandle;
    }
    t.slots.emplace_back();
  }
  t.slots[index].open = std::move(open);
  return make_handle(index, t.slots[index].gen);
}
}  // namespace

int32_t seq_open(const char* path) { return open_as(path, false); }
int32_t seq_create(const char* path) { return open_as(path, true); }

int16_t seq_write_line(int32_t handle, const char* text, int16_t width) {
  auto open = find(handle);
  if (!open) return 0;
  std::lock_guard lock(open->mutex);
  if (!open->file) return 0;
  size_t n = text ? std::strlen(text) : 0;
  if (width > 0 && n > size_t(width)) n = size_t(width);
  if (n && std::fwrite(text, 1, n, open->file) != n) return 0;
  return std::fputs("\r\n", open->file) >= 0 && std::fflush(open->file) == 0 ? 1 : 0;
}

int32_t seq_size(int32_t handle) {
  auto open = find(handle);
  if (!open) return -1;
  std::lock_guard lock(open->mutex);
  if (!open->file) return -1;
  struct stat st {};
  std::fflush(open->file);
  if (::fstat(::fileno(open->file), &st) != 0) return -1;
  return st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(st.st_size);
}

int32_t seq_read_line(int32_t handle, char* buf, int32_t max) {
  auto open = find(handle);
  if (!open || !buf) return -1;
  const size_t keep = max > 0 ? static_cast<size_t>(max) : 0;
  std::lock_guard lock(open->mutex);
  if (!open->file) return -1;
  std::string line;
  if (!read_line(open->file, line, keep)) return -1;
  std::memcpy(buf, line.data(), line.size());
  buf[line.size()] = 0;
  return static_cast<int32_t>(line.size());
}

int16_t seq_find_section(int32_t handle, const char* heading) {
  if (!heading) return 0;
  const std::string want = trimmed(heading);
  if (want.empty()) return 0;
  auto open = find(handle);
  if (!open) return 0;
  std::lock_guard lock(open->mutex);
  if (!open->file) return 0;
  std::FILE* f = open->file;
  if (std::fseek(f, 0, SEEK_SET) != 0) return 0;
  // A longer line cannot be the heading; keeping a little more than the
  // heading is enough to tell.
  const size_t keep = want.size() + 4096;
  std::string line;
  for (;;) {
    const long start = std::ftell(f);
    if (start < 0 || !read_line(f, line, keep)) return 0;
    if (same_nocase(trimmed(line), want)) return std::fseek(f, start, SEEK_SET) == 0 ? 1 : 0;
  }
}

int16_t seq_close(int32_t handle) {
  std::shared_ptr<OpenFile> open;
  {
    auto found = find(handle);
    if (!found) return -1;
    Table& t = table();
    std::lock_guard lock(t.mutex);
    Slot& s = t.slots[(static_cast<uint32_t>(handle) & kMaxSlots) - 1];
    if (s.open != found) return -1;  // closed by another thread meanwhile
    open = std::move(s.open);
    s.gen = s.gen + 1 < kGenLimit ? s.gen + 1 : 1;
  }
  std::lock_guard lock(open->mutex);
  if (open->file) std::fclose(open->file);
  open->file = nullptr;
  return 0;
}

}  // namespace textfiles
