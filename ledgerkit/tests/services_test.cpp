// The small shared services and the document numbers through the exports.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <gtest/gtest.h>
#include <ledgerkit/ledgerkit.h>
#include <ledgerkit/rules.h>
#include <lotdrill/calls.h>
#include <reportdrill/calls.h>
#include <seedpurch/calls.h>
#include <testkit/env.h>
#include <win/kernel.h>
#include "asked.h"
#include "company.h"

namespace {
using lktest::AskedTest;
using lktest::CompanyTest;
namespace dflt = ledgerkit::defaults;

using ServicesTest = CompanyTest;

// These tests call ledgerkit's exported functions on the company database that CompanyTest opens,
// with settings() standing in for the site's configuration. Texts come back in the caller's
// buffer, random values in the area inside PWS, and drill-downs end in three libraries that record
// their calls. Several answers are kept in PWS once found, such as client_code, random_ready and
// supervisor_ok, so a test must reset these fields before it can see a fresh reading. The
// supervisor tests also type scripted answers and look at the questions asked.
TEST_F(ServicesTest, StateNamesOfCodesAndOfTooShortTexts) {
  struct Case {
    const char* code;
    const char* name;
  } cases[] = {{"TX", "Texas"}, {"tx", "UNKNOWN"}, {"GU", "UNKNOWN"}, {"T", "UNKNOWN"}, {"", "UNKNOWN"},
               {"WV", "West Virginia"}};
  for (const Case& c : cases) {
    char out[40] = {};
    EXPECT_EQ(ledgerkit::abbrev_to_state(c.code, out), out);
    EXPECT_STREQ(out, c.name) << c.code;
  }
}

TEST_F(ServicesTest, TheNameWordsComeAsOneListInOrder) {
  char out[1000];
  // The filling leaves no NUL in the buffer, so the loop below ends only because lodapp wrote one.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(ledgerkit::lodapp(out), out);
  std::vector<std::string> entries;
  std::string current;
  for (const char* c = out; *c; ++c) {
    if (*c == '\xFF') {
      entries.push_back(current);
      current.clear();
    } else {
      current += *c;
    }
  }
  // The list has marks between entries and none after the last, so that entry is still in current
  // when the loop ends.
  entries.push_back(current);
  ASSERT_EQ(entries.size(), 63u);
  for (int i = 0; i < 63; ++i) EXPECT_EQ(entries[i], ledgerkit::rules::name_words()[i]) << i;
  EXPECT_EQ(entries.front(), "CONGRESSMANF");
  EXPECT_EQ(entries.back(), " E");
}

TEST_F(ServicesTest, CheckDigitInPlace) {
  // A character array is needed, as the digit is written into the caller's text and the same
  // pointer comes back.
  char upc[] = "12345678901?";
  EXPECT_EQ(ledgerkit::Modulo10Check(upc), upc);
  EXPECT_STREQ(upc, "123456789012");
  // With nothing before the last character the sum is 0, so "Q" is replaced by "0".
  char one[] = "Q";
  EXPECT_STREQ(ledgerkit::Modulo10Check(one), "0");
  char empty[] = "";
  EXPECT_STREQ(ledgerkit::Modulo10Check(empty), "");
}

TEST_F(ServicesTest, RandomValuesStayInRangeAndRepeatFromTheSameSeed) {
  PWS* p = env.pws();
  p->random_seed = 4711;
  // Marking the generator as ready keeps the first call from choosing a seed of its own, so 4711
  // is the one used.
  p->random_ready = 1;
  int32_t low = 1, high = 6;
  std::vector<int32_t> first;
  std::set<int32_t> seen;
  for (int i = 0; i < 200; ++i) {
    void* r = ledgerkit::random(3, &low, &high);
    // The result lies in one area of PWS that the next call overwrites. Each value is therefore
    // copied out at once, and memcpy does this without any demand on the area's alignment.
    ASSERT_EQ(r, p->random_result);
    int32_t v;
    std::memcpy(&v, r, sizeof v);
    EXPECT_GE(v, 1);
    EXPECT_LE(v, 6);
    seen.insert(v);
    if (i < 20) first.push_back(v);
  }
  EXPECT_EQ(seen.size(), 6u) << "every face comes up in 200 draws";
  // The same seed again must give the same first 20 values, so the draws depend on nothing but the
  // seed and the bounds.
  p->random_seed = 4711;
  for (int i = 0; i < 20; ++i) {
    int32_t v;
    std::memcpy(&v, ledgerkit::random(3, &low, &high), sizeof v);
    EXPECT_EQ(v, first[i]) << i;
  }
  // The other widths.
  uint8_t b_low = 200, b_high = 255;
  // The first argument picks the type of both bounds and the result: 1 is a byte, 3 a 32-bit
  // number and 4 a 64-bit one.
  uint8_t b;
  std::memcpy(&b, ledgerkit::random(1, &b_low, &b_high), 1);
  EXPECT_GE(b, 200);
  int64_t l_low = INT64_MIN, l_high = INT64_MAX;
  ledgerkit::random(4, &l_low, &l_high);  // no overflow (UBSan)
}

TEST_F(ServicesTest, RandomTextsAreCutAtTheirAreaAndUnknownKindsAreEmpty) {
  PWS* p = env.pws();
  // With random_ready at 0 the first draw has to seed the generator, which the checks on
  // random_ready and random_seed confirm.
  p->random_ready = 0;
  env.clock().set_local(2025, 7, 4, 10, 30, 15);
  const std::string low(300, 'A'), high(300, 'Z');
  const char* t = static_cast<const char*>(ledgerkit::random(8, const_cast<char*>(low.c_str()), const_cast<char*>(high.c_str())));
  EXPECT_EQ(p->random_ready, 1);
  EXPECT_NE(p->random_seed, 0u);
  // Bounds of 300 characters give a text of 255.
  ASSERT_EQ(std::strlen(t), 255u);
  for (size_t i = 0; i < 255; ++i) {
    EXPECT_GE(t[i], 'A');
    EXPECT_LE(t[i], 'Z');
  }
  const std::string short_high = "ZZZ";
  t = static_cast<const char*>(ledgerkit::random(8, const_cast<char*>(low.c_str()), const_cast<char*>(short_high.c_str())));
  EXPECT_EQ(std::strlen(t), 3u) << "the shorter text's length";
  int32_t one = 1;
  // Kind 5 is not one the function draws for, and it answers with an empty text.
  t = static_cast<const char*>(ledgerkit::random(5, &one, &one));
  EXPECT_STREQ(t, "");
  // This draw leaves a 1 in the result area, so the zeros checked next must come from the call
  // with the null bound and not from the empty text before.
  ledgerkit::random(3, &one, &one);
  t = static_cast<const char*>(ledgerkit::random(3, nullptr, &one));
  EXPECT_EQ(std::memcmp(t, std::string(8, '\0').data(), 8), 0) << "a null bound gives a zeroed result";
}

TEST_F(ServicesTest, TheClientSwitchComparesWithTheSiteCodeIgnoringCase) {
  PWS* p = env.pws();
  EXPECT_EQ(ledgerkit::BrenloweClient("ACME"), 0);
  // The first call reads the setting and keeps it in client_code. A blank instead of an empty text
  // marks it as read, which is why " " matches afterwards and "" does not.
  EXPECT_STREQ(p->client_code, " ") << "an empty setting leaves a blank";
  EXPECT_EQ(ledgerkit::BrenloweClient(" "), 1);
  EXPECT_EQ(ledgerkit::BrenloweClient(""), 0);
  settings("[COMPANY]\nBRENLOWECLIENT=  Acme Seeds  \n");
  EXPECT_EQ(ledgerkit::BrenloweClient("ACME SEEDS"), 0) << "read once per screen";
  // An empty client_code makes the next call read the setting again; until then the change above
  // has no effect. The new value is trimmed before it is compared.
  p->client_code[0] = '\0';
  EXPECT_EQ(ledgerkit::BrenloweClient("ACME SEEDS"), 1);
  EXPECT_EQ(ledgerkit::BrenloweClient("acme seeds"), 1);
  // The whole code has to match; its beginning is not enough.
  EXPECT_EQ(ledgerkit::BrenloweClient("ACME"), 0);
}

TEST_F(ServicesTest, TheSeedAndHayTestsFindTheirFiles) {
  EXPECT_EQ(ledgerkit::DatabaseIsSeedCompany(), 4);
  EXPECT_EQ(ledgerkit::DatabaseIsHayCompany(), 0);
  // The lookup may set these two flags for its own duration, but they must be off again when it
  // returns.
  EXPECT_FALSE(env.gbl()->sys_flags & SYS_QUIET_DICTIONARY) << "restored";
  EXPECT_FALSE(env.pws()->flags[0] & F0_QUIET_UPDATE) << "restored";
  // A database number that isn't open gives 0, as a missing file does. The real number is put back
  // before TearDown runs.
  env.pws()->database = 23;  // not open
  EXPECT_EQ(ledgerkit::DatabaseIsSeedCompany(), 0);
  env.pws()->database = db;
}

TEST_F(ServicesTest, AHayCompanyHasAStackFileAndNoProcessFile) {
  // The database is closed before its file is removed, and open() then builds a new one from the
  // description, with a stack file as number 2. That number is what the hay test returns.
  storehub::storehub_close(&db);
  std::filesystem::remove(path);
  open("file 2 stack\n  elastic name\noneofakind 10 DEFAULTS\n");
  EXPECT_EQ(ledgerkit::DatabaseIsSeedCompany(), 0);
  EXPECT_EQ(ledgerkit::DatabaseIsHayCompany(), 2);
}

TEST_F(ServicesTest, IsFromFileByBufferAndById) {
  // A new buffer already knows its file, so no stored record or id is needed; the ids passed with
  // it are 0.
  MMD* buffer = record::rec_new(db, 2);
  EXPECT_EQ(ledgerkit::IsFromFile(0, 0, buffer, "CURRENCY"), 1);
  EXPECT_EQ(ledgerkit::IsFromFile(0, 0, buffer, "currency"), 1);
  EXPECT_EQ(ledgerkit::IsFromFile(0, 0, buffer, "STF"), 0);
  EXPECT_EQ(ledgerkit::get_file_id(buffer), 2);
  // The test made the buffer and has to free it.
  nucleus::fremod(buffer);
  const uint64_t id = add(3, {"E1", "Ann"});
  // The 64-bit id is passed as two 32-bit halves, the low one first. With no buffer given, the
  // file is found through the record's id.
  EXPECT_EQ(ledgerkit::IsFromFile(uint32_t(id), uint32_t(id >> 32), nullptr, "STF"), 1);
  EXPECT_EQ(ledgerkit::IsFromFile(uint32_t(id), uint32_t(id >> 32), nullptr, "CURRENCY"), 0);
  EXPECT_EQ(ledgerkit::IsFromFile(uint32_t(id), uint32_t(id >> 32), nullptr, "NOSUCHFILE"), 0);
  EXPECT_EQ(ledgerkit::IsFromFile(0, 0, nullptr, "STF"), 0);
  // Moving the low half by 4096 names a record that doesn't exist, and the answer is 0 and not an
  // error.
  EXPECT_EQ(ledgerkit::IsFromFile(uint32_t(id) + 4096, uint32_t(id >> 32), nullptr, "STF"), 0) << "missing";
  EXPECT_EQ(ledgerkit::get_file_id(nullptr), 0);
  EXPECT_EQ(ledgerkit::stop(), 0);
}

TEST_F(ServicesTest, IsScreenNameComparesTrimmedAndUpperCasedOrCopiesTheName) {
  PWS* p = env.pws();
  std::strcpy(p->screen_name, "DIRECTORY");
  char name[40] = " directory ";
  // A null PWS stands for the current one, so this call and the next give the same answer.
  EXPECT_EQ(ledgerkit::IsScreenName(nullptr, name, 0), 1);
  EXPECT_EQ(ledgerkit::IsScreenName(p, name, 0), 1);
  std::strcpy(name, "DIRECT");
  EXPECT_EQ(ledgerkit::IsScreenName(nullptr, name, 0), 0);
  char copy[40] = "";
  // An empty name together with a size asks for the screen's name instead of a comparison. It is
  // copied into the buffer and the answer is 0, so the return value says nothing about the copy.
  EXPECT_EQ(ledgerkit::IsScreenName(nullptr, copy, 20), 0);
  EXPECT_STREQ(copy, "DIRECTORY");
  char small[4] = "";
  // The size counts the NUL: four bytes take "DIR", and one byte takes just the NUL.
  EXPECT_EQ(ledgerkit::IsScreenName(nullptr, small, 4), 0);
  EXPECT_STREQ(small, "DIR");
  char none[1] = "";
  EXPECT_EQ(ledgerkit::IsScreenName(nullptr, none, 1), 0);
  EXPECT_STREQ(none, "");
}

TEST_F(ServicesTest, IncdocChangesTheTextInPlace) {
  struct Case {
    const char* text;
    const char* next;
  } cases[] = {{"  SO-0099  ", "SO-0100"}, {"ZZ", "AAA"}, {"", "1"}, {"9", "10"}};
  for (const Case& c : cases) {
    // incdoc may lengthen the text, as "9" to "10", so the buffer needs room for 39 characters and
    // the NUL whatever the length of the input.
    char buffer[40];
    std::strcpy(buffer, c.text);
    EXPECT_EQ(ledgerkit::incdoc(buffer), buffer);
    EXPECT_STREQ(buffer, c.next) << c.text;
  }
  char nines[40];
  // A 40th digit would not leave room for the NUL in these 40 bytes, so the number stays as it
  // was.
  std::memset(nines, '9', 39);
  nines[39] = '\0';
  ledgerkit::incdoc(nines);
  EXPECT_EQ(std::string(nines), std::string(39, '9')) << "unchanged";
  char number[40] = "1234567890123456789012345";
  EXPECT_STREQ(ledgerkit::incdoc(number), "1234567890123456789012346");
}

TEST_F(ServicesTest, DrillDownsReachTheirLibrariesWithTheIdsAndTheFlag) {
  PWS* p = env.pws();
  // A bit that is already set shows two things: the libraries see it along with whatever is added
  // for the call, and it is still there afterwards.
  p->flags[12] = 0x1;
  struct Expected {
    std::string routine;
    uint64_t id;
    uint32_t word12;
  };
  // Reduces a library's recorded calls to the three values compared here: the routine, the id and
  // the flag word as it was during the call.
  auto calls_of = [](std::vector<drillcalls::Call> calls) {
    std::vector<Expected> out;
    for (auto& c : calls) out.push_back({c.routine, c.id, c.word12});
    return out;
  };
  // The order counts as well, which matters for the filter that has to come before its drill-down.
  auto same = [](const std::vector<Expected>& a, const std::vector<Expected>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].routine != b[i].routine || a[i].id != b[i].id || a[i].word12 != b[i].word12) return false;
    return true;
  };
  // take_calls hands over the recorded calls and empties the list, so these three drop what
  // earlier tests left behind.
  reportdrill::take_calls();
  seedpurch::take_calls();
  lotdrill::take_calls();

  // The first number chooses the routine and the second is the id. The commas become element marks
  // in arg_text.
  ledgerkit::do_drilldown("2,123");
  EXPECT_TRUE(same(calls_of(reportdrill::take_calls()), {{"frg_drilldown", 123, 0x1}}));
  EXPECT_EQ(std::string(p->arg_text), "2\xFF" "123");

  // Kind 3 makes two calls: the third number goes to the filter first, then the second number to
  // the drill-down. The filter's id is larger than 32 bits can hold.
  ledgerkit::do_drilldown("3,5,9000000000");
  EXPECT_TRUE(same(calls_of(reportdrill::take_calls()),
                   {{"frg_drill_filter", 9000000000ull, 0x1}, {"frg_drilldown", 5, 0x1}}));

  ledgerkit::do_drilldown("11,77");
  // Kinds 11 and 12 add the bit 0x10 to the flag word for the length of the call, so the library
  // sees 0x11.
  EXPECT_TRUE(same(calls_of(seedpurch::take_calls()), {{"spi_drilldown", 77, 0x11}}));
  // This id is 2 to the 32nd, whose low half is 0, so an id cut to 32 bits would arrive as 0.
  ledgerkit::do_drilldown("12,4294967296");
  EXPECT_TRUE(same(calls_of(lotdrill::take_calls()), {{"lot_drilldown", 4294967296ull, 0x11}}));
  EXPECT_EQ(p->flags[12], 0x1u) << "the bit is cleared after the call";

  // A screen waiting for input on this thread stops waiting for the call.
  p->input_wait = 1;
  // The wait belongs to the thread recorded here, so it has to be the one that makes the call.
  p->input_thread = win::GetCurrentThreadId();
  ledgerkit::do_drilldown("2,8");
  EXPECT_EQ(reportdrill::take_calls().size(), 1u);
  EXPECT_EQ(p->input_wait, 1u) << "waiting again afterwards";

  // An unknown kind and an empty text reach none of the three libraries.
  ledgerkit::do_drilldown("7,1");
  ledgerkit::do_drilldown("");
  EXPECT_TRUE(reportdrill::take_calls().empty());
  EXPECT_TRUE(seedpurch::take_calls().empty());
  EXPECT_TRUE(lotdrill::take_calls().empty());
}

