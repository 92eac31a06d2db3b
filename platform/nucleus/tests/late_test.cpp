/*
 * Checks the late imports, which look a routine up by library and ordinal and call a recorded
 * fallback when the lookup finds nothing. Tests point the imports at an empty folder or at
 * LATE_FAKE_DIR, make calls, then compare the results and the list from testkit::late_calls() with
 * what the fallbacks should have recorded. The folder, the intercept switch, the resolved targets
 * and the recorded list are shared state, so the order of setting, resetting and clearing them
 * decides what a test sees.
 */
#include <gtest/gtest.h>
#include <nucleus/late.h>
#include <testkit/env.h>

namespace {

// Each test points the late imports at a folder of its choice and resolves
// afresh; the recorded calls show which went to their fallbacks.
class LateTest : public testkit::RuntimeTest {
 protected:
  void use_dir(const char* dir) {
    late::set_intercept(false);
    late::set_library_dir(dir);
    // Has to follow the change of folder: targets resolved earlier stay in force until this call.
    late::reset();
    late::clear_recorded();
  }
  // Runs when a TempDir local to the test body is already gone, so its path must not stay set.
  void TearDown() override {
    late::set_library_dir(nullptr);
    late::reset();
  }
};

TEST_F(LateTest, MissingLibraryCallsTheRecordedFallback) {
  testkit::TempDir empty;
  use_dir(empty.path().c_str());
  EXPECT_EQ(late::zan_date(), 0);
  EXPECT_EQ(late::message(0x4, "hello"), -1);
  late::rec_unlock(3, 0x10, 0x2);
  auto calls = testkit::late_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].library, "ledgerkit");
  EXPECT_EQ(calls[0].ordinal, 18);
  EXPECT_EQ(calls[1].name, "message");
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"4", "hello"}));
  EXPECT_EQ(calls[2].name, "rec_unlock");
  // Both halves are recorded as one number, the last argument on top: (2 << 32) | 0x10 is
  // 8589934608.
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"3", std::to_string((2ull << 32) | 0x10)}));
}

TEST_F(LateTest, AWholeIdCrossesAsItsTwoHalves) {
  testkit::TempDir empty;
  use_dir(empty.path().c_str());
  // Both halves of id have their top bit set, so a sign extension of the low half or a signed
  // conversion of the whole would change the recorded decimal text.
  const uint64_t key = (uint64_t(0x2) << 32) | 0x10, id = (uint64_t(0x80000001) << 32) | 0xFFFFFFF0;
  late::rec_unlock(3, key);
  late::rec_unlock(3, uint32_t(key), uint32_t(key >> 32));
  EXPECT_EQ(late::rec_read(4, id), nullptr);
  auto calls = testkit::late_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"3", std::to_string(key)}));
  EXPECT_EQ(calls[1].args, calls[0].args);
  EXPECT_EQ(calls[2].name, "rec_read");
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"4", std::to_string(id)}));
}

TEST_F(LateTest, ThePickListImportsFallBackWithTheKindAndTheRowId) {
  testkit::TempDir empty;
  use_dir(empty.path().c_str());
  PWS* p = env.pws();
  // Needs more than 32 bits: it is 4294967303 in decimal, and a cut to the low half would be
  // recorded as 7.
  p->list_record_id = 0x100000007ull;
  EXPECT_EQ(late::storehub_list_open(p), 0) << "no list";
  EXPECT_EQ(late::storehub_list_add(p), 0);
  auto calls = testkit::late_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].library, "storehub");
  EXPECT_EQ(calls[0].ordinal, 205);
  EXPECT_EQ(calls[0].name, "storehub_list_open");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"0"}));
  EXPECT_EQ(calls[1].ordinal, 7);
  EXPECT_EQ(calls[1].name, "storehub_list_add");
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"4294967303"}));
}

TEST_F(LateTest, PresentTargetIsCalledByOrdinal) {
  use_dir(LATE_FAKE_DIR);
  EXPECT_EQ(late::zan_date(), 4242);
  EXPECT_EQ(late::send_message(nullptr, nullptr, 200, 7, 0), 200007);
  EXPECT_TRUE(testkit::late_calls().empty());
}

TEST_F(LateTest, LibraryWithoutTheOrdinalFallsBack) {
  use_dir(LATE_FAKE_DIR);
  late::dbg_enter();  // no debug.so in that folder
  EXPECT_EQ(late::get_current_version(), std::string("15.0(B)"));  // zantor.so lacks a matching entry
  auto calls = testkit::late_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "dbg_enter");
  EXPECT_EQ(calls[1].name, "get_current_version");
}

TEST_F(LateTest, InterceptSendsEvenResolvedCallsToTheFallback) {
  use_dir(LATE_FAKE_DIR);
  EXPECT_EQ(late::zan_date(), 4242);
  late::set_intercept(true);
  EXPECT_EQ(late::zan_date(), 0);
  late::set_intercept(false);
  EXPECT_EQ(late::zan_date(), 4242);
  // Of the three calls only the intercepted one is recorded; a call that reaches its target leaves
  // no entry.
  EXPECT_EQ(testkit::late_calls("zan_date").size(), 1u);
}

TEST_F(LateTest, ResetResolvesAgainInTheNewFolder) {
  testkit::TempDir empty;
  use_dir(empty.path().c_str());
  EXPECT_EQ(late::zan_date(), 0);
  late::set_library_dir(LATE_FAKE_DIR);
  EXPECT_EQ(late::zan_date(), 0);  // resolution is kept until a reset
  late::reset();
  EXPECT_EQ(late::zan_date(), 4242);
}

TEST_F(LateTest, RecordedListKeepsTheMostRecentCalls) {
  // The calls are numbered 0 to 10004. With 10000 kept, 0 to 4 drop out and the oldest left is 5.
  for (int i = 0; i < 10005; ++i) late::version_error(std::to_string(i).c_str(), "M");
  auto calls = testkit::late_calls("version_error");
  ASSERT_EQ(calls.size(), 10000u);
  EXPECT_EQ(calls.front().args[0], "5");
  EXPECT_EQ(calls.back().args[0], "10004");
}

}  // namespace
