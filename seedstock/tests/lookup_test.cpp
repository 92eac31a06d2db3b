// The typed look-up (getsedinv), the lot panel and its warnings,
// LotWarnings, and the field handlers that open the screens behind a field.
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <screen/list.h>
#include <screen/run.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <testkit/seed.h>
#include <zan/days.h>
#include "field_exports.h"
#include "record_exports.h"
#include "seedstock_exports.h"

namespace {

using namespace seedstock;

constexpr uint32_t kFieldFlags = 0x62800;

// Shared fixture: a test types text into the screen's work area, calls the look-up, then reads
// what came back in the global flags, the field text and the recorded message calls. The work area
// keeps its contents between calls within one test, so a test that makes several calls must reset
// whatever an earlier call could have left behind.
class SeedLookup : public testkit::SeedTest {
 protected:
  // The base set-up has to run first because env and its work area are used straight after it.
  // Each test starts on field 1, row 1, with an empty data record.
  void SetUp() override {
    SeedTest::SetUp();
    PWS* p = env.pws();
    p->data_record = record::rec_new_buffer();
    p->field = 1;
    p->row = 1;
    // A screen name that brings up no sales warnings and no duplicate-lot check. Tests that need
    // those switch to SO, SI or LOT themselves.
    std::strcpy(p->screen_name, "OTHER");
    screen::clear_opened_screens();
    screen::set_list_script(p, &list);  // a directory answers as `list` says: nothing picked
  }
  void TearDown() override {
    PWS* p = env.pws();
    // The script is registered as a pointer to a member of this fixture, so it must be
    // unregistered before the fixture is destroyed. The same pointer is why a test can still
    // change list.pick_text after SetUp.
    screen::set_list_script(p, nullptr);
    // SetUp allocated this buffer, so it is released here, and the pointer is cleared before the
    // base tear-down runs so that nothing there sees freed memory.
    nucleus::fremod(p->data_record);
    p->data_record = nullptr;
    SeedTest::TearDown();
  }

  // A record of a file: text fields and relations, element by element.
  uint64_t add(const char* file, const std::map<int16_t, std::vector<std::string>>& fields,
               const std::map<int16_t, std::vector<uint64_t>>& relations = {}) {
    // EXPECT is used rather than ASSERT because a function that returns a value cannot contain
    // gtest's fatal assertions.
    MMD* r = record::rec_new(db, record::rec_file_number(db, file));
    EXPECT_NE(r, nullptr) << file;
    for (const auto& [f, elements] : fields)
      for (size_t i = 0; i < elements.size(); ++i) field::fld_put(r, f, uint16_t(i + 1), elements[i].c_str());
    // Elements count from 1 while the vectors count from 0, hence i + 1. Record ids are 64 bits
    // wide and are handed over as a low and a high 32-bit half.
    for (const auto& [f, ids] : relations)
      for (size_t i = 0; i < ids.size(); ++i)
        field::fld_put_rel(r, f, uint16_t(i + 1), uint32_t(ids[i]), uint32_t(ids[i] >> 32));
    const uint64_t id = record::rec_write_release(db, r);
    EXPECT_NE(id, 0u) << file;
    return id;
  }
  // Stores a raw 8-byte integer instead of text, in a record that already exists, so the record is
  // read again under a lock and written back. A failed ASSERT here leaves this helper but not the
  // test that called it.
  void put_fixed(uint64_t id, int16_t end, int64_t value) {
    MMD* r = record::rec_read_lock(db, id);
    ASSERT_NE(r, nullptr);
    field::fld_put_bytes(r, end, 8, &value, 8);
    EXPECT_NE(record::rec_write_release(db, r), 0u);
  }
  void screen_name(const char* name) { std::strcpy(env.pws()->screen_name, name); }
  // Clears the pending event and command along with setting the text, since a leftover leaving key
  // would end the next look-up at once. A test that wants such a key must therefore set it after
  // calling type().
  void type(const char* text) {
    std::strcpy(env.pws()->gkout, text);
    env.pws()->event = 0;
    env.pws()->command = 0;
  }
  // Keeps the function's return value apart from the item it passes back through its pointer,
  // because a refusal can return 0 and still hand back a lot.
  struct Result {
    uint64_t item = 0, lot = 0, returned = 0;
    uint64_t flags = 0;
    std::string field, result;
  };
  // Runs one complete look-up. The given id is the item's value on entry, and the customer id is
  // split into halves as the call expects. The flags and the field text are read only after the
  // call, because the look-up reports through the former and may rewrite the latter:
  // "1234/dormant" comes back as "1234". The result buffer starts zeroed, so an unwritten result
  // reads as an empty string.
  Result look(uint32_t flags, const char* text, uint64_t given = 0, const char* unit = nullptr,
              uint64_t customer = 0) {
    type(text);
    Result r;
    r.item = given;
    char result[100] = {};
    r.returned = getsedinv(flags, &r.item, &r.lot, unit, uint32_t(customer), uint32_t(customer >> 32), result);
    r.flags = lookup_flags(env.gbl()) & LOOKUP_STATUS;
    r.field = env.pws()->gkout;
    r.result = result;
    return r;
  }
  // The text is the second argument of a recorded call. A call with fewer arguments still adds an
  // empty entry, so the size of the list equals the number of messages shown.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& c : testkit::late_calls("message")) out.push_back(c.args.size() > 1 ? c.args[1] : "");
    return out;
  }
  // The lot panel is drawn through errmsg and warnings through message, which lets tests count the
  // two separately.
  std::vector<std::string> panels() {
    std::vector<std::string> out;
    for (const auto& c : testkit::late_calls("errmsg")) out.push_back(c.args.size() > 1 ? c.args[1] : "");
    return out;
  }
  // Recorded calls pile up over a test, so this goes before each step that counts them. The log of
  // opened screens is separate and has its own clearing call.
  void forget_calls() { late::clear_recorded(); }
  SEED_STATE* state() { return seed_state(env.pws()); }
  screen::ListScript list;
  // A fixed day, so that cases a day either side of a limit and the printed expiry text do not
  // depend on when the tests run.
  uint16_t today() { return uint16_t(zan::day_number(2026, 3, 2)); }
};

