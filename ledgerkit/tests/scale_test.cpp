// The weighing scale over a pseudo-terminal pair: ZAN_COM1 (or COM2) names
// the slave; a thread plays the scale on the master, answering each poll it
// receives with the next scripted reply.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <ledgerkit/ledgerkit.h>
#include <ledgerkit/rules.h>
#include <nucleus/late.h>
#include <win/serial.h>
#include "company.h"

namespace {
using lktest::CompanyTest;

// The scale: each poll (the bytes that come together) gets the next reply;
// past the script it stays silent. A reply of "" is silence for that poll.
class Scale {
 public:
  // Opens the master side and puts the slave's name into ZAN_COM1 or ZAN_COM2, so a Scale must
  // exist before the code under test opens its port. grantpt and unlockpt have to come before
  // anyone can open the slave. O_NOCTTY keeps the terminal from becoming the test's controlling
  // terminal.
  Scale(int port, std::vector<std::string> replies) : replies_(std::move(replies)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    var_ = "ZAN_COM" + std::to_string(port);
    ::setenv(var_.c_str(), ::ptsname(master_), 1);
    // The thread starts last, in the constructor's body, when the master is ready and all members
    // are built, including stop_ and m_, which are declared after thread_.
    thread_ = std::thread([this] { play(); });
  }
  // The order matters: the flag ends the loop, join waits for it, and only then is the master
  // closed, so the thread never uses a closed descriptor.
  ~Scale() {
    stop_ = true;
    thread_.join();
    ::unsetenv(var_.c_str());
    ::close(master_);
  }
  // Returns a copy made under the lock, since the thread may still be adding polls.
  std::vector<std::string> polls() {
    std::lock_guard hold(m_);
    return polls_;
  }
  int master() const { return master_; }

 private:
  void play() {
    size_t next = 0;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      // The wait ends after 20 ms at the latest, so that stop_ is looked at again even when
      // nothing arrives.
      if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      char b[64];
      const ssize_t n = ::read(master_, b, sizeof b);
      if (n <= 0) continue;
      {
        std::lock_guard hold(m_);
        // The poll is recorded before its reply goes out, so a test that has received the reply
        // also finds the poll in the list.
        polls_.emplace_back(b, size_t(n));
      }
      if (next < replies_.size()) {
        // next moves on for an empty reply too, which is how "" uses up one poll in silence.
        const std::string& r = replies_[next++];
        if (!r.empty()) {
          EXPECT_EQ(::write(master_, r.data(), r.size()), ssize_t(r.size()));
        }
      }
    }
  }
  std::vector<std::string> replies_;
  int master_ = -1;
  std::string var_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<std::string> polls_;
};

class ScaleTest : public CompanyTest {
 protected:
  // Closes a port that get_weight left open and clears scale_open, so that the next call to it
  // would open its port anew. The handle is checked first because a failed open leaves
  // INVALID_HANDLE_VALUE.
  void TearDown() override {
    GBL* g = env.gbl();
    if (g->scale_open && g->scale_port != win::INVALID_HANDLE_VALUE) win::CloseHandle(g->scale_port);
    g->scale_open = 0;
    CompanyTest::TearDown();
  }
  int16_t weigh() {
    // Both buffers are filled with "x" and have no NUL, so an empty text afterwards shows that
    // get_weight wrote one even when it failed.
    std::memset(weight, 'x', sizeof weight);
    std::memset(unit, 'x', sizeof unit);
    return ledgerkit::get_weight(weight, unit);
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    // Keeps the second argument of each recorded "message" call, which is the text shown.
    for (const late::Call& c : late::recorded())
      if (c.name == "message" && c.args.size() == 2) out.push_back(c.args[1]);
    return out;
  }
  char weight[16];
  char unit[4];
};

TEST_F(ScaleTest, AStableReplyGivesWeightAndUnit) {
  Scale scale(1, {"12.34 LB G\r\n"});
  EXPECT_EQ(weigh(), 1);
  EXPECT_STREQ(weight, "12.34");
  EXPECT_STREQ(unit, "L");
  // Without a strobe setting the poll is "XN" with a carriage return and line feed. One poll is
  // enough here, because the first reply holds no question mark.
  EXPECT_EQ(scale.polls(), std::vector<std::string>{"XN\r\n"});
  // The port stays open: the next call polls again without opening.
  EXPECT_EQ(env.gbl()->scale_open, 1);
}

