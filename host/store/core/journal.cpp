// The rollback journal: saving original bytes, commit and rollback (see
// journal.h).
#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include "cache.h"
#include "fileio.h"
#include "hold.h"
#include "io_count.h"

namespace store {
namespace {

constexpr char kMagic[8] = {'Z', 'A', 'N', 'J', 'R', 'N', 'L', '1'};
constexpr uint32_t kZeros = 1;

std::atomic<bool> journal_kept{true};

uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// A checksum of 64 bits, four lanes at a time.
uint64_t checksum(uint64_t seed, const uint8_t* p, size_t n) {
  constexpr uint64_t k1 = 0x9E3779B185EBCA87ull, k2 = 0xC2B2AE3D27D4EB4Full;
  uint64_t a = seed + k1, b = seed ^ k2, c = ~seed, d = seed * k1 + uint64_t(n);
  for (; n >= 32; p += 32, n -= 32) {
    uint64_t w[4];
    std::memcpy(w, p, 32);
    a = rotl(a + w[0] * k2, 31) * k1;
    b = rotl(b + w[1] * k2, 31) * k1;
    c = rotl(c + w[2] * k2, 31) * k1;
    d = rotl(d + w[3] * k2, 31) * k1;
  }
  uint64_t h = rotl(a, 1) + rotl(b, 7) + rotl(c, 12) + rotl(d, 18);
  for (; n > 0; ++p, --n) h = rotl(h ^ (uint64_t(*p) * k1), 23) * k2;
  h ^= h >> 33;
  h *= k2;
  h ^= h >> 29;
  return h;
}

bool all_zero(const uint8_t* p, size_t n) {
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w) return false;
  }
  for (; n > 0; ++p, --n)
    if (*p) return false;
  return true;
}

uint64_t new_nonce(uint64_t txn) {
  static std::atomic<uint64_t> serial{0};
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t x = uint64_t(ts.tv_nsec) ^ (uint64_t(ts.tv_sec) << 30) ^ (uint64_t(::getpid()) << 40) ^ txn ^
               (serial.fetch_add(1, std::memory_order_relaxed) << 20);
  return checksum(x, reinterpret_cast<const uint8_t*>(&x), 8);
}

uint64_t size_of(int fd, bool* linked = nullptr) {
  struct stat st;
  io::count(io::kFstat);
  if (::fstat(fd, &st) != 0) return UINT64_MAX;
  if (linked) *linked = st.st_nlink > 0;
  return uint64_t(st.st_size);
}

}  // namespace

bool journal_on() { return journal_kept.load(std::memory_order_relaxed); }
void set_journal(bool on) { journal_kept.store(on, std::memory_order_relaxed); }

bool sync_full() {
  const char* level = std::getenv("ZAN_STORE_SYNC");
  return !(level && std::strcmp(level, "normal") == 0);
}

uint64_t Database::txn_id() const { return journal_ && journal_->open && journal_->on ? journal_->txn : 0; }
uint64_t Database::txn_size0() const { return journal_ ? journal_->size0 : 0; }

// Bytes of the frame at `frame` that exist for this hold: those read (`got`)
// and the space the hold has added past the file's end on the system (zeros
// until the commit reserves it).
size_t Database::reserved(uint64_t frame, size_t got) const {
  const int64_t logical = size_.load(std::memory_order_relaxed);
  if (!journal_ || !journal_->open || logical <= int64_t(frame)) return got;
  return std::max<size_t>(got, std::min<uint64_t>(format::kPageSize, uint64_t(logical) - frame));
}