// Item 12345 and lot 567 begin with the typed item and lot, so this fails if a longer number that
// merely starts the same way is taken or makes the match ambiguous.
TEST_F(SeedLookup, ItemAndLotSettleExactly) {
  use_standins();
  const uint64_t item = add_item("1234");
  add_item("12345");
  const uint64_t lot = add_lot({item, "56", {{lot::kPackRows, "50 Lb Bag:Shed"}}, {}, 500000});
  add_lot({item, "567"});
  const Result r = look(0x2000, "1234.56");
  EXPECT_EQ(r.returned, item);
  EXPECT_EQ(r.item, item);
  EXPECT_EQ(r.lot, lot);
  EXPECT_EQ(r.field, "1234.56");
  // Compared as a whole rather than by mask, so a stray refused or directory bit would also fail
  // the test.
  EXPECT_EQ(r.flags, LOOKUP_EXACT);
  EXPECT_EQ(r.result, "50 Lb Bag:Shed");
  // Quantities carry four implied decimals: 500000 is 50.0000.
  EXPECT_EQ(state()->found_quantity, 500000);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(panels().size(), 1u) << "the panel follows";
}

// A lone "." lists every lot; the row picked there is the look-up's result
// (a lot without a typed item, so accepted with 0x800), and only then is the
// directory bit set.
TEST_F(SeedLookup, ALoneDotOpensTheDirectoryForAllLots) {
  use_standins();
  const uint64_t item = add_item("1234");
  add_lot({item, "56"});
  const uint64_t other = add_lot({item, "78"});
  // Overrides the fixture's default of picking nothing: the directory picks the row showing 78,
  // the second of the two lots.
  list.pick_text = "78";
  const Result r = look(0x2000 | 0x800, ".");
  EXPECT_EQ(list.rows.size(), 2u);
  EXPECT_EQ(r.lot, other);
  EXPECT_EQ(r.item, item);
  EXPECT_EQ(r.flags & LOOKUP_DIRECTORY, LOOKUP_DIRECTORY);
  // Runs after a look-up that did set the directory bit, so it also proves that the status bits
  // start afresh on each call.
  EXPECT_EQ(look(0x2000, "1234.56").flags & LOOKUP_DIRECTORY, 0u) << "an exact text opens nothing";
}

// A lot typed without its item is resolved first and judged afterwards, which is why the refusal
// returns 0 yet still fills in the lot.
TEST_F(SeedLookup, ALotAloneNeedsTheFlagsThatAcceptIt) {
  use_standins();
  const uint64_t item = add_item("1234");
  const uint64_t lot = add_lot({item, "56"});
  const Result r = look(0, ".56");
  EXPECT_EQ(r.returned, 0u);
  EXPECT_EQ(r.lot, lot) << "the lot resolved is handed back";
  EXPECT_EQ(r.flags & LOOKUP_REFUSED, LOOKUP_REFUSED);
  EXPECT_EQ(testkit::message_count("Lot record may not be used alone"), 1u);
  EXPECT_TRUE(env.pws()->flags[0] & F0_STAY) << "the cursor stays";
  // Either flag is enough by itself, so they are tried one at a time.
  for (uint32_t accepting : {0x800u, 0x8u}) {
    forget_calls();
    const Result a = look(accepting, ".56");
    EXPECT_EQ(a.lot, lot) << accepting;
    EXPECT_EQ(a.flags & LOOKUP_REFUSED, 0u) << accepting;
    EXPECT_EQ(testkit::message_count("Lot record may not be used alone"), 0u) << accepting;
  }
}

// A slash suffix, either the word or the status code, asks for dormant items. It is an instruction
// and not part of the number, so it is removed from the field once the item is found.
TEST_F(SeedLookup, DormantItemsOnlyWhenAskedFor) {
  use_standins();
  const uint64_t item = add_item("1234", {{item::kStatus, "DRM"}});
  Result r = look(0x10000, "1234");
  EXPECT_EQ(r.returned, 0u);
  EXPECT_EQ(r.flags & LOOKUP_REFUSED, LOOKUP_REFUSED);
  r = look(0x10000, "1234/dormant");
  EXPECT_EQ(r.returned, item);
  EXPECT_EQ(r.field, "1234");
  // Asking for dormant items works through a bit in this word. Clearing it makes the second
  // spelling succeed by itself and not on anything left from the first.
  env.pws()->flags[1] = 0;
  r = look(0x10000, "1234/DRM");
  EXPECT_EQ(r.returned, item);
}

