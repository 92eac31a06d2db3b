// The label directory over a scripted pick list, and the dealer lists of the
// web request service on a company database.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <screen/keys.h>
#include <seedstock/records.h>
#include <testkit/seed.h>
#include "field_exports.h"
#include "list_standin.h"
#include "record_exports.h"
#include "seedstock_exports.h"
#include "storehub_exports.h"

namespace {

using namespace seedstock;

// The two flag bytes of a NAME record, written as raw bytes with fld_put_bytes and not as text.
constexpr int16_t kNameFlags = -2;

class ListsTest : public testkit::SeedTest {
 protected:
  void SetUp() override {
    SeedTest::SetUp();
    standins = std::make_unique<testkit::StandIns>(LIST_STANDIN_DIR);
    set_script = standins->routine<void(void*)>("storehub", 200);
    ASSERT_NE(set_script, nullptr);
    set_script(&script);
  }
  void TearDown() override {
    if (set_script) set_script(nullptr);
    SeedTest::TearDown();
  }

  // Writes one record and answers its id, or 0 when the record cannot be made. A repeated field
  // number fills successive elements: two street lines under field 4 become its elements 1 and 2.
  uint64_t write(const char* file, const std::vector<std::pair<int16_t, std::string>>& texts,
                 const std::vector<std::pair<int16_t, uint64_t>>& relations = {}) {
    MMD* r = record::rec_new(db, record::rec_file_number(db, file));
    EXPECT_NE(r, nullptr) << file;
    if (!r) return 0;
    // Elements count from 1. The field number is the index into this table, so it must lie between
    // 0 and 199.
    std::vector<uint16_t> next(200, 1);
    for (const auto& [f, t] : texts) field::fld_put(r, f, next[f]++, t.c_str());
    // Relations have a counter of their own: the first text and the first relation of a field are
    // both element 1.
    std::vector<uint16_t> next_rel(200, 1);
    // The 64-bit id is passed as its low half and then its high half. An id of 0 still takes up an
    // element.
    for (const auto& [f, id] : relations) field::fld_put_rel(r, f, next_rel[f]++, uint32_t(id), uint32_t(id >> 32));
    const uint64_t id = record::rec_write_release(db, r);
    EXPECT_NE(id, 0u) << file;
    return id;
  }
  uint64_t label(const std::string& number, const std::string& format, const std::string& description,
                 uint64_t item, uint64_t lot, uint64_t name) {
    return write("SEEDLABEL", {{1, number}, {2, format}, {3, description}}, {{1, item}, {2, lot}, {3, name}});
  }
  // A NAME record: id, name, search name, street lines, city, state, zip, phone.
  struct Name {
    std::string id, name, search;
    std::vector<std::string> street{};
    std::string city{}, state{}, zip{}, phone{};
    uint16_t flags = 0;
  };
  uint64_t name(const Name& n) {
    std::vector<std::pair<int16_t, std::string>> t = {{1, n.id}, {2, n.name}, {3, n.search}};
    for (const std::string& s : n.street) t.emplace_back(4, s);
    t.insert(t.end(), {{5, n.city}, {6, n.state}, {7, n.zip}, {9, n.phone}});
    const uint64_t id = write("NAME", t);
    if (n.flags) {
      // write() has already released the record, so it is read again under a lock before the flags
      // go in.
      MMD* r = record::rec_read_lock(db, id);
      field::fld_put_bytes(r, kNameFlags, 2, &n.flags, 2);
      EXPECT_NE(record::rec_write_release(db, r), 0u);
    }
    return id;
  }
  // The quantity is in ten-thousandths, 15000 being 1.5, and replaces the one the item had.
  void on_hand(uint64_t item, int64_t quantity) {
    MMD* r = record::rec_read_lock(db, item);
    ASSERT_NE(r, nullptr);
    field::fld_put_bytes(r, item::kFixedQuantity, 8, &quantity, 8);
    EXPECT_NE(record::rec_write_release(db, r), 0u);
  }
  static std::string el(MMD* r, int16_t f, uint16_t e) { return text(r, f, e); }

