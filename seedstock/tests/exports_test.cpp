// The exports on a company database: pure-live-seed factors and units, crop
// years and ship dates, package texts, UGS texts, standard costs and the
// item-and-lot text.
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <testkit/seed.h>
#include <zan/days.h>
#include "field_exports.h"
#include "record_exports.h"
#include "screenvals_exports.h"
#include "seedstock_exports.h"

namespace {

using namespace seedstock;

// Runs the exported functions against a test database: the tests add items and lots, call an
// export and compare its return value, its out parameters and the state kept for the screen.
// Values preset to -7 or -1 show when an export stores nothing. Company settings are replaced in
// mid-test to tell remembered values from freshly read ones, so the order of calls within a test
// matters. A second fixture adds a small screen with three prompts for the list-filling export.
uint16_t cal_day(int y, int m, int d) { return uint16_t(zan::day_number(y, m, d)); }

class SeedExports : public testkit::SeedTest {
 protected:
  // The caller owns the record and must give it back with fremod, as the tests below do.
  MMD* read(uint64_t id) { return record::rec_read(db, id); }
};

// A screen described in code: three prompts in PWS.prompts and a screen
// record, on the test's PWS for the life of the fixture.
class SeedScreen : public SeedExports {
 protected:
  // The base SetUp has to run first, since the station, the prompts and the record are then set on
  // the environment it prepares.
  void SetUp() override {
    SeedExports::SetUp();
    std::strcpy(env.gbl()->station_id, "ST1");
    PWS* p = env.pws();
    p->prompts = list;
    p->screen_rec = record::rec_new_buffer();
    ASSERT_NE(p->screen_rec, nullptr);
  }
  // The prompts live in the fixture, so the PWS pointers to them and to the freed record are
  // cleared before the base teardown runs.
  void TearDown() override {
    PWS* p = env.pws();
    p->prompts = nullptr;
    nucleus::fremod(p->screen_rec);
    p->screen_rec = nullptr;
    SeedExports::TearDown();
  }
  std::string field_text(int16_t f, uint16_t prompt) { return text(env.pws()->screen_rec, f, prompt); }
  void put_field(int16_t f, uint16_t prompt, const char* t) { field::fld_put(env.pws()->screen_rec, f, prompt, t); }
  // Stores a value under "SO" for a station. The default matches the station_id set in SetUp, so
  // the export finds it; another station's value stays invisible.
  void keep(const char* key, const char* value, const char* station = "ST1") {
    ASSERT_EQ(screenvals::mscr_put_value(db, "SO", key, 0, station, value), 1);
  }