// The rights file's lines for the clerk, and whether the item found only by
// its second other name (the seventh index) is found.
struct SeventhIndexCase {
  const char* what;
  const char* client;
  const char* rights;
  bool searched;
};
// The index is skipped when the client matches and the clerk holds either bit 0x100 of item 10 in
// module 8 or all rights of module 8. The other rows change one part at a time, the client, the
// bit, the item or the module, and each change brings the search back.
const SeventhIndexCase kSeventhIndexCases[] = {
    {"no rights", "TAMBERLINK", "", true},
    {"right 256 of item 10 of the inventory module", "TAMBERLINK", "RIGHT 8 10=0x100", false},
    {"every right of the inventory module", "TAMBERLINK", "ALL RIGHTS=0x8", false},
    {"another right of item 10", "TAMBERLINK", "RIGHT 8 10=0x80", true},
    {"right 256 of another item", "TAMBERLINK", "RIGHT 8 11=0x100", true},
    {"item 10 of another module", "TAMBERLINK", "RIGHT 0x100 10=0x100", true},
    {"every right of another module", "TAMBERLINK", "ALL RIGHTS=0x100", true},
    {"another client", "KELLSTONE", "RIGHT 8 10=0x100", true},
};

TEST_F(SeedLookup, ForTamberlinkTheSeventhIndexIsSkippedForAUserWithItsRight) {
  use_standins();
  // The typed word is stored in this one name field, so a skipped index shows up as nothing found.
  const uint64_t item = add_item("1234", {{item::kName30, "ZEBRA"}});
  for (const SeventhIndexCase& c : kSeventhIndexCases) {
    SCOPED_TRACE(c.what);
    // The rights and the client have to be in place before ini_seedstock() runs, as that call
    // turns the client into flags. Without it a case would run with the flags of the case before.
    settings(std::string("[RIGHTS CLERK]\n") + c.rights + "\n");
    set_client(c.client);
    ini_seedstock();  // reads the client flags again
    forget_calls();
    const Result r = look(0x2000 | 0x10000 | 0x20000, "ZEBRA");
    EXPECT_EQ(r.returned, c.searched ? item : 0u);
    EXPECT_TRUE(messages().empty()) << "the right is asked quietly";
  }
  // Puts the flags back to those of no particular client, since they are global and outlast the
  // loop.
  set_client("");
  ini_seedstock();
}

// Twelve words are typed: A12 is the look-up text itself, B7 to K1 fill places 0 to 9 of the list,
// and L1 no longer fits.
TEST_F(SeedLookup, WordListsKeepTheFirstWordAndTenMore) {
  use_standins();
  look(0x10000, "A12,B7,C3,D1,E1,F1,G1,H1,I1,J1,K1,L1/DRM");
  SEED_STATE* st = state();
  ASSERT_NE(st, nullptr);
  EXPECT_STREQ(st->item_list[0], "B7");
  EXPECT_STREQ(st->item_list[1], "C3");
  EXPECT_STREQ(st->item_list[9], "K1") << "ten words, the eleventh dropped";
  // A word longer than nine characters is cut.
  look(0x10000, "A12,ABCDEFGHIJKL");
  // Twelve letters go in and the first nine remain. The list is also rewritten by each look-up, as
  // this place held B7 before.
  EXPECT_STREQ(st->item_list[0], "ABCDEFGHI");
  // An empty element keeps its place, as on the serving side.
  look(0x10000, "A12,B7,,C3");
  EXPECT_STREQ(st->item_list[0], "B7");
  EXPECT_STREQ(st->item_list[1], "");
  EXPECT_STREQ(st->item_list[2], "C3");
}

TEST_F(SeedLookup, LeavingWithF9EndsAtOnce) {
  use_standins();
  add_item("1234");
  // The item exists and would be found, so a result of 0 can only come from leaving. The event and
  // command are set after type(), which clears them.
  for (uint16_t command : {319, 333, 365}) {
    forget_calls();
    type("1234");
    env.pws()->event = 14;
    env.pws()->command = command;
    uint64_t item = 0;
    // Null is passed for the lot, the unit and the result text, so the early exit has to work
    // without any of them.
    EXPECT_EQ(getsedinv(0, &item, nullptr, nullptr, 0, 0, nullptr), 0u);
    // The whole flag word must be 0 here, not just the status bits that look() keeps.
    EXPECT_EQ(lookup_flags(env.gbl()), 0u);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(panels().empty());
  }
}

// Text made up of blanks counts as empty. With 0x2000 an empty field is a valid answer that sets
// neither the exact nor the refused bit; without it the field is refused.
TEST_F(SeedLookup, EmptyTextIsRefusedUnlessAccepted) {
  use_standins();
  EXPECT_EQ(look(0, "").flags, LOOKUP_REFUSED);
  EXPECT_EQ(look(0x2000, "   ").flags, 0u);
}

// 0x40000000 demands a lot. Item 100, with status OSM and no lots, passes without one, while item
// 200, which has a lot, is refused when typed alone.
TEST_F(SeedLookup, ItemsThatNeedALot) {
  use_standins();
  const uint64_t osm = add_item("100", {{item::kStatus, "OSM"}});
  const uint64_t with_lots = add_item("200");
  add_lot({with_lots, "1"});
  Result r = look(0x40000000, "100");
  EXPECT_EQ(r.returned, osm);
  EXPECT_EQ(testkit::message_count("Variety record may not be used without a lot"), 0u);
  r = look(0x40000000, "200");
  EXPECT_EQ(r.returned, 0u);
  EXPECT_EQ(r.flags & LOOKUP_REFUSED, LOOKUP_REFUSED);
  EXPECT_EQ(testkit::message_count("Variety record may not be used without a lot"), 1u);
  // Keys only: no lot is demanded.
  forget_calls();
  // 0x40020000 is the demand for a lot combined with 0x20000, and the latter wins.
  r = look(0x40020000, "200");
  EXPECT_EQ(r.returned, with_lots);
  EXPECT_EQ(testkit::message_count("Variety record may not be used without a lot"), 0u);
}

