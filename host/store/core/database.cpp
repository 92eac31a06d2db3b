// Database files: creating one, the table of open databases (slots 1..25 of
// GBL.lib_handles) and the file-wide lock.
#include <store/database.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nucleus/nucleus.h>
#include <store/engine.h>
#include <store/index.h>
#include <store/locks.h>
#include "io_count.h"

namespace store {

// ---------------------------------------------------------------------------
// Database

Database::Database(int fd, std::string path, uint16_t handle, bool writable)
    : fd_(fd), path_(std::move(path)), handle_(handle), writable_(writable) {}

Database::~Database() {
  if (fd_ >= 0) ::close(fd_);
}

bool Database::read(uint64_t pos, void* out, size_t n) const {
  auto* p = static_cast<uint8_t*>(out);
  while (n > 0) {
    if (pos > uint64_t(INT64_MAX)) break;
    io::count(io::kPread);
    const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(pos));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    p += got;
    pos += uint64_t(got);
    n -= size_t(got);
  }
  if (n == 0) return true;
  set_error(ERR_IO);
  return false;
}

bool Database::write(uint64_t pos, const void* data, size_t n) {
  auto* p = static_cast<const uint8_t*>(data);
  note_write(fd_);  // flushed when the thread's write bracket ends
  while (n > 0) {
    if (pos > uint64_t(INT64_MAX)) break;
    io::count(io::kPwrite);
    const ssize_t put = ::pwrite(fd_, p, n, static_cast<off_t>(pos));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    p += put;
    pos += uint64_t(put);
    n -= size_t(put);
  }
  if (n == 0) return true;
  set_error(ERR_IO);
  return false;
}

int64_t Database::file_size() const {
  struct stat st;
  io::count(io::kFstat);
  if (::fstat(fd_, &st) != 0) {
    set_error(ERR_IO);
    return -1;
  }
  return st.st_size;
}

bool Database::extend(uint64_t size) {
  const int64_t now = file_size();
  if (now < 0) return false;
  if (size <= uint64_t(now)) return true;
  // Space is reserved now, so that later writes inside the file cannot fail
  // for want of it half-way through a change.
  int r = ::posix_fallocate(fd_, now, static_cast<off_t>(size - uint64_t(now)));
  if (r == EOPNOTSUPP || r == EINVAL) {
    do r = ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
    while (r == EINTR);
  }
  if (r == 0) return true;
  set_error(ERR_IO);
  return false;
}

bool Database::ofd(short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kOfdLockOffset);
  fl.l_len = 1;
  const int cmd = type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW;
  int r;
  io::count(io::kFcntl);
  do r = ::fcntl(fd_, cmd, &fl);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

bool Database::lock_exclusive() {
  rw_.lock();
  if (ofd(F_WRLCK)) return true;
  rw_.unlock();
  set_error(ERR_IO);
  return false;
}

void Database::unlock_exclusive() {
  ofd(F_UNLCK);
  rw_.unlock();
}

// Readers of one Database share its OFD read lock: the first takes it, the
// last lets it go (an unlock would drop it for all of them).
bool Database::lock_shared() {
  rw_.lock_shared();
  std::lock_guard<std::mutex> g(readers_mutex_);
  if (readers_ == 0 && !ofd(F_RDLCK)) {
    rw_.unlock_shared();
    set_error(ERR_IO);
    return false;
  }
  ++readers_;
  return true;
}

void Database::unlock_shared() {
  {
    std::lock_guard<std::mutex> g(readers_mutex_);
    if (--readers_ == 0) ofd(F_UNLCK);
  }
  rw_.unlock_shared();
}

// ---------------------------------------------------------------------------
// Counts and settings

std::atomic<uint64_t> io::calls[io::kCalls];

IoCounts io_counts() {
  IoCounts c;
  c.preads = io::calls[io::kPread].load(std::memory_order_relaxed);
  c.pwrites = io::calls[io::kPwrite].load(std::memory_order_relaxed);
  c.fcntls = io::calls[io::kFcntl].load(std::memory_order_relaxed);
  c.fstats = io::calls[io::kFstat].load(std::memory_order_relaxed);
  return c;
}

namespace {
std::atomic<size_t> cache_limit_set{0};
}  // namespace