TEST_F(ServicesTest, ThePayrollLimitedViewHidesEmployeesByKeyword) {
  settings("[COMPANY]\nPAYROLL LIMIT VIEW KEYWORD=officer\n[RIGHTS CLERK]\n");
  // The fifth and sixth texts are the ones that matter here. The keyword stands in neither for
  // this employee, in the sixth for the next and in the fifth for the last, where it is part of
  // the longer word "Officers'".
  const uint64_t hand = add(3, {"E1", "Ann", "", "", "Field hand", "Driver"});
  const uint64_t chief = add(3, {"E2", "Bob", "", "", "Crew", "Chief OFFICER"});
  const uint64_t boss = add(3, {"E3", "Cy", "", "", "The Officers' mess", ""});
  auto allowed = [](uint64_t id) { return ledgerkit::payroll_clerk_allowed(uint32_t(id), uint32_t(id >> 32)); };
  GBL* g = env.gbl();
  g->sys_flags2 = 0;
  // The keyword alone doesn't switch the limited view on. While its flag is off,
  // payroll_clerk_allowed lets even a matching employee through.
  ledgerkit::payroll_check_for_admin();
  EXPECT_FALSE(g->sys_flags2 & SYS2_PAYROLL_VIEW) << "without the payroll right";
  EXPECT_EQ(allowed(chief), 1) << "the view is off";

  // The second settings text adds the right that was absent before, and payroll_check_for_admin
  // has to run again to take it in.
  settings("[COMPANY]\nPAYROLL LIMIT VIEW KEYWORD=officer\n[RIGHTS CLERK]\nRIGHT 16 0=0x100\n");
  ledgerkit::payroll_check_for_admin();
  EXPECT_TRUE(g->sys_flags2 & SYS2_PAYROLL_VIEW);
  EXPECT_FALSE(env.pws()->flags[4] & F4_PAYROLL_CHECK) << "restored";
  EXPECT_EQ(allowed(hand), 1);
  EXPECT_EQ(allowed(chief), 0);
  EXPECT_EQ(allowed(boss), 0);
  // Id 0 names no employee, so there is nothing to hide; an id that names one but can't be read is
  // refused instead.
  EXPECT_EQ(allowed(0), 1);
  EXPECT_EQ(allowed(hand + 4096), 0) << "an unreadable employee is hidden";
}

