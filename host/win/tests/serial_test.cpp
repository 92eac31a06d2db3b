// Serial ports over a pseudo-terminal pair: ZAN_COMn names the slave, the
// test plays the device on the master.
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <win/kernel.h>
#include <win/serial.h>
#include <testkit/wait.h>

namespace {

using namespace win;

// A pseudo-terminal pair whose slave is COMn for the test's life.
class Pty {
 public:
  // The variable is set last, once the slave's path is known, so a test must build the Pty before
  // it opens the port. Failures are only recorded, as a gtest ASSERT cannot return from a
  // constructor.
  explicit Pty(int n) : var_("ZAN_COM" + std::to_string(n)) {
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    // The slave can be opened only after the grant and the unlock.
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    // ptsname returns a static buffer that the next call overwrites, so the path is copied.
    slave = ::ptsname(master);
    ::setenv(var_.c_str(), slave.c_str(), 1);
  }
  // Only the master is closed here; handles and descriptors on the slave belong to the test that
  // opened them.
  ~Pty() {
    ::unsetenv(var_.c_str());
    ::close(master);
  }
  // What the port wrote, waiting up to `ms` for the first byte.
  std::string take(int ms = 2000) {
    std::string out;
    pollfd p{master, POLLIN, 0};
    // After the first bytes, 50 ms of silence end the loop, so output that arrives in pieces is
    // joined. If nothing comes within ms, the result is empty.
    while (::poll(&p, 1, out.empty() ? ms : 50) > 0) {
      char b[256];
      const ssize_t n = ::read(master, b, sizeof b);
      // Once the slave is closed, poll still reports the master and the read fails, so this is
      // needed to leave the loop.
      if (n <= 0) break;
      out.append(b, size_t(n));
    }
    return out;
  }
  // A failed ASSERT leaves only this method, not the test that called it.
  void give(const std::string& s) { ASSERT_EQ(::write(master, s.data(), s.size()), ssize_t(s.size())); }

  int master = -1;
  std::string slave;

