// Serial ports over termios (rules in serial.h). A port holds an exclusive
// flock on its device for as long as it is open: flock conflicts between
// open file descriptions, so a second open fails in this process and in
// others alike (TIOCEXCL would not stop root).
#include <win/serial.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#include <win/kernel.h>
#include "internal.h"

namespace win {
namespace detail {
namespace {

// The largest DWORD, which has a special meaning in the read time-outs; see port_read.
constexpr DWORD kMax = 0xFFFFFFFF;

struct Rate {
  DWORD baud;
  speed_t speed;
};
// Searched in both directions, by baud to set a line and by speed to report one. A rate not listed
// here cannot be set.
constexpr Rate kRates[] = {{110, B110},     {300, B300},     {600, B600},     {1200, B1200},
                           {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},
                           {38400, B38400}, {57600, B57600}, {115200, B115200}};

// Returns FALSE so that callers can fail with a single return statement.
BOOL invalid() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

using Clock = std::chrono::steady_clock;
int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace

// Calls hold the object through a shared_ptr while they use it, so the descriptor stays open until
// the last of them is done, even if the handle is closed meanwhile.
struct PortObject final : KObject {
  PortObject() : KObject(Kind::port) {}
  ~PortObject() override {
    if (fd >= 0 && owned) ::close(fd);  // the flock goes with it
  }
  int fd = -1;
  bool owned = true;  // false: a borrowed descriptor, left open
  DCB dcb{};
  COMMTIMEOUTS timeouts{};  // guarded by the world lock
};

namespace {

// The world lock covers just the lookup. Reads and writes then run without it, so a slow port does
// not hold up other threads.
std::shared_ptr<PortObject> port_of(HANDLE h) {
  Lock lk(world());
  auto p = object_as<PortObject>(h, KObject::Kind::port);
  if (!p) SetLastError(ERROR_INVALID_HANDLE);
  return p;
}

// Waits until the port can be read or `ms` passes (-1: no limit); true when
// it can.
bool readable(int fd, int64_t ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    // Long waits are capped so that they fit poll's int argument.
    const int r = ::poll(&p, 1, ms < 0 ? -1 : int(std::min<int64_t>(ms, INT32_MAX)));
    if (r < 0 && errno == EINTR) continue;
    // Also true on a hang-up or an error; the read that follows then reports it.
    return r > 0;
  }
}

}  // namespace

// Unlike port_of, leaves the last error alone, so it can be used to test a handle of another kind.
bool is_port(HANDLE h) {
  Lock lk(world());
  return object_as<PortObject>(h, KObject::Kind::port) != nullptr;
}

HANDLE open_port(int n, DWORD disposition) {
  if (disposition != OPEN_EXISTING) {
    SetLastError(ERROR_FILE_NOT_FOUND);  // a port cannot be made
    return INVALID_HANDLE_VALUE;
  }
  // The variable overrides the device: port 1 is ZAN_COM1 if that is set and not empty, else
  // /dev/ttyS0.
  const std::string var = "ZAN_COM" + std::to_string(n);
  const char* named = std::getenv(var.c_str());
  const std::string device = named && *named ? named : "/dev/ttyS" + std::to_string(n - 1);
  // O_NOCTTY keeps the port from becoming the controlling terminal. O_NONBLOCK keeps the open from
  // waiting for a carrier; it also makes later reads and writes fail with EAGAIN, which port_read
  // and port_write handle.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetLastError(errno == ENOENT || errno == ENXIO || errno == ENODEV ? ERROR_FILE_NOT_FOUND
                                                                      : error_from_errno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // Locked before any line setting is touched, so a failed open does not disturb the port's
  // present holder.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    ::close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);  // not a serial device
    return INVALID_HANDLE_VALUE;
  }
  // From here on the object owns the descriptor, and the error return below closes it through the
  // destructor.
  auto p = std::make_shared<PortObject>();
  p->fd = fd;
  // Raw at 9600 N 8 1 until SetCommState says otherwise.
  p->dcb.DCBlength = sizeof(DCB);
  p->dcb.BaudRate = 9600;
  p->dcb.fBinary = 1;
  p->dcb.ByteSize = 8;
  p->dcb.Parity = NOPARITY;
  p->dcb.StopBits = ONESTOPBIT;
  termios raw{};
  if (!serial::to_termios(p->dcb, &raw) || ::tcsetattr(fd, TCSANOW, &raw) != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return INVALID_HANDLE_VALUE;
  }
  Lock lk(world());
  HANDLE h = add_handle(p);
  SetLastError(ERROR_SUCCESS);
  return h;
}

}  // namespace detail