// No item 999 exists, but lot 56 does, under item 777. The text must not settle on that lot just
// because its number matches; 0x10000 keeps the offer to add a variety out of the way.
TEST_F(SeedLookup, ALotOfAnotherItemIsAWrongLot) {
  use_standins();
  const uint64_t other = add_item("777");
  add_lot({other, "56"});
  const Result r = look(0x10000, "999.56");
  EXPECT_EQ(r.returned, 0u);
  EXPECT_EQ(testkit::message_count("Wrong lot record"), 1u);
  EXPECT_EQ(r.flags & LOOKUP_REFUSED, LOOKUP_REFUSED);
}

TEST_F(SeedLookup, LotsOfTheBaseItemAreFoundForTheItem) {
  use_standins();
  const uint64_t base = add_item("BASE");
  const uint64_t item = add_item("1234");
  // The link to the base item is a relation, added once both items exist and their ids are known.
  MMD* r = record::rec_read_lock(db, item);
  field::fld_put_rel(r, item::kRelBaseItem, 1, uint32_t(base), uint32_t(base >> 32));
  ASSERT_NE(record::rec_write_release(db, r), 0u);
  const uint64_t lot = add_lot({base, "56"});
  const Result res = look(0x10000, "1234.56");
  // The typed item is returned although the lot belongs to its base item, so a caller cannot
  // assume that the lot's own item is the one returned.
  EXPECT_EQ(res.returned, item);
  EXPECT_EQ(res.lot, lot);
  EXPECT_EQ(testkit::message_count("Wrong lot record"), 0u);
  EXPECT_EQ(testkit::message_count("Lot record may not be used with this item"), 0u);
}

// The warning needs both the company setting and the LOT screen. It names the other varieties that
// use the number, here B2, and leaves out A1, the one being looked up. Repeating the same text on
// the SO screen shows that the screen alone can silence it.
TEST_F(SeedLookup, LotNumbersUsedTwiceAreReportedOnTheLotScreen) {
  settings("[COMPANY]\nCHECKFORDUPLOTS=Y\n");
  use_standins();
  screen_name("LOT");
  const uint64_t a = add_item("A1", {{item::kDescription, "Corn"}, {item::kVariety, "Gold"}});
  const uint64_t b = add_item("B2", {{item::kDescription, "Wheat"}, {item::kVariety, "Red"}});
  add_lot({a, "L7"});
  add_lot({b, "L7"});
  look(0, "A1.L7");
  EXPECT_EQ(testkit::message_count("Lot #L7 has already been used with these varieties:\rB2-Wheat,Red\r"), 1u);
  forget_calls();
  screen_name("SO");
  look(0, "A1.L7");
  EXPECT_EQ(testkit::message_count("Lot #L7 has already been used with these varieties:\rB2-Wheat,Red\r"), 0u);
}

// The question goes through noyes with its text as the second argument. Declining leaves the
// look-up with no item and opens no screen.
TEST_F(SeedLookup, NothingFoundOffersToAddAVariety) {
  use_standins();
  const Result r = look(0, "NOSUCH");
  EXPECT_EQ(r.returned, 0u);
  const auto asked = testkit::late_calls("noyes");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].args[1], "Add a new variety now");
  EXPECT_EQ(asked[0].args[0], std::to_string(0x100420u));
  EXPECT_TRUE(screen::opened_screens().empty()) << "no is the answer";
  forget_calls();
  look(0x10000, "NOSUCH");
  EXPECT_TRUE(testkit::late_calls("noyes").empty()) << "0x10000 makes no offer";
}

// The item is found but lot 99 is not, so the offer is for a lot and not for a variety. The item
// goes along as the relation, both in the opened screen and in the work area.
TEST_F(SeedLookup, AYesToTheOfferOpensTheLotScreenForTheItem) {
  const uint64_t item = add_item("1234");
  answer_noyes(1);
  PWS* p = env.pws();
  // Differs from the field 1 and row 1 set by the fixture, so the return position in the log must
  // have been taken from the work area.
  p->field = 3;
  p->row = 2;
  look(0, "1234.99");
  const auto asked = testkit::late_calls("noyes");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].args[1], "Add a new lot now");
  const auto log = screen::opened_screens();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].name, "LOT");
  EXPECT_EQ(log[0].relation, item);
  EXPECT_EQ(log[0].return_field, 3);
  EXPECT_EQ(log[0].return_row, 2);
  EXPECT_EQ(p->relation, item);
}

// The lot panel and its warnings.

class SeedPanel : public SeedLookup {
 protected:
  // Both the system day and the session date are pinned to the same day, so a date check gives one
  // answer whichever of the two it reads.
  void SetUp() override {
    SeedLookup::SetUp();
    use_standins();
    set_client("");
    set_today(today());
    env.gbl()->session_date = today();
  }
  // The latest panel is the one of interest when several were recorded. With none the text is
  // empty, and a search in it finds nothing.
  std::string panel() {
    const auto p = panels();
    return p.empty() ? std::string() : p.back();
  }
};

