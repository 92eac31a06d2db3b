// Freeze balances: the journal walked from a key of its second index, each
// seed line handed to the report's accumulator with the sign that undoes it.
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <runstmt/accumulator.h>
#include <runstmt/calls.h>
#include <seedstock/records.h>
#include <testkit/seed.h>
#include "field_exports.h"
#include "record_exports.h"
#include "runstmt_exports.h"
#include "seedstock_exports.h"

namespace {

using namespace seedstock;
using runstmt::AccumKey;
using runstmt::Accumulator;

class FreezeBalances : public testkit::SeedTest {
 protected:
  void SetUp() override {
    SeedTest::SetUp();
    runstmt::rt_init();
    runstmt::clear_calls();
  }
  // The walk's argument: the first four bytes of the second index's key of
  // an entry of that date and kind, as the engine builds it.
  uint32_t start(uint16_t date, uint16_t kind) {
    const uint16_t tj_file = record::rec_file_number(db, "TJ");
    MMD* probe = record::rec_new(db, tj_file);
    field::fld_put_bytes(probe, tj::kFixedDate, 2, &date, 2);
    field::fld_put_bytes(probe, tj::kFixedKind, 2, &kind, 2);
    uint8_t key[300] = {};
    uint16_t element = 1;
    EXPECT_EQ(record::rec_build_key(probe, key, env.gbl()->files[db].file_tj.idx_open[1], &element, nullptr,
                                    sizeof key, nullptr, 0),
              1);
    nucleus::fremod(probe);
    uint32_t arg = 0;
    std::memcpy(&arg, key, sizeof arg);
    return arg;
  }
  Accumulator walk(uint32_t from) {
    EXPECT_EQ(get_seed_freeze_bal(from), 0);
    return runstmt::accumulated(env.pws());
  }
};

TEST_F(FreezeBalances, EachKindUndoesItsLines) {
  const uint64_t a = add_item("A"), b = add_item("B");
  const uint64_t la = add_lot({a, "LA"}), lb = add_lot({b, "LB"});
  // A sales invoice of 5 units, and one line of it with no quantity (1).
  add_document("SI", {"S1", 0, 0, 100, "", {{a, la, "5"}, {b, 0, ""}}});
  // A purchase of 2.5 units.
  add_document("PI", {"P1", 0, 0, 100, "", {{a, la, "2.5"}}});
  // A process (its journal entry carries its number): inputs add, outputs
  // take away, an output coded "S" is passed over.
  add_document("PROCESS", {"R1", 0, 0, 0, "", {{a, la, "30000"}}, {{b, lb, "10000"}, {b, lb, "70000", "", "", "S"}}});
  add_document("GJ", {"R1", gj::kTransfer, 0, 100, "", {}});
  // A transfer entry of its own lines (value x 10,000), one without quantity.
  add_document("GJ", {"T1", gj::kTransfer, 0, 100, "", {{b, lb, "-40000"}, {a, la, ""}}});
  const Accumulator want = {
      {AccumKey{a, la, ""}, 50000 - 25000 + 30000},
      {AccumKey{b, 0, ""}, 10000},
      {AccumKey{b, lb, ""}, -10000 + 40000},
  };
  EXPECT_EQ(walk(start(100, 0)), want);
}

TEST_F(FreezeBalances, PassedOver) {
  const uint64_t a = add_item("A");
  const uint64_t la = add_lot({a, "LA"});
  const std::vector<testkit::SeedDocLine> five = {{a, la, "5"}};
  // Before the starting key.
  add_document("SI", {"EARLY", 0, 0, 99, "", five});
  // Excluded by their flags or codes.
  add_document("SI", {"S-X", 0x400, 0, 100, "", five});
  add_document("PI", {"P-X", 0x8000, 0, 100, "", five});
  add_document("GJ", {"G-VOID", gj::kTransfer | gj::kVoid, 0, 100, "", {{a, la, "10000"}}});
  add_document("PROCESS", {"R-S", 0, 0, 0, "S", {{a, la, "10000"}}});
  add_document("GJ", {"R-S", gj::kTransfer, 0, 100, "", {}});
  add_document("PROCESS", {"R-8", 0x8, 0, 0, "", {{a, la, "10000"}}});
  add_document("GJ", {"R-8", gj::kTransfer, 0, 100, "", {}});
  // A void journal entry; kinds 3 and 7; a source that is gone; a source of
  // another file than its kind's.
  const uint64_t si = add_document("SI", {"S-VOID", 0, 0, 0, "", five});
  add_journal_entry(100, 4, si, tj::kVoid);
  add_journal_entry(100, 3, si);
  add_journal_entry(100, 7, si);
  add_journal_entry(100, 4, 0);
  add_journal_entry(100, 4, a);
  const uint64_t gone = add_document("SI", {"S-GONE", 0, 0, 100, "", five});
  // The one that counts: kind 4 from the key on (written before the delete,
  // which would free its place for it).
  add_document("SI", {"S-LATE", 0, 0, 101, "", {{a, la, "1"}}});
  MMD* r = record::rec_read_lock(db, gone);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(record::rec_delete(db, r), 1);
  EXPECT_EQ(walk(start(100, 4)), (Accumulator{{AccumKey{a, la, ""}, 10000}}));
}

// Quantities are kept in the item's stock unit, under the normalised
// package text cut to 60 characters.
TEST_F(FreezeBalances, LotLinesInTheStockUnitUnderTheirPackage) {
  const uint64_t a = add_item("A", {{item::kUnit, "L"}});
  const uint64_t la = add_lot({a, "LA", {{lot::kUnit, "L"}}});
  const std::string long_pack = "2 bag " + std::string(70, 'x');
  add_document("SI", {"S1", 0, 0, 100, "", {{a, la, "2", "U", "50 Lb Bag"}, {a, la, "1", "", long_pack}}});
  const Accumulator got = walk(0);
  char normal[200] = {};
  std::strcpy(normal, "50 Lb Bag");
  NormalizeHowpak(normal, nullptr);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at(AccumKey{a, la, normal}), 1000000);  // 2 bags of 50 pounds
  for (const auto& [key, sum] : got) EXPECT_LE(key.package.size(), 60u);
}

TEST_F(FreezeBalances, StatusEveryHundredDocuments) {
  const uint64_t a = add_item("A");
  for (int i = 0; i < 250; ++i) add_document("SI", {"S" + std::to_string(i), 0, 0, 100, "", {{a, 0, "1"}}});
  add_journal_entry(100, 4, 0);  // no document: not counted
  EXPECT_EQ(walk(0), (Accumulator{{AccumKey{a, 0, ""}, 2500000}}));
  EXPECT_EQ(runstmt::calls(), (std::vector<std::string>{"rt_status 100", "rt_status 200"}));
}

}  // namespace