  PROMPT prompts[3] = {};
  // The null pointer ends the list, which leaves the screen with prompts 1 to 3.
  PROMPT* list[4] = {&prompts[0], &prompts[1], &prompts[2], nullptr};
};

TEST_F(SeedExports, LotRecordsAndTheirParents) {
  const uint64_t item = add_item("1234");
  const uint64_t parent = add_lot({item, "P1", {{lot::kPurity, "9000"}, {lot::kPls, "8800"}}});
  const uint64_t germ38 = add_lot({item, "G38", {{lot::kGermTotal, "9500"}}, {}, 0, 0, parent});
  MMD* r = read(germ38);
  ASSERT_NE(r, nullptr);
  LotView v(r);
  EXPECT_EQ(v.germination(), 9500);                 // field 38 alone
  EXPECT_EQ(v.text(lot::kPurity), "9000");          // the parent's purity
  EXPECT_EQ(v.text(lot::kNumber), "G38");           // own fields never from the parent
  EXPECT_EQ(lot_unit(r), 'L');                      // an empty unit counts in pounds
  EXPECT_TRUE(is_lot(db, r));
  nucleus::fremod(r);
  MMD* i = read(item);
  EXPECT_FALSE(is_lot(db, i));
  EXPECT_EQ(relation(i, item::kRelLots), germ38);   // the newest lot first
  nucleus::fremod(i);
}

TEST_F(SeedExports, PureLiveSeedFactorsAndConversions) {
  const uint64_t item = add_item("1234");
  // The two germination figures add up: (0.80 + 0.05) * 0.98 = 0.833.
  const uint64_t a = add_lot({item, "A", {{lot::kGerm1, "8000"}, {lot::kGerm2, "500"}, {lot::kPurity, "9800"}}});
  const uint64_t p9 = add_lot({item, "P9", {{lot::kPls, "9000"}}});
  // The lot's own 10000 is factor 1, which counts as not set when there is a parent, so P9's 0.9
  // is expected.
  const uint64_t one = add_lot({item, "ONE", {{lot::kPls, "10000"}}, {}, 0, 0, p9});
  const uint64_t bare = add_lot({item, "BARE"});
  struct Case {
    // Id 0 and an id without a record still store a factor, namely 1.
    uint64_t id;
    double factor;
  } cases[] = {{a, 0.833}, {one, 0.9}, {bare, 1}, {0, 1}, {0xFFFFFF00ULL, 1}};
  for (const Case& c : cases) {
    double f = -7;
    GetLotPLS(c.id, nullptr, &f);
    EXPECT_NEAR(f, c.factor, 1e-12) << c.id;
  }
  // A record of another file stores nothing.
  MMD* i = read(item);
  double f = -7;
  GetLotPLS(0, i, &f);
  EXPECT_EQ(f, -7);
  int64_t q = 850000;
  EXPECT_EQ(PureliveToBulk(0, i, &q, nullptr), 850000);  // factor 1
  nucleus::fremod(i);

  // A given factor is used without any lot. The quantity is changed in place, so the second call
  // starts from 1000000 and gets 850000 back.
  int64_t factor = 8500;
  q = 850000;
  EXPECT_EQ(PureliveToBulk(0, nullptr, &q, &factor), 1000000);
  EXPECT_EQ(q, 1000000);
  EXPECT_EQ(BulkToPurelive(0, nullptr, &q, &factor), 850000);
  // -5 * 0.3333 is -1.6665, which rounds away from zero to -2.
  factor = 3333;
  q = -5;
  EXPECT_EQ(BulkToPurelive(0, nullptr, &q, &factor), -2);
  // Lot A's factor is 0.833, and 8330 / 0.833 is 10000.
  q = 8330;
  EXPECT_EQ(PureliveToBulk(a, nullptr, &q, nullptr), 10000);  // the lot's own factor
  double dq = 10, price = 2;
  PureliveToBulkf(bare, nullptr, &dq, &price, 0);
  EXPECT_EQ(dq, 10);
  EXPECT_EQ(price, 2);
  // At factor 0.5 the quantity doubles and the price halves, so quantity times price stays 20.
  PureliveToBulkf(0, nullptr, &dq, &price, 0.5);
  EXPECT_EQ(dq, 20);
  EXPECT_EQ(price, 1);
  BulkToPurelivef(0, nullptr, &dq, nullptr, 0.5);
  EXPECT_EQ(dq, 10);
}

TEST_F(SeedExports, UnitsPackagesAndPounds) {
  char unit[2];
  EXPECT_STREQ(cvtuom(256, unit), "U");
  EXPECT_STREQ(cvtuom(0, unit), "L");
  // 3 has two bits set and so matches no single unit.
  EXPECT_STREQ(cvtuom(3, unit), "L");
  EXPECT_STREQ(cvtuom(2048, unit), "Z");
  const uint64_t item = add_item("1234");
  // Quantities are in ten-thousandths: 125000 is 12.5 pounds, a quarter of a 50 pound bag, hence
  // 2500 packages.
  const uint64_t lb = add_lot({item, "LB", {{lot::kPackage, "50 Lb Bag"}}, {}, 125000});
  const uint64_t kg = add_lot({item, "KG", {{lot::kUnit, "K"}}, {}, 100000});
  // "4/25 Lb Bag" is four times 25 pounds, so 3 packages weigh 300 pounds, or 3000000
  // ten-thousandths.
  const uint64_t bags = add_lot({item, "BAGS", {{lot::kUnit, "U"}, {lot::kPackage, "4/25 Lb Bag"}}, {}, 30000});
  char out[40];
  EXPECT_STREQ(LotPounds(lb, out, sizeof out), "125000");
  EXPECT_STREQ(LotPackages(lb, out, sizeof out), "2500");     // 12.5 lb in 50 lb bags
  EXPECT_STREQ(LotPounds(kg, out, sizeof out), "220462");     // 10 kg
  EXPECT_STREQ(LotPounds(bags, out, sizeof out), "3000000");  // 3 packages of 100 lb
  EXPECT_STREQ(LotPounds(0, out, sizeof out), "0");
  // The size includes the terminator, so four bytes leave room for three digits.
  EXPECT_STREQ(LotPounds(lb, out, 4), "125");
}

TEST_F(SeedExports, SeedCountsByMode) {
  GBL* g = env.gbl();
  g->seed_count_factor = 2.2046226218;
  char text[40] = "100000";
  g->seed_count_mode = 0;
  EXPECT_STREQ(SeedcountToDisplay(text, sizeof text), "100000");
  g->seed_count_mode = 1;
  // 100000 per pound is about 220462 per kilogram, and 1000000 / 220462 is 4.5359 grams.
  EXPECT_STREQ(SeedcountToDisplay(text, sizeof text), "4.5359");
  // The display kept four decimals, so the way back gives about 100000.52, which is stored as
  // 100001.
  EXPECT_STREQ(SeedcountToStore(text, sizeof text), "100001");
  g->seed_count_mode = 2;
  std::strcpy(text, "100000");
  EXPECT_STREQ(SeedcountToDisplay(text, sizeof text), "220462");
  // 220462 / 2.2046226218 is about 99999.88, so whole-number rounding restores the original here.
  EXPECT_STREQ(SeedcountToStore(text, sizeof text), "100000");
  EXPECT_STREQ(SeedcountToDisplay(text, 4), "220");
  std::strcpy(text, "many");
  EXPECT_STREQ(SeedcountToStore(text, sizeof text), "many");
  // Without a factor of its own the pounds per kilogram stand in.
  g->seed_count_factor = 0;
  std::strcpy(text, "100000");
  EXPECT_STREQ(SeedcountToDisplay(text, sizeof text), "220462");
  EXPECT_NEAR(g->lbs_per_kg, 2.2046226218, 1e-12);
}

TEST_F(SeedExports, CropYears) {
  settings("[COMPANY]\nCROPYEAR=JUNE\n");
  // The boundary day, June 1, still belongs to the year that ends on it; June 2 opens crop year
  // 2026.
  EXPECT_EQ(WhichCropYear(cal_day(2025, 6, 2)), 2026);
  EXPECT_EQ(WhichCropYear(cal_day(2025, 6, 1)), 2025);
  uint16_t first = 0, last = 0;
  EXPECT_EQ(GetCropYear(cal_day(2025, 6, 1), &first, &last), 2025);
  EXPECT_EQ(first, cal_day(2024, 6, 2));
  EXPECT_EQ(last, cal_day(2025, 6, 1));
  EXPECT_EQ(std::string(seed_state(env.pws())->crop_boundary), "06012025");
  EXPECT_EQ(WhichCropYear(cal_day(2025, 12, 1)), 2026);
  EXPECT_EQ(std::string(seed_state(env.pws())->crop_boundary), "06012025");  // the year of the day
  // Worked out once per screen.
  settings("[COMPANY]\nCROPYEAR=12/31\n");
  // A boundary of 12/31 would put June 2 in 2025. Getting 2026 shows that the June boundary is
  // still in use.
  EXPECT_EQ(WhichCropYear(cal_day(2025, 6, 2)), 2026);
  // Day 0 stands for the session date, here July 1, which lies after the June boundary.
  env.gbl()->session_date = cal_day(2025, 7, 1);
  EXPECT_EQ(WhichCropYear(0), 2026);
}

TEST_F(SeedExports, CropYearFromTheCompanyRecord) {
  // The record is read with a lock, and rec_write_release stores the change and gives the lock up.
  // This must happen before the first crop year call, because the boundary is remembered
  // afterwards.
  MMD* r = record::rec_read_oneofakind_lock(db, 10);
  ASSERT_NE(r, nullptr);
  field::fld_put(r, 2, 41, "07/01");  // the season's end
  EXPECT_NE(record::rec_write_release(db, r), 0u);
  EXPECT_EQ(WhichCropYear(cal_day(2025, 7, 1)), 2025);
  EXPECT_EQ(WhichCropYear(cal_day(2025, 7, 2)), 2026);
}

TEST_F(SeedExports, ShipDatesMessagesAndWords) {
  const uint16_t jan10 = cal_day(2025, 1, 10);
  uint16_t e = 0, l = 0;
  // A word with no setting gives the order day for both dates, and the return value is the pointer
  // to the later one.
  EXPECT_EQ(InterpretShipdte(0, jan10, "HARVEST", &e, &l, "LOT 1234.56"), &l);
  EXPECT_EQ(e, jan10);
  EXPECT_EQ(l, jan10);
  EXPECT_EQ(testkit::message_count("Can't interpret shipdate from LOT 1234.56.\rPlease define 'HARVEST'."), 1u);
  InterpretShipdte(1, jan10, "HARVEST", &e, &l, nullptr);
  EXPECT_EQ(testkit::message_count("Can't interpret origin date.\rPlease define 'HARVEST'."), 1u);
  // Mode 2 and the F10_NO_MESSAGES flag both keep the message back, so the count below stays at
  // the two sent before.
  InterpretShipdte(2, jan10, "HARVEST", &e, nullptr, "X");
  env.pws()->flags[10] |= F10_NO_MESSAGES;
  InterpretShipdte(0, jan10, "HARVEST", nullptr, &l, "X");
  env.pws()->flags[10] &= ~F10_NO_MESSAGES;
  EXPECT_EQ(testkit::late_calls("message").size(), 2u);

  // A month range runs from the first day of its first month to the last day of its last. LOOP
  // names itself, which checks that the lookup ends and falls back to the given day.
  settings("[COMPANY]\nSPRING=mar-may\nLOOP=LOOP\n");
  InterpretShipdte(0, jan10, "spring", &e, &l, nullptr);
  EXPECT_EQ(e, cal_day(2025, 3, 1));
  EXPECT_EQ(l, cal_day(2025, 5, 31));
  EXPECT_STREQ(seed_state(env.pws())->ship_words[0], "SPRING");
  EXPECT_STREQ(seed_state(env.pws())->ship_values[0], "MAR-MAY");
  settings("[COMPANY]\nSPRING=JUN\n");  // remembered: the old value stays
  // A year after the word moves the range into that year while the remembered MAR-MAY is still
  // used.
  InterpretShipdte(0, jan10, "SPRING 2026", &e, &l, nullptr);
  EXPECT_EQ(e, cal_day(2026, 3, 1));
  EXPECT_EQ(l, cal_day(2026, 5, 31));
  InterpretShipdte(2, jan10, "LOOP", &e, &l, nullptr);
  EXPECT_EQ(e, jan10);
}

TEST_F(SeedExports, BusinessDayWordsWithTheStandIn) {
  set_today(cal_day(2025, 6, 2));  // a Monday
  uint16_t e = 0, l = 0;
  // With day 0 the count starts from today: Monday June 2 plus three days is Thursday June 5.
  InterpretShipdte(0, 0, "IMMED", &e, &l, nullptr);
  EXPECT_EQ(e, cal_day(2025, 6, 5));
  EXPECT_EQ(l, cal_day(2025, 6, 5));
  // PROMPT lies ten weekdays ahead. Monday June 2 gives June 16 and Friday June 6 gives June 20;
  // the Saturday and Sunday after it also end on June 20, since counting starts on Monday.
  const uint16_t expected[7] = {cal_day(2025, 6, 16), cal_day(2025, 6, 17), cal_day(2025, 6, 18),
                                cal_day(2025, 6, 19), cal_day(2025, 6, 20), cal_day(2025, 6, 20),
                                cal_day(2025, 6, 20)};
  for (int i = 0; i < 7; ++i) {
    InterpretShipdte(0, uint16_t(cal_day(2025, 6, 2) + i), "PROMPT", &e, &l, nullptr);
    EXPECT_EQ(e, expected[i]) << i;
  }
}

TEST_F(SeedExports, PackageTextsAndLocations) {
  char text[200] = "50 lb sack:North";
  EXPECT_EQ(NormalizeHowpak(text, nullptr), text);
  EXPECT_STREQ(text, "50 Lb Bag:North");
  std::string long_text(199, 'x');
  // 200 bytes copy the terminator too, filling the buffer to its limit.
  std::memcpy(text, long_text.c_str(), 200);
  NormalizeHowpak(text, nullptr);
  EXPECT_LE(std::strlen(text), 199u);
  char out[100];
  EXPECT_STREQ(GetLocation("50 Lb Bag:North;2 Bag:South", out), "North");
  EXPECT_STREQ(GetLocation("50 Lb Bag", out), "");
  EXPECT_EQ(GetLocation("A:B", nullptr), nullptr);
  settings("[COMPANY]\nNORMALIZEHOWPAK=N\n");
  // The normalize setting is loaded by ini_seedstock, so it has to run again after the settings
  // change. The trailing colon is removed even with N.
  ini_seedstock();
  std::strcpy(text, "50 lb sack:");
  EXPECT_STREQ(NormalizeHowpak(text, nullptr), "50 lb sack");
}

TEST_F(SeedExports, UgsTexts) {
  // The two entries are joined and upper-cased into one list; the comma already ending the first
  // is not doubled, as the last check shows.
  settings("[COMPANY]\nUGS LIST 1=pigweed,\nUGS LIST 2=FOXTAIL\n");
  const uint64_t item = add_item("1234");
  const uint64_t parent = add_lot({item, "P", {}, {{lot::kWeedNames, {"Dock"}}, {lot::kWeedCounts, {"1"}}}});
  const uint64_t a = add_lot({item, "A", {}, {{lot::kWeedNames, {"Pigweed", "Thistle"}}, {lot::kWeedCounts, {"3", "4"}},
                                            {lot::kNoxiousNames, {"Foxtail"}}, {lot::kNoxiousCounts, {"2"}}}});
  const uint64_t b = add_lot({item, "B", {}, {}, 0, 0, parent});
  char out[400];
  // Flag 1 selects the names found in the company list, from weeds and noxious seeds alike. The
  // return value points at the terminator, so a caller can append there.
  char* end = get_ugs_list(1, out, a, b, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_STREQ(out, "Pigweed(3),Foxtail(2)");
  EXPECT_EQ(end, out + std::strlen(out));
  get_ugs_list(4, out, a, b, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_STREQ(out, "Thistle(4),Dock(1)");  // B has the parent's list
  // 15 turns on the four groups together. Listed names come before Thistle although Thistle was
  // read before Foxtail.
  get_ugs_list(15, out, a, 0, b, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_STREQ(out, "Pigweed(3),Foxtail(2),Thistle(4)");  // a zero id ends the list
  get_ugs_list(15, out, 0, a, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_STREQ(out, "");
  EXPECT_STREQ(seed_state(env.pws())->ugs_list, "PIGWEED,FOXTAIL");
}

TEST_F(SeedExports, StandardCosts) {
  const uint64_t item = add_item("1234");
  put(item, item::kStandardCost, 1, "12500");
  put(item, item::kStandardCost, 2, "15000");
  put(item, item::kStandardCost, 3, "20000");
  // Codes in element n belong to the cost in element n. Element 1 has none, so its cost serves
  // when no codes match.
  put(item, item::kCostCodes, 2, "FOU");
  put(item, item::kCostCodes, 3, "CRT,REG");
  const uint64_t crt = add_lot({item, "C", {{lot::kStatus, "STK,CRT"}}});
  const uint64_t stk = add_lot({item, "S", {{lot::kStatus, "STK"}}});
  const uint64_t plain = add_item("9");
  put(plain, item::kStandardCost, 1, "30000");
  const uint64_t zero = add_item("0");
  MMD* i = read(item);
  MMD* lc = read(crt);
  MMD* ls = read(stk);
  MMD* ip = read(plain);
  MMD* iz = read(zero);
  double cost = -1;
  // "STK,CRT" shares CRT with the third level, so 20000 ten-thousandths give 2.0.
  EXPECT_EQ(GetStandardCost(i, lc, &cost), 1);
  EXPECT_EQ(cost, 2.0);
  EXPECT_EQ(GetStandardCost(i, ls, &cost), 1);
  EXPECT_EQ(cost, 1.25);
  EXPECT_EQ(GetStandardCost(i, nullptr, &cost), 1);
  EXPECT_EQ(cost, 1.25);
  EXPECT_EQ(GetStandardCost(ip, lc, &cost), 1);  // field 51 empty
  EXPECT_EQ(cost, 3.0);
  // An item without a cost returns 0 and stores 0, whereas a missing item returns 0 and leaves the
  // caller's value alone.
  EXPECT_EQ(GetStandardCost(iz, lc, &cost), 0);
  EXPECT_EQ(cost, 0.0);
  cost = -1;
  EXPECT_EQ(GetStandardCost(nullptr, lc, &cost), 0);
  EXPECT_EQ(cost, -1);
  for (MMD* m : {i, lc, ls, ip, iz}) nucleus::fremod(m);
}

TEST_F(SeedExports, ItemAndLotTexts) {
  const uint64_t item = add_item("1234");
  const uint64_t l56 = add_lot({item, "56"});
  const uint64_t ab7 = add_lot({item, "ab7"});
  const uint64_t other = add_item("77");
  // The same lot number under another item shows that the lot is looked up within the item named
  // before the dot.
  add_lot({other, "56"});
  char text[100];
  uint64_t i = 0, l = 0;
  // A text without a dot names no lot, so both ids stay 0.
  std::strcpy(text, "1234");
  dspsedinventory(&i, &l, text);
  EXPECT_EQ(i, 0u);
  EXPECT_EQ(l, 0u);
  i = item;
  l = l56;
  // With ids given the text is written from them, over what it held. With both ids 0, as in the
  // next call, the text is read and the ids are filled.
  EXPECT_STREQ(dspsedinventory(&i, &l, text), "1234.56");
  i = 0;
  l = 0;
  dspsedinventory(&i, &l, text);
  EXPECT_EQ(i, item);
  EXPECT_EQ(l, l56);
  i = 0;
  l = 0;
  // The lot is stored as "ab7", so finding it through "AB7" shows that case does not matter.
  std::strcpy(text, "1234.AB7");
  dspsedinventory(&i, &l, text);
  EXPECT_EQ(i, item);
  EXPECT_EQ(l, ab7);
  i = 0;
  l = 0;
  std::strcpy(text, "9999.56");
  dspsedinventory(&i, &l, text);
  EXPECT_EQ(i, 0u);
  EXPECT_EQ(l, 0u);
  i = 0;
  l = l56;
  // A lot without an item keeps the leading dot, which marks the number as a lot's.
  EXPECT_STREQ(dspsedinventory(&i, &l, text), ".56");
  i = item;
  EXPECT_STREQ(dspsedinventory(&i, nullptr, text), "1234");
  i = 0;
  EXPECT_STREQ(dspsedinventory(&i, nullptr, text), "");
}

// Field 32 of the package prompt takes the station's kept list when it is
// empty or holds a byte of 128 or above; field 34 and the flag word are
// marked unless the prompt already has a mark.
TEST_F(SeedScreen, PackageListFromTheStationsValue) {
  // The literal is split because "25" would otherwise be read as more digits of the \xFE escape.
  const char* kept = "50 Lb Bag\xFE" "25 Lb Bag";
  keep("PA", kept);
  // The two results get different bits: field 34 receives the old flags with 0x2080010 added, the
  // prompt itself 0x2080008. For old flags 0x5 that is 0x2080015 and 0x208000D. Either 0x80000 or
  // 0x2000000 already being set counts as a mark.
  struct Case {
    const char* field32;
    uint32_t flags;
    const char* field32_after;
    const char* field34_after;
    uint32_t flags_after;
  } cases[] = {
      {"", 0, kept, "34078736", 0x2080008},              // 0x2080010 written in decimal
      {"\x9Fold", 0x5, kept, "34078741", 0x208000D},      // 0x2080015
      {"\xFE", 0x10, kept, "34078736", 0x2080018},
      {"", 0x80000, kept, "", 0x80000},                  // a mark already: no flags
      {"", 0x2000000, kept, "", 0x2000000},
      {" ", 0x1, "", "", 0x1},                           // a single blank is cleared
      {"Bag", 0, "Bag", "", 0},                          // a list of its own stays
      {"  ", 0, "  ", "", 0},
  };
  for (const Case& c : cases) {
    // Both fields and the flags are reset for each case, since a list or mark left by the case
    // before would change the outcome.
    put_field(32, 2, c.field32);
    put_field(34, 2, "");
    prompts[1].flags = c.flags;
    FillHowpakLocationListFromSO(db, env.pws(), 2, 0);
    EXPECT_EQ(field_text(32, 2), c.field32_after) << c.field32;
    EXPECT_EQ(field_text(34, 2), c.field34_after) << c.field32;
    EXPECT_EQ(prompts[1].flags, c.flags_after) << c.field32;
    // The other prompts are left alone; the guard word is never touched.
    EXPECT_EQ(field_text(32, 1), "");
    EXPECT_EQ(field_text(32, 3), "");
    EXPECT_EQ(prompts[0].flags | prompts[2].flags, 0u);
    EXPECT_EQ(prompts[1].cookie, 0u);
  }
}

TEST_F(SeedScreen, LocationListAndWhatIsPassedOver) {
  keep("LOC", "North\xFESouth");
  keep("PA", "Other station", "ST2");
  put_field(32, 1, " ");
  // The third argument is the prompt for the "PA" list and the fourth the prompt for "LOC"; here
  // they are filled independently of each other.
  FillHowpakLocationListFromSO(db, env.pws(), 1, 3);
  // No value kept for this station under "PA": prompt 1 keeps its blank.
  EXPECT_EQ(field_text(32, 1), " ");
  EXPECT_EQ(prompts[0].flags, 0u);
  EXPECT_EQ(field_text(32, 3), "North\xFESouth");
  EXPECT_EQ(field_text(34, 3), "34078736");
  EXPECT_EQ(prompts[2].flags, 0x2080008u);

  // A second call finds the list in place and the prompt marked.
  FillHowpakLocationListFromSO(db, env.pws(), 0, 3);
  EXPECT_EQ(prompts[2].flags, 0x2080008u);

  // Prompt 0 is none; a prompt past the screen's last, a screen without a
  // record or no screen at all changes nothing.
  keep("PA", "50 Lb Bag");
  FillHowpakLocationListFromSO(db, env.pws(), 0, 0);
  // The screen has three prompts, so 4 and 9 are both past its end.
  FillHowpakLocationListFromSO(db, env.pws(), 4, 9);
  EXPECT_EQ(field_text(32, 4), "");
  FillHowpakLocationListFromSO(db, nullptr, 1, 3);
  MMD* rec = env.pws()->screen_rec;
  env.pws()->screen_rec = nullptr;
  FillHowpakLocationListFromSO(db, env.pws(), 1, 0);
  // The record has to be put back because the checks below read it and TearDown frees it through
  // this pointer.
  env.pws()->screen_rec = rec;
  EXPECT_EQ(field_text(32, 1), " ");
  EXPECT_EQ(prompts[0].flags, 0u);

  // Another database keeps its own values.
  FillHowpakLocationListFromSO(uint16_t(db + 1), env.pws(), 1, 0);
  EXPECT_EQ(field_text(32, 1), " ");
  // The same call on the right database clears the blank, so the calls before it really were
  // passed over and not just without effect on a blank.
  FillHowpakLocationListFromSO(db, env.pws(), 1, 0);
  EXPECT_EQ(field_text(32, 1), "");
}

}  // namespace