// RTN and ORG by themselves raise no warning. Other codes give one line each within a single
// message, however many the lot has.
TEST_F(SeedPanel, LotStatusWarnings) {
  screen_name("SO");
  const uint64_t item = add_item("1234");
  const struct {
    const char* codes;
    const char* warning;  // "" none
  } cases[] = {
      {"STP,RJT", "This lot is\r  STOP SALE\r  REJECTED\rSEED"},
      {"DMP", "This lot is\r  DUMPED\rSEED"},
      {"RJT,DMP", "This lot is\r  REJECTED\r  DUMPED\rSEED"},
      {"RTN", ""},
      {"ORG", ""},
      {"CNS,LOQ,DRM", "This lot is\r  CONSIGNED\r  LOW QUALITY\r  DORMANT\rSEED"},
  };
  int n = 0;
  for (const auto& c : cases) {
    forget_calls();
    // Each case gets its own lot number, L1, L2 and so on, so the look-up matches one lot exactly
    // and never one from an earlier case.
    add_lot({item, "L" + std::to_string(++n), {{lot::kStatus, c.codes}}});
    look(0x800, ("1234.L" + std::to_string(n) + "/DRM").c_str());
    std::vector<std::string> lot_lines;
    // Other notices may be shown by the same look-up, so just the lot status message is picked out
    // before counting.
    for (const std::string& m : messages())
      if (m.rfind("This lot is", 0) == 0) lot_lines.push_back(m);
    if (*c.warning) {
      ASSERT_EQ(lot_lines.size(), 1u) << c.codes;
      EXPECT_EQ(lot_lines[0], c.warning) << c.codes;
    } else {
      EXPECT_TRUE(lot_lines.empty()) << c.codes;
    }
  }
}

// The item is the second relation of the terms record, so its figures are the second elements of
// the parallel fields: 1000000 in field 28 is the allocation of 100.0000 and 200000 in field 29 is
// the 20.0000 on order. Reading the first elements would give the other item's zeros.
TEST_F(SeedPanel, AllocatedExperimentalVarietyForACustomer) {
  screen_name("SO");
  const uint64_t item = add_item("1234", {{item::kStatus, "ALC,EXM"}});
  const uint64_t other = add_item("999");
  // The customer's terms record lists the item with its allocation.
  const uint64_t terms = add("NAME", {{28, {"0", "1000000"}}, {29, {"0", "200000"}}, {30, {"L", "L"}}},
                             {{7, {other, item}}});
  // The customer reaches its terms through its first relation. The second customer has none and
  // exists to own an order that must be ignored.
  const uint64_t customer = add("RCV", {}, {{1, {terms}}});
  const uint64_t someone = add("RCV", {});
  // Two orders of the customer: 40 less 0.001 still to ship, and 1 (an
  // empty quantity) less 0.0001; lines of another item and another
  // customer's order do not count.
  add("SO", {{1, {"O1"}}, {29, {"400000", "90000"}}, {9, {"10", "0"}}}, {{1, {customer}}, {5, {item, other}}});
  add("SO", {{1, {"O2"}}, {29, {"60000", ""}}, {9, {"0", "1"}}}, {{1, {customer}}, {5, {other, item}}});
  add("SO", {{1, {"O3"}}, {29, {"70000"}}, {9, {"0"}}}, {{1, {someone}}, {5, {item}}});
  // The shipped figure is summed over the matching order lines: 400000 - 10 = 399990 from O1, and
  // 10000 - 1 = 9999 from O2, where the empty quantity counts as 1.0000. Together that is 409989,
  // or 40.9989, and 100 - 20 - 40.9989 leaves 39.0011.
  look(0x2000, "1234", 0, nullptr, customer);
  const std::string p = panel();
  EXPECT_NE(p.find("{{c=blue,r70}}Allocation{{r140}}On order{{r210}}Shipped{{r280}}Remaining"), std::string::npos) << p;
  // Allocation 100, on order 20, shipped 40.9989, remaining 39.0011.
  EXPECT_NE(p.find("{{r70}}100.0000{{r140}}20.0000{{r210}}40.9989{{r280}}39.0011"), std::string::npos) << p;
  const auto m = messages();
  std::vector<std::string> notices;
  for (const std::string& s : m)
    if (s == "This variety is allocated / prorated" || s == "This is an experimental variety") notices.push_back(s);
  // Comparing whole lists checks the order as well: allocation first, then experimental.
  EXPECT_EQ(notices, (std::vector<std::string>{"This variety is allocated / prorated", "This is an experimental variety"}));

  forget_calls();
  set_client("KELLSTONE");
  ini_seedstock();  // reads the client flags again
  // For this client the allocation notice is dropped while the experimental one stays, so the two
  // are decided separately.
  look(0x2000, "1234", 0, nullptr, customer);
  EXPECT_EQ(testkit::message_count("This variety is allocated / prorated"), 0u);
  EXPECT_EQ(testkit::message_count("This is an experimental variety"), 1u);
}