  ptest::ListScript script;
  void (*set_script)(void*) = nullptr;
};

// --- the label directory -----------------------------------------------------

TEST_F(ListsTest, LabelDirShowsItsColumnsAndAnswersThePick) {
  const uint64_t item = add_item("1234", {{item::kDescription, "Alfalfa"}});
  const uint64_t lot = add_lot({item, "L7"});
  const uint64_t acme = name({"ACME", "Acme Farms", "ACME FARMS"});
  const uint64_t a = label("A1", "4x6", "Bag tag", item, lot, acme);
  const uint64_t b = label("B2", "2x4", "Box", item, 0, 0);
  // Written last but listed first, which shows that the rows follow the index and not the order of
  // writing.
  const uint64_t t = label("", "4x6", "Blank", 0, 0, 0);
  script.pick = b;
  EXPECT_EQ(LabelDir(), b);
  EXPECT_EQ(script.titles,
            (std::vector<std::string>{"ID No.", "Format", "Description", "Variety.Lot #", "Cust/Vend ID & Name"}));
  EXPECT_EQ(script.widths, (std::vector<uint16_t>{100, 150, 150, 180, 150}));
  EXPECT_EQ(script.kinds, (std::vector<uint32_t>{0x12, 0x12, 0x12, 0x12, 0x12}));
  EXPECT_EQ(script.flags_at_open, 0x20000u);
  EXPECT_EQ(script.size_at_open, 24);
  EXPECT_TRUE(script.completed);
  // In the first index's order: the template's empty id first.
  EXPECT_EQ(script.ids, (std::vector<uint64_t>{t, a, b}));
  ASSERT_EQ(script.rows.size(), 3u);
  // An empty id shows as "Template", and a missing item, lot or name leaves its cell or its part
  // of the cell empty.
  EXPECT_EQ(script.rows[0], (std::vector<std::string>{"Template", "4x6", "Blank", "", ""}));
  EXPECT_EQ(script.rows[1], (std::vector<std::string>{"A1", "4x6", "Bag tag", "1234.L7", "ACME, Acme Farms"}));
  EXPECT_EQ(script.rows[2], (std::vector<std::string>{"B2", "2x4", "Box", "1234", ""}));
  EXPECT_EQ(env.pws()->list_state, 0);
}

TEST_F(ListsTest, LabelDirFiltersByTheKeyOutText) {
  const uint64_t corn = add_item("C100", {{item::kDescription, "Sweet corn"}, {item::kCategory, "GRAIN"}});
  const uint64_t bean = add_item("B200", {{item::kVariety, "Pinto"}, {item::kName13, "Field"}});
  const uint64_t lot = add_lot({corn, "LX9"});
  const uint64_t greer = name({"GR01", "Greer Ranch", "GREER RANCH"});
  const uint64_t own = label("TEMPLATE7", "4x6", "Own text", 0, 0, 0);
  const uint64_t with_lot = label("L1", "Wide", "", corn, lot, 0);
  const uint64_t with_name = label("N1", "", "", bean, 0, greer);
  // Without a filter the order is that of the label ids: L1, N1, TEMPLATE7. Some filters run
  // across texts joined from several parts, such as "GR01, Greer Ranch" or "C100.LX9".
  const struct {
    const char* filter;
    std::vector<uint64_t> ids;
  } cases[] = {
      {"", {with_lot, with_name, own}},
      {"greer", {with_name}},         // name text, letter case aside
      {"gr01, g", {with_name}},       // the name's id, ", ", its name
      {"c100.lx", {with_lot}},        // variety and lot
      {"b200", {with_name}},          // the item number alone without a lot
      {"grain,", {with_lot}},         // item category with its comma
      {"pinto,field,", {with_name}},  // item fields 3 and 13 joined
      {"own", {own}},                 // the label's own description
      {"wide", {with_lot}},           // its format
      {"template", {own}},            // its id; "Template" of an empty id is not a text of the label
      {"nowhere", {}},
  };
  for (const auto& c : cases) {
    script = {};
    std::strcpy(env.pws()->gkout, c.filter);
    EXPECT_EQ(LabelDir(), 0u) << c.filter;
    EXPECT_EQ(script.ids, c.ids) << c.filter;
    EXPECT_TRUE(script.completed) << c.filter;
  }
  env.pws()->gkout[0] = '\0';
}

TEST_F(ListsTest, LabelDirKeepsTheRowsWhenAKeyArrivesOrTheUserStops) {
  for (int i = 0; i < 6; ++i) label("L" + std::to_string(i), "", "", 0, 0, 0);
  KEY_STATE keys{};
  PWS* p = env.pws();
  p->key_state = &keys;
  p->event = 0;
  script.pick = 0;
  // The key is queued while the second row is being added, so the filling has to notice it before
  // the third of six.
  script.on_add = [](PWS* pws, size_t n) {
    if (n == 2) screen::queue_key(pws, 'x', 0);
  };
  EXPECT_EQ(LabelDir(), 0u);
  EXPECT_EQ(script.rows.size(), 2u) << "the rows before the key stay";
  EXPECT_TRUE(script.completed);
  EXPECT_EQ(p->event, 14);
  EXPECT_EQ(screen::queued_keys(p), 1) << "the key is left for the screen";
  // A key left in the queue would end the next filling before its third row.
  screen::flush_keys(p);

  // Esc while filling: the filling stops, the list is not completed, nothing
  // is picked and the event stays.
  script = {};
  p->event = 0;
  script.stop_after = 3;
  // A pick is set so that the answer 0 comes from the stop and not from an empty pick.
  script.pick = 99;
  EXPECT_EQ(LabelDir(), 0u);
  EXPECT_EQ(script.rows.size(), 3u);
  EXPECT_FALSE(script.completed);
  EXPECT_EQ(p->event, 0);
  EXPECT_EQ(p->list_state, 0);
  // The key state is a local, and this fixture's tear-down does not touch the pointer, so it must
  // be taken out before the test ends.
  p->key_state = nullptr;
}

TEST_F(ListsTest, LabelDirOnADatabaseWithoutLabelsListsNothing) {
  testkit::TempDir other_dir;
  uint16_t other = storehub::storehub_create(other_dir.file("small.apl").c_str(),
                                             "file 2 GL\n  elastic number\n  index by_number number:20\n");
  ASSERT_NE(other, 0);
  // The label goes into the company database and not into the other one, so a row would show that
  // the wrong database was read.
  label("A1", "", "", 0, 0, 0);
  env.pws()->database = other;
  EXPECT_EQ(LabelDir(), 0u);
  EXPECT_TRUE(script.completed);
  EXPECT_TRUE(script.rows.empty());
  // The company database is made current again before the other is closed, so the PWS does not
  // keep the number of a closed one.
  env.pws()->database = db;
  storehub::storehub_close(&other);
}

// --- dealer end users --------------------------------------------------------

TEST_F(ListsTest, EndUsersStartWithStockOrderAndSkipInactiveNames) {
  // This name is not among the dealer's relations below, yet it takes the first row of the answer.
  const uint64_t stock = name({"SO", "Stock order", "StockOrder list", {"1 Main St"}, "Davis", "CA", "95616", ""});
  const uint64_t first = name({"EU1", "Field Co", "FIELD CO", {"Box 5", "Route 2"}, "Dixon", "CA", "123456789",
                               "5305551234"});
  const uint64_t gone = name({"EU2", "Gone Inc", "GONE", {}, "", "", "", "", 0x2});
  const uint64_t last = name({"EU3", "Ash & Co", "ASH", {}, "Yolo", "CA", "12345678901234567890123", ""});
  // Of the four relations the 0 and the inactive EU2 drop out. With the stock order name in front
  // the answer has three rows.
  const uint64_t dealer = write("RCV", {{1, "DEALER"}}, {{13, first}, {13, 0}, {13, gone}, {13, last}});
  // One record serves as request and answer: it goes in with the dealer's id in relation field 1
  // and comes back holding the rows.
  MMD* list = record::rec_new_buffer();
  field::fld_put_rel(list, 1, 1, uint32_t(dealer), uint32_t(dealer >> 32));
  field::fld_put(list, 20, 1, "left over");
  EXPECT_EQ(dealer_list_endusers(list), 1);
  EXPECT_EQ(field::fld_count_rels(list, 2), 3);
  EXPECT_EQ(field::fld_get_rel(list, 2, 1), stock);
  EXPECT_EQ(field::fld_get_rel(list, 2, 2), first);
  EXPECT_EQ(field::fld_get_rel(list, 2, 3), last);
  EXPECT_EQ(field::fld_get_rel(list, 1, 1), 0u) << "the record was emptied";
  EXPECT_EQ(el(list, 20, 1), "");
  EXPECT_EQ(el(list, 2, 1), "SO");
  EXPECT_EQ(el(list, 3, 2), "Field Co");
  EXPECT_EQ(el(list, 5, 2), "Box 5");
  EXPECT_EQ(el(list, 6, 2), "Route 2");
  EXPECT_EQ(el(list, 6, 1), "");
  EXPECT_EQ(el(list, 7, 2), "Dixon");
  EXPECT_EQ(el(list, 8, 2), "CA");
  const std::string phone = el(list, 4, 2);
  // The start, the end and the length limit of the phone are checked; what stands between area
  // code and number is left open.
  EXPECT_EQ(phone.substr(0, 5), "(530)");
  EXPECT_EQ(phone.substr(phone.size() - 8), "555-1234");
  EXPECT_LE(phone.size(), 20u);
  // Nine digits are split five and four by a hyphen. The third zip has 23 digits and is cut to 19.
  const struct {
    uint16_t row;
    const char* zip;
  } zips[] = {{1, "95616"}, {2, "12345-6789"}, {3, "1234567890123456789"}};
  for (const auto& z : zips) EXPECT_EQ(el(list, 9, z.row), z.zip) << z.row;
  nucleus::fremod(list);
}

TEST_F(ListsTest, EndUsersNeedACustomerRecord) {
  const uint64_t eu = name({"EU1", "Field Co", "FIELD CO"});
  const uint64_t lonely = write("RCV", {{1, "DEALER"}});
  const uint64_t not_customer = write("NAME", {{1, "X"}}, {{1, eu}});
  // A refused request comes back as it was, with "kept" still in field 2. A dealer without end
  // users is accepted: the record is emptied and the answer is 1.
  const struct {
    uint64_t dealer;
    uint8_t result;
    bool emptied;
  } cases[] = {
      {0, 0, false},                     // no dealer id
      {not_customer, 0, false},          // a record of another file
      {0x7FFFFFFFFFull, 0, false},       // no such record
      {lonely, 1, true},                 // no end users, no STOCKORDER: an empty list
  };
  for (const auto& c : cases) {
    MMD* list = record::rec_new_buffer();
    field::fld_put_rel(list, 1, 1, uint32_t(c.dealer), uint32_t(c.dealer >> 32));
    field::fld_put(list, 2, 1, "kept");
    EXPECT_EQ(dealer_list_endusers(list), c.result) << c.dealer;
    EXPECT_EQ(el(list, 2, 1), c.emptied ? "" : "kept") << c.dealer;
    EXPECT_EQ(field::fld_count_rels(list, 2), 0) << c.dealer;
    nucleus::fremod(list);
  }
  EXPECT_EQ(dealer_list_endusers(nullptr), 0);
}

// --- dealer inventory --------------------------------------------------------

class DealerInventory : public ListsTest {
 protected:
  // Items "W01" to "W25" on the web with 1.5 on hand; others that do not
  // take part or have nothing available.
  void SetUp() override {
    ListsTest::SetUp();
    for (int i = 1; i <= 25; ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "W%02d", i);
      const uint64_t id = add_item(number, {{item::kDescription, std::string("Variety ") + number},
                                            {item::kVariety, "V"},
                                            {item::kStatus, i == 3 ? "WEB,OSM" : "WEB"}});
      on_hand(id, 15000);
      // The ids are kept in the order of the numbers, so web[0] is W01 and web[1] is W02.
      web.push_back(id);
    }
    // The first three share the W prefix but are kept out by DRM, by DORMANT and by a missing WEB.
    // X01 does take part and is left out only by a prefix that does not fit it.
    on_hand(add_item("W00", {{item::kStatus, "WEB,DRM"}}), 10000);
    on_hand(add_item("W0D", {{item::kStatus, "DORMANT,WEB"}}), 10000);
    on_hand(add_item("W0N", {{item::kStatus, "OSM"}}), 10000);
    on_hand(add_item("X01", {{item::kStatus, "WEB"}}), 10000);
  }
  // The prefix goes in field 2, page number and page size in elements 1 and 2 of field 3. The same
  // record comes back with the answer, and the caller frees it.
  MMD* ask(const std::string& prefix, const std::string& page, const std::string& size) {
    MMD* list = record::rec_new_buffer();
    field::fld_put_rel(list, 1, 1, 77, 0);
    field::fld_put(list, 2, 1, prefix.c_str());
    field::fld_put(list, 3, 1, page.c_str());
    field::fld_put(list, 3, 2, size.c_str());
    EXPECT_EQ(dealer_list_inventory(list), 1);
    return list;
  }
  std::vector<std::string> numbers(MMD* list) {
    std::vector<std::string> out;
    // Rows are counted by the relations of field 4, so a dummy row would be counted too.
    for (uint16_t i = 1; i <= field::fld_count_rels(list, 4); ++i) out.push_back(el(list, 4, i));
    return out;
  }
  std::vector<uint64_t> web;
};

