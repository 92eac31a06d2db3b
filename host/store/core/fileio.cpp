// File writes, syncs and size changes of the engine, and the fault plan of
// tests. Without a plan each call is the system call and a counter. With
// one, every call is counted, the one at `stop_at` ends the process, and
// syncs are only marked. A lost machine is made at the stop from a log of
// what each file held before every write since its last sync: all of it is
// undone, then each change is done again whole, dropped, or done in part up
// to or from a 512-byte boundary.
#include "fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string>
#include <vector>
#include <store/faults.h>
#include "io_count.h"

namespace store {
namespace {

struct Change {
  int fd;
  bool resize;          // a size change, else a write
  uint64_t pos;         // write: where; resize: unused
  uint64_t size_before;
  uint64_t size_after;
  std::vector<uint8_t> before;  // the bytes the change replaced or cut off
  std::vector<uint8_t> after;   // write: the bytes written
};

std::atomic<bool> planned{false};
std::mutex plan_mutex;
FaultPlan plan;
std::string plan_database, plan_prefix;  // the plan's names, kept
uint64_t ops = 0;
std::vector<Change> unsynced;

uint64_t file_size(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

void raw_write(int fd, uint64_t pos, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::pwrite(fd, p, n, off_t(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    p += r;
    pos += uint64_t(r);
    n -= size_t(r);
  }
}

std::vector<uint8_t> raw_read(int fd, uint64_t pos, uint64_t end) {
  std::vector<uint8_t> out(end > pos ? end - pos : 0);
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t r = ::pread(fd, out.data() + got, out.size() - got, off_t(pos + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  out.resize(got);
  return out;
}

uint64_t next_random(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Every file back to its last sync. `to` gives the descriptor to change
// for the one written.
template <class To>
void undo(To to) {
  for (auto c = unsynced.rbegin(); c != unsynced.rend(); ++c) {
    const int fd = to(c->fd);
    if (fd < 0) continue;
    if (c->resize) {
      if (::ftruncate(fd, off_t(c->size_before)) != 0) return;
      raw_write(fd, c->size_after, c->before.data(), c->before.size());
    } else {
      raw_write(fd, c->pos, c->before.data(), c->before.size());
      if (c->size_after > c->size_before && ::ftruncate(fd, off_t(c->size_before)) != 0) return;
    }
  }
}

// Each change since the last sync kept, dropped or torn, as `seed` draws.
template <class To>
void redo(To to, uint64_t seed) {
  uint64_t state = seed;
  for (const Change& c : unsynced) {
    const uint64_t fate = next_random(state) % 3;
    const int fd = to(c.fd);
    if (fate == 1 || fd < 0) continue;  // dropped
    if (c.resize) {
      if (::ftruncate(fd, off_t(c.size_after)) != 0) return;
      continue;
    }
    uint64_t from = c.pos, to = c.pos + c.after.size();
    if (fate == 2) {
      // Torn: only the part before, or after, a 512-byte boundary inside it.
      const uint64_t first = (from / 512 + 1) * 512;
      if (first < to) {
        const uint64_t cut = first + 512 * (next_random(state) % ((to - 1 - first) / 512 + 1));
        if (next_random(state) % 2) to = cut;
        else from = cut;
      }
    }
    raw_write(fd, from, c.after.data() + (from - c.pos), to - from);
  }
}

bool same_file(int fd, const struct stat& st) {
  struct stat f;
  return ::fstat(fd, &f) == 0 && f.st_dev == st.st_dev && f.st_ino == st.st_ino;
}

void copy_file(const std::string& from, const std::string& to) {
  ::unlink(to.c_str());
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  const int out = ::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out >= 0) {
    const std::vector<uint8_t> bytes = raw_read(in, 0, file_size(in));
    raw_write(out, 0, bytes.data(), bytes.size());
    ::close(out);
  }
  ::close(in);
}

// The machine goes: the files themselves, or pictures of them.
[[noreturn]] void lose_machine() {
  if (plan.images == 0 || plan_database.empty() || plan_prefix.empty()) {
    undo([](int fd) { return fd; });
    redo([](int fd) { return fd; }, plan.seed);
    ::_exit(kFaultExit);
  }
  const std::string names[2] = {plan.database, std::string(plan.database) + "-journal"};
  struct stat real[2];
  bool exists[2];
  for (int k = 0; k < 2; ++k) exists[k] = ::stat(names[k].c_str(), &real[k]) == 0;
  // The durable state once, then each seed's picture from it.
  const std::string base[2] = {std::string(plan.image_prefix) + "base", std::string(plan.image_prefix) + "base-journal"};
  int fds[2] = {-1, -1};
  for (int k = 0; k < 2; ++k)
    if (exists[k]) {
      copy_file(names[k], base[k]);
      fds[k] = ::open(base[k].c_str(), O_RDWR | O_CLOEXEC);
    }
  auto to = [&](const int* targets) {
    return [&, targets](int fd) {
      for (int k = 0; k < 2; ++k)
        if (exists[k] && same_file(fd, real[k])) return targets[k];
      return -1;
    };
  };
  undo(to(fds));
  for (uint32_t i = 0; i < plan.images; ++i) {
    const std::string image = std::string(plan.image_prefix) + std::to_string(i);
    const std::string files[2] = {image, image + "-journal"};
    int out[2] = {-1, -1};
    for (int k = 0; k < 2; ++k) {
      ::unlink(files[k].c_str());
      if (!exists[k]) continue;
      copy_file(base[k], files[k]);
      out[k] = ::open(files[k].c_str(), O_RDWR | O_CLOEXEC);
    }
    redo(to(out), plan.seed + i);
    for (int fd : out)
      if (fd >= 0) ::close(fd);
  }
  for (int k = 0; k < 2; ++k) {
    if (fds[k] >= 0) ::close(fds[k]);
    ::unlink(base[k].c_str());
  }
  ::_exit(kFaultExit);
}

// Counts a write or sync; ends the process at the planned one. Returns with
// plan_mutex held (the lock) when a plan is set.
std::unique_lock<std::mutex> count_op() {
  if (!planned.load(std::memory_order_acquire)) return {};
  std::unique_lock<std::mutex> g(plan_mutex);
  if (!planned.load(std::memory_order_relaxed)) return {};
  if (++ops == plan.stop_at) {
    if (plan.lost_machine) lose_machine();
    ::_exit(kFaultExit);
  }
  return g;
}

void log_write(const std::unique_lock<std::mutex>& g, int fd, uint64_t pos, const iovec* io, int count) {
  if (!g.owns_lock() || !plan.lost_machine) return;
  Change c{fd, false, pos, file_size(fd), 0, {}, {}};
  for (int i = 0; i < count; ++i) {
    const auto* p = static_cast<const uint8_t*>(io[i].iov_base);
    c.after.insert(c.after.end(), p, p + io[i].iov_len);
  }
  c.size_after = std::max<uint64_t>(c.size_before, pos + c.after.size());
  c.before = raw_read(fd, pos, std::min<uint64_t>(c.size_before, pos + c.after.size()));
  unsynced.push_back(std::move(c));
}

void log_resize(const std::unique_lock<std::mutex>& g, int fd, uint64_t size) {
  if (!g.owns_lock() || !plan.lost_machine) return;
  Change c{fd, true, 0, file_size(fd), size, {}, {}};
  if (size < c.size_before) c.before = raw_read(fd, size, c.size_before);
  unsynced.push_back(std::move(c));
}

}  // namespace

void set_fault_plan(const FaultPlan& p) {
  std::lock_guard<std::mutex> g(plan_mutex);
  plan = p;
  plan_database = p.database ? p.database : "";
  plan_prefix = p.image_prefix ? p.image_prefix : "";
  plan.database = plan_database.c_str();
  plan.image_prefix = plan_prefix.c_str();
  ops = 0;
  unsynced.clear();
  planned.store(true, std::memory_order_release);
}

void clear_fault_plan() {
  std::lock_guard<std::mutex> g(plan_mutex);
  planned.store(false, std::memory_order_release);
  unsynced.clear();
}

uint64_t fault_ops() {
  std::lock_guard<std::mutex> g(plan_mutex);
  return ops;
}

namespace fio {

bool writev(int fd, uint64_t pos, iovec* io, int count) {
  io::count(io::kPwrite);
  auto g = count_op();
  log_write(g, fd, pos, io, count);
  int at = 0;
  while (at < count) {
    if (pos > uint64_t(INT64_MAX)) return false;
    const ssize_t r = ::pwritev(fd, io + at, count - at, off_t(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    pos += uint64_t(r);
    size_t left = size_t(r);
    while (at < count && left >= io[at].iov_len) left -= io[at++].iov_len;
    if (at < count && left > 0) {
      io[at].iov_base = static_cast<uint8_t*>(io[at].iov_base) + left;
      io[at].iov_len -= left;
    }
  }
  return true;
}

bool write(int fd, uint64_t pos, const void* data, size_t n) {
  io::count(io::kPwrite);
  auto g = count_op();
  iovec io{const_cast<void*>(data), n};
  log_write(g, fd, pos, &io, 1);
  auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    if (pos > uint64_t(INT64_MAX)) return false;
    const ssize_t r = ::pwrite(fd, p, n, off_t(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    pos += uint64_t(r);
    n -= size_t(r);
  }
  return true;
}

bool sync(int fd) {
  auto g = count_op();
  if (g.owns_lock()) {
    unsynced.erase(std::remove_if(unsynced.begin(), unsynced.end(), [&](const Change& c) { return c.fd == fd; }),
                   unsynced.end());
    return true;
  }
  int r;
  do r = ::fdatasync(fd);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

void sync_dir(const std::string& dir) {
  if (planned.load(std::memory_order_acquire)) return;
  const int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  ::fsync(d);
  ::close(d);
}

bool truncate(int fd, uint64_t size) {
  auto g = count_op();
  log_resize(g, fd, size);
  int r;
  do r = ::ftruncate(fd, off_t(size));
  while (r != 0 && errno == EINTR);
  return r == 0;
}

bool allocate(int fd, uint64_t from, uint64_t to) {
  if (to <= from) return true;
  auto g = count_op();
  log_resize(g, fd, to);
  int r = ::posix_fallocate(fd, off_t(from), off_t(to - from));
  if (r == EOPNOTSUPP || r == EINVAL) {
    do r = ::ftruncate(fd, off_t(to)) == 0 ? 0 : errno;
    while (r == EINTR);
  }
  return r == 0;
}

}  // namespace fio
}  // namespace store
