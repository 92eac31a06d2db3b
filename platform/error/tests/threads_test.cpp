// Messages from many threads at once: one is handled at a time, the others
// are dropped, and the nesting count always comes back to 0.
#include <atomic>
#include <thread>
#include <vector>
#include <zan/messages.h>
#include "error_exports.h"
#include "error_test.h"

namespace errtest {
namespace {

class MessageThreadsTest : public ErrorTest {};

TEST_F(MessageThreadsTest, RacingMessagesNeverLeaveTheNestingCountTaken) {
  constexpr int kThreads = 6, kEach = 150;
  std::atomic<int> handled{0}, dropped{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        const int16_t r = error::message(zan::MSG_INFO | zan::MSG_NOTRACE, "race");
        if (r == -1) {
          ++handled;
        } else {
          ++dropped;
          EXPECT_GE(r, 1) << "a dropped message gives the nesting count";
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(handled + dropped, kThreads * kEach);
  EXPECT_EQ(error::message(zan::MSG_INFO | zan::MSG_NOTRACE, "after"), -1) << "the count is back at 0";
  // Every handled message wrote its whole record, unless another write was
  // in progress at that moment (a busy log drops the record).
  const auto r = records();
  EXPECT_LE(r.size(), size_t(handled) + 1);
  EXPECT_GE(r.size(), 1u);
  EXPECT_NE(r.back().find("after"), std::string::npos);
  EXPECT_EQ(env.gbl()->log_busy, 0);
}

}  // namespace
}  // namespace errtest
