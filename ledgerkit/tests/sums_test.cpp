// Sums of records, item values and codes, and the profit centre of the run.
#include <cstring>
#include <string>
#include <vector>
#include <testkit/env.h>
#include <ledgerkit/ledgerkit.h>
#include <ledgerkit/rules.h>
#include <glpost/posting.h>
#include "glpost_exports.h"
#include "asked.h"
#include "ledger_schema.h"

namespace {

// The tests write their own records, run the ledger library's summing and look-up calls on them
// and compare the text or number that comes back. make() stores a record and returns its 64-bit
// id, read() loads it again by that id, and lo() and hi() split an id for calls that take two
// halves. A record that another one links to has to be made first, because the relation needs its
// id. Many out buffers start with marker text, which shows whether a call wrote to them.
const std::string kSumsSchema = lktest::kLedgerFiles + R"(
file 4 PJ
  elastic quantities 2
  elastic rates 4
  elastic tj_lines 12
  elastic tj_lines_b 19
  elastic tj_line_c 23
  elastic tj_lines_d 29
  elastic flags 35
  elastic tj_flags 37
  relation tj
  relation linked
file 5 PJX
  elastic quantities 4
  elastic rates 5
  elastic flags 10
file 6 INVENTORY
  fixed costing flags16 2 2
  fixed unit_cost i64 8 10
  fixed percent flags32 4 50
  elastic codes 3
  elastic layer_costs 7
  elastic layer_quantities 8
  elastic qualifiers 50
  relation a 1
  relation code_types 6
file 7 CODETYPE
  elastic name
oneofakind 10 DEFAULTS
)";

uint32_t lo(uint64_t v) { return uint32_t(v); }
uint32_t hi(uint64_t v) { return uint32_t(v >> 32); }

class SumsTest : public lktest::AskedTest {
 protected:
  const char* schema() const override { return kSumsSchema.c_str(); }

  // A record of `file`: elastic fields with their elements, relations with
  // their first element.
  struct Field {
    int16_t number;
    std::vector<const char*> elements;
  };
  // Elements are numbered from 1 in the order given, so an empty string still takes its place and
  // keeps the quantity, rate and flags of a line in step. The write also releases r, so callers go
  // on with the id.
  uint64_t make(uint16_t file, const std::vector<Field>& fields, const std::vector<std::pair<int16_t, uint64_t>>& rels = {}) {
    MMD* r = record::rec_new(db, file);
    for (const Field& f : fields)
      for (size_t i = 0; i < f.elements.size(); ++i) field::fld_put(r, f.number, uint16_t(i + 1), f.elements[i]);
    for (const auto& [f, id] : rels) field::fld_put_rel(r, f, 1, lo(id), hi(id));
    const uint64_t id = record::rec_write_release(db, r);
    EXPECT_NE(id, 0u);
    return id;
  }
  MMD* read(uint64_t id) { return record::rec_read(db, id); }
};

std::string sum(MMD* r, int16_t f) {
  char out[64] = "junk";
  ledgerkit::calc_sum(r, f, out);
  return out;
}

TEST_F(SumsTest, ElasticAmountsAddUpWithEightDecimals) {
  // In field 4 the \xFF element adds nothing: 1.5 + 2.25 = 3.75. In field 5 the \x80 element is
  // skipped too and the comma is a thousands mark: -3 + 1000.125 + 0.000000015 = 997.125000015,
  // whose ninth decimal is dropped, not rounded up.
  MMD* r = read(make(5, {{4, {"1.5", "\xFF", "2.25"}}, {5, {"-3", "1,000.125", "\x80x", "0.000000015"}}}));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(sum(r, 4), "3.75");
  EXPECT_EQ(sum(r, 5), "997.12500001");
  EXPECT_EQ(sum(r, 10), "0") << "an empty field";
  late::clear_recorded();
  EXPECT_EQ(sum(r, 0), "");
  EXPECT_EQ(testkit::message_count("CALC_SUM() can only add ELASTIC fields"), 1u);
  EXPECT_EQ(sum(nullptr, 4), "");
  nucleus::fremod(r);
}