TEST_F(DealerInventory, PagesCountEveryMatchAndPageTwoStartsAtTheEleventh) {
  // The prefix is typed with blanks around it and in small letters, and still matches the W items.
  MMD* list = ask(" w ", "1", "10");
  std::vector<std::string> first = numbers(list);
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first.front(), "W01");
  EXPECT_EQ(first.back(), "W10");
  // 25 matches at 10 a page make 3 pages, the last of which holds 25 - 20 = 5 rows.
  EXPECT_EQ(el(list, 3, 3), "3");
  EXPECT_EQ(el(list, 10, 1), "25");
  EXPECT_EQ(el(list, 3, 1), "") << "the request was emptied";
  EXPECT_EQ(field::fld_get_rel(list, 4, 2), web[1]);
  EXPECT_EQ(el(list, 5, 2), "1.5000");
  EXPECT_EQ(el(list, 6, 2), "Variety W02");
  EXPECT_EQ(el(list, 7, 2), "V");
  // Fields 4 to 9 run side by side: row n is element n in each, as text and as relation. A missing
  // value must not shorten one of them.
  for (int16_t f = 4; f <= 9; ++f) {
    EXPECT_EQ(field::fld_count(list, f), 10) << f;
    EXPECT_EQ(field::fld_count_rels(list, f), 10) << f;
  }
  nucleus::fremod(list);

  list = ask("W", "2", "10");
  const std::vector<std::string> second = numbers(list);
  ASSERT_EQ(second.size(), 10u);
  EXPECT_EQ(second.front(), "W11");
  nucleus::fremod(list);
  list = ask("W", "3", "10");
  EXPECT_EQ(numbers(list).size(), 5u);
  nucleus::fremod(list);
}

