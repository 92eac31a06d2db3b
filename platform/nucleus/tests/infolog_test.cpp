// The critical information log and its screen handlers, with the real
// settings, field and date libraries behind the kernel's late imports.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/late_services.h>
#include <store/buffer.h>
#include <testkit/env.h>
#include <testkit/module.h>
#include <win/system.h>
#include "field_exports.h"
#include "probe_file.h"

namespace {

using nutest::file_text;
using Lines = std::vector<std::string>;

// Runs the log routines against FARM.LOG and USERDEFS.INI in a temporary directory and compares
// the resulting file text and screen fields. Field 7 holds the log, one line per element, and
// field 13 the check mark. SetUp fixes the names, user and clock and lets late calls through to
// the real libraries; TearDown undoes what outlives a test. A leading minus on the user's entry
// shows the check mark and a plus hides it.
constexpr const char* kCheckMark = "{{b=checkmark,w.20,d.16}}";
// More than the 39 characters usr_setting copies, the user's entry last.
const std::string kOthers = "+ALONGUSERNAME1|+ALONGUSERNAME2|-ALONGUSERNAME3|";

class InfoLogTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    // Sends registry reads and writes to a temporary directory, so a stored station name cannot
    // leak between tests.
    win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", registry.path().c_str());
    late::set_intercept(false);
    late::reset();
    std::strcpy(g->data_dir, data.path().c_str());
    std::strcpy(g->database_name, "FARM.APL");
    std::strcpy(g->user_id, "DEMO");
    env.pws()->data_record = record;
    // Local time 09:05:07 and 4 ms. The expected stamp shows minutes, seconds and milliseconds but
    // not the hour: 05:07.04.
    env.clock().set_local(2026, 3, 4, 9, 5, 7, 4);
  }
  void TearDown() override {
    // The record is a member and is destroyed after TearDown, so the PWS must drop its pointer
    // first.
    env.pws()->data_record = nullptr;
    late::set_intercept(true);
    win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", nullptr);
  }
  std::string log() const { return file_text(data.file("FARM.LOG")); }
  // Binary mode keeps the \r\n line ends exactly as the test gives them.
  void set_log(const std::string& s) { std::ofstream(data.file("FARM.LOG"), std::ios::binary) << s; }
  void set_users(const std::string& value) {
    std::ofstream(data.file("USERDEFS.INI")) << "[COMPANY]\nInfo Log Users=" << value << "\n";
  }
  std::string users() const {
    const std::string ini = file_text(data.file("USERDEFS.INI"));
    const size_t at = ini.find("Info Log Users=");
    if (at == std::string::npos) return "(none)";
    // 15 is the length of the key with its equals sign, so the value starts right behind it and
    // runs to the end of the line.
    const size_t from = at + 15;
    return ini.substr(from, ini.find('\n', from) - from);
  }
  // An element's text ends at NUL or at the element mark 0xFF.
  static std::string element(const char* s) {
    const std::string text = s ? s : "";
    return text.substr(0, text.find('\xFF'));
  }
  Lines field7() {
    Lines out;
    // Elements are numbered from 1, and the count itself is a valid index.
    for (uint16_t i = 1; i <= field::fld_count(nullptr, 7); ++i) out.push_back(element(field::fld_get(nullptr, 7, i)));
    return out;
  }
  std::string field13() { return element(field::fld_get(nullptr, 13, 1)); }

  GBL* g = env.gbl();
  testkit::TempDir registry, data;
  testkit::Module record{store::buffer_new(5, 0)};
};

const std::string kStamp = "DEMO 03/04/2026 05:07.04 | ";

TEST_F(InfoLogTest, LineHasStationDateUtcMinutesSecondsAndText) {
  nucleus::OutInfoLog("Year end closed");
  // Adds 1 minute and 2345 ms to 05:07.004, which gives 06:09.349. Milliseconds are padded to two
  // digits, so 4 shows as 04 but 349 in full.
  env.clock().advance(60000 + 2345);
  nucleus::OutInfoLog("Prices changed");
  EXPECT_EQ(log(), kStamp + "Year end closed\r\nDEMO 03/04/2026 06:09.349 | Prices changed\r\n");
}

TEST_F(InfoLogTest, TextAlreadyHoldingTheSeparatorIsWrittenUnchanged) {
  nucleus::OutInfoLog("B7 01/02/2026 10:11.12 | kept as it was");
  EXPECT_EQ(log(), "B7 01/02/2026 10:11.12 | kept as it was\r\n");
}

TEST_F(InfoLogTest, TextEndsAtItsFirstMarkByteAndTheCallersTextStays) {
  // The literal is split because a and f are hex digits: unsplit, the escape would swallow them
  // and no longer stand for the single byte 0xFF.
  const char text[] = "before\xFF" "after";
  nucleus::OutInfoLog(text);
  EXPECT_EQ(log(), kStamp + "before\r\n");
  EXPECT_STREQ(text, "before\xFF" "after");
}