TEST_F(SumsTest, JournalSumsAddTheNamedLines) {
  const uint64_t tj = make(3, {{1, {"100", "200", "300.5"}}});
  MMD* r = read(make(4, {{12, {"1", "\xFF", "3", "9"}}}, {{1, tj}}));
  char out[64] = "kept";
  EXPECT_STREQ(ledgerkit::calc_tj_sum(r, 2, 12, out), "400.5");
  late::clear_recorded();
  std::strcpy(out, "kept");
  EXPECT_STREQ(ledgerkit::calc_tj_sum(r, 7, 12, out), "");
  EXPECT_STREQ(out, "kept") << "out is left as it was";
  EXPECT_EQ(testkit::message_count("Invalid file number in CALC_TJ_SUM()"), 1u);
  // Unlike a bad file number, a field that cannot be summed empties the buffer as well as the
  // returned text.
  EXPECT_STREQ(ledgerkit::calc_tj_sum(r, 1, 0, out), "");
  EXPECT_STREQ(out, "");
  EXPECT_EQ(testkit::message_count("CALC_TJ_SUM() can only add ELASTIC fields"), 1u);
  nucleus::fremod(r);

  MMD* unlinked = read(make(4, {{12, {"1"}}}));
  EXPECT_STREQ(ledgerkit::calc_tj_sum(unlinked, 2, 12, out), "0");
  nucleus::fremod(unlinked);
}