TEST_F(DealerInventory, ItemsWithoutStockGiveNoRowButCount) {
  // W01 with 0 gives no row, but W02 with -1.5 does. W01 takes no place on the page either: its
  // three rows reach as far as W04.
  on_hand(web[0], 0);
  on_hand(web[1], -15000);
  // The text belongs to W03, the second row. The byte FF between its lines comes back as FE.
  put(web[2], item::kDealerText, 0, std::string("line one\xFFline two"));
  MMD* list = ask("W0", "1", "3");
  EXPECT_EQ(numbers(list), (std::vector<std::string>{"W02", "W03", "W04"})) << "a row only where something is available";
  EXPECT_EQ(el(list, 5, 1), "-1.5000");
  EXPECT_EQ(text(list, 16, 2), "line one\xFEline two");
  // W01 is still counted: W01 to W09 are 9 matches, which make 3 pages of 3.
  EXPECT_EQ(el(list, 10, 1), "9");
  EXPECT_EQ(el(list, 3, 3), "3");
  nucleus::fremod(list);
}

TEST_F(DealerInventory, WhatIsCommittedIsNotAvailable) {
  auto* set_item = standins->routine<void(uint64_t, const char*, const double*, double)>("seeditems", 203);
  ASSERT_NE(set_item, nullptr);
  // W01 has 1.5 - 3 x 0.5 = 0 left and gives no row, while W02 keeps 1.5 - 0.25 = 1.25. The 7
  // passed for both is not added.
  const double all[3] = {0.5, 0.5, 0.5}, some[3] = {0.25, 0, 0};
  set_item(web[0], "", all, 7);
  set_item(web[1], "", some, 7);
  MMD* list = ask("W0", "1", "2");
  EXPECT_EQ(numbers(list), (std::vector<std::string>{"W02", "W03"}));
  EXPECT_EQ(el(list, 5, 1), "1.2500") << "on hand less the three committed; nothing expected";
  nucleus::fremod(list);
  // The figures are cleared so that they cannot reach a later test.
  if (auto* clear = standins->routine<void()>("seeditems", 204)) clear();
}

