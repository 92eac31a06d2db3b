// Payment terms: parsing, the canonical text, discounts and due dates.
#include <cstring>
#include <string>
#include <gtest/gtest.h>
#include <ledgerkit/ledgerkit.h>
#include "string_exports.h"

namespace {
using namespace ledgerkit;

// The tests turn terms texts into terms_record values and check the fields, the text written back
// and the dates and rates worked out from them. parse() keeps the record together with its
// canonical text, and rec() hands a fresh record straight to a date or discount call. Dates go in
// as MMDDYYYY texts, while the discount call returns a day number, so day() and text_of() convert
// between the two. The last two tests need no record: they check the next given day of a month and
// the split of a packed word.
struct Parsed {
  terms_record rec;
  std::string text;
};

Parsed parse(const char* text) {
  Parsed p{};
  std::memset(&p.rec, 0x5A, sizeof p.rec);  // parsing clears the record first
  char out[200];
  cvterms(0, text, &p.rec, out, sizeof out);
  p.text = out;
  return p;
}

// The record of a parse, alive until the end of the calling statement.
const terms_record* rec(const Parsed& p) { return &p.rec; }

uint16_t day(const char* mmddyyyy) { return string::str_to_day(mmddyyyy); }

std::string text_of(uint16_t d) {
  char out[9];
  return string::str_day_to_mmddyyyy(d, out);
}

TEST(PaymentTermsTest, TheCasesOfTheTermsTexts) {
  struct Case {
    const char* text;
    const char* canonical;
    uint32_t conditions;
  } cases[] = {
      {"2% 10 NET 30", "2%10,NET 30", 0},
      {"1.5%10 1%20 NET 45", "1.5%10,1%20,NET 45", 0},
      {"NET 12/31/25", "NET 12/31/2025", TERMS_NET_DATE},
      {"NET 10TH", "NET 10TH", TERMS_TH},
      {"COD CASH", "COD CASH", TERMS_COD | TERMS_COD_CASH},
      {"COD SEC", "COD SECURED,DC", TERMS_COD | TERMS_SECURED},
      {"COD COMPANY", "COD COMPANY CK", TERMS_COD | TERMS_COD_COMPANY_CHECK},
      {"VISA CK 1234", "VISA CK 1234", 0},
      {"CK #1234", "CK #1234", TERMS_CHECK},
      {"SIGHT DRAFT NET 10TH", "NET 10TH SIGHT DRAFT", TERMS_TH | TERMS_SIGHT_DRAFT},
      {"2%10 NET 30 DAYS", "2%10,NET 30", 0},
      {"NET 30; call first", "NET 30; call first", 0},
      {"NET 30\\ call first", "NET 30; call first", 0},
      {"D10 NET 30", "D10,NET 30", TERMS_D_TIER},
      {"CC #4111 1111", "CC #4111 1111", TERMS_CARD},
      {"CASH", "CASH", TERMS_CASH},
      {"DRAFT NET 30", "NET 30 DRAFT", TERMS_DRAFT},
      {"NET 30 LETTER OF CREDIT", "NET 30,LETTER OF CREDIT", TERMS_LETTER_OF_CREDIT},
      {"CREDIT MEMO", "CRMEMO", TERMS_CREDIT_MEMO},
      {"DEBIT", "DRMEMO", TERMS_DEBIT_MEMO},
      {"GIFT", "GC", TERMS_GIFT_CARD},
      {"PREPAID EFT", "EFT,PREPAID", TERMS_PREPAID | TERMS_EFT},
      {"30", "NET 30", 0},
      {"whatever it is", "whatever it is", 0},
      {"", "", 0},
  };
  // The canonical text has an order of its own, so SIGHT DRAFT moves behind NET 10TH. A check
  // number needs the # to count: CK #1234 sets TERMS_CHECK, while VISA CK 1234 is kept as plain
  // text with no condition. A bare 30 is read as NET 30.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.text, c.canonical);
    EXPECT_EQ(p.rec.conditions, c.conditions);
  }
}

