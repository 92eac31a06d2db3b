// Database files: creating one, the table of open databases (slots 1..25 of
// GBL.lib_handles) and the file-wide lock.
#include <store/database.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <nucleus/nucleus.h>
#include <store/engine.h>
#include <store/index.h>
#include <store/locks.h>
#include <store/meta.h>
#include "cache.h"
#include "group.h"
#include "hold.h"
#include "fileio.h"
#include "io_count.h"
#include "journal.h"

namespace store {

// ---------------------------------------------------------------------------
// Holds of the calling thread

namespace {
constexpr int kMaxHolds = 8;
thread_local Hold holds[kMaxHolds];
}  // namespace

Hold* hold_of(const Database* db) {
  for (Hold& h : holds)
    if (h.db == db) return &h;
  return nullptr;
}

Hold* new_hold(const Database* db) {
  for (Hold& h : holds)
    if (!h.db) {
      h = Hold{};
      h.db = db;
      h.depth = 1;
      return &h;
    }
  return nullptr;
}

void end_hold(Hold* h) { *h = Hold{}; }

// ---------------------------------------------------------------------------
// Database

namespace {
std::atomic<size_t> cache_limit_set{0};

size_t cache_limit() {
  if (const size_t set = cache_limit_set.load(std::memory_order_relaxed)) return set;
  size_t mb = 64;
  if (const char* v = std::getenv("ZAN_STORE_CACHE_MB")) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    if (end != v && *end == '\0' && n > 0 && n <= (1ull << 20)) mb = size_t(n);
  }
  return mb << 20;
}
}  // namespace

Database::Database(int fd, std::string path, uint16_t handle, bool writable)
    : fd_(fd), path_(std::move(path)), handle_(handle), writable_(writable) {
  struct stat st;
  io::count(io::kFstat);
  if (::fstat(fd_, &st) == 0) {
    dev_ = uint64_t(st.st_dev);
    ino_ = uint64_t(st.st_ino);
  }
  meta_ = std::make_unique<Meta>();
  // Only an open database caches (handle 0: a file being made).
  if (handle_ == 0) return;
  void* m = ::mmap(nullptr, format::kHeaderSize, PROT_READ, MAP_SHARED, fd_, 0);
  if (m != MAP_FAILED) map_ = static_cast<const uint8_t*>(m);
  cache_ = std::make_unique<Cache>(cache_limit());
  journal_ = std::make_unique<Journal>();
  journal_->path = path_ + "-journal";
}

Database::~Database() {
  if (map_) ::munmap(const_cast<uint8_t*>(map_), format::kHeaderSize);
  if (journal_ && journal_->fd >= 0) ::close(journal_->fd);
  if (fd_ >= 0) ::close(fd_);
}

uint64_t Database::counter() const {
  if (map_) {
    // The kernel keeps a shared mapping coherent with pwrite.
    return std::atomic_ref<const uint64_t>(*reinterpret_cast<const uint64_t*>(map_ + format::kChangeCounter))
        .load(std::memory_order_acquire);
  }
  uint64_t v = 0;
  pread_all(fd_, format::kChangeCounter, &v, 8, nullptr);
  return v;
}

int64_t Database::file_size() const {
  const int64_t known = size_.load(std::memory_order_relaxed);
  if (known >= 0 && hold_of(this)) return known;
  struct stat st;
  io::count(io::kFstat);
  if (::fstat(fd_, &st) != 0) return fail(ERR_IO, -1);
  return st.st_size;
}

bool Database::extend(uint64_t size) {
  const int64_t now = file_size();
  if (now < 0) return false;
  if (size <= uint64_t(now)) return true;
  if (!begin_change()) return false;
  // Inside a write hold the space is reserved when the hold's journal is
  // written, before any write of the file.
  if (!journal_ || !journal_->open) {
    if (!fio::allocate(fd_, uint64_t(now), size)) return fail(ERR_IO);
  }
  size_.store(int64_t(size), std::memory_order_relaxed);
  if (cache_) {
    // The frame across the old end now has zeros where the file ended.
    std::lock_guard<std::mutex> g(cache_->mutex);
    const uint64_t at = uint64_t(now) & ~uint64_t(format::kPageSize - 1);
    const int64_t f = cache_->find(at);
    if (f >= 0) {
      Frame& fr = cache_->frames[f];
      fr.valid = uint32_t(std::max<uint64_t>(fr.valid, std::min<uint64_t>(format::kPageSize, size - at)));
    }
  }
  return true;
}

