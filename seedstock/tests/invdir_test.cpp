// The lot directory over a company database, answered by a scripted list:
// the wildcard walk, the layouts, the shortening retry, the order of lots,
// package detail rows, a key during the fill, the cells of the lot columns
// and the picked row's data text.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <screen/keys.h>
#include <screen/list.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <testkit/seed.h>
#include "../invdir.h"
#include "record_exports.h"
#include "seedstock_exports.h"
#include "storehub_exports.h"

namespace {

using namespace seedstock;
using storehub::storehub_list_wait;

// The lot columns by key.
int lot_col(const char* key) {
  // An unknown key fails the test but still answers 0, so the caller goes on with the first
  // column.
  for (int i = 0; i < rules::kColumns; ++i)
    if (std::strcmp(rules::kColumnDefaults[i].key, key) == 0) return i;
  ADD_FAILURE() << key;
  return 0;
}

// Fixture for the item and lot directories. A test writes items and lots, sets what the scripted
// list is to answer, runs a look-up through lots() or items(), then reads the rows left in script.
// The mode stays in the state after a look-up, so each helper sets the one it needs.
class Invdir : public testkit::SeedTest {
 protected:
  // The base set-up comes first because the environment comes from it. The script is tied to the
  // list last, once the state is known to exist.
  void SetUp() override {
    SeedTest::SetUp();
    use_standins();
    state = ensure_state();
    ASSERT_NE(state, nullptr);
    screen::set_list_script(env.pws(), &script);
  }
  // The script is a member of the fixture, and a key state set by a test is a local of that test.
  // Both pointers leave the PWS before the base tear-down runs, so it meets none to an object that
  // is going away.
  void TearDown() override {
    screen::set_list_script(env.pws(), nullptr);
    env.pws()->key_state = nullptr;
    SeedTest::TearDown();
  }
  // The directory of the lots of `item` (0: all lots) on `text`.
  uint64_t lots(uint64_t item, const char* text, uint32_t flags = 0) {
    // Mode and item must be in the state before the call, because INVDIR receives neither as an
    // argument. The answer is the id of the picked row, or 0 when nothing is picked.
    state->lot_mode = 1;
    state->typed_item_id = item;
    return INVDIR(env.pws(), db, flags, text);
  }
  uint64_t items(const char* text) {
    state->lot_mode = 0;
    return INVDIR(env.pws(), db, 0, text);
  }
  // Only these lot columns are shown, in this order.
  void show_only(std::vector<const char*> keys) {
    // The settings are copied, changed and put back whole; the object that was in force keeps its
    // widths.
    auto s = std::make_shared<Settings>(*seedstock::settings());
    // Position 0 hides a column and shown positions count from 1: {"LOT", "GERM"} gives LOT 1 and
    // GERM 2. Positions and widths are zeroed first so that no column of an earlier call stays.
    for (int i = 0; i < rules::kColumns; ++i) state->column[i] = 0, s->width[size_t(i)] = 0;
    int n = 0;
    for (const char* k : keys) state->column[lot_col(k)] = ++n, s->width[size_t(lot_col(k))] = 50;
    replace_settings(s);
  }
  // The cell of the lot column `key` in row `row`.
  std::string cell(size_t row, const char* key) {
    const auto& t = script.titles;
    const std::string caption = seedstock::settings()->caption[size_t(lot_col(key))];
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i] == caption && row < script.rows.size()) return script.rows[row][i];
    return "<none>";
  }
  // The data text stands in the last column, whose title is empty. A missing row throws through
  // at() and fails the test.
  std::string data(size_t row) { return script.rows.at(row).back(); }
  // Quantities are whole numbers of ten-thousandths: fixed(5) is 50000. The cast cuts toward zero,
  // so it suits the whole numbers used in these tests.
  int64_t fixed(double v) { return int64_t(v * 10000); }

  SEED_STATE* state = nullptr;
  screen::ListScript script;
};

