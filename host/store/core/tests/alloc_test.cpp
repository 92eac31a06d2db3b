// Block allocation on a real file: the high-water mark and file growth, first
// fit from the free chains with splitting, the page chain, and damaged chains.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <store/engine.h>
#include <testkit/store.h>

namespace {

namespace fmt = store::format;

class AllocTest : public testkit::StoreTest {
 protected:
  void SetUp() override {
    testkit::StoreTest::SetUp();
    ref = store::database(db);
    ASSERT_TRUE(ref);
  }
  void TearDown() override {
    const testkit::StoreCheck c = testkit::check_store(path);
    // Blocks handed out and still held are the only space no structure names.
    EXPECT_TRUE(testkit::besides_lost_space(c).empty()) << ::testing::PrintToString(c.violations);
    EXPECT_EQ(c.unaccounted, held);
    ref.reset();
    testkit::StoreTest::TearDown();
  }
  uint64_t alloc(uint32_t size, bool exact = true, uint32_t* got = nullptr) {
    store::WriteLock lock(*ref);
    uint32_t g = 0;
    const uint64_t pos = store::alloc_block(*ref, size, exact, &g);
    if (pos) held += g;
    if (got) *got = g;
    return pos;
  }
  void release(uint64_t pos, uint64_t size) {
    store::WriteLock lock(*ref);
    ASSERT_TRUE(store::free_block(*ref, pos, size));
    held -= size;
  }
  uint64_t chain(int k) const { return slot(fmt::free_chain_slot(k)); }
  uint32_t u32(uint64_t pos) const {
    uint32_t v = 0;
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(pos));
    in.read(reinterpret_cast<char*>(&v), 4);
    return v;
  }
  int64_t os_size() const {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }
  std::vector<uint8_t> bytes() const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  store::DatabaseRef ref;
  uint64_t held = 0;
};

TEST_F(AllocTest, HighWaterMarkMovesAndTheFileGrowsInSteps) {
  uint32_t got = 0;
  EXPECT_EQ(alloc(100, true, &got), 4096u);
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(slot(fmt::kHighWater), 4196u);
  EXPECT_EQ(slot(fmt::kEndOfFile), 65536u);
  EXPECT_EQ(os_size(), 65536);
  EXPECT_EQ(alloc(7, true, &got), 4196u);  // made even and at least 32
  EXPECT_EQ(got, 32u);
  EXPECT_EQ(alloc(65000), 4228u);
  EXPECT_EQ(slot(fmt::kHighWater), 69228u);
  EXPECT_EQ(slot(fmt::kEndOfFile), 131072u);
  EXPECT_EQ(os_size(), 131072);
}

TEST_F(AllocTest, GrowthKeepsBytesAlreadyPastTheEndOfFile) {
  {
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(100000, 'x');
  }
  ASSERT_TRUE(testkit::store_touch(path));
  EXPECT_EQ(alloc(100), 4096u);
  EXPECT_EQ(os_size(), 104096);
  EXPECT_EQ(slot(fmt::kEndOfFile), 104096u);
  const auto b = bytes();
  EXPECT_EQ(std::count(b.begin() + 4196, b.end(), 'x'), 100000 - 100);
}

TEST_F(AllocTest, FreedBlockIsMarkedAndSplitWhenTaken) {
  const uint64_t a = alloc(100);
  alloc(32);  // keeps the freed block off the high-water mark
  release(a, 100);
  EXPECT_EQ(chain(1), a);
  EXPECT_EQ(u32(a), fmt::kFreeMarker);
  EXPECT_EQ(u32(a + fmt::kFreeSize), 100u);

  uint32_t got = 0;
  EXPECT_EQ(alloc(64, true, &got), a);  // 36 bytes stay free
  EXPECT_EQ(got, 64u);
  EXPECT_EQ(chain(1), 0u);
  EXPECT_EQ(chain(0), a + 64);
  EXPECT_EQ(u32(a + 64 + fmt::kFreeSize), 36u);

  // 36 bytes for 32: an exact request leaves it; any other takes it whole.
  const uint64_t high = slot(fmt::kHighWater);
  EXPECT_EQ(alloc(32, true, &got), high);
  EXPECT_EQ(alloc(32, false, &got), a + 64);
  EXPECT_EQ(got, 36u);
  EXPECT_EQ(chain(0), 0u);
}

