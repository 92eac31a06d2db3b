// The structure checker against hand-damaged copies of a sound file: each
// fault gives its violation.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <store/engine.h>
#include "util.h"

namespace rectest {
namespace {

// Builds one small store file holding live, deleted, one-of-a-kind and free-page structures, then
// checks what the structure checker says about it and about altered copies. The setup records
// positions inside that file, and the tests use them as offsets to poke. Damage goes to a copy, so
// the file at `path` stays sound and the recorded offsets stay valid for it. The three tests build
// on each other: the sound file must give no violation, each single damage must give its own text,
// and a block unlinked from its chain must show up as lost space of the exact size.
class CheckerTest : public RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    a = add(5, "alpha");
    const uint64_t b = add(5, std::string(100, 'b'));
    c = add(6, "gamma");
    // Block positions and b's size are read before the delete below, because freeing b turns its
    // entry into a free record with other fields at those offsets.
    a_block = record::rec_rcddma(db, a);
    b_block = record::rec_rcddma(db, b);
    b_size = file_at<uint32_t>(path, b + fmt::kMleSizeField);
    MMD* one = store::buffer_new(1010, 0);
    // The id is set by hand, so the write keeps the record under number 10 and returns that same
    // number instead of a file position.
    store::header(one)->id = 10;
    field::fld_put(one, 1, 0, "defaults");
    ASSERT_EQ(record::rec_write_release(db, one), 10u);
    one_block = slot(fmt::oneofakind_slot(10));
    // Deleting b leaves two free pieces to damage: its list entry and its record block.
    ASSERT_EQ(record::rec_delete(db, record::rec_read(db, b)), 1);
    freed_entry = b;
    store::DatabaseRef ref = store::database(db);
    // The page calls run under the write lock. It is declared after `ref`, so it is destroyed
    // first, while the database reference still exists.
    store::WriteLock lock(*ref);
    page = store::alloc_page(*ref);
    ASSERT_NE(page, 0u);
    // Freed at once, so the page chain has exactly this page as its head.
    ASSERT_TRUE(store::free_page(*ref, page));
  }

  // The violations of a copy of the file changed by `damage`.
  template <class F>
  std::vector<std::string> damaged(F damage) {
    const std::string copy = dir.file("copy.apl");
    // Overwriting gives each damage a fresh sound copy, so damages never add up from one case to
    // the next.
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    damage(copy);
    return testkit::check_store(copy).violations;
  }

  uint64_t a = 0, c = 0, a_block = 0, b_block = 0, freed_entry = 0, one_block = 0, page = 0;
  uint32_t b_size = 0;
};

TEST_F(CheckerTest, SoundFileHasNoViolationAndNoLostSpace) {
  const testkit::StoreCheck r = testkit::check_store(path);
  EXPECT_TRUE(r.violations.empty()) << ::testing::PrintToString(r.violations);
  EXPECT_EQ(r.unaccounted, 0u);
  // Shows that the setup really left a free page, which the page cases below depend on.
  EXPECT_EQ(slot(fmt::kPageChain), page);
}