 private:
  std::string var_;
};

// Windows wants a serial port opened unshared and as an existing file. Without the overlapped
// flag, reads and writes block and take a null last argument.
HANDLE open_com(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Zero means "not a port". Exactly one digit from 1 to 9 may follow COM, in either letter case,
// with or without the device prefix.
TEST(SerialTest, PortNamesAreCom1ToCom9) {
  const struct {
    const char* name;
    int n;
  } cases[] = {{"COM1", 1}, {"com9", 9}, {"\\\\.\\COM3", 3}, {"COM0", 0}, {"COM10", 0}, {"COMX", 0},
               {"LPT1", 0}, {"COM", 0},  {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(serial::port_number(c.name), c.n) << c.name;
}

TEST(SerialTest, OpensTheDeviceNamedByTheVariableExclusively) {
  Pty pty(4);
  HANDLE h = open_com("COM4");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A second open fails while the first holds the port, by either name.
  EXPECT_EQ(open_com("COM4"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(open_com("\\\\.\\COM4"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "XN\r\n", 4, &n, nullptr));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(pty.take(), "XN\r\n") << "raw: no newline translation";
  EXPECT_TRUE(CloseHandle(h));
  HANDLE again = open_com("COM4");
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << "free again once closed";
  CloseHandle(again);
}

TEST(SerialTest, AMissingDeviceIsNotFound) {
  ::setenv("ZAN_COM7", "/nonexistent/ttyZ7", 1);
  EXPECT_EQ(open_com("COM7"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ::unsetenv("ZAN_COM7");
  // A file that is not a terminal is no port either.
  char path[] = "/tmp/serialXXXXXX";
  // mkstemp fills in the X characters in place, so path must be a writable array and is put in the
  // variable only afterwards.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::setenv("ZAN_COM7", path, 1);
  EXPECT_EQ(open_com("COM7"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ::unsetenv("ZAN_COM7");
  ::close(fd);
  ::unlink(path);
}

TEST(SerialTest, ModeTextsSetTheirMembersAndRefuseBadValues) {
  const struct {
    const char* mode;
    bool ok;
    DWORD baud;
    BYTE parity, data, stop;
  } cases[] = {
      {"COM1:9600,N,8,1", true, 9600, NOPARITY, 8, ONESTOPBIT},
      {"com2:4800,e,7,2", true, 4800, EVENPARITY, 7, TWOSTOPBITS},
      {"19200,O,6,1", true, 19200, ODDPARITY, 6, ONESTOPBIT},
      {"1200,M,5,1.5", true, 1200, MARKPARITY, 5, ONE5STOPBITS},
      {"2400,S,8,2", true, 2400, SPACEPARITY, 8, TWOSTOPBITS},
      {"300", true, 300, ODDPARITY, 6, ONESTOPBIT},  // the rest kept as they were
      {"COM1:9600,X,8,1", false, 0, 0, 0, 0},
      {"COM1:9600,N,9,1", false, 0, 0, 0, 0},
      {"COM1:9600,N,4,1", false, 0, 0, 0, 0},
      {"COM1:9600,N,8,3", false, 0, 0, 0, 0},
      {"COM1:96a0,N,8,1", false, 0, 0, 0, 0},
      {"COM1:,N,8,1", false, 0, 0, 0, 0},
      {"COM1:9600,N,8,1,5", false, 0, 0, 0, 0},
      {"LPT1:9600,N,8,1", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The members start with values unlike the usual ones, so that kept and overwritten can be
    // told apart. For "300" only the rate changes: odd parity and 6 data bits remain, and the
    // zeroed stop bits mean one.
    DCB d{};
    d.Parity = ODDPARITY;
    d.ByteSize = 6;
    d.XonChar = 17;
    SetLastError(0);
    EXPECT_EQ(BuildCommDCBA(c.mode, &d) != 0, c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
      // The text must be checked in full before anything is stored: "COM1:9600,N,8,3" fails only
      // at its last part, yet the size is still 6 and not 8.
      EXPECT_EQ(d.ByteSize, 6) << "unchanged";
      continue;
    }
    EXPECT_EQ(d.BaudRate, c.baud);
    EXPECT_EQ(d.Parity, c.parity);
    EXPECT_EQ(d.ByteSize, c.data);
    EXPECT_EQ(d.StopBits, c.stop);
    EXPECT_EQ(d.XonChar, 17) << "members the text does not name stay";
  }
}

TEST(SerialTest, LineSettingsBecomeRawTermiosFlags) {
  const struct {
    DWORD baud;
    BYTE data, parity, stop;
    bool ok;
    speed_t speed;
    // Bits in set must be on and bits in clear must be off. The data size has its own column
    // because CSIZE covers several bits that form one value. Mark and space parity both add CMSPAR
    // and differ in PARODD, which is on for mark.
    tcflag_t size, set, clear;
  } cases[] = {
      {9600, 8, NOPARITY, ONESTOPBIT, true, B9600, CS8, 0, PARENB | CSTOPB},
      {4800, 7, EVENPARITY, TWOSTOPBITS, true, B4800, CS7, PARENB | CSTOPB, PARODD | CMSPAR},
      {19200, 6, ODDPARITY, ONESTOPBIT, true, B19200, CS6, PARENB | PARODD, CSTOPB | CMSPAR},
      {115200, 8, MARKPARITY, ONESTOPBIT, true, B115200, CS8, PARENB | PARODD | CMSPAR, CSTOPB},
      {110, 5, SPACEPARITY, ONE5STOPBITS, true, B110, CS5, PARENB | CMSPAR | CSTOPB, PARODD},
      {14400, 8, NOPARITY, ONESTOPBIT, false, 0, 0, 0, 0},
      {9601, 8, NOPARITY, ONESTOPBIT, false, 0, 0, 0, 0},
      {9600, 9, NOPARITY, ONESTOPBIT, false, 0, 0, 0, 0},
      {9600, 8, 5, ONESTOPBIT, false, 0, 0, 0, 0},
      {9600, 8, NOPARITY, ONE5STOPBITS, true, B9600, CS8, CSTOPB, PARENB},  // 1.5: two on the line
      {9600, 5, NOPARITY, TWOSTOPBITS, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // to_string prints the BYTE members as numbers, where a stream would print them as characters.
    SCOPED_TRACE(std::to_string(c.baud) + " " + std::to_string(c.data) + " " + std::to_string(c.parity) + " " +
                 std::to_string(c.stop));
    DCB d{};
    d.BaudRate = c.baud;
    d.ByteSize = c.data;
    d.Parity = c.parity;
    d.StopBits = c.stop;
    termios t{};
    // Refused rows include a rate without a termios constant, such as 14400, and two stop bits
    // with 5 data bits.
    ASSERT_EQ(serial::to_termios(d, &t), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & c.set, c.set);
    EXPECT_EQ(t.c_cflag & c.clear, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw";
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << "raw";
    // Without CREAD the line would receive nothing.
    EXPECT_TRUE(t.c_cflag & CREAD);
  }
}

// A Linux pseudo-terminal forces 8 data bits and no parity, so only the rate and the stop bits can
// be checked on the device.
TEST(SerialTest, TheDeviceKeepsRateAndStopBits) {
  Pty pty(5);
  HANDLE h = open_com("COM5");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DCB d{};
  ASSERT_TRUE(GetCommState(h, &d));
  EXPECT_EQ(d.BaudRate, 9600u) << "9600 N 8 1 after the open";
  EXPECT_EQ(d.StopBits, ONESTOPBIT);
  // The text is applied on top of the state just read, so members it does not name keep the port's
  // own values.
  ASSERT_TRUE(BuildCommDCBA("COM5:4800,E,7,2", &d));
  ASSERT_TRUE(SetCommState(h, &d));
  DCB back{};
  ASSERT_TRUE(GetCommState(h, &back));
  EXPECT_EQ(back.BaudRate, 4800u);
  EXPECT_EQ(back.StopBits, TWOSTOPBITS);
  termios t{};
  // On Linux the master reports the settings of the pair, which shows that they reached the device
  // and are not just a remembered DCB.
  ASSERT_EQ(::tcgetattr(pty.master, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B4800)) << "read from the device itself";
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  // A value the port cannot take changes nothing.
  d.BaudRate = 14400;
  EXPECT_FALSE(SetCommState(h, &d));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(GetCommState(h, &back));
  // Still the earlier rate, so the refused call did not touch the line.
  EXPECT_EQ(back.BaudRate, 4800u);
  // Not a port.
  EXPECT_FALSE(GetCommState(nullptr, &back));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(h);
}

TEST(SerialTest, ABorrowedDescriptorTakesSettingsAndStaysOpen) {
  Pty pty(7);
  const int fd = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // The handle works on this very descriptor, not on a duplicate, and the caller remains its
  // owner.
  HANDLE h = serial::borrow_port(fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(serial::port_descriptor(h), fd);
  DCB d{};
  ASSERT_TRUE(GetCommState(h, &d));
  d.BaudRate = 2400;
  d.ByteSize = 8;
  d.Parity = SPACEPARITY;
  d.StopBits = ONE5STOPBITS;
  ASSERT_TRUE(SetCommState(h, &d)) << "1.5 stop bits with 8 data bits";
  DCB back{};
  ASSERT_TRUE(GetCommState(h, &back));
  EXPECT_EQ(back.BaudRate, 2400u);
  EXPECT_EQ(back.Parity, SPACEPARITY);
  // The device has one flag for anything above one stop bit, so 1.5 and 2 look alike there; the
  // exact value has to be remembered with the port.
  EXPECT_EQ(back.StopBits, ONE5STOPBITS) << "as set";
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  EXPECT_TRUE(t.c_cflag & CSTOPB) << "two on the line";
  DWORD wrote = 0;
  ASSERT_TRUE(WriteFile(h, "ok", 2, &wrote, nullptr));
  EXPECT_EQ(pty.take(), "ok");
  CloseHandle(h);
  // F_GETFD returns -1 for a closed descriptor, so this shows that CloseHandle left it alone.
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the descriptor is still open";
  EXPECT_EQ(serial::port_descriptor(h), -1);
  ::close(fd);
  EXPECT_EQ(serial::borrow_port(-1), INVALID_HANDLE_VALUE);
}

TEST(SerialTest, ReadsEndAsTheTimeOutsSay) {
  Pty pty(6);
  HANDLE h = open_com("COM6");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  COMMTIMEOUTS t{};
  ASSERT_TRUE(GetCommTimeouts(h, &t));
  EXPECT_EQ(t.ReadIntervalTimeout, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
  char b[64] = {};
  // The 99 makes sure that a count of 0 was really written by the read.
  DWORD n = 99;

  // What is there, at once.
  t = {0xFFFFFFFF, 0, 0, 0, 0};
  // The members are the interval, then the multiplier and constant for reads, then the same two
  // for writes. The largest interval with both read totals zero means that a read never waits.
  ASSERT_TRUE(SetCommTimeouts(h, &t));
  ASSERT_TRUE(ReadFile(h, b, sizeof b, &n, nullptr));
  EXPECT_EQ(n, 0u);
  pty.give("abc");
  std::string got;
  // Bytes written to the master may reach the port a little later or in pieces, and these reads do
  // not wait, so they are repeated and their parts joined.
  EXPECT_TRUE(testkit::wait_until([&] {
    EXPECT_TRUE(ReadFile(h, b, sizeof b, &n, nullptr));
    got.append(b, n);
    return got.size() >= 3;
  }));
  EXPECT_EQ(got, "abc");

  // A total limit: a silent device ends the read with nothing after it.
  t = {0, 0, 100, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(h, &t));
  // Running out of time is no error: the read succeeds with a count of 0.
  ASSERT_TRUE(ReadFile(h, b, sizeof b, &n, nullptr));
  EXPECT_EQ(n, 0u);

  // Interval and total: the bytes that came before the gap.
  t = {20, 0, 2000, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(h, &t));
  pty.give("12.34 LB G\r\n");
  // The 12 bytes do not fill the buffer of 64, so the 20 ms gap after the last one ends the read,
  // well before the limit of 2000 ms.
  ASSERT_TRUE(ReadFile(h, b, sizeof b, &n, nullptr));
  EXPECT_EQ(std::string(b, n), "12.34 LB G\r\n");

  // Exactly the bytes asked for ends it at once.
  pty.give("0123456789");
  // The other six bytes stay queued and are what the next read returns.
  ASSERT_TRUE(ReadFile(h, b, 4, &n, nullptr));
  EXPECT_EQ(std::string(b, n), "0123");

  // The first bytes to come within the constant.
  t = {0xFFFFFFFF, 0xFFFFFFFF, 100, 0, 0};
  // With interval and multiplier both at the largest value, a read returns at once with what is
  // there, or else waits up to the constant, 100 ms, for the first bytes.
  ASSERT_TRUE(SetCommTimeouts(h, &t));
  ASSERT_TRUE(ReadFile(h, b, sizeof b, &n, nullptr));
  EXPECT_EQ(std::string(b, n), "456789");
  // Nothing is left now, so this read waits out the 100 ms and returns empty.
  ASSERT_TRUE(ReadFile(h, b, sizeof b, &n, nullptr));
  EXPECT_EQ(n, 0u);
  CloseHandle(h);
}

}  // namespace
