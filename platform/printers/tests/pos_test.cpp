// Point-of-sale preferences: the keys of the preference text, the device and
// its serial settings, byte sequences, the wedge character and the card
// settings handed to the card service.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cardpay/taken.h>
#include <win/serial.h>
#include "fixture.h"
#include "userdefs_exports.h"

namespace ptest {
namespace {

// Writes a preference text into the database, runs pos_setup on the fixture's PWS and checks the
// printer state it leaves. A test calls prefs first and setup after it, because setup returns the
// state as that run filled it. Device tests open a pseudo-terminal whose master end stays open for
// the whole test, and read the line settings back through the opened handle. TearDown closes the
// device before the master.
class PosTest : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    state();
  }
  void TearDown() override {
    PRINTER_STATE* s = printer_state(env.pws());
    if (s->pos_device && s->pos_device != win::INVALID_HANDLE_VALUE) {
      // The descriptor is asked for while the handle is still open; after CloseHandle it could no
      // longer be looked up.
      const int fd = win::serial::port_descriptor(s->pos_device);
      win::CloseHandle(s->pos_device);
      record::rec_close_file(fd);
    }
    if (master >= 0) ::close(master);
    PrinterTest::TearDown();
  }
  // The preference text, kept in DEFAULTS field 2 element 45 ("\xFE"
  // separates parts).
  void prefs(const std::string& text) {
    // The record is read under a lock that rec_write_release gives back. A failed ASSERT leaves
    // this helper alone, and the calling test runs on.
    MMD* r = record::rec_read_oneofakind_lock(db, 10);
    ASSERT_NE(r, nullptr);
    field::fld_put(r, 2, 45, text.c_str());
    EXPECT_NE(record::rec_write_release(db, r), 0u);
  }
  PRINTER_STATE* setup() {
    printers::pos_setup(env.pws());
    return printer_state(env.pws());
  }
  // A pseudo-terminal's device path.
  std::string terminal() {
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal. The other
    // end can be opened by path only after grantpt and unlockpt.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    ::grantpt(master);
    ::unlockpt(master);
    return ::ptsname(master);
  }
  win::DCB line(PRINTER_STATE* s) {
    win::DCB d{};
    EXPECT_TRUE(win::GetCommState(s->pos_device, &d));
    return d;
  }
  int master = -1;
};

TEST_F(PosTest, WithoutKeysTheDefaultsHoldAndNoDeviceIsOpened) {
  prefs("");
  PRINTER_STATE* s = setup();
  EXPECT_EQ(s->pos_device, win::INVALID_HANDLE_VALUE);
  EXPECT_STREQ(s->pos_port, "pos");
  EXPECT_EQ(s->pos_wedge_lead, '^');
  EXPECT_EQ(s->pos_is_serial, 0);
  EXPECT_EQ(s->pos_od_count, 0);
}

TEST_F(PosTest, TheDefaultsTextIsReadWhenTheRegistryHasNone) {
  // The literal is split after \xFE because a hex escape takes in every hex digit that follows:
  // written in one piece, the digits of 112 would become part of the escape.
  prefs("PP=LPT2, IS=S,PD6=12,PD7=7,WL=~,PD1=27\xFE" "112\xFE" "0");
  PRINTER_STATE* s = setup();
  EXPECT_STREQ(s->pos_port, "LPT2");
  EXPECT_EQ(s->pos_is_serial, 1) << "a key after a comma and a blank";
  EXPECT_EQ(s->pos_pd6, 12);
  EXPECT_EQ(s->pos_pd7, 7);
  EXPECT_EQ(s->pos_wedge_lead, '~');
  EXPECT_EQ(s->pos_pd1_count, 3);
  // The parts 27, 112 and 0 become ESC, p and a zero byte. The length 4 is given because a plain C
  // string would end at the first zero; the fourth byte lies past the count and must be zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s->pos_pd1), 4), std::string("\x1Bp\0\0", 4));
}

TEST_F(PosTest, KeysCountOnlyAtTheStartOfAnItem) {
  // A comma ends an item, so \xFD stands for one inside the display text. IS=S here is the second
  // part of PDI and XPP merely ends in PP, so neither sets a key.
  prefs("PDI=THIS=SALE\xFDNOW\xFEIS=S here,XPP=no");
  PRINTER_STATE* s = setup();
  EXPECT_EQ(s->pos_is_serial, 0);
  EXPECT_STREQ(s->pos_display1, "THIS=SALE,NOW");
  EXPECT_STREQ(s->pos_display2, "IS=S here");
  EXPECT_STREQ(s->pos_port, "pos");
}

TEST_F(PosTest, ByteSequencesKeepTheirBound) {
  std::string od = "OD=";
  // Builds 25 parts with 24 separators. Nineteen are kept and index 19 stays zero; of the seven
  // PD1 parts five are kept and index 5 stays zero.
  for (int i = 1; i <= 25; ++i) od += std::to_string(i) + (i < 25 ? "\xFE" : "");
  prefs(od + ",PD1=1\xFE" "2\xFE" "3\xFE" "4\xFE" "5\xFE" "6\xFE" "7,PD4=x\xFE" "300");
  PRINTER_STATE* s = setup();
  EXPECT_EQ(s->pos_od_count, 19);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(s->pos_od[i], i + 1);
  EXPECT_EQ(s->pos_od[19], 0);
  EXPECT_EQ(s->pos_pd1_count, 5);
  EXPECT_EQ(s->pos_pd1[5], 0);
  EXPECT_EQ(s->pos_pd1[0], 1) << "the neighbour after pos_od";
  EXPECT_EQ(s->pos_pd4_count, 2) << "parts that are no numbers still count";
}