TEST_F(CheckerTest, EachDamageGivesItsViolation) {
  const uint64_t high = hwm();
  // The first entry of a record body, after the header and the fixed area.
  auto entry_of = [&](uint64_t block) { return block + ((24 + file_at<uint32_t>(path, block + 20) + 7) & ~7u); };
  // The first entry starts at the next multiple of 8 after the 24-byte header and the fixed area.
  // With a fixed area of 10 bytes, (24 + 10 + 7) & ~7 gives 40.
  const uint64_t entry = entry_of(a_block), one_entry = entry_of(one_block);
  // This length counts the closing NUL, so the NUL is at entry + 8 + text_len - 1.
  const uint32_t text_len = file_at<uint32_t>(path, entry + 4);
  const struct {
    const char* what;
    std::function<void(const std::string&)> damage;
    // A part of the message that is enough to tell the fault. For the count case, file 5 has one
    // entry left after b's deletion, so a header count of 3 gives "1 entries, header count 3".
    const char* expected;
  } cases[] = {
      {"odd high-water mark", [&](auto& p) { poke<uint64_t>(p, 8, high + 1); }, "is odd"},
      {"end of file below the mark", [&](auto& p) { poke<uint64_t>(p, 0, high - 2); }, "below the high-water mark"},
      {"file cut short",
       [&](auto& p) {
         // The header keeps its old mark and end of file while the file itself loses its last 100
         // bytes.
         std::filesystem::resize_file(p, high - 100);
         EXPECT_TRUE(testkit::store_touch(p));
       },
       "beyond the file size"},
      {"head slot past the mark", [&](auto& p) { poke<uint64_t>(p, fmt::head_slot(7), high + 64); },
       "file 7 head"},
      {"free record without marker", [&](auto& p) { poke<uint32_t>(p, freed_entry, 0); }, "no free-record marker"},
      {"free record of the wrong size", [&](auto& p) { poke<uint32_t>(p, freed_entry + 16, 100); }, "outside 32..63"},
      {"free chain loop", [&](auto& p) { poke<uint64_t>(p, freed_entry + 8, freed_entry); }, "loop"},
      {"free chain odd position", [&](auto& p) { poke<uint64_t>(p, fmt::free_chain_slot(0), freed_entry + 1); },
       "odd position"},
      {"free block over its neighbour", [&](auto& p) { poke<uint32_t>(p, b_block + 16, b_size + 32); },
       "overlaps"},
      {"page without all-ones word", [&](auto& p) { poke<uint64_t>(p, page + 24, 0); }, "not all ones"},
      {"page size word", [&](auto& p) { poke<uint32_t>(p, page + 16, 4000); }, "size word"},
      {"page chain loop", [&](auto& p) { poke<uint64_t>(p, page + 8, page); }, "page chain: loop"},
      {"previous pointer", [&](auto& p) { poke<uint64_t>(p, c + 8, 4096); }, "previous pointer"},
      {"entry without block", [&](auto& p) { poke<uint64_t>(p, a + 16, 0); }, "record block 0"},
      {"block names another id", [&](auto& p) { poke<uint64_t>(p, a_block + 8, c); }, "names id"},
      {"block of another file", [&](auto& p) { poke<uint16_t>(p, a_block + 16, 6); }, "has file number 6"},
      {"entry size differs", [&](auto& p) { poke<uint32_t>(p, a + 24, 500); }, "but the block says"},
      {"word +20 above the size", [&](auto& p) { poke<uint32_t>(p, a_block + 20, 5000); }, "word +20"},
      {"last byte not zero",
       [&](auto& p) { poke<uint8_t>(p, a_block + file_at<uint32_t>(p, a_block) - 1, 1); }, "last byte"},
      {"count", [&](auto& p) { poke<uint64_t>(p, fmt::count_slot(5), 3); }, "1 entries, header count 3"},
      {"count without list", [&](auto& p) { poke<uint64_t>(p, fmt::count_slot(9), 1); }, "file 9: 0 entries"},
      {"master list loop", [&](auto& p) { poke<uint64_t>(p, a, a); }, "file 5: loop"},
      {"entry of an unknown kind", [&](auto& p) { poke<uint8_t>(p, entry, 9); }, "has kind 9"},
      {"entry past the used length", [&](auto& p) { poke<uint32_t>(p, entry + 4, 4000); }, "passes the used length"},
      {"text without its NUL", [&](auto& p) { poke<uint8_t>(p, entry + 8 + text_len - 1, 'x'); }, "without its NUL"},
      {"used length up to the block's end",
       [&](auto& p) { poke<uint32_t>(p, a_block + 4, file_at<uint32_t>(p, a_block)); }, "used length"},
      {"one-of-a-kind body", [&](auto& p) { poke<uint8_t>(p, one_entry + 1, 1); },
       "one-of-a-kind 10: record block"},
      {"one-of-a-kind of another number", [&](auto& p) { poke<uint64_t>(p, one_block + 8, 11); },
       "one-of-a-kind 10: block"},
  };
  // This `c` hides the fixture's member only inside the loop; the lambdas above use the member,
  // the entry in file 6.
  for (const auto& c : cases) {
    const auto v = damaged(c.damage);
    // One match among the violations is enough, since a single damage can break several rules at
    // once.
    const bool found = std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.find(c.expected) != std::string::npos; });
    EXPECT_TRUE(found) << c.what << ": " << ::testing::PrintToString(v);
  }
}

TEST_F(CheckerTest, BlockLeftOffEveryChainIsLostSpace) {
  const std::string copy = dir.file("leak.apl");
  std::filesystem::copy_file(path, copy);
  // The freed record block is dropped from its chain.
  const int k = store::chain_of(b_size);
  // The unlinking below only works if the freed block is the head of its chain.
  ASSERT_EQ(file_at<uint64_t>(copy, fmt::free_chain_slot(k)), b_block);
  // The head takes over the block's own next link, so the rest of the chain stays whole and only
  // this block belongs to nothing.
  poke<uint64_t>(copy, fmt::free_chain_slot(k), file_at<uint64_t>(copy, b_block + 8));
  const testkit::StoreCheck r = testkit::check_store(copy);
  EXPECT_TRUE(testkit::besides_lost_space(r).empty()) << ::testing::PrintToString(r.violations);
  // Exactly one violation: the leak must not be taken for damage to the chain itself.
  ASSERT_EQ(r.violations.size(), 1u);
  EXPECT_EQ(r.violations[0], "lost space: " + std::to_string(b_size) + " bytes below the high-water mark belong to nothing");
  EXPECT_EQ(r.unaccounted, b_size);
}

}  // namespace
}  // namespace rectest