TEST_F(AllocTest, FirstFitWalksTheChainThenTheChainsAbove) {
  const uint64_t big = alloc(120), spacer = alloc(32), small = alloc(70), spacer2 = alloc(32), huge = alloc(300);
  alloc(32);
  release(big, 120);
  release(small, 70);  // chain 1: 70, then 120
  release(huge, 300);  // chain 3
  (void)spacer;
  (void)spacer2;
  uint32_t got = 0;
  EXPECT_EQ(alloc(90, false, &got), big);  // taken as 96: 70 is too small; 120 - 96 is under 32
  EXPECT_EQ(got, 120u);
  EXPECT_EQ(chain(1), small);
  EXPECT_EQ(u32(small + fmt::kFreeNext), 0u);
  // Nothing fits 110 in chain 1 any more: the 300 of chain 3 is split.
  EXPECT_EQ(alloc(110, true, &got), huge);
  EXPECT_EQ(got, 110u);
  EXPECT_EQ(chain(3), 0u);
  EXPECT_EQ(chain(2), huge + 110);  // 190 bytes: chain 2
  EXPECT_EQ(u32(huge + 110 + fmt::kFreeSize), 190u);
}

TEST_F(AllocTest, BlocksThatMayBeLargerAreMultiplesOf32AndKeepTheMarkOnOne) {
  uint32_t got = 0;
  const uint64_t a = alloc(50, false, &got);
  EXPECT_EQ(a, 4096u);
  EXPECT_EQ(got, 64u);
  EXPECT_EQ(alloc(100, true, &got), 4160u);  // exact: the mark leaves a multiple of 32
  EXPECT_EQ(got, 100u);
  // The next block ends where the mark is a multiple of 32 again.
  EXPECT_EQ(alloc(40, false, &got), 4260u);
  EXPECT_EQ(got, 60u);
  EXPECT_EQ(slot(fmt::kHighWater), 4320u);
  // A split leaves a multiple of 32 of a free block of one.
  release(a, 64);
  EXPECT_EQ(alloc(20, false, &got), a);
  EXPECT_EQ(got, 32u);
  EXPECT_EQ(chain(0), a + 32);
  EXPECT_EQ(u32(a + 32 + fmt::kFreeSize), 32u);
  EXPECT_EQ(alloc(32, true, &got), a + 32);  // and the next entry takes it
  EXPECT_EQ(chain(0), 0u);
}

TEST_F(AllocTest, PagesFromTheMarkStartOnAMultipleOf4096) {
  auto page = [&] {
    store::WriteLock lock(*ref);
    const uint64_t p = store::alloc_page(*ref);
    if (p) held += 4096;
    return p;
  };
  uint32_t got = 0;
  ASSERT_EQ(alloc(100, false, &got), 4096u);  // 128 bytes
  // The 3,968 bytes up to the next multiple of 4,096 become a free block.
  EXPECT_EQ(page(), 8192u);
  EXPECT_EQ(slot(fmt::kHighWater), 12288u);
  EXPECT_EQ(chain(6), 4224u);
  EXPECT_EQ(u32(4224 + fmt::kFreeSize), 3968u);
  // Blocks come out of it; what is left keeps fitting the next entry.
  EXPECT_EQ(alloc(3900, false, &got), 4224u);
  EXPECT_EQ(got, 3904u);
  EXPECT_EQ(chain(6), 0u);
  EXPECT_EQ(chain(1), 8128u);
  EXPECT_EQ(alloc(32, true), 8128u);
  EXPECT_EQ(alloc(32, true), 8160u);
  EXPECT_EQ(chain(0), 0u);
  EXPECT_EQ(chain(1), 0u);
  EXPECT_EQ(slot(fmt::kHighWater), 12288u);
  // A mark that is no multiple of 32 (after an exact block) leaves no gap:
  // the page starts where the mark is.
  ASSERT_EQ(alloc(34, true), 12288u);
  EXPECT_EQ(page(), 12322u);
  EXPECT_EQ(slot(fmt::kHighWater), 12322u + 4096u);
  // A page on the mark's multiple of 4,096 leaves nothing before it.
  ASSERT_EQ(alloc(4096 - (12322 + 4096) % 4096, true), 16418u);
  EXPECT_EQ(page(), 20480u);
  for (int k = 0; k < fmt::kFreeChainCount; ++k) EXPECT_EQ(chain(k), 0u) << k;
}