// Pins both limits to the day. A test 181 days old is reported and one of 180 days is not; a lot
// counts as expired on its expiry day itself, while one expiring tomorrow does not. The SI screen
// and the company setting are both in place for the quality message.
TEST_F(SeedPanel, OldQualityTestsAndExpiredLots) {
  settings("[COMPANY]\nSAYOLDQUALITYINFO=Y\n");
  screen_name("SI");
  const uint64_t item = add_item("1234");
  add_lot({item, "OLD", {{lot::kTestDate, std::to_string(today() - 181)}}});
  add_lot({item, "NEW", {{lot::kTestDate, std::to_string(today() - 180)}}});
  add_lot({item, "EXP", {{lot::kExpiry, std::to_string(today())}}});
  add_lot({item, "LATER", {{lot::kExpiry, std::to_string(today() + 1)}}});
  const char* old_info = "This lot's quality information is older than 6 months";
  look(0, "1234.OLD");
  EXPECT_EQ(testkit::message_count(old_info), 1u);
  forget_calls();
  look(0, "1234.NEW");
  EXPECT_EQ(testkit::message_count(old_info), 0u);
  forget_calls();
  look(0, "1234.EXP");
  EXPECT_EQ(testkit::message_count("This lot expired 03/02/2026"), 1u);
  EXPECT_NE(panel().find("{Lot has expired}"), std::string::npos);
  forget_calls();
  look(0, "1234.LATER");
  EXPECT_EQ(panel().find("{Lot has expired}"), std::string::npos);
}

// An agreement counts when its code matches, its second code is blank or matches, it is marked as
// signed, and its end is blank or not yet past. Codes are compared without regard to case or
// surrounding blanks. The screen name is still the neutral one, so this check does not depend on a
// sales screen.
TEST_F(SeedPanel, AgreementsOfTheCustomer) {
  const uint64_t item = add_item("1234");
  put(item, item::kAgreement, 1, "SEEDAG");
  put(item, item::kAgreement2, 1, "V2");
  put(item, item::kAgreementRequired, 1, "Y");
  const char* missing = "This product requires a customer-signed agreement, which is not currently on file.";
  const struct {
    const char* code;
    const char* second;
    const char* signed_mark;
    std::string until;
    size_t warned;
  } cases[] = {
      {" seedag ", "v2", "Y", "", 0},                              // matching, no end
      {"SEEDAG", "", "Y", std::to_string(today()), 0},            // ends today: still good
      {"SEEDAG", "V2", "Y", std::to_string(today() - 1), 1},      // expired
      {"SEEDAG", "V3", "Y", "", 1},                                // another second code
      {"OTHER", "", "Y", "", 1},                                   // missing
      {"SEEDAG", "V2", "", "", 1},                                 // not signed
  };
  for (const auto& c : cases) {
    forget_calls();
    // Each case builds a fresh terms record and a customer pointing to it, so an agreement that
    // passed earlier cannot satisfy a later case.
    const uint64_t terms = add("NAME", {{38, {c.code}}, {46, {c.second}}, {37, {c.signed_mark}}, {45, {c.until}}});
    const uint64_t customer = add("RCV", {}, {{1, {terms}}});
    look(0x2000, "1234", 0, nullptr, customer);
    EXPECT_EQ(testkit::message_count(missing), c.warned) << c.code << " " << c.second << " " << c.until;
  }
  // A customer without a terms record: no check.
  forget_calls();
  look(0x2000, "1234", 0, nullptr, add("RCV", {}));
  EXPECT_EQ(testkit::message_count(missing), 0u);
}

// The dormant notice appears even on a neutral screen, unlike the experimental one. The lot has a
// stop-sale status and a test 400 days old, so in the second half there is plenty that field mode
// has to keep quiet about.
TEST_F(SeedPanel, DormantVarietyOnAnyScreenAndFieldModeWithoutWarnings) {
  settings("[COMPANY]\nSAYOLDQUALITYINFO=Y\n");
  const uint64_t item = add_item("1234", {{item::kStatus, "DRM,EXM"}});
  add_lot({item, "OLD", {{lot::kStatus, "STP"}, {lot::kTestDate, std::to_string(today() - 400)}}});
  look(0x800, "1234.OLD/DRM");
  EXPECT_EQ(testkit::message_count("This variety is\r  DORMANT\rSEED"), 1u);
  EXPECT_EQ(testkit::message_count("This is an experimental variety"), 0u) << "not a warning screen";

  // From showsedinv (field mode) on a warning screen: the panel, no warning.
  screen_name("SO");
  forget_calls();
  // No /DRM is typed this time although the variety is dormant: showsedinv() finds it without the
  // suffix.
  type("1234.OLD");
  showsedinv();
  EXPECT_EQ(panels().size(), 1u);
  EXPECT_TRUE(messages().empty());
  // Field mode lasts only for the call. If it stayed on, the warnings of the next ordinary look-up
  // would be suppressed too.
  EXPECT_EQ(state()->field_mode, 0);
  EXPECT_EQ(state()->normal_mode, 1);
}

TEST_F(SeedPanel, UnitNamesAndPackageUnits) {
  const uint64_t item = add_item("1234", {{item::kPackage1, "50 Lb Bag"}});
  // Four implied decimals again: 1000000 is 100.0000 pounds, which makes 2.0000 bags of 50 pounds
  // in the last case.
  put_fixed(item, item::kFixedQuantity, 1000000);  // 100 Lb
  const uint64_t lot = add_lot({item, "7", {{lot::kPackage, "50 Lb Bag"}, {lot::kPackageUnit, "Bag"}}, {}, 1000000});
  (void)lot;
  const struct {
    const char* unit;
    const char* available;  // in the item's line
  } cases[] = {
      {"", "100.0000 Pounds"},  {"K", " Kilograms"}, {"Z", " Million Seeds"},
      {"Q", "100.0000 Pounds"}, {"UxP50 Lb Bag", "2.0000 50 Lb Bag"},
  };
  // An empty unit and the unknown letter Q both show pounds. For K and Z only the unit's name is
  // checked, not the converted number.
  for (const auto& c : cases) {
    forget_calls();
    look(0x2000, "1234", 0, c.unit);
    EXPECT_NE(panel().find(c.available), std::string::npos) << c.unit << ": " << panel();
  }
  // A lot in units: its lines name the package units, and without a result
  // text the units line is there.
  forget_calls();
  // Here the unit is a bare U with no package named, so the bag size comes from the records:
  // 100.0000 pounds of the lot shown as 2.0000.
  look(0x2000, "1234.7", 0, "U");
  EXPECT_NE(panel().find("Lot QoH ={{d170}}2.0000  50 Lb Bag:"), std::string::npos) << panel();
}

