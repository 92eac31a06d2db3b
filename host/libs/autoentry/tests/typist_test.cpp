// The exerciser's generator: what a seed decides and what an entry may hold.
#include <algorithm>
#include <cstdint>
#include <vector>
#include <gtest/gtest.h>
#include <autoentry/autoentry.h>

namespace {

using Keys = std::vector<uint16_t>;

Keys keys_of(uint32_t seed, int entries) {
  autoentry::Typist typist(seed);
  Keys keys;
  for (int i = 0; i < entries; ++i) {
    const Keys entry = typist.entry();
    keys.insert(keys.end(), entry.begin(), entry.end());
  }
  return keys;
}

TEST(TypistTest, TheSameSeedGivesTheSameKeysAndAnotherSeedOthers) {
  for (uint32_t seed : {0u, 1u, 4711u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    const Keys first = keys_of(seed, 200);
    EXPECT_EQ(keys_of(seed, 200), first);
    EXPECT_NE(keys_of(seed + 1, 200), first);
  }
}

bool moving_key(uint16_t k) {
  return k == autoentry::kBackspace || k == autoentry::kEnter ||
         (k >= autoentry::kLeft && k <= autoentry::kDown);
}

// Every entry is a text of 1 to 12 printable characters ended by Enter or
// Tab, or one key that moves or edits; Esc never comes, and every shape does.
TEST(TypistTest, EveryEntryIsATextWithItsEndOrOneMovingKey) {
  int texts = 0, tabs = 0, backspaces = 0, arrows = 0, enters = 0;
  for (uint32_t seed : {3u, 99u, 123456u}) {
    autoentry::Typist typist(seed);
    for (int i = 0; i < 500; ++i) {
      const Keys entry = typist.entry();
      ASSERT_FALSE(entry.empty());
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", entry " << i);
      EXPECT_EQ(std::count(entry.begin(), entry.end(), 27), 0) << "Esc is the person's key";
      if (entry.size() == 1) {
        EXPECT_TRUE(moving_key(entry[0])) << entry[0];
        backspaces += entry[0] == autoentry::kBackspace;
        enters += entry[0] == autoentry::kEnter;
        arrows += entry[0] >= autoentry::kLeft;
        continue;
      }
      ++texts;
      const uint16_t end = entry.back();
      EXPECT_TRUE(end == autoentry::kEnter || end == autoentry::kTab) << end;
      tabs += end == autoentry::kTab;
      EXPECT_LE(entry.size() - 1, 12u);
      for (size_t k = 0; k + 1 < entry.size(); ++k) EXPECT_TRUE(entry[k] >= 0x20 && entry[k] <= 0x7E) << entry[k];
    }
  }
  EXPECT_GT(texts, 0);
  EXPECT_GT(tabs, 0);
  EXPECT_GT(texts - tabs, 0) << "texts ended by Enter";
  EXPECT_GT(backspaces, 0);
  EXPECT_GT(arrows, 0);
  EXPECT_GT(enters, 0);
}

}  // namespace