TEST_F(PosTest, APseudoTerminalTakesTheSerialSettings) {
  const std::string tty = terminal();
  // The last row leaves the parity part empty and expects no parity, although the row before it
  // set mark parity on the same terminal.
  const struct {
    const char* settings;
    win::DWORD baud;
    win::BYTE parity, stop;
    bool checking;
  } cases[] = {
      {"9600\xFEN\xFE" "8\xFE" "1", 9600, win::NOPARITY, win::ONESTOPBIT, false},
      {"2400\xFE" "E", 2400, win::EVENPARITY, win::ONESTOPBIT, true},  // fewer parts: the rest kept
      {"4800\xFEM\xFE" "8\xFE" "2", 4800, win::MARKPARITY, win::TWOSTOPBITS, true},
      {"19200\xFE\xFE" "8\xFE" "1.5", 19200, win::NOPARITY, win::ONE5STOPBITS, false},
  };
  for (const auto& c : cases) {
    prefs("PD=" + tty + ",PDS=" + c.settings);
    PRINTER_STATE* s = setup();
    ASSERT_NE(s->pos_device, win::INVALID_HANDLE_VALUE) << tty;
    const win::DCB d = line(s);
    EXPECT_EQ(d.BaudRate, c.baud) << c.settings;
    EXPECT_EQ(d.Parity, c.parity) << c.settings;
    EXPECT_EQ(d.StopBits, c.stop) << c.settings;
    EXPECT_EQ(bool(d.fParity), c.checking) << c.settings;
    termios t{};
    ASSERT_EQ(::tcgetattr(win::serial::port_descriptor(s->pos_device), &t), 0);
    // termios has one flag for more than one stop bit, so 1.5 and 2 both show as CSTOPB.
    EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.stop != win::ONESTOPBIT) << c.settings;
  }
}

TEST_F(PosTest, APortNameGoesThroughZanCom) {
  const std::string tty = terminal();
  win::SetEnvironmentVariableA("ZAN_COM3", tty.c_str());
  prefs("PD=COM3");
  PRINTER_STATE* s = setup();
  // Removed before the first assertion, so that a failure cannot leave the variable set for later
  // tests in this process.
  win::SetEnvironmentVariableA("ZAN_COM3", nullptr);
  ASSERT_NE(s->pos_device, win::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(::isatty(win::serial::port_descriptor(s->pos_device)));
}

TEST_F(PosTest, OnlyACharacterDeviceIsTaken) {
  const std::string fifo = dir.file("fifo");
  // Nobody opens the fifo's other end. A blocking open for one direction would wait there for a
  // partner, which is what the time limit in the loop looks for.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(dir.file("plain.txt")) << "x";
  for (const std::string& path : {fifo, dir.file("plain.txt"), dir.file("missing")}) {
    prefs("PD=" + path + ",PDS=9600");
    const auto start = std::chrono::steady_clock::now();
    PRINTER_STATE* s = setup();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "no wait";
    EXPECT_EQ(s->pos_device, win::INVALID_HANDLE_VALUE) << path;
  }
}

TEST_F(PosTest, SettingsAreCutAndTheCardServiceSeesThem) {
  ASSERT_EQ(userdefs::usr_setting_put(db, -1, "BARCODE PREFIX", "ABCDEFGHIJKL"), 1);
  ASSERT_EQ(userdefs::usr_setting_put(db, 0, "CC USER ID", "merchant-user"), 1);
  ASSERT_EQ(userdefs::usr_setting_put(db, 0, "CC PASSWORD", "s3cret-pass"), 1);
  ASSERT_EQ(userdefs::usr_setting_put(db, 0, "CC MARKET TYPE", "RETAIL"), 1);
  prefs("PP=COM1");
  // The count runs on across tests in the process, so the check compares it with the value before
  // setup.
  const int before = cardpay::taken().calls;
  PRINTER_STATE* s = setup();
  // Twelve characters are cut to nine. As the preference text has no WL key, the wedge character
  // comes from this prefix and not from the default.
  EXPECT_STREQ(s->barcode_prefix, "ABCDEFGHI");
  EXPECT_EQ(s->pos_wedge_lead, 'A') << "the prefix's first character";
  const cardpay::Taken t = cardpay::taken();
  EXPECT_EQ(t.calls, before + 1);
  EXPECT_EQ(t.user_id, "merchant-user");
  EXPECT_EQ(t.market_type, "RET");
  EXPECT_TRUE(t.password);
  EXPECT_EQ(nucleus::current_pws(), env.pws()) << "the current PWS is back";
  // The password is in no file but the settings file.
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path())) {
    // USERDEFS.INI is left out because the settings put above are kept there. The other files are
    // read as binary, since they need not be text.
    if (!f.is_regular_file() || f.path().filename() == "USERDEFS.INI") continue;
    std::ifstream in(f.path(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str().find("s3cret"), std::string::npos) << f.path();
  }
}

}  // namespace
}  // namespace ptest
