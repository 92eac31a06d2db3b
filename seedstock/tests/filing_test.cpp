// Filing seed-inventory adjustment documents: the period, the number, the
// journal record, the movements and lot history, the posting and the next
// number; documents refused with nothing written.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <testkit/clock.h>
#include <testkit/seed.h>
#include <zan/days.h>
#include <zan/lock_keys.h>
#include <zan/messages.h>
#include "field_exports.h"
#include "record_exports.h"
#include "screenvals_exports.h"
#include "seedstock_exports.h"

namespace {

using namespace seedstock;

// Field numbers of the screen record that the filing reads its input from. SetUp fills the date,
// description and number; kName is set by the one test that checks the counterparty.
constexpr int16_t kDate = 31, kDescription = 41, kNumber = 46, kName = 49;
constexpr const char* kOutside = "Date is outside current period";

uint16_t filing_day(int y, int m, int d) { return uint16_t(zan::day_number(y, m, d)); }

// Fixture with one item (CORN), one lot (L1), a filled-in screen record, a period that lets 15
// March 2025 through and "no" as the answer to questions. Tests change one of these conditions,
// call file() and then read the stored records back.
class Filing : public testkit::SeedTest {
 protected:
  void SetUp() override {
    SeedTest::SetUp();
    std::strcpy(env.gbl()->station_id, "ST1");
    PWS* p = env.pws();
    p->screen_rec = record::rec_new_buffer();
    ASSERT_NE(p->screen_rec, nullptr);
    screen(kDate, "03152025");
    screen(kDescription, "Cleaning");
    screen(kNumber, "IT100");
    use_standins();
    set_period(0, 0);
    answer_noyes(0);
    // The filing date outlives a call, so mode -1 clears it here; otherwise a test could file
    // under the date an earlier one left behind.
    pseed_fileit(-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    item = add_item("CORN", {{item::kDescription, "Zea mays"}, {item::kVariety, "Golden"}});
    // Quantities and costs are whole numbers with four implied decimals: 1000000 is 100.0000 on
    // hand, and 20000 is a unit cost of 2.0000.
    lot = add_lot({item, "L1", {{lot::kUnitCost, "20000"}, {lot::kCost1, "20000"}}, {}, 1000000});
  }
  void TearDown() override {
    PWS* p = env.pws();
    // SetUp made this record, so it is released here, and the pointer is cleared before the base
    // TearDown runs so that nothing there finds a stale one.
    nucleus::fremod(p->screen_rec);
    p->screen_rec = nullptr;
    SeedTest::TearDown();
  }
  void screen(int16_t f, const char* t) { field::fld_put(env.pws()->screen_rec, f, 1, t); }
  std::string screen_text(int16_t f) { return text(env.pws()->screen_rec, f); }
  // Whether another station (a thread without a screen) can take the key now.
  bool free_elsewhere(uint64_t key) {
    bool taken = false;
    // Locks belong to an owner, and the test's own thread is the one that filed, so asking from it
    // would prove nothing. A fresh thread is a different owner. It gives the key straight back,
    // and the join makes the result ready to read.
    std::thread([&] {
      taken = record::rec_lock(db, key) == 1;
      if (taken) record::rec_unlock(db, key);
    }).join();
    return taken;
  }

  // Files the lines; the pairs of accounts default to 0.
  struct Doc {
    // These vectors run in parallel: index i in each describes the same document line, so they
    // must have equal lengths. file() takes the line count from items alone.
    std::vector<uint64_t> items, lots;
    std::vector<int64_t> old_q, new_q, costs;
    // Slot 0 ends up as the posted line's account and slot 1 as its first analysis. The defaults
    // serve the stock line, the offsets the balancing line.
    uint64_t defaults[2] = {0, 0}, offsets[2] = {0, 0};
    std::string units, package;
  };
  // A count of -100 stands for "as many as there are items". Other values go through unchanged,
  // which lets a test send a bad count such as -3 along with valid arrays.
  int32_t file(const Doc& d, int32_t count = -100) {
    const int32_t n = count == -100 ? int32_t(d.items.size()) : count;
    return pseed_fileit(n, d.items.data(), d.lots.data(), d.old_q.data(), d.new_q.data(), d.costs.data(), d.defaults,
                        d.offsets, d.units.c_str(), d.package.c_str());
  }
  // The four account numbers differ from one another, so a swapped slot or pair shows up in the
  // posted entry.
  Doc one_line(int64_t old_q, int64_t new_q, int64_t cost) {
    Doc d;
    d.items = {item};
    d.lots = {lot};
    d.old_q = {old_q};
    d.new_q = {new_q};
    d.costs = {cost};
    d.defaults[0] = 901;
    d.defaults[1] = 902;
    d.offsets[0] = 903;
    d.offsets[1] = 904;
    return d;
  }
  // Counts by walking the file from its first record until the walk returns id 0; an empty file
  // gives 0.
  uint64_t count_in(const char* file_name) {
    const uint16_t f = record::rec_file_number(db, file_name);
    uint64_t n = 0;
    for (uint64_t id = record::rec_first_in_file(db, f); id;
         id = record::rec_next_in_file(db, id, 1))
      ++n;
    return n;
  }
  uint64_t first_in(const char* file_name) {
    return record::rec_first_in_file(db, record::rec_file_number(db, file_name));
  }
  // The journal record whose first line moves `it`.
  uint64_t journal_of(uint64_t it) {
    // Needed when a test files several documents into the same database, where first_in("GJ")
    // would keep returning the same record. It works as long as the documents start with different
    // items; 0 means no match.
    const uint16_t f = record::rec_file_number(db, "GJ");
    for (uint64_t id = record::rec_first_in_file(db, f); id;
         id = record::rec_next_in_file(db, id, 1)) {
      const auto r = record::read_owned(0, id);
      if (relation(r.get(), gj::kRelItem, gj::kFirstLine) == it) return id;
    }
    return 0;
  }
  int64_t lot_quantity() {
    const auto r = record::read_owned(0, lot);
    return fixed_quantity(r.get(), lot::kFixedQuantity);
  }
  // Nothing of the document was written.
  void expect_nothing_written(const char* what) {
    // These checks compare with the state SetUp leaves: empty GJ and TJ files, 100.0000 in the lot
    // and no adjustment history. They hold only while the test has neither added documents nor
    // filed one successfully.
    EXPECT_EQ(count_in("GJ"), 0u) << what;
    EXPECT_EQ(count_in("TJ"), 0u) << what;
    EXPECT_EQ(lot_quantity(), 1000000) << what;
    const auto r = record::read_owned(0, lot);
    EXPECT_EQ(text(r.get(), lot::kAdjustNew), "") << what;
  }
  // The posted entry's amount texts and accounts, line by line.
  struct Posted {
    // The three vectors share an index: 0 is the stock line of a one-line document and 1 its
    // balancing line.
    std::vector<std::string> amounts;
    std::vector<uint64_t> accounts, analysis1;
  };
  // Follows the first GJ record to the entry it names, so it suits tests that file a single
  // document.
  Posted posted() {
    Posted out;
    const auto gj = record::read_owned(0, first_in("GJ"));
    const auto entry = record::read_owned(0, relation(gj.get(), gj::kRelJournal));
    EXPECT_TRUE(entry);
    for (const std::string& a : list(entry.get(), tj::kLineAmounts)) out.amounts.push_back(a);
    // Occurrences in a record count from 1, while the vectors count from 0. The number of amounts
    // decides how many accounts are read.
    for (uint16_t k = 1; k <= out.amounts.size(); ++k) {
      out.accounts.push_back(relation(entry.get(), tj::kRelAccounts, k));
      out.analysis1.push_back(relation(entry.get(), tj::kRelAnalysis1, k));
    }
    return out;
  }

  uint64_t item = 0, lot = 0;
};

TEST_F(Filing, ALineMovesPostsAndIsRecorded) {
  // The counterparty: the NAME record keyed by screen field 49.
  MMD* n = record::rec_new(db, record::rec_file_number(db, "NAME"));
  field::fld_put(n, 1, 1, "ACME");
  const uint64_t acme = record::rec_write_release(db, n);
  ASSERT_NE(acme, 0u);
  screen(kName, "ACME");
  // 100 on hand at 2.0000; counted 101 at 2.5000: 1.0000 more posts 250 cents.
  Doc d = one_line(1000000, 1010000, 25000);
  d.package = "50 Lb Bag";
  ASSERT_EQ(file(d), 0);
  EXPECT_EQ(lot_quantity(), 1010000);

  const auto gj = record::read_owned(0, first_in("GJ"));
  ASSERT_TRUE(gj);
  EXPECT_EQ(text(gj.get(), gj::kNumber), "IT100");
  EXPECT_EQ(text(gj.get(), gj::kDescription, 1), "Cleaning");
  EXPECT_EQ(fixed_word(gj.get(), gj::kFixedFlags), gj::kTransfer);
  EXPECT_EQ(relation(gj.get(), gj::kRelItem, 2), item);
  EXPECT_EQ(relation(gj.get(), gj::kRelLot, 2), lot);
  EXPECT_EQ(text(gj.get(), gj::kQuantity, 2), "10000");
  EXPECT_EQ(text(gj.get(), gj::kUnit, 2), "L");
  EXPECT_EQ(text(gj.get(), gj::kPackage, 2), "50 Lb Bag");
  // The line's description is built from the item's description and variety, joined by a comma.
  EXPECT_EQ(text(gj.get(), gj::kDescription, 2), "Zea mays, Golden");
  EXPECT_EQ(text(gj.get(), gj::kUnitCost, 2), "25000");
  EXPECT_EQ(text(gj.get(), gj::kLineNumber, 2), "1");
  EXPECT_EQ(text(gj.get(), gj::kLineNumber, 3), "2");  // the balancing line

  const Posted p = posted();
  // The quantity difference 10000 times the cost 25000 is 250,000,000; dividing by 1,000,000 turns
  // the eight implied decimals into two, giving 250 cents. The balancing line carries the same
  // amount negated, so the entry sums to zero.
  EXPECT_EQ(p.amounts, (std::vector<std::string>{"250", "-250"}));
  EXPECT_EQ(p.accounts, (std::vector<uint64_t>{901, 903}));
  EXPECT_EQ(p.analysis1, (std::vector<uint64_t>{902, 904}));
  const auto entry = record::read_owned(0, relation(gj.get(), gj::kRelJournal));
  EXPECT_EQ(fixed_word(entry.get(), tj::kFixedDate), filing_day(2025, 3, 15));
  EXPECT_EQ(fixed_word(entry.get(), tj::kFixedKind), 6);
  // The link runs both ways: the journal record names the entry, and the entry names the journal
  // record as its source.
  EXPECT_EQ(relation(entry.get(), tj::kRelSource), first_in("GJ"));
  EXPECT_EQ(relation(entry.get(), tj::kRelName), acme);

  // The lot's history, newest first, and its cost brought to the line's.
  const auto l = record::read_owned(0, lot);
  EXPECT_EQ(text(l.get(), lot::kAdjustNew), "1010000");
  EXPECT_EQ(text(l.get(), lot::kAdjustOld), "1000000");
  EXPECT_EQ(text(l.get(), lot::kAdjustDate), "03152025");
  EXPECT_EQ(text(l.get(), lot::kUnitCost), "25000");
  // The next number, on the screen and kept for the station.
  EXPECT_EQ(screen_text(kNumber), "IT101");
  char kept[200] = {};
  // With nothing stored for the station under the other codes, the number goes to "gj"/"no". ST1
  // is the station id set in SetUp.
  screenvals::mscr_get_value(db, "gj", "no", 0, "ST1", kept);
  EXPECT_STREQ(kept, "IT101");
  // The lot and the number lock are let go.
  EXPECT_TRUE(free_elsewhere(lot));
  EXPECT_TRUE(free_elsewhere(zan::kSeedDocumentNumberLock));
}

TEST_F(Filing, NoMovementPostsZeroAndHistoryIsPrepended) {
  // One earlier adjustment sits at occurrence 1 of the three history fields. Filing must push it
  // to second place in all three, or the new quantity, old quantity and date would no longer line
  // up.
  put(lot, lot::kAdjustNew, 1, "5");
  put(lot, lot::kAdjustOld, 1, "4");
  put(lot, lot::kAdjustDate, 1, "01012025");
  ASSERT_EQ(file(one_line(1000000, 1000000, 20000)), 0);
  EXPECT_EQ(lot_quantity(), 1000000);
  // A line that moves nothing still produces an entry with both of its lines, at zero.
  EXPECT_EQ(posted().amounts, (std::vector<std::string>{"0", "0"}));
  const auto l = record::read_owned(0, lot);
  EXPECT_EQ(list(l.get(), lot::kAdjustNew), (std::vector<std::string>{"1000000", "5"}));
  EXPECT_EQ(list(l.get(), lot::kAdjustOld), (std::vector<std::string>{"1000000", "4"}));
  EXPECT_EQ(list(l.get(), lot::kAdjustDate), (std::vector<std::string>{"03152025", "01012025"}));
}

// The accounts of a line: the lot's pair when both are set, else the item's
// for the missing ones, else the defaults; a line without a cost posts at
// the item's cost.
TEST_F(Filing, AccountsFromTheLotTheItemOrTheDefaults) {
  // The first four numbers are stored as account relations on the lot and the item, 0 meaning
  // unset. The wanted pair is compared with the account and the first analysis of the posted stock
  // line.
  struct Case {
    const char* what;
    uint64_t lot5, lot6, item4, item5;
    uint64_t want_inventory, want_offset;
  } cases[] = {
      {"the lot's", 11, 12, 21, 22, 11, 12},
      {"the item's for the lot's missing one", 11, 0, 21, 22, 11, 22},
      {"the item's", 0, 0, 21, 22, 21, 22},
      {"the defaults", 0, 0, 0, 0, 901, 902},
      {"a default for the one nobody names", 0, 0, 21, 0, 21, 902},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new item per case lets journal_of pick out the document that this round filed.
    const uint64_t it = add_item(std::string("I-") + c.what, {{item::kUnitCost, "30000"}});
    const uint64_t lt = add_lot({it, "L"});
    for (auto [id, rel, v] : {std::tuple{lt, lot::kRelInventoryAccount, c.lot5},
                              std::tuple{lt, lot::kRelOffsetAccount, c.lot6},
                              std::tuple{it, item::kRelInventoryAccount, c.item4},
                              std::tuple{it, item::kRelOffsetAccount, c.item5}}) {
      MMD* r = record::rec_read_lock(db, id);
      ASSERT_NE(r, nullptr);
      // A relation is stored as two 32-bit halves, low half first, so the 64-bit id is split here.
      field::fld_put_rel(r, rel, 1, uint32_t(v), uint32_t(v >> 32));
      ASSERT_NE(record::rec_write_release(db, r), 0u);
    }
    // The line cost of 0 brings in the item's cost: 20000 times 30000 is 600,000,000, and over
    // 1,000,000 that makes the 600 cents checked below.
    Doc d = one_line(0, 20000, 0);
    d.items = {it};
    d.lots = {lt};
    ASSERT_EQ(file(d), 0);
    const auto gj = record::read_owned(0, journal_of(it));
    const auto entry = record::read_owned(0, relation(gj.get(), gj::kRelJournal));
    ASSERT_TRUE(entry);
    EXPECT_EQ(text(entry.get(), tj::kLineAmounts, 1), "600");  // 2 at the item's 3.0000: cents
    EXPECT_EQ(relation(entry.get(), tj::kRelAccounts, 1), c.want_inventory);
    EXPECT_EQ(relation(entry.get(), tj::kRelAnalysis1, 1), c.want_offset);
  }
}

TEST_F(Filing, TheNumberPassesUsedJournalAndProcessNumbers) {
  // The taken numbers alternate between the two files, so the search has to look in both again
  // after every step: IT100 and IT102 are in GJ, IT101 is in PROCESS. The journal records also
  // differ in their flags, and both kinds block a number. IT103 is the first free one, which
  // leaves IT104 for the screen.
  add_document("GJ", {"IT100", gj::kTransfer});
  add_document("PROCESS", {"IT101"});
  add_document("GJ", {"IT102"});
  ASSERT_EQ(file(one_line(1000000, 1000000, 20000)), 0);
  // GJ already holds the two added documents, so the numbers are gathered from the whole file
  // instead of from its first record.
  std::vector<std::string> numbers;
  const uint16_t f = record::rec_file_number(db, "GJ");
  for (uint64_t id = record::rec_first_in_file(db, f); id;
       id = record::rec_next_in_file(db, id, 1)) {
    const auto r = record::read_owned(0, id);
    numbers.push_back(text(r.get(), gj::kNumber));
  }
  EXPECT_NE(std::find(numbers.begin(), numbers.end(), "IT103"), numbers.end());
  EXPECT_EQ(screen_text(kNumber), "IT104");
}

TEST_F(Filing, TheNextNumberIsKeptWhereTheStationKeepsIt) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> kept;  // code, key
    const char* code;
    const char* key;
  } cases[] = {
      {"iat187 first", {{"iat187", "07"}, {"ic", "no"}}, "iat187", "07"},
      {"then ic", {{"ic", "no"}}, "ic", "no"},
      {"else gj", {}, "gj", "no"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Blank out the three places first; otherwise the number kept by the previous round would
    // decide where this one goes.
    for (const char* code : {"iat187", "ic", "gj"})
      screenvals::mscr_put_value(db, code, code == std::string("iat187") ? "07" : "no", 0, "ST1", "");
    // An existing value marks a place as the one the station uses. In the first case both iat187
    // and ic hold one, which shows that iat187 wins.
    for (auto [code, key] : c.kept) screenvals::mscr_put_value(db, code, key, 0, "ST1", "OLD");
    // Starting numbers are ten apart (N100, N110, N120), so a round does not run into numbers used
    // by the one before.
    const std::string number = "N" + std::to_string(100 + 10 * round++);
    screen(kNumber, number.c_str());
    ASSERT_EQ(file(one_line(1000000, 1000000, 20000)), 0);
    char kept[200] = {};
    screenvals::mscr_get_value(db, c.code, c.key, 0, "ST1", kept);
    EXPECT_EQ(std::string(kept), screen_text(kNumber));
    // Matching the screen is not enough, since both could still show the number just filed; this
    // proves that it moved on.
    EXPECT_NE(std::string(kept), number);
  }
}

TEST_F(Filing, OutsideThePeriod) {
  // The period now begins on 1 April, which puts the screen's 15 March before it.
  set_period(filing_day(2025, 4, 1), 0);
  // Not allowed at all: the message, 1, nothing written, the cursor stays.
  env.gbl()->options |= OPT_PERIOD_CHECK;
  // The question count so far is the baseline: the outright refusal must leave it alone, and the
  // asked one must raise it by exactly one.
  const uint32_t asked = questions();
  EXPECT_EQ(file(one_line(1000000, 1010000, 20000)), 1);
  EXPECT_EQ(testkit::message_count(kOutside), 1u);
  EXPECT_EQ(questions(), asked);
  EXPECT_NE(env.pws()->flags[0] & F0_STAY, 0u);
  expect_nothing_written("refused");
  // Asked: no refuses, yes files.
  env.gbl()->options &= ~OPT_PERIOD_CHECK;
  // Cleared so that the check below sees the flag set by this second refusal and not left over
  // from the first.
  env.pws()->flags[0] = 0;
  EXPECT_EQ(file(one_line(1000000, 1010000, 20000)), 1);
  EXPECT_EQ(questions(), asked + 1);
  EXPECT_NE(env.pws()->flags[0] & F0_STAY, 0u);
  expect_nothing_written("answered no");
  answer_noyes(1);
  EXPECT_EQ(file(one_line(1000000, 1010000, 20000)), 0);
  // A single journal record shows that the two refused attempts left none behind.
  EXPECT_EQ(count_in("GJ"), 1u);
  EXPECT_EQ(lot_quantity(), 1010000);
}

TEST_F(Filing, AfterThePeriodEndOfTheCompanyRecord) {
  MMD* defaults = record::rec_read_oneofakind_lock(db, 10);
  ASSERT_NE(defaults, nullptr);
  // The end date is one day before the 15 March on the screen. SetUp's period does not refuse that
  // date, so the refusal comes from this record.
  field::fld_put(defaults, 2, 25, "03142025");
  ASSERT_NE(record::rec_write_release(db, defaults), 0u);
  env.gbl()->options |= OPT_PERIOD_CHECK;
  EXPECT_EQ(file(one_line(1000000, 1010000, 20000)), 1);
  env.gbl()->options &= ~OPT_PERIOD_CHECK;
  expect_nothing_written("after the end");
}

// The date is read once; mode -1 forgets it, mode -2 does nothing.
TEST_F(Filing, ModesForgetTheDateOrDoNothing) {
  set_period(filing_day(2025, 3, 1), 0);
  answer_noyes(0);
  ASSERT_EQ(file(one_line(1000000, 1000000, 20000)), 0);  // 15 March: inside
  // 15 February lies before the period, so the next filing can succeed only by using the kept 15
  // March.
  screen(kDate, "02152025");
  EXPECT_EQ(file(one_line(1000000, 1000000, 20000)), 0);  // the kept date
  // Mode -2 returns 0 and leaves the kept date in place, as the successful filing after it shows.
  EXPECT_EQ(pseed_fileit(-2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(file(one_line(1000000, 1000000, 20000)), 0);
  // After mode -1 the date is read from the screen again, so the next call meets 15 February and
  // is refused.
  EXPECT_EQ(pseed_fileit(-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(file(one_line(1000000, 1000000, 20000)), 1);  // 15 February, answered no
  // The three are the filings that returned 0; the refused last call adds nothing.
  EXPECT_EQ(count_in("GJ"), 3u);
}

TEST_F(Filing, RefusedWithNothingWritten) {
  // The first line carries a real movement and 1,000 empty ones follow, so a filing that began
  // before checking the count would show in the lot.
  Doc many = one_line(1000000, 1010000, 20000);
  for (int i = 1; i < 1001; ++i) {
    many.items.push_back(item);
    many.lots.push_back(lot);
    many.old_q.push_back(0);
    many.new_q.push_back(0);
    many.costs.push_back(0);
  }
  EXPECT_EQ(file(many), 1);
  expect_nothing_written("1,001 lines");
  const Doc d = one_line(1000000, 1010000, 20000);
  // Unlike -1 and -2, which are modes and return 0, -3 has no meaning as a count and is refused.
  EXPECT_EQ(file(d, -3), 1);
  expect_nothing_written("a negative count");
  EXPECT_EQ(pseed_fileit(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  expect_nothing_written("no arrays");
  Doc other = d;
  // The id is that of an existing record, so this covers the check on which file a record belongs
  // to, not merely whether it can be read.
  other.lots = {item};  // an item where the lot belongs
  EXPECT_EQ(file(other), 1);
  expect_nothing_written("a lot of another file");
  Doc gone = d;
  gone.items = {0};
  EXPECT_EQ(file(gone), 1);
  expect_nothing_written("no item");
}

TEST_F(Filing, ALotHeldElsewhereRefusesTheDocument) {
  testkit::ClockScope clock;
  // The two promises fix the order: filing starts once the station holds the lot, and the station
  // lets go after filing has returned.
  std::promise<void> locked, done;
  std::thread station([&] {  // a thread without a screen is an owner of its own
    // EXPECT and not ASSERT, because ASSERT would leave the lambda before locked is set and the
    // main thread would wait forever.
    EXPECT_EQ(record::rec_lock(db, lot), 1);
    locked.set_value();
    done.get_future().wait();
    record::rec_unlock(db, lot);
  });
  locked.get_future().wait();
  EXPECT_EQ(file(one_line(1000000, 1010000, 20000)), 1);
  done.set_value();
  station.join();
  expect_nothing_written("a lot in use");
  EXPECT_TRUE(free_elsewhere(item));  // the refused filing let go of what it held
  bool named = false;
  // The report has to tell the user which line and which lot are held, so the text is searched for
  // both the line number and the ITEM.LOT name.
  for (const auto& c : testkit::late_calls("message"))
    named = named || (c.args.size() == 2 && c.args[1].find("Line 1") != std::string::npos &&
                      c.args[1].find("CORN.L1") != std::string::npos);
  EXPECT_TRUE(named);
  // With the lock gone the same document files, so the refusal left nothing behind that blocks a
  // second try.
  EXPECT_EQ(file(one_line(1000000, 1010000, 20000)), 0);
}

// A posting the ledger refuses: the stock has moved and the document is
// filed, so the result stays 0; the failure is reported and logged, and
// the journal record names no entry.
TEST_F(Filing, APostingFailureIsReported) {
  APP_FILE& tj = env.gbl()->files[db].file_tj;
  const uint16_t kept = tj.number;
  // A file number of 0 makes the posting fail while the stock and journal files stay usable. It is
  // put back straight after the call, and the check between is an EXPECT, which does not leave the
  // test early with the 0 still in place.
  tj.number = 0;
  EXPECT_EQ(file(one_line(1000000, 1010000, 20000)), 0);
  tj.number = kept;
  EXPECT_EQ(lot_quantity(), 1010000);
  const auto gj = record::read_owned(0, first_in("GJ"));
  ASSERT_TRUE(gj);
  EXPECT_EQ(relation(gj.get(), gj::kRelJournal), 0u);
  EXPECT_EQ(count_in("TJ"), 0u);
  bool reported = false;
  // The first argument of a message is its kind as decimal text and the second its wording, which
  // must name the document number.
  for (const auto& c : testkit::late_calls("message"))
    reported = reported || (c.args.size() == 2 && c.args[0] == std::to_string(zan::MSG_IMPORTANT) &&
                            c.args[1].find("IT100") != std::string::npos);
  EXPECT_TRUE(reported);
}

// The number lock keeps a second station out while it holds it.
TEST_F(Filing, TheNumberLockIsTheLibrarysOwnKey) {
  testkit::ClockScope clock;
  std::promise<void> locked, done;
  std::thread station([&] {
    // The lot stays free in this test, so the refusal comes from the number lock alone.
    EXPECT_EQ(record::rec_lock(db, zan::kSeedDocumentNumberLock, 0), 1);
    locked.set_value();
    done.get_future().wait();
    record::rec_unlock(db, zan::kSeedDocumentNumberLock, 0);
  });
  locked.get_future().wait();
  EXPECT_EQ(file(one_line(1000000, 1010000, 20000)), 1);
  done.set_value();
  station.join();
  expect_nothing_written("numbers in use");
}

}  // namespace