TEST_F(InfoLogTest, NothingIsWrittenForAnEmptyTextOrWhileAnotherLogWriteRuns) {
  nucleus::OutInfoLog("");
  nucleus::OutInfoLog(nullptr);
  g->log_busy = 1;
  nucleus::OutInfoLog("lost");
  g->log_busy = 0;
  EXPECT_FALSE(std::ifstream(data.file("FARM.LOG")).good());
}

TEST_F(InfoLogTest, LogIsNamedAfterTheDatabaseFile) {
  struct Case {
    const char* database;
    const char* log;
  };
  // The last dot decides where the extension begins, a name without one gets .LOG added, and a
  // directory in the database name is dropped in favour of the data directory.
  const Case cases[] = {{"FARM.APL", "FARM.LOG"}, {"NOEXT", "NOEXT.LOG"}, {"C:\\DATA\\HAY.V2.APL", "HAY.V2.LOG"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database);
    std::strcpy(g->database_name, c.database);
    nucleus::OutInfoLog("x");
    EXPECT_EQ(file_text(data.file(c.log)), kStamp + "x\r\n");
  }
}

TEST_F(InfoLogTest, LoadPutsTheLinesIntoFieldSevenAndTheCheckMarkIntoFieldThirteen) {
  // The third line is 2100 characters long and is expected back cut to 2000.
  set_log("one | a\r\ntwo | b\r\n" + std::string(2100, 'L') + "\r\n");
  set_users(kOthers + "-DEMO|");
  nucleus::LoadInfoLog();
  EXPECT_EQ(field7(), (Lines{"one | a", "two | b", std::string(2000, 'L')}));
  EXPECT_EQ(field13(), kCheckMark) << "the user's entry after 39 characters of others";
}

TEST_F(InfoLogTest, LoadLeavesTheCheckMarkOffForAPlusEntryOrAnotherUser) {
  // The second value holds DEMO once as the start and once as the end of a longer name. An entry
  // counts only when the whole name matches.
  for (const std::string& value : {kOthers + "+DEMO|", std::string("-DEMOS|-XDEMO|"), std::string()}) {
    SCOPED_TRACE(value);
    set_users(value);
    nucleus::LoadInfoLog();
    EXPECT_EQ(field13(), "");
    EXPECT_EQ(field7(), Lines{}) << "no log yet";
  }
}

TEST_F(InfoLogTest, OnOffTwiceLeavesTheUsersEntryMarkedPlus) {
  set_users(kOthers + "+DEMO|");
  nucleus::InfoLogOnOff();
  EXPECT_EQ(field13(), kCheckMark);
  EXPECT_EQ(users(), kOthers + "-DEMO|");
  nucleus::InfoLogOnOff();
  EXPECT_EQ(field13(), "");
  EXPECT_EQ(users(), kOthers + "+DEMO|") << "the other users are kept whole";
}

TEST_F(InfoLogTest, WriteEntryRewritesTheLogFromFieldSevenAndLoadsItAgain) {
  set_log("old line one\r\nold line two\r\n");
  // The three elements cover the three cases: a line that already has the separator is kept, an
  // empty one is dropped, and a plain text gets a new stamp.
  field::fld_put(nullptr, 7, 1, "B7 01/02/2026 10:11.12 | edited");
  field::fld_put(nullptr, 7, 2, "");
  field::fld_put(nullptr, 7, 3, "added by hand");
  nucleus::WriteInfoLogEntry();
  EXPECT_EQ(log(), "B7 01/02/2026 10:11.12 | edited\r\n" + kStamp + "added by hand\r\n");
  EXPECT_EQ(field7(), (Lines{"B7 01/02/2026 10:11.12 | edited", kStamp + "added by hand"}));
}

TEST_F(InfoLogTest, DeleteRemovesTheLogAndClearsFieldSeven) {
  set_log("a | b\r\n");
  nucleus::LoadInfoLog();
  ASSERT_EQ(field7().size(), 1u);
  nucleus::DeleteInfoLog();
  EXPECT_FALSE(std::ifstream(data.file("FARM.LOG")).good());
  EXPECT_EQ(field7(), Lines{});
}

TEST_F(InfoLogTest, StationComesFromTheRegistryValue) {
  // The name has seven characters, so the last one, Z, is cut off in the log line.
  ASSERT_EQ(late::put_reg_value("STATION ID", "ST42XYZ"), 1);
  nucleus::OutInfoLog("x");
  EXPECT_EQ(log(), "ST42XY 03/04/2026 05:07.04 | x\r\n") << "six characters at most";
}

}  // namespace