TEST_F(AllocTest, BlockTooBigForTheLastChainGoesOnInPieces) {
  const uint64_t a = alloc(1048574), b = alloc(1048574);
  ASSERT_EQ(b, a + 1048574);
  release(a, 2 * 1048574);
  const uint64_t first = chain(14);
  ASSERT_NE(first, 0u);
  uint64_t total = 0;
  int pieces = 0;
  for (uint64_t p = first; p; ++pieces) {
    total += u32(p + fmt::kFreeSize);
    uint64_t next = 0;
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(p + fmt::kFreeNext));
    in.read(reinterpret_cast<char*>(&next), 8);
    p = next;
  }
  EXPECT_EQ(pieces, 2);
  EXPECT_EQ(total, 2u * 1048574u);
}

TEST_F(AllocTest, PagesComeBackFromTheirChain) {
  // Each step in a hold of its own: the file shows a hold's changes at its end.
  auto locked = [&](auto step) {
    store::WriteLock lock(*ref);
    return step();
  };
  const uint64_t p = locked([&] { return store::alloc_page(*ref); });
  ASSERT_EQ(p, 4096u);
  ASSERT_TRUE(locked([&] { return store::free_page(*ref, p); }));
  EXPECT_EQ(slot(fmt::kPageChain), p);
  EXPECT_EQ(u32(p + 16), 4096u);
  EXPECT_EQ(u32(p), fmt::kFreeMarker);  // never taken for a record block
  const uint64_t high = slot(fmt::kHighWater);
  EXPECT_EQ(locked([&] { return store::alloc_page(*ref); }), p);
  EXPECT_EQ(slot(fmt::kPageChain), 0u);
  EXPECT_EQ(slot(fmt::kHighWater), high);
  held += 4096;
}

TEST_F(AllocTest, DamagedChainIsRefusedAndNothingIsWritten) {
  const uint64_t a = alloc(64), b = alloc(64);
  release(a, 64);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  const struct {
    const char* what;
    uint64_t at;
    uint64_t value;
  } cases[] = {
      {"head on a block without the marker", fmt::free_chain_slot(1), b},
      {"head past the high-water mark", fmt::free_chain_slot(1), 1u << 30},
      {"odd head", fmt::free_chain_slot(1), a + 1},
      {"loop", a + fmt::kFreeNext, a},
  };
  for (const auto& c : cases) {
    const uint64_t old = slot(uint32_t(c.at));
    f.seekp(std::streamoff(c.at));
    f.write(reinterpret_cast<const char*>(&c.value), 8);
    f.flush();
    ASSERT_TRUE(testkit::store_touch(path)) << c.what;
    const auto before = bytes();
    EXPECT_EQ(alloc(100), 0u) << c.what;  // walks chain 1 to its end
    EXPECT_EQ(store::last_error(), store::ERR_DAMAGED) << c.what;
    EXPECT_EQ(bytes(), before) << c.what;
    f.seekp(std::streamoff(c.at));
    f.write(reinterpret_cast<const char*>(&old), 8);
    f.flush();
    ASSERT_TRUE(testkit::store_touch(path)) << c.what;
  }
}

}  // namespace