// The supervisor password, asked with answers typed by script.
class SupervisorTest : public AskedTest {};

TEST_F(SupervisorTest, TheRightAnswerOnceIsEnoughOnThatScreen) {
  put_defaults(dflt::kSupervisorPassword, "Secret7");
  answer({"Secret7"});
  EXPECT_EQ(ledgerkit::sv_password(), 1);
  EXPECT_EQ(env.pws()->supervisor_ok, 1);
  // The second call is answered from supervisor_ok, so the script needs one answer for two calls.
  EXPECT_EQ(ledgerkit::sv_password(), 1);
  ASSERT_EQ(asked().size(), 1u) << "not asked again";
  EXPECT_EQ(asked()[0], "Enter supervisor password: ~");
}

TEST_F(SupervisorTest, WrongAnswersAreAskedAgainAndAnEmptyOneGivesUp) {
  put_defaults(dflt::kSupervisorPassword, "Secret7");
  // The first answer differs in the case of one letter and the second lacks the last character, so
  // the match is exact. The empty answer ends the questions, and supervisor_ok stays 0.
  answer({"secret7", "Secret", ""});
  EXPECT_EQ(ledgerkit::sv_password(), 0);
  EXPECT_EQ(asked().size(), 3u);
  EXPECT_EQ(env.pws()->supervisor_ok, 0);
}