TEST_F(Invdir, TheWildcardWalkTakesTheItemIdAsAFixedPrefix) {
  // Ids of a fresh database are small: their upper bytes are zero.
  const uint64_t x = add_item("X"), y = add_item("Y");
  const uint64_t a1 = add_lot({x, "A1"}), b1 = add_lot({x, "B1"}), a2 = add_lot({x, "A2"});
  // A3 also fits "A*" but belongs to the other item, so a walk that ignored the prefix would
  // return it for X.
  const uint64_t a3 = add_lot({y, "A3"});
  MMD* ix = lot_index(db, 2);
  ASSERT_NE(ix, nullptr);
  auto walk = [&](uint64_t item, const char* pattern) {
    // Each walk starts from a zeroed key of its own. The same buffer goes back in on each call
    // until the answer is 0.
    std::vector<uint8_t> key(record::rec_key_length(ix) + 8, 0);
    // The id goes in as eight raw bytes. A small id such as 5 has seven zero bytes, so a prefix
    // handled as text would end after its first byte.
    std::memcpy(key.data(), &item, 8);
    std::vector<uint64_t> out;
    for (uint64_t id; (id = record::rec_find_wild_next(ix, key.data(), 8, pattern)) != 0;) out.push_back(id);
    return out;
  };
  EXPECT_EQ(walk(x, "A*"), (std::vector<uint64_t>{a1, a2}));
  EXPECT_EQ(walk(x, "?1"), (std::vector<uint64_t>{a1, b1}));
  EXPECT_EQ(walk(x, "*2"), (std::vector<uint64_t>{a2}));
  EXPECT_EQ(walk(x, "A1"), (std::vector<uint64_t>{a1}));
  EXPECT_EQ(walk(x, "A"), (std::vector<uint64_t>{})) << "the whole text must match";
  EXPECT_EQ(walk(y, "*"), (std::vector<uint64_t>{a3}));
  // For an item id without lots the walk ends at once and does not run on into another item's
  // entries.
  EXPECT_EQ(walk(x + 1000, "*"), (std::vector<uint64_t>{}));
}

TEST_F(Invdir, TheDefaultLotsLayoutAndARedShortage) {
  const uint64_t item = add_item("1234", {{item::kVariety, "CORN"}, {item::kDescription, "Yellow"}});
  const uint64_t lot = add_lot({item, "56", {}, {}, fixed(5)});
  // Five on hand and ten committed leave 5 - 10 = -5 available, which brings the red markup and
  // the minus sign.
  set_committed(lot, "", fixed(10));
  EXPECT_EQ(lots(item, "5"), 0u);
  EXPECT_EQ(script.titles, (std::vector<std::string>{"Lot\\#", "Locn", "Variety", "Sdct", "Gm", "Pr", "Dte", "Avlbl",
                                                      "Pkgd", ""}));
  EXPECT_EQ(script.kinds.back(), 0x40000u);
  EXPECT_EQ(script.widths.back(), 300);
  ASSERT_EQ(script.rows.size(), 1u);
  EXPECT_EQ(cell(0, "AVAIL"), "{{c=red}}-5.0000 L{{c=}}");
  EXPECT_EQ(cell(0, "VAR"), "CORN, Yellow");
  // Package text, available and committed quantity are joined with bars. The package text is empty
  // here, so the data text begins with a bar.
  EXPECT_EQ(data(0), "|-5.0000|10.0000");
  EXPECT_TRUE(lookup_flags(env.gbl()) & LOOKUP_DIRECTORY);
  EXPECT_EQ(env.pws()->list_size, 24);
}