// True (and the descriptor open) when the journal file exists and begins
// with a header's magic.
static bool present(Database::Journal& j, bool writable) {
  if (j.fd < 0) {
    j.fd = ::open(j.path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (j.fd < 0) return false;
    j.fd_writable = writable;
  }
  uint8_t magic[8];
  size_t got = 0;
  pread_all(j.fd, 0, magic, sizeof magic, &got);
  return got == sizeof magic && std::memcmp(magic, kMagic, 8) == 0;
}

// Invalidates the journal: its header zeroed and, at level "full" (always
// after a rollback), synced.
static bool invalidate(const Database::Journal& j, bool sync) {
  static const uint8_t zeros[Database::Journal::kHeader] = {};
  return fio::write(j.fd, 0, zeros, sizeof zeros) && (!sync || fio::sync(j.fd));
}

bool Database::journal_hot() { return journal_ && handle_ != 0 && present(*journal_, writable_); }

bool Database::journal_check() {
  if (!journal_ || handle_ == 0) return true;
  if (!present(*journal_, writable_)) return true;
  if (!writable_) {
    // Nothing past a hot journal may be read, and this station cannot roll
    // it back.
    return fail(ERR_IO);
  }
  return journal_rollback();
}

// Puts back every range of a hot journal, newest first, truncates the file
// to its size before the transaction, raises the change counter past its
// value now, syncs, and empties the journal. The caller holds the OS write
// lock (no writer of any station is inside a transaction).
bool Database::journal_rollback() {
  Journal& j = *journal_;
  const uint64_t n = size_of(j.fd);
  if (n == 0) return true;
  if (n == UINT64_MAX) return false;
  std::vector<uint8_t> bytes(n);
  size_t got = 0;
  pread_all(j.fd, 0, bytes.data(), bytes.size(), &got);
  bytes.resize(got);
  bool hot = bytes.size() >= Journal::kHeader && std::memcmp(bytes.data(), kMagic, 8) == 0;
  uint64_t size0 = 0, nonce = 0, sum = 0;
  if (hot) {
    std::memcpy(&size0, &bytes[8], 8);
    std::memcpy(&nonce, &bytes[16], 8);
    std::memcpy(&sum, &bytes[24], 8);
    hot = checksum(0, bytes.data(), 24) == sum;
  }
  if (hot) {
    struct Range {
      uint64_t pos;
      uint32_t len;
      const uint8_t* data;  // null: zeros
    };
    std::vector<Range> ranges;
    for (size_t at = Journal::kHeader; at + Journal::kEntryHead <= bytes.size();) {
      uint64_t pos, s;
      uint32_t len, flags;
      std::memcpy(&pos, &bytes[at], 8);
      std::memcpy(&len, &bytes[at + 8], 4);
      std::memcpy(&flags, &bytes[at + 12], 4);
      std::memcpy(&s, &bytes[at + 16], 8);
      const size_t data = flags & kZeros ? 0 : len;
      if (len > format::kPageSize || data > bytes.size() - at - Journal::kEntryHead) break;
      const uint8_t* p = &bytes[at + Journal::kEntryHead];
      if (checksum(checksum(nonce, &bytes[at], 16), p, data) != s) break;
      ranges.push_back({pos, len, flags & kZeros ? nullptr : p});
      at += Journal::kEntryHead + data;
    }
    uint64_t before = 0;
    pread_all(fd_, format::kChangeCounter, &before, 8, nullptr);
    static const uint8_t zeros[format::kPageSize] = {};
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
      if (!fio::write(fd_, r->pos, r->data ? r->data : zeros, r->len)) return false;
    const uint64_t after = before + 1;
    if (!fio::truncate(fd_, size0) || !fio::write(fd_, format::kChangeCounter, &after, 8) || !fio::sync(fd_))
      return false;
    if (cache_) {
      std::lock_guard<std::mutex> g(cache_->mutex);
      cache_->clear();
      cache_->tag = 0;
    }
    epoch_.fetch_add(1, std::memory_order_acq_rel);
    size_.store(int64_t(size0), std::memory_order_relaxed);
  }
  // Invalidated; a journal whose header does not check was never followed
  // by a write of the file.
  return invalidate(j, true);
}

bool Database::txn_begin() {
  if (!journal_) return true;
  Journal& j = *journal_;
  const uint64_t n = size_of(fd_);
  if (n == UINT64_MAX) return fail(ERR_IO);
  size_.store(int64_t(n), std::memory_order_relaxed);
  j.open = true;
  j.on = journal_on();
  j.full = sync_full();
  ++j.txn;
  j.size0 = j.os_size = n;
  j.begun = false;
  j.end = 0;
  j.nonce = new_nonce(j.txn);
  j.pending.clear();
  return true;
}

// The original bytes of a range about to change for the first time in this
// hold (only those below the size the file had when it began).
void Database::journal_save(uint64_t pos, const uint8_t* original, size_t n) {
  Journal& j = *journal_;
  if (!j.open || !j.on || pos >= j.size0) return;
  n = size_t(std::min<uint64_t>(n, j.size0 - pos));
  if (n == 0) return;
  const bool zeros = all_zero(original, n);
  uint8_t head[Journal::kEntryHead];
  const uint32_t len = uint32_t(n), flags = zeros ? kZeros : 0;
  std::memcpy(head, &pos, 8);
  std::memcpy(head + 8, &len, 4);
  std::memcpy(head + 12, &flags, 4);
  const size_t data = zeros ? 0 : n;
  const uint64_t s = checksum(checksum(j.nonce, head, 16), original, data);
  std::memcpy(head + 16, &s, 8);
  j.pending.insert(j.pending.end(), head, head + sizeof head);
  j.pending.insert(j.pending.end(), original, original + data);
}

// Before the file is written in a hold: the journal gets what was saved
// (with its header first), is synced at level "full", and the space the
// hold added to the file is reserved.
bool Database::journal_flush() {
  if (!journal_ || !journal_->open) return true;
  Journal& j = *journal_;
  if (j.on && (!j.begun || !j.pending.empty())) {
    // A journal unlinked under the descriptor is made again.
    bool linked = true;
    if (j.fd >= 0 && !j.begun) size_of(j.fd, &linked);
    if (j.fd < 0 || !j.fd_writable || !linked) {
      if (j.fd >= 0) ::close(j.fd);
      j.fd = ::open(j.path.c_str(), O_RDWR | O_CLOEXEC);
      if (j.fd < 0 && errno == ENOENT) {
        j.fd = ::open(j.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // The journal's name must last as long as what it protects.
        if (j.fd >= 0 && j.full) fio::sync_dir(j.path.substr(0, j.path.rfind('/') + 1));
      }
      if (j.fd < 0) return fail(ERR_IO);
      j.fd_writable = true;
    }
    uint8_t header[Journal::kHeader];
    iovec io[2];
    int count = 0;
    if (!j.begun) {
      std::memcpy(header, kMagic, 8);
      std::memcpy(header + 8, &j.size0, 8);
      std::memcpy(header + 16, &j.nonce, 8);
      const uint64_t s = checksum(0, header, 24);
      std::memcpy(header + 24, &s, 8);
      io[count++] = {header, sizeof header};
    }
    if (!j.pending.empty()) io[count++] = {j.pending.data(), j.pending.size()};
    const uint64_t bytes = (j.begun ? 0 : Journal::kHeader) + j.pending.size();
    if (!fio::writev(j.fd, j.end, io, count) || (j.full && !fio::sync(j.fd))) return fail(ERR_IO);
    j.begun = true;
    j.end += bytes;
    j.pending.clear();
  }
  const int64_t logical = size_.load(std::memory_order_relaxed);
  if (logical > int64_t(j.os_size)) {
    if (!fio::allocate(fd_, j.os_size, uint64_t(logical))) return fail(ERR_IO);
    j.os_size = uint64_t(logical);
  }
  return true;
}

// The end of a write hold: the journal, the file's changes, the syncs of
// level "full", then the journal emptied. On a failure the hold's changes
// are rolled back from the journal.
bool Database::txn_commit() {
  const Hold* h = hold_of(this);
  if (!journal_ || !journal_->open) return write_back();
  Journal& j = *journal_;
  bool dirty = false;
  if (cache_) {
    std::lock_guard<std::mutex> g(cache_->mutex);
    dirty = cache_->dirty > 0;
  }
  bool ok = true;
  if ((h && h->raised) || dirty || j.begun || !j.pending.empty()) {
    ok = write_back() && (!j.full || fio::sync(fd_));
    if (ok && j.begun) ok = invalidate(j, j.full);
    if (!ok) {
      set_error(ERR_IO);
      if (j.begun) journal_rollback();
    }
  }
  j.open = false;
  j.pending.clear();
  if (j.pending.capacity() > (size_t(16) << 20)) j.pending.shrink_to_fit();
  return ok;
}

}  // namespace store
