// Database flags and the one-time conversion of the transaction journal.
// Another station is the store's lock peer program.
#include <cstring>
#include <string>
#include <vector>
#include <peer.h>
#include <ledgerkit/ledgerkit.h>
#include <ledgerkit/rules.h>
#include "asked.h"
#include "ledger_schema.h"

namespace {

// The tests reach these files by number, not by name: TJ is 3 and the one-of-a-kind record
// DEFAULTS is 10. Renumbering the schema means changing the literals in the helpers and
// kDefaultsLock as well.
const std::string kJournalSchema = lktest::kLedgerFiles + "oneofakind 10 DEFAULTS\n";
constexpr int16_t kFlags = 25;
// Record 10 gives 2 * 10 + 100 = 120. The peer program is sent this number as text, so it has to
// be the key SetDBFlag locks, or the peer would block nothing.
constexpr uint16_t kDefaultsLock = 2 * 10 + 100;  // the lock key of one-of-a-kind record 10

// Relations are written as two 32-bit halves, low half first, but read back as one 64-bit value.
// For -500 the halves are 0xFFFFFE0C and 0xFFFFFFFF, so the sign survives the split.
uint32_t lo(uint64_t v) { return uint32_t(v); }
uint32_t hi(uint64_t v) { return uint32_t(v >> 32); }

// The helpers write records straight into the store and read them back, so the tests judge the
// library by what is stored and not only by its return values. run_converting scripts the
// operator's answers first and then runs the conversion.
class JournalTest : public lktest::AskedTest {
 protected:
  const char* schema() const override { return kJournalSchema.c_str(); }

  // Reads without a lock, so it also works while a peer holds DEFAULTS. A failed read gives a text
  // of its own, which keeps it apart from an empty list.
  std::string flags() {
    MMD* r = record::rec_read_oneofakind(db, 10);
    if (!r) return "(unreadable)";
    std::string s(ledgerkit::rules::element_text(field::fld_get(r, kFlags, 0)));
    nucleus::fremod(r);
    return s;
  }
  void set_flags(const char* text) {
    MMD* r = record::rec_read_oneofakind_lock(db, 10);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_NE(r, nullptr);
    field::fld_put(r, kFlags, 0, text);
    EXPECT_NE(record::rec_write_release(db, r), 0u);
  }