TEST_F(ScaleTest, UnstableRepliesArePolledAgain) {
  // The two replies with question marks are not taken as a weight; each leads to another poll, and
  // the third reply ends the call.
  Scale scale(1, {"  ??.?? LB\r\n", "?? moving\r\n", "  7.5 KG G\r\n"});
  EXPECT_EQ(weigh(), 1);
  EXPECT_STREQ(weight, "7.5");
  EXPECT_STREQ(unit, "K");
  EXPECT_EQ(scale.polls().size(), 3u);
}

TEST_F(ScaleTest, TwentyOneUnstableRepliesGiveMinusOne) {
  // The script holds 25 replies, more than are used, so the end after 21 polls comes from
  // get_weight's own limit and not from a scale that fell silent.
  Scale scale(1, std::vector<std::string>(25, "?? LB\r\n"));
  EXPECT_EQ(weigh(), -1);
  EXPECT_STREQ(weight, "");
  EXPECT_STREQ(unit, "");
  EXPECT_EQ(scale.polls().size(), 21u);
}

TEST_F(ScaleTest, ASilentScaleEndsWithMinusOne) {
  Scale scale(1, {});
  EXPECT_EQ(weigh(), -1);
  EXPECT_STREQ(weight, "");
  EXPECT_EQ(scale.polls().size(), 21u) << "each poll went out and its read ended";
}

TEST_F(ScaleTest, TheStrobeCharacterIsSentInsteadOfXN) {
  // Only the first character of the setting is sent, with no line end after it.
  settings("[COMPANY]\nscalestrobe=P and more\n");
  // The first poll gets no answer, so its read has to end by itself before the second "P" goes
  // out.
  Scale scale(1, {"", "  3.25 OZ\r\n"});
  EXPECT_EQ(weigh(), 1);
  EXPECT_STREQ(weight, "3.25");
  EXPECT_STREQ(unit, "O");
  EXPECT_EQ(scale.polls(), (std::vector<std::string>{"P", "P"}));
}