TEST_F(SupervisorTest, NoPasswordSetNeedsNoQuestionAndAnUnreadableRecordRefuses) {
  EXPECT_EQ(ledgerkit::sv_password(), 1);
  // The flag is cleared so that the next call has to read the record again and can't rely on the
  // earlier success.
  env.pws()->supervisor_ok = 0;
  env.pws()->database = 22;  // not open: DEFAULTS cannot be read
  // No password set lets the user pass, but a record that can't be read does not: the two cases
  // must not be mixed up.
  EXPECT_EQ(ledgerkit::sv_password(), 0);
  env.pws()->database = db;
  EXPECT_TRUE(asked().empty());
}

TEST_F(SupervisorTest, TheTypedTextAppearsInNoLog) {
  put_defaults(dflt::kSupervisorPassword, "Secret7");
  // A wrong answer comes before the right one, so that both the refused and the accepted text are
  // looked for.
  answer({"Wrong99", "Secret7"});
  EXPECT_EQ(ledgerkit::sv_password(), 1);
  for (const std::string& q : asked()) {
    EXPECT_EQ(q.find("Wrong99"), std::string::npos);
    EXPECT_EQ(q.find("Secret7"), std::string::npos);
  }
  // The arguments of each recorded call are searched too, since a typed text could leave the
  // program in a message as well as in a file.
  for (const late::Call& c : late::recorded())
    for (const std::string& a : c.args) {
      EXPECT_EQ(a.find("Wrong99"), std::string::npos) << c.name;
      EXPECT_EQ(a.find("Secret7"), std::string::npos) << c.name;
    }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".apl") continue;  // the company file holds the password itself
    // Binary mode keeps the bytes as they are, so the search covers the file's whole contents.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("Wrong99"), std::string::npos) << entry.path();
    EXPECT_EQ(text.find("Secret7"), std::string::npos) << entry.path();
  }
}

}  // namespace