TEST_F(SeedPanel, PanelIsCutAt1999Characters) {
  // The description alone is longer than the limit, so the panel has to be cut whatever else it
  // contains.
  add_item("1234", {{item::kDescription, std::string(2500, 'd')}});
  look(0x2000, "1234");
  EXPECT_EQ(panel().size(), 1999u);
}

// ORG is listed here because STP raises the warning, whereas CMT gets no line of its own. The
// comments follow after an empty line, and the blank last comment adds nothing.
TEST_F(SeedPanel, LotWarningsWithAndWithoutARecord) {
  const uint64_t item = add_item("1234");
  const uint64_t id = add_lot({item, "9", {{lot::kStatus, "STP,ORG,CMT"}}, {{lot::kComments, {"Wet", "Keep dry", ""}}}});
  MMD* r = record::rec_read(db, id);
  LotWarnings(r);
  // The caller keeps ownership: LotWarnings() reads the record and leaves it to be released here.
  nucleus::fremod(r);
  EXPECT_EQ(testkit::message_count("This lot is\r  STOP SALE\r  ORGANIC\rSEED\r\rWet\rKeep dry"), 1u);
  // Without a record: the comments of the screen's record, no status.
  forget_calls();
  MMD* screen = record::rec_new_buffer();
  env.pws()->screen_rec = screen;
  field::fld_put(screen, lot::kCommentsWarning, 1, "Y");
  field::fld_put(screen, lot::kComments, 1, "Screen note");
  LotWarnings(nullptr);
  EXPECT_EQ(testkit::message_count("Screen note"), 1u);
  // The screen record is detached before it is released, as the next call with null would
  // otherwise look into freed memory.
  env.pws()->screen_rec = nullptr;
  nucleus::fremod(screen);
  // Nothing to say: nothing shown.
  forget_calls();
  LotWarnings(nullptr);
  EXPECT_TRUE(messages().empty());
}

// The screens behind a field.

TEST_F(SeedLookup, HelpKeysOpenTheScreenOfTheFieldsRecord) {
  use_standins();
  PWS* p = env.pws();
  const uint64_t item = add_item("1234");
  const uint64_t lot = add_lot({item, "56"});
  // F2 opens nothing.
  p->command = 312;
  // A return of 311 means the key was not handled and 0 means a screen was opened, as the loop
  // below expects.
  EXPECT_EQ(shelp_inv(), 311);
  EXPECT_TRUE(screen::opened_screens().empty());

  // The current field's relation decides first and its file picks the screen, but shelp_lot
  // prefers a lot in the following field. With no relation, typed text is looked up: for "1234.56"
  // shelp_inv opens the item and shelp_lot the lot. With neither, a screen opens with relation 0,
  // named by the argument if there is one.
  const struct {
    int32_t (*handler)();
    uint64_t relation;       // of the current field
    uint64_t next_relation;  // of the field after it
    const char* text;
    const char* arg;
    const char* screen;
    uint64_t opened_with;
  } cases[] = {
      {shelp_inv, item, 0, "", "", "inventory", item},
      {shelp_inv, lot, 0, "", "", "lot", lot},
      {shelp_inv, 0, 0, "", "lot", "lot", 0},
      {shelp_inv, 0, 0, "1234.56", "", "inventory", item},
      {shelp_lot, item, lot, "", "", "lot", lot},
      {shelp_lot, 0, 0, "1234.56", "", "lot", lot},
      {shelp_lot, item, 0, "1234", "", "inventory", item},
      {shelp_process, 0, 0, "", "", "process", 0},
  };
  for (const auto& c : cases) {
    screen::clear_opened_screens();
    // Both relations are written in each round, zeros included, so none from the previous case
    // remains.
    field::fld_put_rel(p->data_record, 1, 1, uint32_t(c.relation), uint32_t(c.relation >> 32));
    field::fld_put_rel(p->data_record, 2, 1, uint32_t(c.next_relation), uint32_t(c.next_relation >> 32));
    std::strcpy(p->gkout, c.text);
    std::strcpy(p->arg_text, c.arg);
    // Set again for each case because a handler that opens a screen clears the command, as checked
    // at the end of the loop.
    p->command = 311;
    p->event = 0;
    // Reset so that the 4 seen in the log was set during this case.
    env.gbl()->open_arg = 0;
    EXPECT_EQ(c.handler(), 0);
    const auto log = screen::opened_screens();
    ASSERT_EQ(log.size(), 1u) << c.screen;
    EXPECT_EQ(log[0].name, c.screen);
    EXPECT_EQ(log[0].relation, c.opened_with) << c.screen;
    EXPECT_EQ(log[0].open_arg, 4u);
    EXPECT_EQ(log[0].return_field, 1);
    EXPECT_EQ(p->command, 0);
  }
}