TEST_F(DealerInventory, OneRowBringsTheDummyRow) {
  MMD* list = ask("W25", "1", "10");
  EXPECT_EQ(el(list, 4, 1), "W25");
  // A single row is followed by a second one in each of the six fields. Its text is the byte F6,
  // and its id ends in the same byte with FF above it.
  for (int16_t f = 4; f <= 9; ++f) {
    EXPECT_EQ(el(list, f, 2), "\xF6") << f;
    EXPECT_EQ(field::fld_get_rel(list, f, 2), 0xFFFFFFFFFFFFFFF6ull) << f;
    EXPECT_EQ(field::fld_count_rels(list, f), 2) << f;
  }
  nucleus::fremod(list);
}

TEST_F(DealerInventory, OddRequestsGiveDefinedAnswers) {
  // At 5 a page the 25 matches make 5 pages. A size of 0 or less gives 0 pages, though the matches
  // are still counted. An empty prefix adds X01 to the W items, hence 26.
  const struct {
    const char* prefix;
    const char* page;
    const char* size;
    size_t rows;
    const char* pages;
    const char* matches;
  } cases[] = {
      {"W", "1", "0", 0, "0", "25"},     // no page size: no rows
      {"W", "x", "5", 5, "5", "25"},     // a page that is no number is page 1
      {"W", "0", "5", 5, "5", "25"},
      {"W", "-4", "5", 5, "5", "25"},
      {"W", "1", "-5", 0, "0", "25"},
      {"W", "9", "10", 0, "3", "25"},    // past the last page
      {"ZZZ", "1", "10", 0, "0", "0"},
      {"", "1", "100", 26, "1", "26"},   // every item on the web
  };
  for (const auto& c : cases) {
    MMD* list = ask(c.prefix, c.page, c.size);
    EXPECT_EQ(numbers(list).size(), c.rows) << c.prefix << " " << c.page << " " << c.size;
    EXPECT_EQ(el(list, 3, 3), c.pages) << c.prefix << " " << c.page << " " << c.size;
    EXPECT_EQ(el(list, 10, 1), c.matches) << c.prefix << " " << c.page << " " << c.size;
    nucleus::fremod(list);
  }
  // A prefix of 300 characters is longer than the item numbers here and matches nothing.
  MMD* list = ask(std::string(300, 'W'), "1", "10");
  EXPECT_EQ(el(list, 10, 1), "0");
  nucleus::fremod(list);
}

