// The seed document files: line indexes give one entry per line, found by
// the line's item or lot.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <seedstock/records.h>
#include <testkit/seed.h>
#include "field_exports.h"
#include "record_exports.h"
#include "seedstock_exports.h"

namespace {

using namespace seedstock;

class SeedDocuments : public testkit::SeedTest {};

using Entries = std::vector<std::pair<uint64_t, uint16_t>>;
Entries entries(uint16_t db, const char* file, int index, uint64_t id) {
  DocumentIndex ix(db, file, index);
  EXPECT_NE(ix.get(), nullptr) << file << " index " << index;
  Entries out;
  for (const LineEntry& e : line_entries(db, ix.get(), id)) out.emplace_back(e.document, e.element);
  return out;
}

TEST_F(SeedDocuments, LineIndexesHoldOneEntryPerLine) {
  const uint64_t a = add_item("A"), b = add_item("B");
  const uint64_t la = add_lot({a, "LA"}), lb = add_lot({b, "LB"}), la2 = add_lot({a, "LA2"});
  // Lines: a/la, b/lb, a/la2, a/la.
  const std::vector<DocLine> lines = {{a, la, "1"}, {b, lb, "2"}, {a, la2, "3"}, {a, la, "4"}};
  const uint64_t si = add_document("SI", {"S1", 0, 0, 0, "", lines});
  const uint64_t pi = add_document("PI", {"P1", 0, 0, 0, "", lines});
  const uint64_t gj = add_document("GJ", {"G1", gj::kTransfer, 0, 0, "", lines});
  const uint64_t pr = add_document("PROCESS", {"R1", 0, 0, 0, "", {lines[1]}, lines});

  const struct {
    const char* file;
    int index;
    uint64_t id;
    Entries want;
  } cases[] = {
      {"SI", si::kItemIndex, a, {{si, 1}, {si, 3}, {si, 4}}},
      {"SI", si::kLotIndex, la, {{si, 1}, {si, 4}}},
      {"SI", si::kLotIndex, lb, {{si, 2}}},
      {"PI", pi::kItemIndex, b, {{pi, 2}}},
      {"PI", pi::kLotIndex, la2, {{pi, 3}}},
      // Journal lines start at element 2; element 1 holds no item.
      {"GJ", gj::kItemIndex, a, {{gj, 2}, {gj, 4}, {gj, 5}}},
      {"GJ", gj::kItemIndex, 0, {}},
      {"PROCESS", process::kInItemIndex, b, {{pr, 1}}},
      {"PROCESS", process::kInLotIndex, la, {}},
      {"PROCESS", process::kOutItemIndex, a, {{pr, 1}, {pr, 3}, {pr, 4}}},
      {"PROCESS", process::kOutLotIndex, la, {{pr, 1}, {pr, 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(entries(db, c.file, c.index, c.id), c.want) << c.file << " " << c.index;

  // A journal-dated document links its TJ entry, and the entry its source.
  const uint64_t dated = add_document("SI", {"S2", 0, 0, 500, "", {{b, lb, "1"}}});
  const auto doc = record::read_owned(0, dated);
  ASSERT_TRUE(doc);
  const auto entry = record::read_owned(0, relation(doc.get(), si::kRelJournal));
  ASSERT_TRUE(entry);
  EXPECT_EQ(fixed_word(entry.get(), tj::kFixedDate), 500);
  EXPECT_EQ(relation(entry.get(), tj::kRelSource), dated);
  EXPECT_EQ(entries(db, "SI", si::kLotIndex, lb), (Entries{{dated, 1}, {si, 2}}));
}

}  // namespace

namespace {

using seedstock::LineEntry;
using testkit::SeedDocLine;

class SeedQuantity : public testkit::SeedTest {
 protected:
  void relate(uint64_t id, int16_t rel, uint64_t to) {
    MMD* r = record::rec_read_lock(db, id);
    ASSERT_NE(r, nullptr);
    field::fld_put_rel(r, rel, 1, uint32_t(to), uint32_t(to >> 32));
    EXPECT_NE(record::rec_write_release(db, r), 0u);
  }
};

// Ten-thousandths as journal and process lines keep them.
std::string x4(int v) { return std::to_string(v * 10000); }

// One history of lot L1 (item A) around day 1000; each document moves a
// power of two so that a total shows which documents counted.
TEST_F(SeedQuantity, HistoryOfALotAroundTheDay) {
  const uint16_t D = 1000;
  const uint64_t a = add_item("A");
  const uint64_t l1 = add_lot({a, "L1"}), l2 = add_lot({a, "L2"});
  auto line = [&](const std::string& q, uint64_t lot = 0, const std::string& codes = "") {
    return SeedDocLine{a, lot ? lot : l1, q, "L", "", codes};
  };
  // Purchases.
  add_document("PI", {"100", 0, 990, 0, "", {line("1"), line("65536", l2)}});
  add_document("PI", {"107", 0, 0, 990, "", {line("2")}});  // dated by its journal entry
  const uint64_t p2 = add_document("PI", {"200", 0, D, 0, "", {line("4"), line("8")}});
  add_document("PI", {"300", 0, 1010, 0, "", {line("16")}});
  add_document("PI", {"310", 0x80, 990, 0, "", {line("1000")}});
  add_document("PI", {"320", 0, 990, 0, "", {line("1000", 0, "7"), line("1000", 0, "X,F")}});
  add_document("PI", {"330", 0, 0, 0, "", {line("1000")}});  // no date at all
  // Processes.
  add_document("PROCESS", {"50", 0, 990, 0, "0", {line(x4(32))}, {line(x4(64)), line(x4(1000), 0, "S")}});
  const uint64_t r5 = add_document("PROCESS", {"51", 0, 0, 0, "", {}, {line(x4(128))}});
  relate(r5, seedstock::process::kRelDated, add_journal_entry(990, 6, 0));
  const uint64_t r2 = add_document("PROCESS", {"60", 0, D, 0, "", {line(x4(256))}, {line(x4(32768))}});
  add_document("PROCESS", {"65", 0, 999, 0, "", {}, {line(x4(512))}});
  add_document("PROCESS", {"66", 0x8, 990, 0, "", {}, {line(x4(1000))}});
  add_document("PROCESS", {"67", 0, 990, 0, "S", {}, {line(x4(1000))}});
  // Transfer entries (journal lines from element 2).
  const uint16_t transfer = seedstock::gj::kTransfer;
  add_document("GJ", {"70", transfer, 0, 990, "", {line(x4(1024)), line(x4(131072), l2)}});
  const uint64_t g2 = add_document("GJ", {"80", transfer, 0, D, "", {line(x4(2048))}});
  add_document("GJ", {"81", 0, 0, 990, "", {line(x4(1000))}});
  add_document("GJ", {"50", transfer, 0, 990, "", {line(x4(1000))}});  // a process's number
  add_document("GJ", {"82", transfer | 0x1, 0, 990, "", {line(x4(1000))}});
  // Sales.
  add_document("SI", {"400", 0, 0, 990, "", {line("4096")}});
  add_document("SI", {"500", 0, 0, D, "", {line("8192")}});
  add_document("SI", {"450", 0, 0, 999, "", {line("16384")}});
  add_document("SI", {"460", 0x400, 0, 990, "", {line("1000")}});

  // Before the day: 1 + 2 + (64 - 32) + 128 + 512 + 1024 - 4096 - 16384.
  const double base = -18781;
  // On the day: the purchase 12, the process 32768 - 256, the transfer 2048
  // and the sale -8192.
  const struct {
    const char* what;
    uint64_t doc;
    const char *kind, *number;
    uint16_t limit;
    int16_t strictly;
    double want;
  } cases[] = {
      {"another kind: the day's purchase", 0, "XX", "", 0, 0, base + 12},
      {"no kind", 0, nullptr, "", 0, 0, base + 12},
      {"PI sorting after", 0, "PI", "250", 0, 0, base + 12},
      {"PI sorting before", 0, "PI", "1000", 0, 0, base},  // "1000" sorts before "200" as text
      {"PI: 99 sorts after 200", 0, "PI", "99", 0, 0, base + 12},
      {"PR after the day's process", 0, "PR", "65", 0, 0, base + 12 + 32512},
      {"PR before it", 0, "PR", "55", 0, 0, base + 12},
      {"IT after the day's transfer", 0, "IT", "85", 0, 0, base + 12 + 2048},
      {"IT before it", 0, "IT", "75", 0, 0, base + 12},
      {"SI after the day's sale", 0, "SI", "600", 0, 0, base + 12 + 32512 - 8192},
      {"SI before it", 0, "SI", "45", 0, 0, base + 12 + 32512},
      // The given purchase: its lines by the line rule, then the day before.
      {"PI line 1, strictly before", p2, "PI", "200", 1, 1, base - 512 + 16384},
      {"PI line 1", p2, "PI", "200", 1, 0, base - 512 + 16384 + 4},
      {"PI every line", p2, "PI", "200", 0, 0, base + 12},
      // The given process: outputs are numbered after its one input.
      {"PR line 1", r2, "PR", "60", 1, 0, base + 12 - 256 + 16384},
      {"PR lines 1 and 2", r2, "PR", "60", 2, 0, base + 12 + 32512 + 16384},
      {"PR line 1, strictly before", r2, "PR", "60", 1, 1, base + 12 + 16384},
      {"PR every line", r2, "PR", "60", 0, 0, base + 12 + 32512},
      {"IT line 1", g2, "IT", "80", 1, 0, base + 12 + 2048 + 16384},
      {"IT line 1, strictly before", g2, "IT", "80", 1, 1, base + 12 + 16384},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(seedstock::GetQuantity(0, db, l1, a, c.doc, D, c.number, c.kind, c.limit, c.strictly), c.want)
        << c.what;
  // By the item: the other lot's lines too.
  EXPECT_DOUBLE_EQ(seedstock::GetQuantity(0, db, 0, a, 0, D, "", "XX", 0, 0), base + 12 + 65536 + 131072);
  EXPECT_DOUBLE_EQ(seedstock::GetQuantity(0, db, l2, a, 0, D, "", "XX", 0, 0), 65536 + 131072);
}

TEST_F(SeedQuantity, ItemsWithoutStockAndConversions) {
  const uint64_t pak = add_item("P", {{seedstock::item::kStatus, "PAK"}});
  const uint64_t ndp = add_item("N", {{seedstock::item::kStatus, "DRM,NDP"}});
  const uint64_t a = add_item("A", {{seedstock::item::kUnit, "K"}});
  const uint64_t lot = add_lot({a, "L1"});  // counts in pounds
  const uint64_t plot = add_lot({pak, "PL"});
  for (uint64_t item : {pak, ndp})
    add_document("PI", {"1", 0, 10, 0, "", {{item, 0, "5", "L", ""}, {item, plot, "5", "L", ""}}});
  EXPECT_EQ(seedstock::GetQuantity(0, db, 0, pak, 0, 100, "", "PI", 0, 0), 0);
  EXPECT_EQ(seedstock::GetQuantity(0, db, plot, pak, 0, 100, "", "PI", 0, 0), 0);
  EXPECT_EQ(seedstock::GetQuantity(0, db, 0, ndp, 0, 100, "", "PI", 0, 0), 0);
  // Each line in its own unit and package, into the stock unit of the lot
  // (pounds) or of the item (kilograms).
  add_document("PI", {"2", 0, 10, 0, "", {{a, lot, "2", "U", "50 Lb Bag"}, {a, lot, "1", "K", ""}}});
  add_document("SI", {"3", 0, 0, 20, "", {{a, lot, "10", "L", ""}}});
  EXPECT_NEAR(seedstock::GetQuantity(0, db, lot, a, 0, 100, "", "SI", 0, 0), 100 + 2.2046226218 - 10, 1e-9);
  EXPECT_NEAR(seedstock::GetQuantity(0, db, 0, a, 0, 100, "", "SI", 0, 0), (100 - 10) / 2.2046226218 + 1, 1e-9);
  // Unknown records give 0; a document id of another file is no document.
  EXPECT_EQ(seedstock::GetQuantity(0, db, 987654, 0, 0, 100, "", "PI", 0, 0), 0);
  EXPECT_NEAR(seedstock::GetQuantity(0, db, lot, a, a, 100, "", "SI", 0, 0), 100 + 2.2046226218 - 10, 1e-9);
}

}  // namespace

namespace {

namespace costs = seedstock::costs;

class SeedCosts : public testkit::SeedTest {
 protected:
  void SetUp() override {
    SeedTest::SetUp();
    array.assign(costs::kEntries + 1, cost_entry{});
  }
  cost_entry* call(uint64_t id, double quantity = 0, int32_t own = 1) {
    cost_entry* out = reinterpret_cast<cost_entry*>(1);
    seedstock::GetCostArray(db, id, array.data(), &out, quantity, own);
    return out;
  }
  std::vector<cost_entry> array;
};

TEST_F(SeedCosts, LotBuildUps) {
  using namespace seedstock;
  const uint64_t a = add_item("A");
  Lot deduction{a, "D1", {{lot::kCost1, "20000"}, {lot::kCost12, "-5000"}, {lot::kPackage, "50 Lb Bag"}}};
  deduction.quantity = 1000000;  // 100
  Lot two{a, "T1", {{lot::kCost1, "10000"}, {lot::kCost7, "10000"}, {lot::kUnit, "K"}}};
  two.quantity = 20000;
  Lot empty = two;
  empty.number = "E1";
  empty.quantity = 0;
  const uint64_t d1 = add_lot(deduction), t1 = add_lot(two), e1 = add_lot(empty);
  const struct {
    uint64_t id;
    double on_hand;
    std::vector<std::pair<int, double>> buckets, shares;
    const char *unit, *text;
  } cases[] = {
      {d1, 100, {{0, 200}, {11, -50}}, {{0, 1}, {11, -0.25}}, "L", "50 Lb Bag"},
      {t1, 2, {{0, 2}, {6, 2}}, {{0, 0.5}, {6, 0.5}}, "K", ""},
      {e1, 0, {}, {{0, 0.5}, {6, 0.5}}, "K", ""},  // no quantity: shares kept
  };
  for (const auto& c : cases) {
    cost_entry* e = call(c.id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->record_id, c.id);
    EXPECT_EQ(e->on_hand, c.on_hand);
    double b[costs::kBuckets] = {}, s[costs::kBuckets] = {};
    for (auto [k, v] : c.buckets) b[k] = v;
    for (auto [k, v] : c.shares) s[k] = v;
    for (int k = 0; k < costs::kBuckets; ++k) {
      EXPECT_NEAR(e->bucket[k], b[k], 1e-9) << c.id << " bucket " << k + 1;
      EXPECT_NEAR(e->share[k], s[k], 1e-12) << c.id << " share " << k + 1;
    }
    EXPECT_STREQ(e->unit, c.unit);
    EXPECT_STREQ(e->text, c.text);
  }
  // Three entries, the fourth ends the array.
  EXPECT_EQ(array[3].record_id, 0u);
  // A second call finds the entry: its buckets are not filled again, the
  // quantity given replaces on_hand.
  array[1].bucket[0] = 7;
  cost_entry* again = call(t1, 5, 0);
  EXPECT_EQ(again, &array[1]);
  EXPECT_EQ(again->on_hand, 5);
  EXPECT_EQ(again->bucket[0], 7);
  EXPECT_NEAR(again->share[0], 7.0 / 9, 1e-12);
}

TEST_F(SeedCosts, ItemBuildUpsByCodes) {
  using namespace seedstock;
  const struct {
    const char* codes;
    int bucket;
  } cases[] = {{"TST", 8}, {"PAK", 9}, {"CHM", 6}, {"TRT", 6}, {"", 0}};
  for (const auto& c : cases) {
    const uint64_t id =
        add_item(std::string("I") + c.codes, {{item::kStatus, c.codes}, {item::kUnitCost, "30000"}, {item::kPackage2, "Bulk"}});
    array[0].record_id = 0;
    cost_entry* e = call(id, 10, 0);
    ASSERT_NE(e, nullptr);
    for (int k = 0; k < costs::kBuckets; ++k) {
      EXPECT_EQ(e->bucket[k], k == c.bucket ? 30 : 0) << c.codes << " bucket " << k + 1;
      EXPECT_EQ(e->share[k], k == c.bucket ? 1 : 0) << c.codes << " share " << k + 1;
    }
    EXPECT_STREQ(e->unit, "L");
    EXPECT_STREQ(e->text, "Bulk");  // field 18 is empty
  }
}

TEST_F(SeedCosts, FullArraysAndRecordsThatAreNoLotOrItem) {
  // A full array: no entry, nothing written past it.
  for (int i = 0; i < costs::kEntries; ++i) array[i].record_id = 100000 + i;
  std::memset(&array[costs::kEntries], 0x5A, sizeof(cost_entry));
  const cost_entry guard = array[costs::kEntries];
  EXPECT_EQ(call(12345), nullptr);
  EXPECT_EQ(std::memcmp(&array[costs::kEntries], &guard, sizeof guard), 0);
  // The last entry's record is still found.
  EXPECT_EQ(call(100000 + costs::kEntries - 1), &array[costs::kEntries - 1]);

  // An unknown id and a record of another file keep only their id.
  array[0].record_id = 0;
  const uint64_t entry = add_journal_entry(5, 6, 0);
  for (uint64_t id : {uint64_t(987654321), entry}) {
    cost_entry* e = call(id, 3, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->record_id, id);
    EXPECT_EQ(e->on_hand, 0);
    EXPECT_EQ(e->share[0], 0);
  }
}

}  // namespace
