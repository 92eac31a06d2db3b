// Exchange settings and frames on non-blocking sockets.
#include <exchpipe/wire.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <bit>
#include <cstring>
#include <win/kernel.h>
#include "globals_exports.h"
#include "userdefs_exports.h"

namespace exchpipe {
namespace {

// Reads company settings and moves whole frames over sockets without blocking. Reading and writing
// try the socket first and poll only when it has nothing to give or take, until an absolute
// deadline on the tick count. Callers take that deadline once and pass it to each step of an
// exchange, so the steps share one time allowance.
constexpr int kStepMs = 10;  // one poll step; the deadline is on the tick count
constexpr uint16_t kSettingMax = 1023;

// Waits for `events` on fd in short steps until the deadline.
bool ready(int fd, short events, uint64_t deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // A short step instead of the whole remaining time, so that a tick count moved on by hand is
    // noticed soon.
    const int n = ::poll(&p, 1, kStepMs);
    // Errors and hang-ups also count as ready; the caller's next recv or send reports them.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (win::GetTickCount64() >= deadline) return false;
  }
}

}  // namespace

std::string setting(const char* key) {
  char out[kSettingMax + 1] = {};
  userdefs::usr_setting_max(nullptr, 0, key, out, kSettingMax);
  return out;
}

std::string socket_path(const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  const GBL* g = globals::gbl_get();
  // strnlen, as data_dir may fill its array without a NUL.
  std::string dir = g ? std::string(g->data_dir, strnlen(g->data_dir, sizeof g->data_dir)) : std::string();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + name;
}

// Gives 0 for a setting that is empty, too long, not all digits or past 64 bits, so 0 means "no
// id".
uint64_t company_id() {
  const std::string text = setting("EXCHANGE ID");
  if (text.empty() || text.size() > 20) return 0;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    const uint64_t next = v * 10 + uint64_t(c - '0');
    // 18446744073709551616 wraps to 0, and 0 / 10 is not 1844674407370955161, so it is refused.
    if (next / 10 != v) return 0;  // past 64 bits
    v = next;
  }
  return v;
}

uint64_t deadline_from_now() { return win::GetTickCount64() + kWaitMs; }

// True only when all n bytes came; on false, out may be partly filled.
bool read_full(int fd, void* out, size_t n, uint64_t deadline) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, MSG_DONTWAIT);
    if (got > 0) {
      p += got;
      n -= size_t(got);
      continue;
    }
    if (got == 0) return false;  // the other end closed
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!ready(fd, POLLIN, deadline)) return false;
  }
  return true;
}

bool write_full(int fd, const void* data, size_t n, uint64_t deadline) {
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
    // process.
    const ssize_t put = ::send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put > 0) {
      p += put;
      n -= size_t(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!ready(fd, POLLOUT, deadline)) return false;
  }
  return true;
}

bool send_frame(int fd, const zan::exchange::FrameHeader& h, const void* data, uint64_t deadline) {
  // The header is little-endian on the wire, as it lies in memory here.
  static_assert(std::endian::native == std::endian::little);
  if (!write_full(fd, &h, sizeof h, deadline)) return false;
  // With length 0 data is not touched and may be null, as in a refusal.
  return h.length == 0 || write_full(fd, data, h.length, deadline);
}

}  // namespace exchpipe
