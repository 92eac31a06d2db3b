// Posting tables into new journal entries, and the tables refused.
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <testkit/seed.h>
#include "field_exports.h"
#include "glpost_exports.h"
#include "record_exports.h"

namespace {

using glpost::tj_post;

// These must match the field numbers tj_post writes. The three negative ones are read back as raw
// 2-byte values, the amounts as text.
constexpr int16_t kDate = -2, kSourceKind = -4, kFlags = -6, kAmounts = 1;

// The amounts are stored as one text with 0xFF between elements, as in "250\xFF-1\xFF-249", so the
// element is cut at the next mark.
std::string amount(MMD* r, uint16_t element) {
  const char* t = field::fld_get(r, kAmounts, element);
  return std::string(t, std::strcspn(t, "\xFF"));
}

class Posting : public testkit::SeedTest {
 protected:
  void SetUp() override {
    SeedTest::SetUp();
    tj = record::rec_file_number(db, "TJ");
    ASSERT_NE(tj, 0);
  }
  static tj_line line(int64_t amount, uint64_t account, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0,
                      uint64_t a4 = 0, uint64_t a5 = 0) {
    return tj_line{amount, account, {a1, a2, a3, a4, a5}};
  }
  static tj_line end() { return line(0, kTjEndOfTable); }
  // The request only points into `lines`: the vector must outlive it and must not grow while it is
  // in use.
  tj_request request(const std::vector<tj_line>& lines) const {
    return tj_request{0x1234, 0x5678, 8, 45000, 6, lines.data(), nullptr};
  }
  // Counts by walking the file's record ids until 0, so it shows what was really written, whatever
  // tj_post returned.
  uint64_t entries() const {
    uint64_t n = 0;
    for (uint64_t id = record::rec_first_in_file(db, tj); id;
         id = record::rec_next_in_file(db, id, 1))
      ++n;
    return n;
  }
  uint16_t tj = 0;
};

TEST_F(Posting, ABalancedTableBecomesANewEntry) {
  // The amounts add up to 0 (250 - 1 - 249). The fifth analysis id, 99, is not carried into the
  // entry, and the 7 after the end mark would upset the balance if it were counted.
  const std::vector<tj_line> lines = {line(250, 11, 21, 0, 0, 0, 99), line(-1, 12), line(-249, 13, 22, 23, 24, 25),
                                      end(), line(7, 14)};  // after the end mark: not read
  const tj_request q = request(lines);
  const uint64_t id = tj_post(db, tj, &q);
  ASSERT_NE(id, 0u);
  MMD* r = record::rec_read(db, id);
  ASSERT_NE(r, nullptr);
  // `flags` starts at 1 so that the 0 expected below must come from the record.
  uint16_t date = 0, kind = 0, flags = 1;
  std::memcpy(&date, field::fld_get(r, kDate, 2), 2);
  std::memcpy(&kind, field::fld_get(r, kSourceKind, 2), 2);
  std::memcpy(&flags, field::fld_get(r, kFlags, 2), 2);
  EXPECT_EQ(date, 45000);
  EXPECT_EQ(kind, 6);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(field::fld_get_rel(r, 1, 1), 0x5678u);
  EXPECT_EQ(field::fld_get_rel(r, 2, 1), 0x1234u);
  EXPECT_EQ(field::fld_count(r, kAmounts), 3);
  EXPECT_EQ(amount(r, 1), "250");
  EXPECT_EQ(amount(r, 2), "-1");
  EXPECT_EQ(amount(r, 3), "-249");
  // One row per posting line: the account in relation 3, then analysis ids 1 to 4 in relations 4
  // to 7.
  const uint64_t want[3][5] = {{11, 21, 0, 0, 0}, {12, 0, 0, 0, 0}, {13, 22, 23, 24, 25}};
  for (uint16_t k = 1; k <= 3; ++k)
    for (int16_t rel = 3; rel <= 7; ++rel)
      EXPECT_EQ(field::fld_get_rel(r, rel, k), want[k - 1][rel - 3]) << "line " << k << " relation " << rel;
  EXPECT_EQ(field::fld_count_rels(r, 3), 3);
  nucleus::fremod(r);
}

TEST_F(Posting, RefusedTablesWriteNothing) {
  // Exactly as many lines as tj_post looks at, so the search for an end line stops at the vector's
  // last element. In `late_end` the end line sits at index 3002, one past that range. The amounts
  // are all 0, so balance is not what refuses either table.
  std::vector<tj_line> unended(3002, line(0, 1));
  std::vector<tj_line> late_end(3003, line(0, 1));
  late_end.back() = end();
  const std::vector<tj_line> unbalanced = {line(100, 1), line(-99, 2), end()};
  // Twice INT64_MAX plus 2 is 2^64, which is 0 in 64 bits; the 128-bit total in balances() still
  // sees it.
  const std::vector<tj_line> overflowing = {line(INT64_MAX, 1), line(INT64_MAX, 2), line(2, 3), end()};
  const std::vector<tj_line> balanced = {line(5, 1), line(-5, 2), end()};
  struct Case {
    const char* what;
    const std::vector<tj_line>* lines;
    uint16_t database, file;
    bool names_entry;
  } cases[] = {
      {"no end line", &unended, db, tj, false},
      {"the end past 3,002 lines", &late_end, db, tj, false},
      {"amounts not adding up to 0", &unbalanced, db, tj, false},
      {"amounts wrapping to 0 in 64 bits", &overflowing, db, tj, false},
      {"a file that is not the journal", &balanced, db, record::rec_file_number(db, "NAME"), false},
      {"a database not open", &balanced, uint16_t(db + 7), tj, false},
      {"an entry to post again", &balanced, db, tj, true},
  };
  // Never written, so it does not count in entries(). tj_post refuses a request with an entry
  // before it looks at anything else, and the record stays the test's to free.
  MMD* existing = record::rec_new(db, tj);
  for (const Case& c : cases) {
    tj_request q = request(*c.lines);
    if (c.names_entry) q.entry = existing;
    EXPECT_EQ(tj_post(c.database, c.file, &q), 0u) << c.what;
    EXPECT_EQ(entries(), 0u) << c.what;
  }
  nucleus::fremod(existing);
}

// 3,000 lines, the balancing line and the end line: the fullest table.
TEST_F(Posting, TheFullestTablePosts) {
  // 3,000 + 1 + 1 lines put the end line at index 3001, the last one tj_post looks at.
  std::vector<tj_line> lines(3000, line(1, 1));
  lines.push_back(line(-3000, 2));
  lines.push_back(end());
  const tj_request q = request(lines);
  const uint64_t id = tj_post(db, tj, &q);
  ASSERT_NE(id, 0u);
  MMD* r = record::rec_read(db, id);
  ASSERT_NE(r, nullptr);
  // The end line is not stored, so 3,001 amounts remain and the balancing line is the last
  // element.
  EXPECT_EQ(field::fld_count(r, kAmounts), 3001);
  EXPECT_EQ(amount(r, 3001), "-3000");
  EXPECT_EQ(field::fld_get_rel(r, 3, 3001), 2u);
  nucleus::fremod(r);
}

}  // namespace