// Line amounts are cents as whole-number texts, as posting writes them: both
// sums read the entry's lines on that one scale.
TEST_F(SumsTest, JournalSumsOfAPostedEntryAreInCents) {
  // The four amounts balance: 12345 - 250 + 5 - 12100 = 0. The last element is the end mark,
  // needed because the request gets only a pointer to the lines.
  const std::vector<tj_line> lines = {{12345, 11, {}}, {-250, 12, {}}, {5, 13, {}}, {-12100, 14, {}},
                                      {0, kTjEndOfTable, {}}};
  const tj_request posting{0, 0, 8, 45000, 3, lines.data(), nullptr};
  const uint64_t entry = glpost::tj_post(db, 3, &posting);
  ASSERT_NE(entry, 0u);
  MMD* pj = read(make(4, {{12, {"1", "3"}}, {19, {"4"}}, {29, {"1", "2"}}}, {{1, entry}}));
  ASSERT_NE(pj, nullptr);
  struct Case {
    const char* name;
    int16_t field;
    uint16_t mode;
    const char* total;
  } cases[] = {
      {"123.45 and 0.05", 12, 1, "12350"},
      {"the balancing line", 19, 48, "-12100"},
      {"123.45 and -2.50", 29, 36, "12095"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[64] = "junk";
    EXPECT_STREQ(ledgerkit::calc_tj_sum(pj, 3, c.field, out), c.total);
    EXPECT_STREQ(ledgerkit::calc_pj_sum(pj, c.mode, out), c.total) << "mode " << c.mode;
  }
  nucleus::fremod(pj);
}

TEST_F(SumsTest, PayrollJournalSumsByMode) {
  const uint64_t tj = make(3, {{1, {"100", "200", "300", "400", "500"}}});
  // A product is quantity times rate over 100: 10 x 300 / 100 = 30 and 20 x 500 / 100 = 100.
  const uint64_t linked = make(5, {{4, {"10", "20"}}, {5, {"300", "500"}}, {10, {"A", "2"}}});
  // Own lines: quantity, rate, flags.
  //   1: -    1250  0      2: 200  1500  1      3: 300  1000  -
  //   4: 100  2000  A      5: -50  1000  4      6: 40   100   B,5
  // Linked lines: 1: 10 300 A (the second A line); 2: 20 500 2.
  MMD* pj = read(make(4,
                      {{2, {"", "200", "300", "100", "-50", "40"}},
                       {4, {"1250", "1500", "1000", "2000", "1000", "100"}},
                       {35, {"0", "1", "", "A", "4", "B,5"}},
                       {12, {"1"}},
                       {19, {"2", "3"}},
                       {23, {"5"}},
                       {29, {"1", "4", "9"}},
                       {37, {"0", "A", "1"}}},
                      {{1, tj}, {2, linked}}));
  ASSERT_NE(pj, nullptr);
  // Modes 1 and 36 to 49 add every linked line's product: 30 + 100 = 130.
  struct Case {
    uint16_t mode;
    const char* total;
  } cases[] = {
      {2, "1250"},  {3, "0"},     {4, "3000"}, {5, "3000"},  {6, "100"},   {7, "0"},    {8, "3100"},
      {9, "300"},   {10, "200"},  {11, "20"},  {13, "220"},  {14, "2000"}, {15, "30"},  {16, "0"},
      {17, "2030"}, {18, "100"},  {19, "10"},  {20, "0"},    {21, "110"},  {24, "-500"}, {25, "0"},
      {26, "40"},   {27, "40"},   {32, "40"},  {33, "40"},   {50, "0"},    {51, "-50"}, {36, "630"},
      {37, "230"},  {38, "130"},  {47, "530"}, {48, "630"},  {1, "270"},   {49, "900"}, {0, "0"},
      {52, "0"},
  };
  for (const Case& c : cases) {
    char out[64] = "junk";
    EXPECT_STREQ(ledgerkit::calc_pj_sum(pj, c.mode, out), c.total) << "mode " << c.mode;
  }
  nucleus::fremod(pj);

  MMD* no_tj = read(make(4, {{2, {"5"}}, {4, {"100"}}, {35, {"B"}}, {23, {"1"}}}));
  char out[64];
  EXPECT_STREQ(ledgerkit::calc_pj_sum(no_tj, 49, out), "0") << "no journal entry: 0 in all";
  EXPECT_STREQ(ledgerkit::calc_pj_sum(no_tj, 32, out), "5");
  nucleus::fremod(no_tj);
}

TEST_F(SumsTest, AnItemIsValuedByItsLayers) {
  MMD* item = record::rec_new(db, 6);
  field::fld_put(item, 8, 1, "20000");
  field::fld_put(item, 7, 1, "150000");
  // Quantities and costs carry four implied decimals and the value is in cents: 2 x 15.0000 =
  // 30.00, returned as 3000.
  EXPECT_EQ(ledgerkit::get_invent_cost(item, 2), 3000);
  const int64_t unit_cost = 120000;
  // A negative number addresses a fixed field of the schema, here number 10 with its 8 bytes.
  // Method 1 multiplies this cost by the sum of the layer quantities, so the second layer's own
  // cost of 1 has no effect.
  field::fld_put_bytes(item, -10, 8, &unit_cost, 8);
  field::fld_put(item, 8, 2, "10000");
  field::fld_put(item, 7, 2, "1");
  EXPECT_EQ(ledgerkit::get_invent_cost(item, 1), 3600) << "3 x 12.0000";
  field::fld_put(item, 8, 2, "-90000");
  EXPECT_EQ(ledgerkit::get_invent_cost(item, 1), 0) << "a negative total";
  EXPECT_EQ(ledgerkit::get_invent_cost(nullptr, 1), 0);
  nucleus::fremod(item);
}

TEST_F(SumsTest, TheCostingMethodOfAnItem) {
  struct Case {
    uint16_t flags;
    uint32_t percent;
    const char* method;
  } cases[] = {
      {0x3, 0, "FIFO"},        {0x2, 0, "LIFO"},          {0x20, 0, "STANDARD"}, {0x40, 0, "AVERAGE"},
      {0x80, 0, "CURRENT"},    {0, 15u * (1u << 25) + 1, "PERCENT 15"},          {0, 15u * (1u << 25), "FIFO"},
      {0x100, 0, "FIFO"},
  };
  // With 0x3 FIFO wins, while 0x2 alone is LIFO. The percent word holds the rate from bit 25 up
  // and bit 0 switches it on: 15 x 2^25 + 1 gives PERCENT 15, and without the 1 the method falls
  // back to FIFO.
  for (const Case& c : cases) {
    MMD* item = record::rec_new(db, 6);
    field::fld_put_bytes(item, -2, 2, &c.flags, 2);
    field::fld_put_bytes(item, -50, 4, &c.percent, 4);
    char out[40];
    EXPECT_STREQ(ledgerkit::get_cost_method(item, out), c.method) << c.flags << " " << c.percent;
    nucleus::fremod(item);
  }
}

TEST_F(SumsTest, AlternateCodesAreFoundByTypeAndQualifier) {
  const uint64_t upc = make(7, {{1, {"UPC"}}}), ean = make(7, {{1, {"EAN"}}}), lower = make(7, {{1, {"upc"}}});
  MMD* r = record::rec_new(db, 6);
  const char* codes[] = {"LOWER-UPC", "E-1", "0123456789012345678901", "E-2"};
  const char* qualifiers[] = {"", "Bag", "", "Box"};
  const uint64_t types[] = {lower, ean, upc, ean};
  for (uint16_t i = 0; i < 4; ++i) {
    field::fld_put(r, 3, i + 1, codes[i]);
    field::fld_put(r, 50, i + 1, qualifiers[i]);
    field::fld_put_rel(r, 6, i + 1, lo(types[i]), hi(types[i]));
  }
  const uint64_t item = record::rec_write_release(db, r);
  char out[64] = "junk";
  // The type name is matched by case, so LOWER-UPC is passed over though it comes first.
  // Qualifiers are compared without case, and the type may be given in either pair of id halves.
  EXPECT_STREQ(ledgerkit::get_upc_code(lo(item), hi(item), out), "012345678901234567") << "18 characters";
  EXPECT_STREQ(ledgerkit::get_type_code(lo(item), hi(item), lo(ean), hi(ean), 0, 0, "BOX", out), "E-2");
  EXPECT_STREQ(ledgerkit::get_type_code(lo(item), hi(item), 0, 0, lo(ean), hi(ean), "bag", out), "E-1");
  EXPECT_STREQ(ledgerkit::get_type_code(lo(item), hi(item), lo(upc), hi(upc), 0, 0, "Bag", out), "");
  EXPECT_STREQ(ledgerkit::get_upc_code(12345, 0, out), "") << "no such item";
}

TEST_F(SumsTest, TheProfitCenterIsSetByItsNumber) {
  GBL* g = env.gbl();
  const uint64_t sales = make(2, {{1, {"4000-10"}}, {2, {"Sales north"}}});
  ledgerkit::set_global_pc("4000-10");
  EXPECT_EQ(g->profit_center, sales);
  late::clear_recorded();
  ledgerkit::set_global_pc("4999");
  EXPECT_EQ(g->profit_center, 0u);
  EXPECT_EQ(testkit::message_count("Can't find Global Profit Center {4999}."), 1u);
  // A known id is put back first, so that the 0 below can only come from the empty number.
  g->profit_center = sales;
  ledgerkit::set_global_pc("");
  EXPECT_EQ(g->profit_center, 0u);
}

TEST_F(SumsTest, TheProfitCenterIsAskedUntilFoundOrEmpty) {
  GBL* g = env.gbl();
  const uint64_t sales = make(2, {{1, {"4000-10"}}, {2, {"Sales north"}}});
  late::clear_recorded();
  // Neither 4999 nor 40* settles on a record, so each leads to another question, and the full
  // number ends the asking after three.
  answer({"4999", "40*", "4000-10"});
  ledgerkit::global_pc();
  EXPECT_EQ(g->profit_center, sales);
  EXPECT_EQ(testkit::message_count("Can't find Global Profit Center {4999}."), 1u);
  EXPECT_EQ(testkit::message_count("4000-10 - Sales north"), 1u);
  const std::vector<std::string> q = asked();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_NE(q[0].find("Global Profit Center:"), std::string::npos);

  answer({""});
  ledgerkit::global_pc();
  EXPECT_EQ(g->profit_center, 0u) << "an empty answer clears it";
}

}  // namespace