TEST_F(SeedLookup, SuperHelpOpensBySalesOrderOrArgument) {
  use_standins();
  PWS* p = env.pws();
  const uint64_t order = add("SO", {{1, {"O1"}}});
  field::fld_put_rel(p->data_record, 1, 1, uint32_t(order), uint32_t(order >> 32));
  p->command = 311;
  superhelp_seed();
  auto log = screen::opened_screens();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].name, "so");
  EXPECT_EQ(log[0].relation, order);
  // No record: the argument names the screen; empty, nothing opens.
  screen::clear_opened_screens();
  field::fld_put_rel(p->data_record, 1, 1, 0, 0);
  std::strcpy(p->arg_text, "crop");
  // Here the request comes as event 33, and command 311 is not set again, so both ways of asking
  // for help are covered.
  p->event = 33;
  superhelp_seed();
  log = screen::opened_screens();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].name, "crop");
  screen::clear_opened_screens();
  p->arg_text[0] = '\0';
  // The help key is pressed again, so it is the empty argument that keeps a screen from opening.
  p->command = 311;
  superhelp_seed();
  EXPECT_TRUE(screen::opened_screens().empty());
}

// F1 on a field whose relation is a document opens that document's screen,
// chosen by its file and its codes; a record of another file opens nothing.
TEST_F(SeedLookup, SuperHelpOpensTheScreenOfEachDocumentKind) {
  use_standins();
  PWS* p = env.pws();
  // Creates a journal entry and then sets its 16-bit word as raw bytes. The number matters as
  // well: an entry numbered like a process can open that process's screen.
  auto journal = [&](const char* number, uint16_t bits) {
    const uint64_t id = add("GJ", {{1, {number}}});
    MMD* r = record::rec_read_lock(db, id);
    EXPECT_NE(r, nullptr);
    field::fld_put_bytes(r, -2, 2, &bits, 2);
    EXPECT_NE(record::rec_write_release(db, r), 0u);
    return id;
  };
  add("PROCESS", {{1, {"P7"}}, {69, {"B"}}});
  add("PROCESS", {{1, {"P8"}}, {69, {"S"}}});
  // Field 78 of a PO is a list of codes: 5 opens the grower contract, while "1,3" or nothing opens
  // the plain order. A journal entry with 0x10 opens ic even though process P7 exists; P8 follows
  // its process, and J9, which matches none, stays gj. For a process, "0" in field 69 opens blend
  // and an absent code opens process.
  const struct {
    uint64_t record;
    const char* screen;  // "": nothing opens
  } cases[] = {
      {add("PO", {{1, {"PO1"}}, {78, {"5"}}}), "grower contract"},
      {add("PO", {{1, {"PO2"}}, {78, {"1,3"}}}), "po"},
      {add("PO", {{1, {"PO3"}}}), "po"},
      {journal("P7", 0x10), "ic"},
      {journal("P7", 0x1), "blend"},
      {journal("P8", 0), "process"},
      {journal("J9", 0), "gj"},
      {add("PROCESS", {{1, {"P9"}}, {69, {"0"}}}), "blend"},
      {add("PROCESS", {{1, {"P10"}}}), "process"},
      {add("APMULTICONTRACT", {{1, {"M1"}}}), "apmulticontract"},
      {add("SALESCONTRACT", {{1, {"S1"}}}), "sales contract"},
      {add("LAND", {{1, {"L1"}}}), "land"},
      {add("CROP", {{1, {"C1"}}}), "crop"},
      {add("RCV", {{1, {"R1"}}}), ""},
  };
  for (const auto& c : cases) {
    screen::clear_opened_screens();
    field::fld_put_rel(p->data_record, 1, 1, uint32_t(c.record), uint32_t(c.record >> 32));
    std::strcpy(p->arg_text, "so");  // only a field without a record opens by name
    p->command = 311;
    p->event = 0;
    env.gbl()->open_arg = 0;
    superhelp_seed();
    const auto log = screen::opened_screens();
    // The argument names a screen in this case too, so an empty log proves that a record of an
    // unhandled file does not fall back to it.
    if (!*c.screen) {
      EXPECT_TRUE(log.empty()) << "a record of another file";
      continue;
    }
    ASSERT_EQ(log.size(), 1u) << c.screen;
    EXPECT_EQ(log[0].name, c.screen);
    EXPECT_EQ(log[0].relation, c.record) << c.screen;
    EXPECT_EQ(log[0].open_arg, 4u);
    EXPECT_EQ(log[0].return_field, 1);
  }
  p->arg_text[0] = '\0';
}

// A word in brackets such as "(ALL)" is not an item number and must survive untouched with no
// panel. Ordinary text is looked up again, written into the data record and shown in the panel.
TEST_F(SeedLookup, ShowsedinvLeavesListWordsAloneAndRerunsOnText) {
  use_standins();
  const uint64_t item = add_item("1234");
  add_lot({item, "56"});
  PWS* p = env.pws();
  type("(ALL)");
  showsedinv();
  EXPECT_STREQ(p->gkout, "(ALL)");
  EXPECT_TRUE(panels().empty());
  type("1234.56");
  showsedinv();
  EXPECT_STREQ(p->gkout, "1234.56");
  EXPECT_STREQ(field::fld_get(p->data_record, 1, 1), "1234.56");
  EXPECT_EQ(panels().size(), 1u);
  EXPECT_TRUE(messages().empty()) << "quietly";
  // The call looks for dormant items on its own account, so it must put the word back, or later
  // look-ups would find them unasked.
  EXPECT_EQ(p->flags[1] & F1_FIND_DORMANT, 0u) << "word 1 restored";
}

}  // namespace