namespace serial {
using namespace detail;

// Wraps a descriptor that stays the caller's: it is neither locked nor reconfigured, and closing
// the handle leaves it open.
HANDLE borrow_port(int fd) {
  // Zeroed so that the fields read below are defined even when tcgetattr fails.
  termios t{};
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  ::tcgetattr(fd, &t);  // a device that is no terminal has no line settings
  auto p = std::make_shared<PortObject>();
  p->fd = fd;
  p->owned = false;
  // The DCB of the line as it is set.
  p->dcb.DCBlength = sizeof(DCB);
  p->dcb.fBinary = 1;
  const speed_t speed = ::cfgetospeed(&t);
  for (const Rate& r : kRates)
    if (r.speed == speed) p->dcb.BaudRate = r.baud;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // The table position gives the size: CS7 is at 2, hence 5 + 2 = 7 bits.
  for (int i = 0; i < 4; ++i)
    if ((t.c_cflag & CSIZE) == kSizes[i]) p->dcb.ByteSize = BYTE(5 + i);
  p->dcb.fParity = (t.c_cflag & PARENB) ? 1 : 0;
  // CMSPAR turns odd parity into mark and even parity into space. With PARENB clear, Parity keeps
  // its zero, NOPARITY.
  if (t.c_cflag & PARENB)
    p->dcb.Parity = (t.c_cflag & CMSPAR) ? ((t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY)
                                         : ((t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY);
  p->dcb.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
  Lock lk(world());
  HANDLE h = add_handle(p);
  SetLastError(ERROR_SUCCESS);
  return h;
}

// Gives -1 for a handle that is no port. The descriptor still belongs to the port object.
int port_descriptor(HANDLE h) {
  Lock lk(world());
  auto p = object_as<PortObject>(h, KObject::Kind::port);
  return p ? p->fd : -1;
}

}  // namespace serial

namespace detail {

// A time-out is not an error: the call returns TRUE and done tells how many bytes came, perhaps 0.
BOOL port_read(HANDLE h, void* buffer, DWORD bytes, DWORD* done) {
  auto p = port_of(h);
  if (!p) return FALSE;
  // A copy, so new time-outs set during a read apply from the next read on.
  COMMTIMEOUTS t;
  {
    Lock lk(world());
    t = p->timeouts;
  }
  // This setting takes what has already arrived and does not wait.
  const bool at_once = t.ReadIntervalTimeout == kMax && t.ReadTotalTimeoutMultiplier == 0 &&
                       t.ReadTotalTimeoutConstant == 0;
  // This one waits up to the constant for something to arrive and returns with the first batch.
  const bool first_or_wait = t.ReadIntervalTimeout == kMax && t.ReadTotalTimeoutMultiplier == kMax &&
                             t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < kMax;
  // Total limit in ms (-1: none) and the gap limit between bytes (-1: none).
  int64_t total = -1, gap = -1;
  if (at_once) {
    total = 0;
  } else if (first_or_wait) {
    total = t.ReadTotalTimeoutConstant;
  } else {
    // Computed in 64 bits because the product can exceed a DWORD. A multiplier of 10, 100 bytes
    // and a constant of 500 give 1500 ms; a sum of 0 means no total limit.
    const uint64_t sum = uint64_t(t.ReadTotalTimeoutMultiplier) * bytes + t.ReadTotalTimeoutConstant;
    if (sum) total = int64_t(sum);
    if (t.ReadIntervalTimeout) gap = t.ReadIntervalTimeout;
  }
  auto* out = static_cast<char*>(buffer);
  DWORD got = 0;
  const Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  while (got < bytes) {
    int64_t wait = total < 0 ? -1 : std::max<int64_t>(0, total - ms_since(start));
    // The gap limit starts with the first byte. With 100 ms of the total left, a gap of 50 and 20
    // ms since the last byte, the wait is min(100, 30) = 30.
    if (got > 0 && gap >= 0) {
      const int64_t left = std::max<int64_t>(0, gap - ms_since(last));
      wait = wait < 0 ? left : std::min(wait, left);
    }
    if (!readable(p->fd, wait)) break;  // a time-out
    const ssize_t n = ::read(p->fd, out + got, bytes - got);
    // Trying again does not extend the total limit, as the wait is worked out anew from start.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      // Bytes read before the error are still reported.
      if (done) *done = got;
      SetLastError(error_from_errno(errno));
      return FALSE;
    }
    // Nothing to read although poll said so, as after a hang-up; going on could spin.
    if (n == 0) break;
    got += DWORD(n);
    last = Clock::now();
    if (first_or_wait) break;  // the first bytes to come are enough
  }
  if (done) *done = got;
  return TRUE;
}

// Goes on until the device has taken every byte or reports an error; done then holds the count so
// far.
BOOL port_write(HANDLE h, const void* buffer, DWORD bytes, DWORD* done) {
  auto p = port_of(h);
  if (!p) return FALSE;
  const auto* in = static_cast<const char*>(buffer);
  DWORD put = 0;
  while (put < bytes) {
    const ssize_t n = ::write(p->fd, in + put, bytes - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The output queue is full: wait up to 10 ms for room, then try the rest again.
      pollfd w{p->fd, POLLOUT, 0};
      ::poll(&w, 1, 10);
      continue;
    }
    if (n < 0) {
      if (done) *done = put;
      SetLastError(error_from_errno(errno));
      return FALSE;
    }
    put += DWORD(n);
  }
  if (done) *done = put;
  return TRUE;
}

}  // namespace detail

using namespace detail;

namespace serial {

// Returns 1 to 9, or 0 for any other name. "com3" and "\\.\COM3" both give 3; "COM10" is too long
// and gives 0.
int port_number(const char* name) {
  if (!name) return 0;
  if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
  if (std::strlen(name) != 4) return 0;
  const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
  if (up(name[0]) != 'C' || up(name[1]) != 'O' || up(name[2]) != 'M') return 0;
  return name[3] >= '1' && name[3] <= '9' ? name[3] - '0' : 0;
}

// Writes *out only on success, so a refused DCB leaves it as it was.
bool to_termios(const DCB& dcb, termios* out) {
  speed_t speed = 0;
  for (const Rate& r : kRates)
    if (r.baud == dcb.BaudRate) speed = r.speed;
  if (!speed || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY) return false;
  if (dcb.StopBits > TWOSTOPBITS) return false;
  if (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5) return false;
  termios t{};
  ::cfmakeraw(&t);
  // cfmakeraw sets 8 data bits itself, so the size bits must be cleared before another size is put
  // in. Hardware flow control goes off too.
  t.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  // CREAD turns the receiver on; CLOCAL ignores the modem lines, so no carrier is needed.
  t.c_cflag |= CREAD | CLOCAL;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[dcb.ByteSize - 5];
  if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;  // 1.5: two on the line
  switch (dcb.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // With both at 0 a read returns at once with what is there; all waiting is left to poll in
  // port_read.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  *out = t;
  return true;
}

}  // namespace serial

// Reads texts such as "COM1:9600,N,8,1". Parts left out or empty keep the caller's values, and
// *dcb is written only when the whole text is valid.
BOOL BuildCommDCBA(const char* mode, DCB* dcb) {
  if (!mode || !dcb) return invalid();
  std::string s = mode;
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  // The port name before the colon is checked but not otherwise used.
  if (const size_t colon = s.find(':'); colon != std::string::npos) {
    if (!serial::port_number(s.substr(0, colon).c_str())) return invalid();
    s = s.substr(colon + 1);
  }
  std::string parts[4];
  int n = 0;
  // "9600,,8" gives "9600", "" and "8" with n = 3, so parity and stop bits stay as they were.
  for (size_t at = 0; n < 4;) {
    const size_t comma = s.find(',', at);
    parts[n++] = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (comma == std::string::npos) break;
    at = comma + 1;
    if (n == 4) return invalid();  // a fifth part
  }
  for (std::string& p : parts) {
    while (!p.empty() && p.front() == ' ') p.erase(0, 1);
    while (!p.empty() && p.back() == ' ') p.pop_back();
  }
  // Six digits at most keep stoul within range. Whether the rate is supported is decided later, by
  // to_termios.
  if (parts[0].empty() || parts[0].size() > 6 || parts[0].find_first_not_of("0123456789") != std::string::npos)
    return invalid();
  DCB d = *dcb;
  d.BaudRate = DWORD(std::stoul(parts[0]));
  if (n > 1 && !parts[1].empty()) {
    // The position is the Parity value, N = 0 to S = 4, so the order of the letters matters.
    static constexpr char kLetters[] = "NOEMS";
    const char* at = parts[1].size() == 1 ? std::strchr(kLetters, parts[1][0]) : nullptr;
    if (!at || !*at) return invalid();
    d.Parity = BYTE(at - kLetters);
    d.fParity = d.Parity != NOPARITY;
  }
  if (n > 2 && !parts[2].empty()) {
    if (parts[2].size() != 1 || parts[2][0] < '5' || parts[2][0] > '8') return invalid();
    d.ByteSize = BYTE(parts[2][0] - '0');
  }
  if (n > 3 && !parts[3].empty()) {
    if (parts[3] == "1") d.StopBits = ONESTOPBIT;
    else if (parts[3] == "1.5") d.StopBits = ONE5STOPBITS;
    else if (parts[3] == "2") d.StopBits = TWOSTOPBITS;
    else return invalid();
  }
  d.fBinary = 1;
  d.DCBlength = sizeof(DCB);
  *dcb = d;
  return TRUE;
}

BOOL SetCommState(HANDLE port, DCB* dcb) {
  auto p = port_of(port);
  if (!p) return FALSE;
  termios t{};
  if (!dcb || !serial::to_termios(*dcb, &t)) return invalid();
  // The device comes first: if it refuses, the remembered DCB still describes the old settings.
  if (::tcsetattr(p->fd, TCSANOW, &t) != 0) {
    SetLastError(error_from_errno(errno));
    return FALSE;
  }
  Lock lk(world());
  p->dcb = *dcb;
  return TRUE;
}

// The rate and stop bits as the device reports them; the rest as last set
// (a pseudo-terminal reports 8 data bits and no parity whatever was set).
BOOL GetCommState(HANDLE port, DCB* dcb) {
  auto p = port_of(port);
  if (!p) return FALSE;
  if (!dcb) return invalid();
  termios t{};
  if (::tcgetattr(p->fd, &t) != 0) {
    SetLastError(error_from_errno(errno));
    return FALSE;
  }
  Lock lk(world());
  DCB d = p->dcb;
  const speed_t speed = ::cfgetospeed(&t);
  // A speed missing from the table leaves the remembered rate.
  for (const Rate& r : kRates)
    if (r.speed == speed) d.BaudRate = r.baud;
  // CSTOPB cannot tell 1.5 from 2 stop bits, so with the bit set a remembered 1.5 or 2 is kept and
  // only a remembered 1 becomes 2.
  if (!(t.c_cflag & CSTOPB)) d.StopBits = ONESTOPBIT;
  else if (d.StopBits == ONESTOPBIT) d.StopBits = TWOSTOPBITS;
  *dcb = d;
  return TRUE;
}

BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
  auto p = port_of(port);
  if (!p) return FALSE;
  if (!timeouts) return invalid();
  Lock lk(world());
  p->timeouts = *timeouts;
  return TRUE;
}

// Before the first SetCommTimeouts all fields are zero, which makes port_read wait without limit
// for the full count.
BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
  auto p = port_of(port);
  if (!p) return FALSE;
  if (!timeouts) return invalid();
  Lock lk(world());
  *timeouts = p->timeouts;
  return TRUE;
}

}  // namespace win