TEST_F(Invdir, AShortTextIsShortenedUntilARowComes) {
  // ABC* finds nothing and the text is cut to AB*, which finds ABD. AXX would come in only with
  // A*, so a second row would mean one cut too many.
  const uint64_t abd = add_item("ABD", {{item::kDescription, "Oats"}, {item::kCategory, "GRAIN"}});
  add_item("AXX");
  script.pick_text = "ABD";
  EXPECT_EQ(items("ABC"), abd);
  ASSERT_EQ(script.rows.size(), 1u) << "AB* found a row: A* is not walked";
  EXPECT_EQ(script.titles, (std::vector<std::string>{"Item \\#", "Specie Name", "Variety Name", "Available", ""}));
  EXPECT_EQ(script.rows[0][1], "GRAIN Oats");
  EXPECT_EQ(script.rows[0][3], "{{c=blue}}0.0000 L{{c=}}");
  EXPECT_TRUE(lookup_flags(env.gbl()) & LOOKUP_EXACT);

  script.pick_text.clear();
  EXPECT_EQ(items("QRS"), 0u);
  EXPECT_TRUE(script.rows.empty()) << "QRS*, QR* and Q* find nothing, then the walk stops";
  // The flag follows the latest look-up: it was on after the pick above and is off after this
  // empty one.
  EXPECT_FALSE(lookup_flags(env.gbl()) & LOOKUP_EXACT);
}

TEST_F(Invdir, ItemRowsKeepOnlyItemsWithEveryListedWord) {
  // The two words stand in different fields, B7 in the description and C3 in the variety, and one
  // is listed in small letters. A13 has B7 alone and drops out.
  const uint64_t a = add_item("A12", {{item::kDescription, "Red B7 clover"}, {item::kVariety, "C3"}});
  add_item("A13", {{item::kDescription, "B7 only"}});
  // The first three figures are the committed ones, 1 + 2 + 3 = 6, which gives 0 - 6 = -6. The
  // fourth, 4, does not enter the sum.
  set_item_quantities(a, fixed(1), fixed(2), fixed(3), fixed(4));
  std::strcpy(state->item_list[0], "b7");
  std::strcpy(state->item_list[1], "C3");
  items("A1");
  ASSERT_EQ(script.rows.size(), 1u);
  EXPECT_EQ(script.ids[0], a);
  EXPECT_EQ(script.rows[0][3], "{{c=red}}-6.0000 L{{c=}}") << "0 on hand less three committed";
  EXPECT_EQ(script.rows[0][4], "|-6.0000|6.0000");
  // The words are cleared so that they cannot narrow a later look-up on the same state.
  std::memset(state->item_list, 0, sizeof state->item_list);
}