TEST(PaymentTermsTest, TheParsedFieldsHoldTheTiersNetAndNumbers) {
  Parsed p = parse("2% 10 NET 30");
  // Percentages are stored times 10000, so 2% is 20000 and 1.5% would be 15000.
  EXPECT_EQ(p.rec.tier_percent[0], 20000u);
  EXPECT_EQ(p.rec.tier_days[0], 10);
  EXPECT_EQ(p.rec.net, 30);
  p = parse("1.5%10 1%20 NET 45");
  EXPECT_EQ(p.rec.tier_percent[1], 10000u);
  EXPECT_EQ(p.rec.tier_days[1], 20);
  EXPECT_EQ(p.rec.tier_percent[2], 0u);
  p = parse("NET 12/31/25");
  // With a date, net holds its day number instead of a count of days; TERMS_NET_DATE in the
  // conditions tells the two apart.
  EXPECT_EQ(p.rec.net, day("12312025"));
  p = parse("1/5/2026");
  EXPECT_EQ(p.rec.net, day("01052026")) << "a leading date with one-digit month and day";
  p = parse("CK #1234");
  EXPECT_STREQ(p.rec.check_number, "1234");
  p = parse("CK #12345678901");
  EXPECT_STREQ(p.rec.check_number, "123456789") << "nine characters";
  p = parse("NET 30; call first");
  EXPECT_STREQ(p.rec.comment, "; call first");
  p = parse(("NET 30;" + std::string(60, 'x')).c_str());
  EXPECT_EQ(std::strlen(p.rec.comment), 41u) << "the ; and 40 characters";
  p = parse(std::string(80, 'q').c_str());
  EXPECT_EQ(std::string(p.rec.comment), std::string(48, 'q'));
  p = parse(("CC " + std::string(70, '4')).c_str());
  EXPECT_EQ(std::string(p.rec.comment), std::string(49, '4'));
  // The sixth tier, 6%30, is dropped, yet reading goes on behind it and NET 60 is still found.
  p = parse("1%5 2%10 3%15 4%20 5%25 6%30 NET 60");
  EXPECT_EQ(p.rec.tier_percent[4], 50000u) << "five tiers at most";
  EXPECT_EQ(p.text, "1%5,2%10,3%15,4%20,5%25,NET 60");
}

TEST(PaymentTermsTest, TheCanonicalTextIsCutToTheOutputSize) {
  terms_record rec{};
  char out[8] = "xxxxxxx";
  // Size 6 leaves room for five characters and the ending zero, so 2%10,NET 30 stops after the
  // comma.
  cvterms(0, "2% 10 NET 30", &rec, out, 6);
  EXPECT_STREQ(out, "2%10,");
  cvterms(0, "NET 45", &rec, out, 0);
  EXPECT_STREQ(out, "2%10,") << "size 0 writes nothing";
  EXPECT_EQ(rec.net, 45);
  EXPECT_EQ(cvterms(0, "NET 45", &rec, nullptr, 10), nullptr);
  rec.net = 60;
  // Mode 1 leaves the text unread and writes out the record. The tier of the first call is gone,
  // because reading NET 45 cleared it, so only the changed net shows.
  cvterms(1, "ignored", &rec, out, sizeof out);
  EXPECT_STREQ(out, "NET 60") << "other modes only write";
}

TEST(PaymentTermsTest, ADiscountIsEarnedByTheFirstTierStillOpen) {
  const Parsed p = parse("1.5%10 1%20 NET 45");
  const uint16_t doc = day("03012025");
  struct Case {
    int paid_after;
    double rate;
    int date_after;
  } cases[] = {{0, 0.015, 10}, {10, 0.015, 10}, {15, 0.01, 20}, {20, 0.01, 20}, {21, 0.0, -1}};
  // The last day of a tier still counts: day 10 earns 1.5%, day 15 falls to the 1% tier open until
  // day 20, and day 21 earns nothing. The call returns the last day of the tier used, or 0 for
  // none, and the rate as a fraction.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paid_after);
    double rate = -1;
    const uint16_t r = calc_discount(&p.rec, "03012025", text_of(uint16_t(doc + c.paid_after)).c_str(), &rate);
    EXPECT_DOUBLE_EQ(rate, c.rate);
    EXPECT_EQ(r, c.date_after < 0 ? 0 : doc + c.date_after);
  }
  double rate = -1;
  EXPECT_EQ(calc_discount(rec(parse("1%15 NET 30")), "03012025", "03152025", &rate), doc + 15);
  EXPECT_DOUBLE_EQ(rate, 0.01) << "1% on day 15";
  EXPECT_EQ(calc_discount(rec(parse("COD")), "03012025", "03012025", &rate), 0);
  EXPECT_EQ(rate, 0.0);
  EXPECT_EQ(calc_discount(rec(parse("2%10TH NET 30")), "03202025", "04052025", &rate), 0)
      << "the tenth of the document's month has passed";
  // A TH tier ends on that day of the document's own month. A document of March 5 paid on March 8
  // is in time for March 10, while the one of March 20 above was already too late.
  EXPECT_EQ(calc_discount(rec(parse("2%10TH NET 30")), "03052025", "03082025", &rate), day("03102025"));
  EXPECT_DOUBLE_EQ(rate, 0.02);
}