// Raises the counter once per write hold, before the hold's first change
// (rule 3).
bool Database::begin_change() {
  Hold* h = hold_of(this);
  if (!h || !h->write || h->raised) return true;
  const uint64_t next = counter() + 1;
  if (!fio::write(fd_, format::kChangeCounter, &next, 8)) return fail(ERR_IO);
  counter_value_ = next;
  h->raised = true;
  if (cache_) {
    std::lock_guard<std::mutex> g(cache_->mutex);
    const int64_t f = cache_->find(0);
    if (f >= 0) std::memcpy(cache_->bytes(uint32_t(f)) + format::kChangeCounter, &next, 8);
    cache_->tag = next;
  }
  return true;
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
  do {
    io::count(io::kFcntl);
    r = ::fcntl(fd_, cmd, &fl);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

// Readers of one Database share its OFD read lock: the first takes it, the
// last lets it go (an unlock would drop it for all of them).
bool Database::take_os_shared() {
  std::lock_guard<std::mutex> g(readers_mutex_);
  if (readers_ == 0) {
    if (!ofd(F_RDLCK)) return fail(ERR_IO);
    // A hot journal is a writer's that died: rolled back under the write
    // lock, then the read lock again (taking it over the write lock is no
    // gap for another writer).
    if (journal_hot()) {
      ofd(F_UNLCK);
      bool ok = ofd(F_WRLCK) && journal_check();
      if (!ofd(F_RDLCK)) ok = false;
      if (!ok) {
        ofd(F_UNLCK);
        return fail(ERR_IO);
      }
    }
  }
  ++readers_;
  return true;
}

void Database::drop_os_shared() {
  std::lock_guard<std::mutex> g(readers_mutex_);
  if (--readers_ == 0) ofd(F_UNLCK);
}

// With the OS lock held: a counter that moved drops the frames (rule 4).
// The size of the file is asked of the OS only then: while the counter
// stays, nobody else has changed the file. The size is stored before the new
// tag is: a reader that finds the tag current finds that file's size.
bool Database::validate_locked() {
  const uint64_t now = cache_ ? counter() : 0;
  if (cache_ && size_.load(std::memory_order_relaxed) >= 0) {
    std::lock_guard<std::mutex> g(cache_->mutex);
    if (cache_->tag == now) return true;
  }
  struct stat st;
  io::count(io::kFstat);
  if (::fstat(fd_, &st) != 0) return false;
  if (!cache_) {
    size_.store(st.st_size, std::memory_order_relaxed);
    return true;
  }
  std::lock_guard<std::mutex> g(cache_->mutex);
  size_.store(st.st_size, std::memory_order_relaxed);
  if (cache_->tag != now) {
    cache_->clear();
    cache_->tag = now;
    epoch_.fetch_add(1, std::memory_order_acq_rel);
  }
  return true;
}

bool Database::lock_shared(bool locked) {
  if (Hold* h = hold_of(this)) {
    if (!h->write) ++h->depth;  // a read inside a read hold of the same thread
    return true;
  }
  rw_.lock_shared();
  Hold* h = new_hold(this);
  if (!h) {
    rw_.unlock_shared();
    return fail(ERR_BAD_ARGUMENT);
  }
  if (cache_ && !locked) {
    const uint64_t now = counter();
    std::lock_guard<std::mutex> g(cache_->mutex);
    if (cache_->tag == now) {
      h->tag = now;  // the frames are the file: no OS lock until a miss
      return true;
    }
  }
  if (!take_os_shared()) {
    end_hold(h);
    rw_.unlock_shared();
    return false;
  }
  h->os = true;
  if (!validate_locked()) size_.store(-1, std::memory_order_relaxed);
  h->tag = counter();
  return true;
}

void Database::unlock_shared() {
  Hold* h = hold_of(this);
  if (!h || h->write) return;
  if (--h->depth > 0) return;
  const bool os = h->os;
  end_hold(h);
  if (os) drop_os_shared();
  rw_.unlock_shared();
}

bool Database::stale() const {
  const Hold* h = hold_of(this);
  return h && h->stale;
}

bool Database::outermost_read() const {
  const Hold* h = hold_of(this);
  return !h || h->write || h->depth <= 1;
}

uint64_t Database::hold_tag() const {
  const Hold* h = hold_of(this);
  return h && !h->write && !h->stale ? h->tag : 0;
}

bool Database::write_held() const {
  const Hold* h = hold_of(this);
  return h && h->write;
}

bool Database::lock_exclusive() {
  rw_.lock();
  Hold* h = new_hold(this);
  if (!h || !ofd(F_WRLCK)) {
    if (h) end_hold(h);
    rw_.unlock();
    return fail(ERR_IO);
  }
  if (!journal_check()) {
    end_hold(h);
    ofd(F_UNLCK);
    rw_.unlock();
    return fail(ERR_IO);
  }
  h->write = true;
  if (!validate_locked() || !txn_begin()) size_.store(-1, std::memory_order_relaxed);
  return true;
}

// The file changed in ways the frames do not know: they go, with what is
// derived from them, and the counter moves so that every other station drops
// its cache too (the tag 0 makes this one read the file again). OS write
// lock held; false when the counter could not be written.
bool Database::forget_file() {
  if (cache_) {
    std::lock_guard<std::mutex> g(cache_->mutex);
    cache_->clear();
    cache_->tag = 0;
  }
  epoch_.fetch_add(1, std::memory_order_acq_rel);
  const uint64_t next = counter() + 1;
  return fio::write(fd_, format::kChangeCounter, &next, 8);
}

bool Database::unlock_exclusive() {
  bool ok = txn_commit();
  // What reached the file is unknown: every station reads it again.
  if (!ok) forget_file();
  if (Hold* h = hold_of(this)) end_hold(h);
  ofd(F_UNLCK);
  rw_.unlock();
  return ok || fail(ERR_IO);
}

bool Database::touch() {
  // Inside this thread's own write hold the lock is there already; its
  // changes go to the file first.
  const bool held = write_held();
  if (held ? !write_back() : !lock_exclusive()) return false;
  const bool ok = forget_file();
  if (held) {
    if (Hold* h = hold_of(this)) h->raised = false;  // the next change raises it again
  } else {
    unlock_exclusive();
  }
  return ok || fail(ERR_IO);
}

// ---------------------------------------------------------------------------
// The write lock of a call

WriteLock::WriteLock(Database& db) : db_(db), held_(false), own_(true) {
  if (db.write_held()) {
    held_ = true;  // the thread's write group holds it already
    own_ = false;
    return;
  }
  if (group_active()) {
    own_ = false;
    held_ = group_take(db);
    return;
  }
  held_ = db.lock_exclusive();
}

bool WriteLock::release() {
  if (!held_) return true;
  held_ = false;
  if (!own_) {
    group_changed(db_);
    return true;
  }
  return db_.unlock_exclusive();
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

void set_cache_limit(size_t bytes) { cache_limit_set.store(bytes, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Open table

namespace {
// Open and close take table_mutex; finding an open database takes no lock.
// Databases are kept by handle (GBL.lib_handles[n] names the one of number
// n, and the open-library table may move handles between numbers), in the
// entry handle % kTable: a new handle is one whose entry is free. An entry
// keeps its database's record alive until the last user of it lets go.
constexpr int kTable = 64;
static_assert(kTable > kMaxDatabases);
std::mutex table_mutex;
std::atomic<std::shared_ptr<Database>> slots[kTable];
uint16_t last_handle = 0;

bool valid_number(uint16_t n) { return n >= 1 && n <= kMaxDatabases; }

DatabaseRef find(uint16_t n) {
  n = effective(n);
  if (!valid_number(n)) return nullptr;
  const uint16_t handle = nucleus::gbl()->lib_handles[n];
  if (handle == 0) return nullptr;
  DatabaseRef db = slots[handle % kTable].load(std::memory_order_acquire);
  return db && db->handle() == handle ? db : nullptr;
}

// A handle whose entry is free; table_mutex held.
uint16_t new_handle() {
  for (;;) {
    if (++last_handle == 0) continue;
    if (!slots[last_handle % kTable].load(std::memory_order_relaxed)) return last_handle;
  }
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

// The accounting library keeps the numbers of two of a database's files and
// an index handle per number (GBL.file_ee, file_memdoc, memdoc_index); they
// belong to the database that had the number, so they go when it closes and
// when the number is opened again (another company may number its files
// differently). Exchanged atomically: the library fills them on other threads.
void forget_kept_files(GBL* gb, uint16_t n) {
  std::atomic_ref<uint16_t>(gb->file_ee[n]).store(0);
  std::atomic_ref<uint16_t>(gb->file_memdoc[n]).store(0);
  if (MMD* index = std::atomic_ref<MMD*>(gb->memdoc_index[n]).exchange(nullptr)) nucleus::fremod(index);
}
}  // namespace

bool create_file(const char* path) {
  if (!path || !*path) return fail(ERR_BAD_ARGUMENT);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(ERR_IO);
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
  if (!db) return fail(ERR_NOT_OPEN, nullptr);
  return db;
}

bool header_sound(const Database& db, uint64_t* high_water, uint64_t* end_of_file) {
  uint64_t eof = 0, hwm = 0;
  if (!db.read_u64(format::kEndOfFile, &eof) || !db.read_u64(format::kHighWater, &hwm)) return false;
  const int64_t size = db.file_size();
  if (size < 0) return false;
  if (hwm % 2 != 0 || hwm < format::kHeaderSize || hwm > eof || hwm > uint64_t(size)) return fail(ERR_DAMAGED);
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

uint16_t open_database(const char* path) { return open_database_at(path, 0); }

uint16_t open_database_at(const char* path, uint16_t wanted) {
  if (!path || !*path || wanted > kMaxDatabases) return fail(ERR_BAD_ARGUMENT, 0);
  char full[PATH_MAX];
  if (!::realpath(path, full)) return fail(ERR_IO, 0);
  if (std::strlen(full) >= sizeof(GBL::opened_name)) return fail(ERR_BAD_ARGUMENT, 0);
  bool writable = true;
  int fd = ::open(full, O_RDWR | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    writable = false;
    fd = ::open(full, O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return fail(ERR_IO, 0);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < int64_t(format::kHeaderSize)) {
    ::close(fd);
    return fail(ERR_DAMAGED, 0);
  }

  DatabaseRef db;
  {
    std::lock_guard<std::mutex> g(table_mutex);
    db = std::make_shared<Database>(fd, full, new_handle(), writable);
    slots[db->handle() % kTable].store(db, std::memory_order_release);  // its entry, taken
  }
  // Until the database has its number the entry goes again on every way out.
  struct Unless {
    const DatabaseRef& db;
    bool opened = false;
    ~Unless() {
      if (!opened) slots[db->handle() % kTable].store(nullptr, std::memory_order_release);
    }
  } entry{db};
  uint8_t by_name_def[format::kIndexDefinition], by_number_def[format::kIndexDefinition];
  {
    // Read as a whole against writers in other processes.
    ReadLock lock(*db, true);
    if (!lock.held() || !header_sound(*db, nullptr, nullptr)) return 0;
    definition_of(*db, 1, by_name_def);
    definition_of(*db, 2, by_number_def);
  }

  std::lock_guard<std::mutex> g(table_mutex);
  GBL* gb = nucleus::gbl();
  uint16_t n = wanted ? wanted : 1;
  if (!wanted)
    while (n <= kMaxDatabases && gb->lib_handles[n] != 0) ++n;
  if (n > kMaxDatabases || gb->lib_handles[n] != 0) return fail(ERR_BAD_ARGUMENT, 0);
  MMD* by_name = index_handle_new(n, 1, 1, by_name_def);
  MMD* by_number = by_name ? index_handle_new(n, 1, 2, by_number_def) : nullptr;
  if (!by_number) {
    nucleus::fremod(by_name);
    return fail(ERR_NO_MEMORY, 0);
  }
  entry.opened = true;
  gb->lib_handles[n] = db->handle();
  gb->database_handles[n] = fd;
  gb->dd_by_name[n] = by_name;
  gb->dd_by_number[n] = by_number;
  std::memcpy(gb->opened_name, full, std::strlen(full) + 1);
  forget_kept_files(gb, n);
  return n;
}

bool close_database(uint16_t number) {
  MMD* handles[2] = {};
  {
    std::lock_guard<std::mutex> g(table_mutex);
    const uint16_t n = effective(number);
    DatabaseRef db = valid_number(n) ? find(n) : nullptr;
    if (!db) return fail(ERR_NOT_OPEN);
    GBL* gb = nucleus::gbl();
    // This thread's write group lets the file go now (its flush stays due).
    group_release(*db);
    slots[db->handle() % kTable].store(nullptr, std::memory_order_release);
    release_database_locks(*db);
    gb->lib_handles[n] = 0;
    gb->database_handles[n] = -1;
    handles[0] = gb->dd_by_name[n];
    handles[1] = gb->dd_by_number[n];
    gb->dd_by_name[n] = nullptr;
    gb->dd_by_number[n] = nullptr;
    forget_kept_files(gb, n);
  }  // the file closes once no call is using it any more
  nucleus::fremod(handles[0]);
  nucleus::fremod(handles[1]);
  return true;
}

void touch_open(uint64_t device, uint64_t inode) {
  for (auto& slot : slots) {
    const DatabaseRef db = slot.load(std::memory_order_acquire);
    if (db && db->device() == device && db->inode() == inode) db->touch();
  }
}

}  // namespace store