void set_cache_limit(size_t bytes) { cache_limit_set.store(bytes, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Open table

namespace {
std::mutex table_mutex;
std::map<uint16_t, DatabaseRef> open_files;  // by handle
uint16_t last_handle = 0;

bool valid_number(uint16_t n) { return n >= 1 && n <= kMaxDatabases; }

// The open file of slot n; caller holds table_mutex.
DatabaseRef find_locked(uint16_t n) {
  if (!valid_number(n)) return nullptr;
  auto it = open_files.find(nucleus::gbl()->lib_handles[n]);
  return it == open_files.end() ? nullptr : it->second;
}

DatabaseRef find(uint16_t n) {
  std::lock_guard<std::mutex> g(table_mutex);
  return find_locked(effective(n));
}

uint16_t new_handle() {
  do ++last_handle;
  while (last_handle == 0 || open_files.count(last_handle));
  return last_handle;
}

// The dictionary definition kept in the header when it is there, else the
// engine's own (a rebuilt header may not hold them yet).
void definition_of(const Database& db, int index, uint8_t out[format::kIndexDefinition]) {
  const uint32_t at = index == 1 ? format::kDictNameIndex : format::kDictNumberIndex;
  uint16_t file = 0, number = 0;
  if (db.read(at, out, format::kIndexDefinition)) {
    std::memcpy(&file, out, 2);
    std::memcpy(&number, out + 2, 2);
    if (file == 1 && number == index && out[format::kIndexKeyLength] != 0) return;
  }
  dictionary_index_definition(index, out);
}
}  // namespace

bool create_file(const char* path) {
  if (!path || !*path) {
    set_error(ERR_BAD_ARGUMENT);
    return false;
  }
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    set_error(ERR_IO);
    return false;
  }
  uint8_t h[format::kHeaderSize] = {};
  const uint64_t size = format::kHeaderSize;
  std::memcpy(h + format::kEndOfFile, &size, 8);
  std::memcpy(h + format::kHighWater, &size, 8);
  dictionary_index_definition(1, h + format::kDictNameIndex);
  dictionary_index_definition(2, h + format::kDictNumberIndex);
  bool ok;
  {
    Database file(fd, path, 0, true);
    ok = file.write(0, h, sizeof h);
  }  // closes fd
  if (!ok) ::unlink(path);
  return ok;
}

uint16_t effective(uint16_t database) {
  if (database != 0) return database;
  PWS* p = nucleus::current_pws();
  return p && p->database ? p->database : 1;
}

bool is_open(uint16_t database) { return find(database) != nullptr; }

std::string path_of(uint16_t database) {
  DatabaseRef db = find(database);
  return db ? db->path() : std::string();
}

DatabaseRef database(uint16_t number) {
  DatabaseRef db = find(number);
  if (!db) set_error(ERR_NOT_OPEN);
  return db;
}

bool header_sound(const Database& db, uint64_t* high_water, uint64_t* end_of_file) {
  uint64_t eof = 0, hwm = 0;
  if (!db.read_u64(format::kEndOfFile, &eof) || !db.read_u64(format::kHighWater, &hwm)) return false;
  const int64_t size = db.file_size();
  if (size < 0) return false;
  if (hwm % 2 != 0 || hwm < format::kHeaderSize || hwm > eof || hwm > uint64_t(size)) {
    set_error(ERR_DAMAGED);
    return false;
  }
  if (high_water) *high_water = hwm;
  if (end_of_file) *end_of_file = eof;
  return true;
}

bool header_matches_size(uint16_t number) {
  DatabaseRef db = database(number);
  if (!db) return false;
  uint64_t eof = 0;
  if (!db->read_u64(format::kEndOfFile, &eof)) return false;
  const int64_t size = db->file_size();
  return size >= 0 && eof == uint64_t(size);
}

uint16_t open_database(const char* path) {
  if (!path || !*path) {
    set_error(ERR_BAD_ARGUMENT);
    return 0;
  }
  char full[PATH_MAX];
  if (!::realpath(path, full)) {
    set_error(ERR_IO);
    return 0;
  }
  if (std::strlen(full) >= sizeof(GBL::opened_name)) {
    set_error(ERR_BAD_ARGUMENT);
    return 0;
  }
  bool writable = true;
  int fd = ::open(full, O_RDWR | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    writable = false;
    fd = ::open(full, O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    set_error(ERR_IO);
    return 0;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < int64_t(format::kHeaderSize)) {
    ::close(fd);
    set_error(ERR_DAMAGED);
    return 0;
  }

  uint16_t handle;
  {
    std::lock_guard<std::mutex> g(table_mutex);
    handle = new_handle();
  }
  auto db = std::make_shared<Database>(fd, full, handle, writable);
  uint8_t by_name_def[format::kIndexDefinition], by_number_def[format::kIndexDefinition];
  {
    // Read as a whole against writers in other processes.
    ReadLock lock(*db);
    if (!lock.held() || !header_sound(*db, nullptr, nullptr)) return 0;
    definition_of(*db, 1, by_name_def);
    definition_of(*db, 2, by_number_def);
  }

  std::lock_guard<std::mutex> g(table_mutex);
  GBL* gb = nucleus::gbl();
  uint16_t n = 1;
  while (n <= kMaxDatabases && gb->lib_handles[n] != 0) ++n;
  if (n > kMaxDatabases) {
    set_error(ERR_BAD_ARGUMENT);
    return 0;
  }
  MMD* by_name = index_handle_new(n, 1, 1, by_name_def);
  MMD* by_number = by_name ? index_handle_new(n, 1, 2, by_number_def) : nullptr;
  if (!by_number) {
    nucleus::fremod(by_name);
    set_error(ERR_NO_MEMORY);
    return 0;
  }
  open_files[db->handle()] = db;
  gb->lib_handles[n] = db->handle();
  gb->database_handles[n] = fd;
  gb->dd_by_name[n] = by_name;
  gb->dd_by_number[n] = by_number;
  std::memcpy(gb->opened_name, full, std::strlen(full) + 1);
  return n;
}

bool close_database(uint16_t number) {
  MMD* handles[2] = {};
  {
    std::lock_guard<std::mutex> g(table_mutex);
    const uint16_t n = effective(number);
    DatabaseRef db = find_locked(n);
    if (!db) {
      set_error(ERR_NOT_OPEN);
      return false;
    }
    GBL* gb = nucleus::gbl();
    open_files.erase(db->handle());
    release_database_locks(*db);
    gb->lib_handles[n] = 0;
    gb->database_handles[n] = -1;
    handles[0] = gb->dd_by_name[n];
    handles[1] = gb->dd_by_number[n];
    gb->dd_by_name[n] = nullptr;
    gb->dd_by_number[n] = nullptr;
  }  // the file closes once no call is using it any more
  nucleus::fremod(handles[0]);
  nucleus::fremod(handles[1]);
  return true;
}

}  // namespace store