TEST(PaymentTermsTest, DueAndDiscountDates) {
  struct Case {
    const char* terms;
    const char* date;
    const char* due;
  } cases[] = {
      {"NET 30", "03012025", "03312025"},
      {"NET 12/31/25", "03012025", "12312025"},
      {"NET 10TH", "02202025", "02102025"},
      {"NET 31TH", "04052025", "04302025"},
      {"NET 29TH", "02012024", "02292024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terms);
    char date[9];
    std::strcpy(date, c.date);
    // NET 10TH also stays in the month of the document, so February 20 gives February 10, a due
    // date before the document. A day the month lacks becomes its last day: 31TH in April is April
    // 30.
    EXPECT_STREQ(get_duedate(rec(parse(c.terms)), date), c.due);
  }
  char date[9] = "02202025";
  EXPECT_STREQ(get_discount_date(rec(parse("2%10 NET 30")), date), "03022025");
  // The date is copied in again so that the second call does not depend on what the first left in
  // the buffer.
  std::strcpy(date, "02202025");
  EXPECT_STREQ(get_discount_date(rec(parse("2%31TH NET 30")), date), "02282025");
}

TEST(PaymentTermsTest, TheNextDayOfAMonth) {
  struct Case {
    uint16_t n;
    const char* date;
    const char* next;
  } cases[] = {
      {15, "03152025", "04152025"}, {20, "03152025", "03202025"}, {10, "03152025", "04102025"},
      {31, "01312025", "02282025"}, {31, "02282025", "03312025"}, {30, "01302024", "02292024"},
      {29, "02292024", "03292024"}, {0, "04102025", "04302025"},  {45, "04302025", "05312025"},
      {5, "12202025", "01052026"},  {31, "12312025", "01312026"},
  };
  // The result lies strictly after the date, so 15 on March 15 gives April 15. A day the month
  // lacks means its last day: 31 from January 31 gives February 28, and from there March 31. Both
  // 0 and 45 act as the last day.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + c.date);
    char date[9];
    std::strcpy(date, c.date);
    EXPECT_STREQ(get_th_date(c.n, date), c.next);
  }
}

TEST(PaymentTermsTest, APackedWordSplitsIntoItsParts) {
  struct Case {
    uint32_t word;
    uint16_t net, days, percent, kind;
  } cases[] = {
      {0x1 | (1u << 29), 0, 0, 0, 1},
      {1u << 29, 0, 0, 0, 2},
      {1u << 30, 0, 0, 0, 3},
      {1u << 31, 0, 0, 0, 4},
      {2000u * 8192 + 10 * 256 + 60, 30, 10, 2000, 0},
      {2000u * 8192 + 10 * 256 + 60 + (1u << 28), 30, 10, 0x8000 | 2000, 0},
  };
  // The plain word is built as 2000 x 8192 + 10 x 256 + 60: percent from bit 13, days from bit 8,
  // and net doubled in the low byte, since 60 gives 30. Bit 28 comes back as 0x8000 in percent.
  // Bits 29 to 31 choose the kind, and bit 0 tells kind 1 from kind 2. The outputs start at 9 to
  // show that zeros are really written.
  for (const Case& c : cases) {
    uint16_t net = 9, days = 9, percent = 9, kind = 9;
    termcv(c.word, &net, &days, &percent, &kind);
    EXPECT_EQ(net, c.net) << c.word;
    EXPECT_EQ(days, c.days) << c.word;
    EXPECT_EQ(percent, c.percent) << c.word;
    EXPECT_EQ(kind, c.kind) << c.word;
  }
}

}  // namespace