// For the client TAMBERLINK the item directory does not walk the seventh
// index (the second other name) for a user who holds right 256 of item 10 of
// the inventory module.
TEST_F(Invdir, ForTamberlinkTheSeventhIndexIsNotWalkedForAUserWithItsRight) {
  // ZEBRA stands only in the second other name, while the item's number is 1234. The listed ids
  // therefore tell directly whether the seventh index was walked.
  const uint64_t item = add_item("1234", {{item::kName30, "ZEBRA"}});
  // 0x100 is 256 and 0x80 is 128, so they are separate bits. Each case that expects the walk
  // differs from the second one in a single point: the rights, the bit, the module or the client.
  const struct Case {
    const char* what;
    const char* client;
    const char* rights;
    bool walked;
  } cases[] = {
      {"no rights", "TAMBERLINK", "", true},
      {"right 256 of item 10 of the inventory module", "TAMBERLINK", "RIGHT 8 10=0x100", false},
      {"every right of the inventory module", "TAMBERLINK", "ALL RIGHTS=0x8", false},
      {"another right of item 10", "TAMBERLINK", "RIGHT 8 10=0x80", true},
      {"item 10 of another module", "TAMBERLINK", "RIGHT 0x100 10=0x100", true},
      {"another client", "KELLSTONE", "RIGHT 8 10=0x100", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rights and client are set before ini_seedstock runs. In the other order the look-up would
    // use the client flags of the case before.
    settings(std::string("[RIGHTS CLERK]\n") + c.rights + "\n");
    set_client(c.client);
    ini_seedstock();  // reads the client flags again
    // Recorded calls are dropped just before the look-up, so that the message check sees this case
    // alone.
    late::clear_recorded();
    items("ZEBRA");
    EXPECT_EQ(script.ids, c.walked ? std::vector<uint64_t>{item} : std::vector<uint64_t>{});
    EXPECT_TRUE(testkit::late_calls("message").empty()) << "the right is asked quietly";
  }
  set_client("");
  ini_seedstock();
}

TEST_F(Invdir, LotsWithQuantitiesComeFirst) {
  const uint64_t item = add_item("1234");
  const uint64_t empty1 = add_lot({item, "L1"});
  const uint64_t full = add_lot({item, "L2", {}, {}, fixed(3)});
  const uint64_t empty2 = add_lot({item, "L3"});
  // L4 has nothing on hand but 1 committed, which is enough for the first group. Inside each group
  // the lots keep the order of their numbers: L2, L4, then L1, L3.
  const uint64_t committed = add_lot({item, "L4"});
  set_committed(committed, "", fixed(1));
  lots(item, "L");
  EXPECT_EQ(script.ids, (std::vector<uint64_t>{full, committed, empty1, empty2}));
}

TEST_F(Invdir, PackageRowsGiveGreenDetailRowsUnlessOneHoldsTheWholeLot) {
  settings("[COMPANY]\nSHOWPAKLOCATION=Y\n");
  ini_seedstock();
  const uint64_t item = add_item("1234");
  // The package row holds 40000 ten-thousandths, that is 4, the same as the whole lot. Its
  // location and package therefore appear on the lot's own row.
  add_lot({item, "W1", {}, {{lot::kPackRows, {"50 Lb Bag:WH1"}}, {lot::kPackQuantities, {"40000"}}}, fixed(4)});
  lots(item, "W");
  ASSERT_EQ(script.rows.size(), 1u) << "one package row with nothing committed: no detail row";
  EXPECT_EQ(cell(0, "LOCATION"), "WH1");
  EXPECT_EQ(cell(0, "HOWPAK"), "50 Lb Bag");

  // The rows hold 3 and 2 of the lot's 5 in different packages, so the lot's own row shows neither
  // a location nor a package.
  const uint64_t two = add_lot({item, "T1", {}, {{lot::kPackRows, {"50 Lb Bag:WH1", "Tote:WH2"}},
                                                {lot::kPackQuantities, {"30000", "20000"}}},
                                fixed(5)});
  // The commitment names its package row by the row's own text, package and location. It lowers
  // the Tote row to 2 - 3 = -1 and leaves the bag row at 3.
  set_committed(two, "Tote:WH2", fixed(3));
  lots(item, "T");
  ASSERT_EQ(script.rows.size(), 3u);
  EXPECT_EQ(cell(0, "LOCATION"), "");
  EXPECT_EQ(cell(0, "HOWPAK"), "");
  EXPECT_EQ(cell(1, "LOCATION"), "WH1");
  EXPECT_EQ(cell(1, "LOT"), "{{c=green}}T1");
  EXPECT_EQ(cell(1, "AVAIL"), "{{c=green}}3.0000 L{{c=}}");
  EXPECT_EQ(cell(2, "HOWPAK"), "Tote");
  EXPECT_EQ(cell(2, "AVAIL"), "{{c=red}}-1.0000 L{{c=}}") << "2 in the row, 3 committed for it";
  // Detail rows carry the id of their lot, so the id alone cannot tell which row was picked. The
  // result text and the found figures do that.
  EXPECT_EQ(script.ids, (std::vector<uint64_t>{two, two, two}));

  // Picking the second detail row hands back its own package and figures.
  script.pick_text = "Tote";
  EXPECT_EQ(lots(item, "T"), two);
  EXPECT_STREQ(state->result_text, "Tote:WH2");
  EXPECT_EQ(state->found_quantity, fixed(-1));
  EXPECT_EQ(state->found_committed, fixed(3));

  // The look-up may ask for no detail rows.
  lots(item, "T", kNoDetailRows);
  EXPECT_EQ(script.rows.size(), 1u);
}

TEST_F(Invdir, AKeyDuringTheFillKeepsTheRowsSoFar) {
  KEY_STATE keys{};
  env.pws()->key_state = &keys;
  const uint64_t item = add_item("1234");
  for (const char* n : {"K1", "K2", "K3", "K4"}) add_lot({item, n, {}, {}, fixed(1)});
  script.key_at_row = 2;
  script.key = 0x1B;
  // The event starts at a value other than 0 so that the clearing can be seen.
  env.pws()->event = 5;
  lots(item, "K");
  EXPECT_EQ(script.rows.size(), 2u) << "the key came with the second row";
  EXPECT_TRUE(script.completed);
  EXPECT_EQ(env.pws()->event, 0) << "a filling stopped by a key clears the event";
  // Takes out any key still waiting, which could stop the next filling before its second row.
  screen::flush_keys(env.pws());

  // The list window asks to stop after two rows.
  script.key_at_row = 0;
  script.stop_after = 2;
  lots(item, "K");
  EXPECT_EQ(script.rows.size(), 2u);
}

TEST_F(Invdir, TheCellsOfTheLotColumns) {
  const uint64_t item = add_item("1234", {{item::kNumber, "1234"}, {item::kCategory, "ALFALFA"}});
  // P1 does not start with C, so it lends values to its child C1 but gives no row of its own.
  const uint64_t parent = add_lot({item, "P1",
                                   {{lot::kGerm1, "8000"}, {lot::kGerm2, "500"}, {lot::kStatus, "STP,ORG,CRT"},
                                    {lot::kTreatment, "Apron"}, {lot::kRawSize, "12"}},
                                   {{lot::kNoxiousNames, {"Field Bindweed", "Dodder"}},
                                    {lot::kNoxiousCounts, {"3", "12"}}}});
  // C1 leaves germination, status, raw size and noxious weeds to its parent. Its empty treatment
  // gives way to the parent's as well.
  add_lot({item, "C1", {{lot::kTreatment, ""}, {lot::kBeltSize, "\"\""}}, {}, fixed(1), 0, parent});
  add_lot({item, "C2",
           {{lot::kGermTotal, "9100"}, {lot::kTreatment, "untreated"}, {lot::kBeltSize, "\"\""},
            {lot::kSize40, "F4"}, {lot::kStatus, "DRM,REG"}, {lot::kPurity, "9875"}},
           {},
           fixed(1)});
  show_only({"LOT", "GERM", "TR", "RAW", "BELT", "NOX", "QUALITY", "CERT", "PURE", "VARNUM", "CAT", "STATUS"});
  // The copy is taken after show_only, which has just replaced the settings. An earlier copy would
  // bring the old widths back.
  auto s = std::make_shared<Settings>(*seedstock::settings());
  s->lotdir_treat_as_yn = true;
  replace_settings(s);
  // C2 has the status DRM and needs this flag to be listed. The flag is cleared ahead of the
  // ASSERT below, which would leave the test body and skip the clearing.
  env.pws()->flags[1] |= F1_FIND_DORMANT;
  lots(item, "C");
  env.pws()->flags[1] &= ~F1_FIND_DORMANT;
  ASSERT_EQ(script.rows.size(), 2u);
  struct Case {
    size_t row;
    const char* key;
    const char* expected;
  };
  // Percentages are stored in hundredths: 8000 + 500 = 8500 shows as 85, and 9875 as 98.75.
  // QUALITY rewrites the status codes in small letters, while STATUS shows the stored text as it
  // is.
  const Case cases[] = {
      {0, "LOT", "{{a2}}C1"},
      {0, "GERM", "85"},                     // 80.00 + 5.00 of the parent
      {0, "TR", "Y"},                        // the parent's "Apron"
      {0, "RAW", "12"},
      {0, "BELT", ""},                       // two double quotes are empty; RAW is shown
      {0, "NOX", "FieBindweed[3],Dodder[12]"},  // a blank at 6: three letters and what follows it
      {0, "QUALITY", "crt,org,stp"},         // the parent's codes, in the fixed order
      {0, "CERT", "C"},
      {0, "VARNUM", "1234"},
      {0, "CAT", "ALFALFA"},
      {1, "LOT", "{{c=ired}}[drm]{{c=}} C2"},  // dormant, asked for
      {1, "GERM", "91"},                     // fields 19 and 20 empty: field 38
      {1, "TR", "N"},
      {1, "BELT", "F4"},                     // RAW shown, COAT hidden: field 40
      {1, "QUALITY", "reg"},
      {1, "CERT", "N"},
      {1, "PURE", "98.75"},
      {1, "STATUS", "DRM,REG"},
  };
  for (const Case& c : cases) EXPECT_EQ(cell(c.row, c.key), c.expected) << c.row << " " << c.key;
}

// Only the shown columns' cells are made: each cell is the same whether its
// column stands alone or among others (BELT's fallbacks, which depend on the
// RAW and COAT columns, are not reached: its own field is set).
TEST_F(Invdir, EachCellIsTheSameAloneOrAmongOtherColumns) {
  const uint64_t item = add_item("1234", {{item::kVariety, "CORN"}, {item::kDescription, "Yellow"},
                                          {item::kCategory, "GRAIN"}});
  const uint64_t parent = add_lot({item, "P1", {{lot::kColdGerm, "8800"}, {lot::kStatus, "CRT,ORG"}},
                                   {{lot::kWeedNames, {"Wild Oats"}}, {lot::kWeedCounts, {"2"}}}});
  const uint64_t lot = add_lot({item, "L1",
                                {{lot::kLocation17, "Shed"}, {lot::kOrigin, "IDAHO"}, {lot::kSourceLot, "S-9"},
                                 {lot::kSeedCount, "210000"}, {lot::kStatus, "STP"}, {lot::kTreatment, "Apron"},
                                 {lot::kCoating, "Clay"}, {lot::kRawSize, "12"}, {lot::kBeltSize, "B9"},
                                 {lot::kGerm1, "9000"}, {lot::kWarmGerm, "9300"}, {lot::kPurity, "9900"},
                                 {lot::kOtherCrop, "10"}, {lot::kInert, "20"}, {lot::kWeedSeed, "5"},
                                 {lot::kTestDate, "03152025"}, {lot::kPackage, "50 Lb Bag"}, {lot::kUnitCost, "25000"}},
                                {}, fixed(500), 0, parent});
  set_committed(lot, "", fixed(20), fixed(5), "Dock");
  std::vector<const char*> keys;
  for (int i = 0; i < rules::kColumns; ++i) keys.push_back(rules::kColumnDefaults[i].key);
  std::map<std::string, std::string> among;
  // The first pass shows the columns in groups of 16, the last group cut at the end of the list,
  // and keeps each cell under its key.
  for (size_t from = 0; from < keys.size(); from += 16) {
    const std::vector<const char*> group(keys.begin() + long(from), keys.begin() + long(std::min(from + 16, keys.size())));
    show_only(group);
    lots(item, "L");
    ASSERT_EQ(script.rows.size(), 1u);
    for (const char* k : group) among[k] = cell(0, k);
    // Each group writes this entry again. The last one stays and is what the single-column passes
    // are measured against.
    among["data"] = data(0);
  }
  EXPECT_EQ(among["LOCATION"], "Shed");
  EXPECT_EQ(among["QUALITY"], "crt,org") << "the parent's codes";
  EXPECT_EQ(among["WEEDNAME"], "WilOats[2]") << "the parent's weeds";
  for (const char* k : keys) {
    show_only({k});
    lots(item, "L");
    ASSERT_EQ(script.rows.size(), 1u) << k;
    EXPECT_EQ(cell(0, k), among[k]) << k;
    // The data text must not depend on the shown columns, because the picked row's package and
    // figures come from it.
    EXPECT_EQ(data(0), among["data"]) << k << ": the data text";
  }
}

TEST_F(Invdir, DormantLotsAreSkippedUnlessAskedOrTypedLong) {
  const uint64_t item = add_item("1234");
  add_lot({item, "D1", {{lot::kStatus, "DRM"}}, {}, fixed(1)});
  // Both lots hold 1, so the status DRM is the difference that keeps D1 out.
  const uint64_t live = add_lot({item, "D2", {}, {}, fixed(1)});
  lots(item, "D");
  EXPECT_EQ(script.ids, (std::vector<uint64_t>{live}));
}

TEST_F(Invdir, ServingAnotherCompanyListsItemsInItsContextOnly) {
  screen::set_list_script(env.pws(), nullptr);  // a working context: no window
  const uint64_t abc1 = add_item("ABC1", {{item::kDescription, "Red oats"}});
  const uint64_t abc2 = add_item("ABC2", {{item::kDescription, "Blue oats"}});
  add_item("ABX");
  GBL* g = env.gbl();
  // GBL gets a value beforehand so that a write by the served request would show. The request's
  // own flags are found in request_status of the PWS.
  g->lookup_flags = LOOKUP_REFUSED;  // a user's look-up in progress
  PWS* p = make_seed_dir_record(3, "ABC", 1);
  ASSERT_EQ(p, env.pws());
  screen::ListView v;
  ASSERT_TRUE(screen::list_kept(p, &v));
  EXPECT_EQ(v.titles, (std::vector<std::string>{"Item \\#", "Specie Name", "Variety Name", "Available", ""}));
  EXPECT_EQ(v.ids, (std::vector<uint64_t>{abc1, abc2}));
  EXPECT_TRUE(p->list_flags & 0x200);
  EXPECT_EQ(storehub_list_wait(&p->list_flags, 0), 1) << "the done event";
  EXPECT_EQ(g->lookup_flags, LOOKUP_REFUSED) << "GBL stays as the user's look-up left it";
  EXPECT_TRUE(p->request_status & LOOKUP_DIRECTORY);
  EXPECT_EQ(p->request_kind, 3u);
  // The serving mark and the work context last only as long as the request.
  EXPECT_FALSE(p->flags[10] & F10_SERVING);
  EXPECT_EQ(p->work_context, 0);

  // A word list narrows the rows; a lot of nothing available is not offered.
  make_seed_dir_record(3, "ABC,RED", 1);
  // ABC stays the text to walk and RED becomes a word to find, which "Red oats" has and "Blue
  // oats" lacks.
  ASSERT_TRUE(screen::list_kept(p, &v));
  EXPECT_EQ(v.ids, (std::vector<uint64_t>{abc1}));
  // The state is set by hand here, since lots() would run INVDIR itself.
  state->lot_mode = 1;
  state->typed_item_id = abc1;
  add_lot({abc1, "E1"});
  // The window directory lists a lot without quantities after the others; the served list leaves
  // E1 out altogether.
  const uint64_t full = add_lot({abc1, "E2", {}, {}, fixed(2)});
  make_seed_dir_record(3, "E", 1);
  ASSERT_TRUE(screen::list_kept(p, &v));
  EXPECT_EQ(v.ids, (std::vector<uint64_t>{full}));
  state->lot_mode = 0;
  g->lookup_flags = 0;
}

// A package text handed to the look-up reaches the directory normalised,
// without its location and at most 39 characters long (the normaliser may
// lengthen it), and is gone after the look-up.
TEST_F(Invdir, APackageTextHandedInIsRebuiltBeforeTheLookUp) {
  const uint64_t item = add_item("1234");
  // A "4/50" package is 4 x 50 = 200 pounds, so the 2000 on hand show as 10. The envelope text
  // gives no weight and leaves the 2,000 as it is.
  add_lot({item, "56", {}, {}, fixed(2000)});
  // The 21 characters handed in by the second case grow to these 46, of which 39 are kept.
  const std::string envelopes = "9 Envelope Envelope Envelope Envelope Envelope";
  const struct {
    const char* handed;
    std::string avail;  // the Available cell
  } cases[] = {
      {"4/50 lbs bags:North;2 bag", "{{c=blue}}10.0000 (4/50 Lb Bag){{c=}}"},
      {"9 ENV ENV ENV ENV ENV", "{{c=blue}}2,000.0000 (" + envelopes.substr(0, 39) + "){{c=}}"},
      {":North", "{{c=blue}}2,000.0000 L{{c=}}"},
  };
  for (const auto& c : cases) {
    std::strcpy(state->pack_text, c.handed);
    // Asks for the lots of item 1234 whatever their number.
    std::strcpy(env.pws()->gkout, "1234.*");
    env.pws()->event = 0;
    uint64_t found = 0;
    getsedinv(0x2000 | 0x10000, &found, nullptr, nullptr, 0, 0, nullptr);
    ASSERT_EQ(script.rows.size(), 1u) << c.handed;
    EXPECT_EQ(cell(0, "AVAIL"), c.avail) << c.handed;
    EXPECT_EQ(state->pack_text[0], '\0') << "cleared after the look-up";
  }
}

TEST_F(Invdir, AWordListLeavesTheFirstElementInTheText) {
  struct Case {
    const char* typed;
    const char* text;
    std::vector<std::string> words;
  };
  // An ending such as "*" or "/DORMANT" is taken off the last word and joined to the first
  // element. A word is cut to nine characters.
  const Case cases[] = {
      {"A12,B7,C3", "A12", {"B7", "C3"}},
      {"A12, b7 ,C3/DORMANT", "A12/DORMANT", {"b7", "C3"}},
      {"A12,B7*", "A12*", {"B7"}},
      {"A12.5,B7", "A12.5,B7", {}},  // a lot text keeps its commas
      {"A,1,2,3,4,5,6,7,8,9,10,11", "A", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"A,LONGERTHANNINE", "A", {"LONGERTHA"}},
      // An empty element keeps its place among the ten: the word after the
      // tenth element is dropped.
      {"A,1,,2,3,4,5,6,7,8,9,10", "A", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
  };
  for (const Case& c : cases) {
    // The list is emptied first, so that words of a longer case cannot stay behind those of a
    // shorter one.
    std::memset(state->item_list, 0, sizeof state->item_list);
    std::string t = c.typed;
    split_word_list(t, state);
    EXPECT_EQ(t, c.text) << c.typed;
    std::vector<std::string> got;
    for (const auto& w : state->item_list)
      if (w[0]) got.emplace_back(w);
    EXPECT_EQ(got, c.words) << c.typed;
  }
  std::memset(state->item_list, 0, sizeof state->item_list);
}

TEST_F(Invdir, TheDataTextSplitsAtItsLastTwoBars) {
  struct Case {
    const char* data;
    const char* text;
    double available, committed;
  };
  // The bars are counted from the right, so the first bar of "A|B Bag:WH1|7.0000|0.0000" stays in
  // the text. A text without bars gives an empty package and zeros.
  const Case cases[] = {
      {"50 Lb Bag:WH1|12.5|3", "50 Lb Bag:WH1", 12.5, 3},
      {"A|B Bag:WH1|7.0000|0.0000", "A|B Bag:WH1", 7, 0},  // a "|" typed in the package text
      {"{{c=green}}Tote:WH2|-1|2", "Tote:WH2", -1, 2},    // the first markup group goes
      {"L|1|0", "", 1, 0},                                // a lone character goes
      {"L:WH9|1|0", ":WH9", 1, 0},                        // so does one before ":"
      {"no bars", "", 0, 0},
      {"xy|1.23456|0", "xy", 1.2346, 0},                   // 4 decimals, half away from zero
  };
  for (const Case& c : cases) {
    const RowData d = split_row_data(c.data);
    EXPECT_EQ(d.text, c.text) << c.data;
    // The expected figure is rounded and not cut, since 1.2346 x 10000 may come out just below
    // 12346 in binary.
    EXPECT_EQ(d.available, int64_t(std::llround(c.available * 10000))) << c.data;
    EXPECT_EQ(d.committed, int64_t(std::llround(c.committed * 10000))) << c.data;
  }
}

}  // namespace