  // A TJ entry with relation 3 as given (old layout) and, when given, its
  // amount texts (an entry already converted).
  uint64_t entry(const std::vector<uint64_t>& lines, const std::vector<const char*>& amounts = {}) {
    MMD* r = record::rec_new(db, 3);
    // Elements count from 1, hence i + 1. In the old layout accounts and amounts alternate: {11,
    // 12345, 13, -500} is account 11 with 12345 and account 13 with -500.
    for (size_t i = 0; i < lines.size(); ++i) field::fld_put_rel(r, 3, uint16_t(i + 1), lo(lines[i]), hi(lines[i]));
    for (size_t i = 0; i < amounts.size(); ++i) field::fld_put(r, 1, uint16_t(i + 1), amounts[i]);
    // Gives relation 5 a link, so that the conversion has something to clear there.
    field::fld_put_rel(r, 5, 1, 77, 0);
    const uint64_t id = record::rec_write_release(db, r);
    EXPECT_NE(id, 0u);
    return id;
  }
  std::vector<uint64_t> relation(uint64_t id, int16_t f) {
    std::vector<uint64_t> out;
    MMD* r = record::rec_read(db, id);
    // No entry here holds 999 as its one element, so an unreadable record fails the comparison
    // instead of passing as an empty relation.
    if (!r) return {999};
    for (uint16_t i = 1; i <= field::fld_count_rels(r, f); ++i) out.push_back(field::fld_get_rel(r, f, i));
    nucleus::fremod(r);
    return out;
  }
  std::vector<std::string> amounts(uint64_t id) {
    std::vector<std::string> out;
    MMD* r = record::rec_read(db, id);
    if (!r) return {"(unreadable)"};
    for (uint16_t i = 1;; ++i) {
      const char* e = field::fld_get(r, 1, i);
      // Stops at the first missing or empty element, so texts after a gap would not be returned.
      // An amount of zero is the text "0" and is counted.
      if (!e || !e[0]) break;
      out.emplace_back(ledgerkit::rules::element_text(e));
    }
    nucleus::fremod(r);
    return out;
  }
  void run_converting() {
    answer({"Y", ""});  // the question, then the progress window
    ledgerkit::AdjustTJs();
  }
};

using Ids = std::vector<uint64_t>;
using Texts = std::vector<std::string>;
// Relations hold unsigned values, so a negative amount is stored as its 64-bit two's complement
// and must come out as "-500".
const uint64_t kMinus500 = uint64_t(int64_t(-500));

TEST_F(JournalTest, AKeywordIsAddedOnceAndRemovedOnce) {
  EXPECT_NE(ledgerkit::SetDBFlag(db, "NEWTJ"), 0);
  EXPECT_EQ(ledgerkit::SetDBFlag(db, "NEWTJ"), 0) << "already there";
  EXPECT_NE(ledgerkit::SetDBFlag(db, "LOTS"), 0);
  EXPECT_EQ(flags(), "NEWTJ,LOTS");
  EXPECT_NE(ledgerkit::CheckDBFlag(db, "LOTS"), 0);
  // LOT is only the beginning of the stored LOTS: this check compares whole keywords, while
  // CheckPartialDBFlag accepts a beginning.
  EXPECT_EQ(ledgerkit::CheckDBFlag(db, "LOT"), 0);
  // Starts out filled, so the empty text expected after the OLD lookup shows that a miss clears
  // the buffer.
  char out[20] = "x";
  EXPECT_EQ(ledgerkit::CheckPartialDBFlag(db, "NEW", out, 19), 1);
  EXPECT_STREQ(out, "NEWTJ");
  EXPECT_EQ(ledgerkit::CheckPartialDBFlag(db, "OLD", out, 19), 0);
  EXPECT_STREQ(out, "");
  EXPECT_NE(ledgerkit::ClearDBFlag(db, "NEWTJ"), 0);
  EXPECT_EQ(ledgerkit::ClearDBFlag(db, "NEWTJ"), 0) << "absent";
  EXPECT_EQ(flags(), "LOTS");
  EXPECT_EQ(record::rec_lock(db, kDefaultsLock, 0), 1) << "no call keeps DEFAULTS locked";
  record::rec_unlock(db, kDefaultsLock, 0);
}

TEST_F(JournalTest, TheListKeepsItsWidth) {
  // A new keyword costs its length plus a comma. 495 + 1 + 5 = 501 is over the limit and NEWTJ is
  // refused whole; 495 + 1 + 3 = 499 just fits.
  const std::string full(495, 'K');
  set_flags(full.c_str());
  EXPECT_EQ(ledgerkit::SetDBFlag(db, "NEWTJ"), 0) << "499 characters at most";
  EXPECT_EQ(flags(), full);
  EXPECT_NE(ledgerkit::SetDBFlag(db, "ABC"), 0);
  EXPECT_EQ(flags().size(), 499u);
}

TEST_F(JournalTest, DefaultsHeldByAnotherStationGivesZero) {
  rectest::Peer peer;
  ASSERT_TRUE(peer.running());
  ASSERT_EQ(peer.ask("open " + path).substr(0, 2), "ok");
  // The lock must be held by another program before SetDBFlag runs; once it is released, the same
  // call succeeds.
  ASSERT_EQ(peer.ask("lock " + std::to_string(kDefaultsLock)), "1");
  EXPECT_EQ(ledgerkit::SetDBFlag(db, "NEWTJ"), 0);
  EXPECT_EQ(flags(), "");
  EXPECT_EQ(peer.ask("unlock " + std::to_string(kDefaultsLock)), "1");
  EXPECT_NE(ledgerkit::SetDBFlag(db, "NEWTJ"), 0);
  peer.quit();
}

TEST_F(JournalTest, WithoutDefaultsNothingIsSet) {
  char out[8] = "x";
  // 77 stands where the tests otherwise pass db, so there is no DEFAULTS record to read.
  EXPECT_EQ(ledgerkit::CheckPartialDBFlag(77, "N", out, 7), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ledgerkit::SetDBFlag(77, "NEWTJ"), 0);
  EXPECT_EQ(ledgerkit::CheckDBFlag(77, "NEWTJ"), 0);
}

TEST_F(JournalTest, EntriesAreConvertedToAccountsAndAmountTexts) {
  const uint64_t even = entry({11, 12345, 13, kMinus500, 15, 0});
  // Account 23 has no amount after it; the conversion keeps the account and gives it "0".
  const uint64_t odd = entry({21, 700, 23});
  const uint64_t none = entry({});
  run_converting();
  EXPECT_EQ(relation(even, 3), (Ids{11, 13, 15}));
  EXPECT_EQ(amounts(even), (Texts{"12345", "-500", "0"}));
  EXPECT_EQ(relation(odd, 3), (Ids{21, 23}));
  EXPECT_EQ(amounts(odd), (Texts{"700", "0"}));
  EXPECT_EQ(relation(none, 3), Ids{});
  for (uint64_t id : {even, odd, none}) {
    EXPECT_EQ(relation(id, 4), Ids{});
    EXPECT_EQ(relation(id, 5), Ids{}) << "element 0 of relations 5 to 7 cleared";
  }
  EXPECT_EQ(flags(), "NEWTJ");
  const Texts q = asked();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_NE(q[0].find("!!! MAKE A BACKUP OF YOUR DATA FILES !!!"), std::string::npos);
  EXPECT_NE(q[0].find("Do you want to convert transactions now"), std::string::npos);
  EXPECT_EQ(q[1], "\xFEUpdating TJ relations...        \xFE ");

  ledgerkit::AdjustTJs();  // flagged: no question (none is scripted), nothing changes
  EXPECT_EQ(amounts(even), (Texts{"12345", "-500", "0"}));
}

TEST_F(JournalTest, AnsweringNoChangesNothing) {
  const uint64_t e = entry({11, 12345, 13, 99});
  // Only one answer is scripted, because after No the progress window does not come up.
  answer({"N"});
  ledgerkit::AdjustTJs();
  EXPECT_EQ(relation(e, 3), (Ids{11, 12345, 13, 99}));
  EXPECT_EQ(amounts(e), Texts{});
  EXPECT_EQ(flags(), "");
  EXPECT_NE(env.pws()->flags[2] & F2_CLOSE_REQUEST, 0u);
}

TEST_F(JournalTest, AStoppedRunIsFinishedWithoutTouchingConvertedEntries) {
  // Relation 3 alone would read as account 11 with amount 13. The amount texts are what mark the
  // entry as converted, and converting it again would lose account 13.
  const uint64_t done = entry({11, 13}, {"250", "-75"});  // converted before the stop
  const uint64_t left = entry({31, 400, 33, 600});
  run_converting();
  EXPECT_EQ(relation(done, 3), (Ids{11, 13}));
  EXPECT_EQ(amounts(done), (Texts{"250", "-75"}));
  EXPECT_EQ(relation(left, 3), (Ids{31, 33}));
  EXPECT_EQ(amounts(left), (Texts{"400", "600"}));
  EXPECT_EQ(flags(), "NEWTJ");
}

TEST_F(JournalTest, AnEntryHeldByAnotherStationLeavesTheFlagForTheNextRun) {
  const uint64_t free_one = entry({11, 100});
  const uint64_t held = entry({21, 200, 23, 300});
  rectest::Peer peer;
  ASSERT_TRUE(peer.running());
  ASSERT_EQ(peer.ask("open " + path).substr(0, 2), "ok");
  ASSERT_EQ(peer.ask("readlock " + std::to_string(held)), "ok");
  run_converting();
  EXPECT_EQ(amounts(free_one), Texts{"100"});
  EXPECT_EQ(relation(held, 3), (Ids{21, 200, 23, 300})) << "left as it was";
  // One skipped entry is enough to hold back NEWTJ, and without the flag the next run asks and
  // converts again.
  EXPECT_EQ(flags(), "");

  EXPECT_EQ(peer.ask("free " + std::to_string(held)), "ok");
  // This run meets free_one already converted and held still in the old layout, so it must pass
  // over the first and convert the second.
  run_converting();
  EXPECT_EQ(relation(held, 3), (Ids{21, 23}));
  EXPECT_EQ(amounts(held), (Texts{"200", "300"}));
  EXPECT_EQ(amounts(free_one), Texts{"100"});
  EXPECT_EQ(flags(), "NEWTJ");
  peer.quit();
}

}  // namespace