TEST_F(ScaleTest, TheSettingChoosesPortRateAndStopBits) {
  // The port name may be in lower case, and the text after "|" is not part of the setting. The
  // Scale is built for port 2 to match.
  settings("[COMPANY]\nscaleport=com2:4800,7,2,E|the bench scale\n");
  Scale scale(2, {"100 LB G\r\n"});
  EXPECT_EQ(weigh(), 1);
  EXPECT_STREQ(weight, "100");
  win::DCB d{};
  ASSERT_TRUE(win::GetCommState(env.gbl()->scale_port, &d));
  EXPECT_EQ(d.BaudRate, 4800u);
  EXPECT_EQ(d.StopBits, win::TWOSTOPBITS);
  // The line settings are read again from the master side, which shows that they reached the
  // terminal and not just the DCB. CSTOPB stands for two stop bits.
  termios t{};
  ASSERT_EQ(::tcgetattr(scale.master(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B4800)) << "as the device has it";
  EXPECT_TRUE(t.c_cflag & CSTOPB);
}

TEST_F(ScaleTest, AMissingDeviceIsReportedOnceAndLaterCallsGiveMinusOne) {
  ::setenv("ZAN_COM1", "/nonexistent/ttyScale", 1);
  // Earlier records are dropped, so the list compared below holds just the messages of these two
  // calls.
  late::clear_recorded();
  EXPECT_EQ(weigh(), -1);
  // The second call fails again but adds no message, so the list below has one entry for two
  // failures.
  EXPECT_EQ(weigh(), -1);
  ::unsetenv("ZAN_COM1");
  EXPECT_EQ(messages(), std::vector<std::string>{"CreateFile() failed for COM1\rwith error 2"});
  EXPECT_EQ(env.gbl()->scale_port, win::INVALID_HANDLE_VALUE);
}

TEST_F(ScaleTest, ASettingThePortCannotTakeIsReportedLikeAFailedOpen) {
  // The device itself can be opened here, but 14400 is a rate that the port's termios step
  // refuses. The failure is then reported with the same text as a failed open, with error 87 in
  // place of 2.
  settings("[COMPANY]\nscaleport=COM1:14400,8,1,N\n");
  Scale scale(1, {"12.34 LB G\r\n"});
  late::clear_recorded();
  EXPECT_EQ(weigh(), -1);
  EXPECT_EQ(messages(), std::vector<std::string>{"CreateFile() failed for COM1\rwith error 87"});
  EXPECT_TRUE(scale.polls().empty()) << "nothing is sent to a port that was not set";
}

// The setting read by its separators, then through the port's own reading of
// the mode text, down to the termios flags.
TEST(ScaleSettingTest, SettingsBecomeLineSettings) {
  // The setting gives rate, size, stop bits and parity, while the mode text wants rate, parity,
  // size and stop bits: "4800,7,2,E" becomes "4800,E,7,2". Parts left out are taken from
  // 9600,N,8,1, and a text that names no port falls back to COM1 with all of them. In each row,
  // set lists flags that must be on and clear those that must be off; even parity is PARENB
  // without PARODD.
  const struct {
    const char* setting;
    const char* device;
    const char* mode;
    bool ok;
    speed_t speed;
    tcflag_t size, set, clear;
  } cases[] = {
      {"COM2:4800,7,2,E", "COM2", "COM2:4800,E,7,2", true, B4800, CS7, PARENB | CSTOPB, PARODD},
      {"", "COM1", "COM1:9600,N,8,1", true, B9600, CS8, 0, PARENB | CSTOPB},
      {"scale on the bench", "COM1", "COM1:9600,N,8,1", true, B9600, CS8, 0, PARENB},
      {"COM1:9600,8,1,N", "COM1", "COM1:9600,N,8,1", true, B9600, CS8, 0, PARENB | CSTOPB},
      {"COM3:19200,8,1,O", "COM3", "COM3:19200,O,8,1", true, B19200, CS8, PARENB | PARODD, CSTOPB},
      {"com4:1200, 7 ,1,e|old", "COM4", "COM4:1200,E,7,1", true, B1200, CS7, PARENB, PARODD},
      {"COM5", "COM5", "COM5:9600,N,8,1", true, B9600, CS8, 0, PARENB},
      {"COM1:2400", "COM1", "COM1:2400,N,8,1", true, B2400, CS8, 0, PARENB},
      {"COM1:14400,8,1,N", "COM1", "COM1:14400,N,8,1", false, 0, 0, 0, 0},
      {"COM1:9600,9,1,N", "COM1", "COM1:9600,N,9,1", false, 0, 0, 0, 0},
      {"COM1:9600,8,1,Q", "COM1", "COM1:9600,Q,8,1", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const ledgerkit::rules::ScalePort port = ledgerkit::rules::scale_port(c.setting);
    // Device and mode are checked for the refused rows too: scale_port passes on a size of 9 or a
    // parity of Q unchanged, and the refusal comes from the two steps after it.
    EXPECT_EQ(port.device, c.device);
    EXPECT_EQ(port.mode, c.mode);
    win::DCB d{};
    termios t{};
    // to_termios runs only when the mode text could be read, so it isn't given a half-filled DCB.
    const bool ok = win::BuildCommDCBA(port.mode.c_str(), &d) && win::serial::to_termios(d, &t);
    ASSERT_EQ(ok, c.ok);
    // A refused setting leaves no flags worth comparing.
    if (!ok) continue;
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & c.set, c.set);
    EXPECT_EQ(t.c_cflag & c.clear, 0u);
  }
}

TEST(ScaleReplyTest, RepliesAreReadAsTheScaleSendsThem) {
  // The weight is cut to seven characters and loses its minus sign, while the unit is one letter
  // in the case the scale sent. The reply with a NUL is built with its length, 14, because the
  // literal alone would end at the NUL and the test would show nothing.
  const struct {
    std::string reply;
    bool ok;
    const char* weight;
    char unit;
  } cases[] = {
      {"12.34 LB G\r\n", true, "12.34", 'L'},
      {"  ??.?? LB\r\n", false, "", 0},
      {"1 LB\r", false, "", 0},                    // fewer than 6 characters
      {"XN 45.6 KG\r\n", true, "45.6", 'K'},       // the echoed poll is dropped
      {"123456789.5 LB\r\n", true, "1234567", 'L'},  // cut to 7 after the unit is found
      {"-2.50 lb\r\n", true, "2.50", 'l'},
      {std::string("12.5 LB\0 99 KG", 14), true, "12.5", 'L'},  // a NUL ends the reply
      {"GROSS 10 LB\r\n", true, "G", 'R'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    std::string weight = "?";
    char unit = '?';
    ASSERT_EQ(ledgerkit::rules::scale_reply(c.reply, &weight, &unit), c.ok);
    // A refused reply is judged by its answer alone; the two outputs aren't compared.
    if (!c.ok) continue;
    EXPECT_EQ(weight, c.weight);
    EXPECT_EQ(unit, c.unit);
  }
}

}  // namespace