// --- the other lists ---------------------------------------------------------

TEST_F(ListsTest, UnsettledListsAnswerTrue) {
  // The four lists answer 1 whether they are given a text, a null pointer or an empty text.
  EXPECT_EQ(dealer_list_howpak("50 LB"), 1);
  EXPECT_EQ(dealer_list_treatment(nullptr), 1);
  EXPECT_EQ(dealer_list_program(""), 1);
  EXPECT_EQ(dealer_list_cornsize("F"), 1);
}

TEST_F(ListsTest, AllDealerListsComeFromMorph) {
  MMD* list = record::rec_new_buffer();
  // The old text must be gone after the call even when there is no file to read.
  field::fld_put(list, 1, 1, "stale");
  EXPECT_EQ(dealer_list_all(list), 1);
  EXPECT_EQ(field::fld_count(list, 1), 0) << "without MORPH.INI both fields stay empty";
  EXPECT_EQ(field::fld_count(list, 4), 0);
  // Each heading becomes an element of field 1, and the lines under it one element of field 4. The
  // line before the first heading, the blank line and the blanks around a name drop out.
  data_file("MORPH.INI", "ignored before a section\n[CORN]\r\nDealer A\r\n\r\n  Dealer B  \n[BEANS]\n[HAY]\nOnly\n");
  EXPECT_EQ(dealer_list_all(list), 1);
  EXPECT_EQ(field::fld_count(list, 1), 3);
  EXPECT_EQ(el(list, 1, 1), "CORN");
  EXPECT_EQ(el(list, 1, 3), "HAY");
  // The literal is in two pieces because a hexadecimal escape takes in the hex digits that follow
  // it: in one piece the D, e and a of "Dealer" would join the FE.
  EXPECT_EQ(el(list, 4, 1), "Dealer A\xFE"
                            "Dealer B");
  // BEANS has no dealers but keeps an empty element, so that element 3 still belongs to HAY.
  EXPECT_EQ(el(list, 4, 2), "");
  EXPECT_EQ(el(list, 4, 3), "Only");
  nucleus::fremod(list);
}

}  // namespace
