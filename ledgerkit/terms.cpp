// Payment terms: the free text parsed into a terms_record and written back
// in its canonical form, and the discount, due and discount dates of a
// document. Word tests are case-sensitive searches anywhere in the text.
// Every copy keeps its width: terms 199, comment 48, card number 49, check
// number 9 characters.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include "internal.h"
#include "runstmt_exports.h"
#include "string_exports.h"

namespace ledgerkit {
namespace {

// The widths leave out the closing NUL, which copy_into adds on top. The card number shares the
// comment field, so that field has to hold 50 bytes.
constexpr size_t kTermsMax = 199, kCommentMax = 48, kCardMax = 49, kCheckMax = 9, kSavedComment = 40;
constexpr int kTiers = 5;

// The search ignores word boundaries, so short stems also match inside longer words: "CK" is found
// in "CHECK".
bool has(std::string_view s, std::string_view word) { return s.find(word) != std::string_view::npos; }

std::string trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// Digits and points from `at`: the value as a whole number of 10^places
// units (held at `max`), `end` the position after them.
uint64_t read_number(std::string_view s, size_t at, int places, uint64_t max, size_t* end) {
  // "2.5" with 4 places gives whole 2 and fraction 5, padded to 5000, so 2 * 10000 + 5000 = 25000.
  // Digits past the wanted places are dropped, not rounded, and with no digit at `at` the result
  // is 0.
  uint64_t whole = 0, fraction = 0;
  int fraction_digits = 0;
  bool point = false;
  for (; at < s.size() && (digit(s[at]) || s[at] == '.'); ++at) {
    if (s[at] == '.') {
      point = true;
    } else if (!point) {
      // Holding the whole part at `max` on each digit keeps a long run of digits from wrapping
      // round; the sum is held once more after scaling.
      whole = std::min<uint64_t>(whole * 10 + uint64_t(s[at] - '0'), max);
    } else if (fraction_digits < places) {
      fraction = fraction * 10 + uint64_t(s[at] - '0');
      ++fraction_digits;
    }
  }
  for (; fraction_digits < places; ++fraction_digits) fraction *= 10;
  uint64_t scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  if (end) *end = at;
  return std::min(whole * scale + fraction, max);
}

size_t skip_blanks(std::string_view s, size_t at) {
  while (at < s.size() && s[at] == ' ') ++at;
  return at;
}

// Writes up to width + 1 bytes, so `field` needs room for the NUL beyond `width`. Longer text is
// cut.
void copy_into(char* field, size_t width, std::string_view s) {
  const size_t n = std::min(s.size(), width);
  std::memcpy(field, s.data(), n);
  field[n] = '\0';
}

// The net of step 5: days, or a date M/D/Y or MM/DD/YY(YY).
void read_net(std::string_view s, size_t at, terms_record* rec) {
  size_t end = at;
  while (end < s.size() && (digit(s[end]) || s[end] == '/')) ++end;
  const std::string value(s.substr(at, end - at));
  // The size test comes first because value[2] is read. "7/4/2025" has its slash at index 1 and is
  // a date; "30" goes on to be read as days.
  if (value.size() > 2 && (value[1] == '/' || value[2] == '/')) {
    std::string part[3];
    int k = 0;
    for (char c : value) {
      if (c == '/') {
        // Slashes after the second start no new part, so whatever follows them runs on into the
        // year.
        if (k < 2) ++k;
      } else {
        part[k] += c;
      }
    }
    // Month and day are padded to two digits because they are joined without separators:
    // "7/4/2025" becomes "07042025".
    for (int i = 0; i < 2; ++i)
      if (part[i].size() == 1) part[i].insert(0, 1, '0');
    const std::string date = part[0] + part[1] + part[2];
    rec->net = string::str_to_day(date.c_str());
    rec->conditions |= TERMS_NET_DATE;
  } else {
    rec->net = uint16_t(read_number(s, at, 0, 0xFFFF, nullptr));
  }
}

// Step 3: the "D" that starts a days-only tier, or npos.
size_t d_tier_at(std::string_view s) {
  // A leading D needs no digit after it, unlike one after a blank, so words such as DUE or DRAFT
  // have to be ruled out by their first letters. After such a word the search for " D" and a digit
  // still runs.
  if (!s.empty() && s[0] == 'D') {
    bool other = false;
    for (std::string_view w : {"DISC", "DR", "DEB", "DM", "DUE", "DC"}) other = other || s.substr(0, w.size()) == w;
    if (!other) return 0;
  }
  for (size_t at = s.find(" D"); at != std::string_view::npos; at = s.find(" D", at + 1))
    if (at + 2 < s.size() && digit(s[at + 2])) return at + 1;
  return std::string_view::npos;
}

// The order of steps matters: the comment is cut off before any word is looked for, the D tier is
// rewritten before percents are read, and the fallback to a plain comment comes after all tests.
// "2% 10, NET 30" gives tier_percent 20000, tier_days 10 and net 30.
void parse(std::string text, terms_record* rec) {
  *rec = terms_record{};
  // Runs before the comment is split off, so commas inside the comment turn into blanks too.
  for (char& c : text)
    if (c == ',') c = ' ';
  text = trim(text);

  // A backslash starts the comment only when there is no semicolon. "NET 30;call first" leaves
  // "NET 30" to be parsed and keeps ";call first" aside, so that words in the comment set no
  // flags.
  std::string saved;
  size_t cut = text.find(';');
  if (cut == std::string::npos) cut = text.find('\\');
  if (cut != std::string::npos) {
    saved = ";" + text.substr(cut + 1, kSavedComment);
    text = trim(text.substr(0, cut));
  }

  size_t scan = 0;
  const size_t d = d_tier_at(text);
  if (d != std::string::npos) {
    // The D is rewritten as a zero percent so that the loop below can read its days like another
    // tier's: "D10" becomes "0%10". Starting the scan at this place leaves out percents written
    // before it.
    text.replace(d, 1, d + 1 < text.size() && text[d + 1] == '%' ? "0" : "0%");
    rec->conditions |= TERMS_D_TIER;
    scan = d;
  }

  int tiers = 0;
  for (size_t pct = text.find('%', scan); pct != std::string::npos && tiers < kTiers; pct = text.find('%', pct + 1)) {
    // Walks back from the sign over blanks and then over digits and points, so "2.5 %10" is read
    // from the 2. With no number in front, the percent is 0.
    size_t start = pct;
    while (start > 0 && text[start - 1] == ' ') --start;
    while (start > 0 && (digit(text[start - 1]) || text[start - 1] == '.')) --start;
    rec->tier_percent[tiers] = uint32_t(read_number(text, start, 4, 0xFFFFFFFFu, nullptr));
    rec->tier_days[tiers] = uint16_t(read_number(text, skip_blanks(text, pct + 1), 0, 0xFFFF, nullptr));
    ++tiers;
  }

  bool leading_number = false;
  const size_t net = text.find("NET");
  // A number at the start counts as net days when there is neither a tier nor the word NET: "30"
  // means the same as "NET 30".
  if (net != std::string::npos || (tiers == 0 && !text.empty() && digit(text[0]))) {
    leading_number = net == std::string::npos;
    read_net(text, net == std::string::npos ? 0 : skip_blanks(text, net + 3), rec);
    // TH counts just after a digit, as in "10TH"; the one in "MONTH" sets nothing.
    for (size_t th = text.find("TH"); th != std::string::npos; th = text.find("TH", th + 1))
      if (th > 0 && digit(text[th - 1])) rec->conditions |= TERMS_TH;
  }

  // An alias of the record's flags, so the test for f == 0 further down also sees the flags set
  // above for the D tier, the net date and TH.
  uint32_t& f = rec->conditions;
  // Cash is tested inside the COD branch first, so "COD CASH" sets TERMS_COD_CASH and not
  // TERMS_CASH. Of the three kinds of COD the first match wins.
  if (has(text, "COD")) {
    f |= TERMS_COD;
    if (has(text, "CAS")) f |= TERMS_COD_CASH;
    else if (has(text, "SEC")) f |= TERMS_SECURED;
    else if (has(text, "COM")) f |= TERMS_COD_COMPANY_CHECK;
  } else if (has(text, "CAS")) {
    f |= TERMS_CASH;
  }

  bool check = true;
  if (const size_t cc = text.find("CC"); cc != std::string::npos) {
    f |= TERMS_CARD;
    // Everything after CC, less blanks and number signs in front, is taken as the card number,
    // including later words. Those words are still tested below, since `text` itself is not
    // shortened.
    size_t at = cc + 2;
    while (at < text.size() && (text[at] == ' ' || text[at] == '#')) ++at;
    copy_into(rec->comment, kCardMax, std::string_view(text).substr(at));
  } else if (has(text, "DC")) {
    f |= TERMS_SECURED;
  } else if (has(text, "GC") || has(text, "GIFT")) {
    f |= TERMS_GIFT_CARD;
  } else {
    // A card brand in the text turns off the search for CK that follows.
    for (std::string_view w : {"VISA", "MC", "MASTE", "AMX", "AMERI", "AMEX", "DISCO", "OPTIM"}) check = check && !has(text, w);
  }
  if (check) {
    if (const size_t ck = text.find("CK"); ck != std::string::npos) {
      f |= TERMS_CHECK;
      size_t at = skip_blanks(text, ck + 2);
      // A number is taken when "#" or a digit follows CK, and it ends at the next blank: "CK
      // #1055" stores "1055". Otherwise the flag is set and the number stays empty.
      if (at < text.size() && (text[at] == '#' || digit(text[at]))) {
        if (text[at] == '#') ++at;
        size_t end = at;
        while (end < text.size() && text[end] != ' ') ++end;
        copy_into(rec->check_number, kCheckMax, std::string_view(text).substr(at, end - at));
      }
    }
  }

  // The first match wins, so "SIGHT DRAFT" sets the sight draft flag and not the plain one.
  if (has(text, "CON")) f |= TERMS_CONSIGNMENT;
  else if (has(text, "SIG")) f |= TERMS_SIGHT_DRAFT;
  else if (has(text, "DRA")) f |= TERMS_DRAFT;
  if (has(text, "BAI")) f |= TERMS_BAILMENT;
  // "LETTER OF CREDIT" contains CRE, so the "OF CRE" test keeps it from being taken for a credit
  // memo. When both memo words occur, credit wins.
  if ((has(text, "CRE") && !has(text, "OF CRE")) || has(text, "CRM")) {
    f = (f | TERMS_CREDIT_MEMO) & ~TERMS_DEBIT_MEMO;
  } else if (has(text, "DEB") || has(text, "DRM")) {
    f = (f | TERMS_DEBIT_MEMO) & ~TERMS_CREDIT_MEMO;
  }
  struct Word {
    const char* text;
    uint32_t flag;
  };
  // These words don't exclude one another. Several spellings may lead to the same flag.
  static constexpr Word kWords[] = {
      {"EFT", TERMS_EFT},           {"REPAIR", TERMS_REPAIR},           {"PREP", TERMS_PREPAID},
      {"LAY", TERMS_LAYAWAY},       {"NO C", TERMS_NO_CHARGE},          {"NOCH", TERMS_NO_CHARGE},
      {"LET", TERMS_LETTER_OF_CREDIT}, {"LC", TERMS_LETTER_OF_CREDIT}, {"L/C", TERMS_LETTER_OF_CREDIT},
      {"CUR", TERMS_CURRENT},       {"SET", TERMS_SETTLEMENT},          {"REC", TERMS_ON_RECEIPT}};
  for (const Word& w : kWords)
    if (has(text, w.text)) f |= w.flag;

  // Text in which nothing was recognised is kept as the comment, so that canonical can give it
  // back.
  if (tiers == 0 && net == std::string::npos && !leading_number && f == 0) copy_into(rec->comment, kCommentMax, text);
  if (!saved.empty()) {
    const size_t used = std::strlen(rec->comment);
    // The saved comment goes behind what the field already holds, a card number for example. The
    // test above matters: a card number of 49 characters would make kCommentMax - used wrap round.
    if (used < kCommentMax) copy_into(rec->comment + used, kCommentMax - used, saved);
  }
}

// Undoes the scaling of read_number with 4 places. The fraction is padded to four digits before
// its trailing zeros go: 10200 gives 1 and "0200", so "1.02", and 20000 gives "2".
std::string percent_text(uint32_t v) {
  std::string s = std::to_string(v / 10000);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%04u", v % 10000);
  std::string f = fraction;
  while (!f.empty() && f.back() == '0') f.pop_back();
  return f.empty() ? s : s + "." + f;
}


// Parts are appended in a fixed order, mostly with a comma after them, and the last comma is
// dropped at the end. A record parsed from "2% 10, NET 30" comes out as "2%10,NET 30".
std::string canonical(const terms_record& r) {
  const uint32_t f = r.conditions;
  const bool th = f & TERMS_TH, d_tier = f & TERMS_D_TIER;
  std::string s;
  for (int i = 0; i < kTiers; ++i) {
    // A zero percent marks the end of the tiers in use. A D tier has zero percent by nature, so it
    // passes this test and the loop ends after writing it.
    if (r.tier_percent[i] == 0 && !d_tier) break;
    s += d_tier ? std::string("D") : percent_text(r.tier_percent[i]) + "%";
    s += std::to_string(r.tier_days[i]) + (th ? "TH" : "") + ",";
    if (d_tier) break;
  }
  if (r.net) {
    s += "NET ";
    if (f & TERMS_NET_DATE) {
      char date[9];
      string::str_day_to_mmddyyyy(r.net, date);
      s += std::string(date, 2) + "/" + std::string(date + 2, 2) + "/" + std::string(date + 4, 4);
    } else {
      s += std::to_string(r.net);
    }
    s += std::string(th ? "TH" : "") + ",";
  }
  if (f & TERMS_DRAFT) {
    // Removing the comma first joins the word to the part before it, as in "NET 30 DRAFT". With
    // nothing before it a leading blank remains, which cvterms strips.
    drop_last_comma(s);
    s += " DRAFT,";
  }
  bool card_written = false;
  // strnlen keeps the read inside the array even if a caller's record has no closing NUL.
  const std::string_view comment(r.comment, strnlen(r.comment, sizeof r.comment));
  const std::string_view check(r.check_number, strnlen(r.check_number, sizeof r.check_number));
  if (f & ~TERMS_TH) {
    if (f & TERMS_COD) {
      s += "COD";
      if (f & TERMS_COD_CASH) s += " CASH,";
      else if (f & TERMS_SECURED) s += " SECURED,";
      else if (f & TERMS_COD_COMPANY_CHECK) s += " COMPANY CK,";
      else s += ",";
    } else if (f & TERMS_CASH) {
      s += "CASH,";
    }
    if (f & TERMS_CARD) {
      // With a card, the comment field holds the number and is written here; the flag stops it
      // from being written again at the end.
      card_written = !comment.empty();
      s += card_written ? "CC #" + std::string(comment) + "," : std::string("CC,");
    }
    if (f & TERMS_CHECK) s += check.empty() ? std::string("CK,") : "CK #" + std::string(check) + ",";
    if (f & TERMS_SECURED) s += "DC";
    if (f & TERMS_GIFT_CARD) s += "GC";
    if (f & TERMS_SIGHT_DRAFT) {
      drop_last_comma(s);
      s += " SIGHT DRAFT,";
    }
    struct Word {
      uint32_t flag;
      const char* text;
    };
    static constexpr Word kWords[] = {
        {TERMS_CONSIGNMENT, "CONSIGNMENT,"}, {TERMS_BAILMENT, "BAILMENT,"},   {TERMS_CREDIT_MEMO, "CRMEMO,"},
        {TERMS_DEBIT_MEMO, "DRMEMO,"},       {TERMS_EFT, "EFT,"},             {TERMS_REPAIR, "REPAIR,"},
        {TERMS_PREPAID, "PREPAID,"},         {TERMS_LAYAWAY, "LAYAWAY,"},     {TERMS_NO_CHARGE, "NO CHARGE,"},
        {TERMS_LETTER_OF_CREDIT, "LETTER OF CREDIT,"}, {TERMS_CURRENT, "CURRENT,"},
        {TERMS_SETTLEMENT, "DUE AT SETTLEMENT,"},      {TERMS_ON_RECEIPT, "DUE ON RECEIPT,"}};
    for (const Word& w : kWords) {
      if (w.flag == TERMS_DEBIT_MEMO && (f & TERMS_CREDIT_MEMO)) continue;  // one memo word
      if (f & w.flag) s += w.text;
    }
  }
  drop_last_comma(s);
  if (!card_written && !comment.empty()) {
    // A comment that begins with ";" brings its own separator, so "NET 30" and ";call first" join
    // directly. Parsing the result finds the comment again.
    if (!s.empty() && comment[0] != ';') s += ", ";
    s += comment;
  }
  return s.substr(0, kTermsMax);
}

// Takes at most 8 characters of the date. The date functions below treat a result of 0 as no date
// and leave the caller's text as it was.
uint16_t day_of(const char* date) {
  char text[9] = {};
  copy_into(text, 8, rules::element_text(date));
  return string::str_to_day(text);
}

void put_day(long day, char* date) {
  // A day outside 1 to 65535 leaves the text unchanged, because day numbers are 16 bits wide.
  if (date && day > 0 && day <= 0xFFFF) string::str_day_to_mmddyyyy(uint16_t(day), date);
}

// Day n of the month of `day`, or its last day when the month has no day n.
long day_in_month(uint16_t day, uint16_t n) {
  const long first = runstmt::rt_month_day(7, day), last = runstmt::rt_month_day(8, day);
  const long want = first + long(n) - 1;
  // In April, n = 31 passes the month's last day and gives April 30. n = 0 also gives the last
  // day.
  return n >= 1 && want <= last ? want : last;
}

}  // namespace

// Mode 0 parses the text into `rec`; with another mode `rec` is input and is just written out.
// `size` counts the closing NUL.
char* cvterms(int16_t mode, const char* text, terms_record* rec, char* out, uint16_t size) {
  if (!rec) {
    if (out && size) out[0] = '\0';
    return out;
  }
  if (mode == 0) parse(std::string(rules::element_text(text).substr(0, kTermsMax)), rec);
  if (out && size) {
    std::string s = canonical(*rec);
    // find_first_not_of gives npos for an empty or blank text, and the min turns that into erasing
    // all of it.
    s.erase(0, std::min(s.find_first_not_of(' '), s.size()));
    copy_into(out, size - 1u, s);
  }
  return out;
}

// Returns the last day of the first tier still open on the payment day, and its rate as a
// fraction; 0 when all tiers have run out or the terms are COD.
uint16_t calc_discount(const terms_record* rec, const char* document, const char* payment, double* rate) {
  if (rate) *rate = 0.0;
  if (!rec || (rec->conditions & TERMS_COD)) return 0;
  const long doc = day_of(document), paid = day_of(payment);
  const bool th = rec->conditions & TERMS_TH, d_tier = rec->conditions & TERMS_D_TIER;
  // With TH the tier's days are a day of the month. Counting from the day before the 1st makes
  // base + 10 the 10th.
  const long base = th ? long(runstmt::rt_month_day(7, uint16_t(doc))) - 1 : doc;
  for (int i = 0; i < kTiers; ++i) {
    const long date = base + rec->tier_days[i];
    if (date >= paid) {
      // tier_percent is in 1/10000 of a percent, so 2% is stored as 20000 and 20000 / 1000000
      // gives 0.02.
      if (rate) *rate = d_tier ? 0.0 : rec->tier_percent[i] / 1000000.0;
      return uint16_t(std::min(date, 0xFFFFL));
    }
  }
  return 0;
}

// `date` holds the document's date on entry and the due date on return. A fixed net date replaces
// it without the old text being read.
char* get_duedate(const terms_record* rec, char* date) {
  if (!rec || !date) return date;
  if (rec->conditions & TERMS_NET_DATE) {
    put_day(rec->net, date);
    return date;
  }
  const uint16_t day = day_of(date);
  if (day == 0) return date;
  put_day(rec->conditions & TERMS_TH ? day_in_month(day, rec->net) : long(day) + rec->net, date);
  return date;
}

char* get_discount_date(const terms_record* rec, char* date) {
  if (!rec || !date) return date;
  const uint16_t day = day_of(date);
  if (day == 0) return date;
  // Uses the first tier alone. Without TH, a record with no tiers gives 0 days and so the
  // document's own date.
  const uint16_t n = rec->tier_days[0];
  put_day(rec->conditions & TERMS_TH ? day_in_month(day, n) : long(day) + n, date);
  return date;
}

// Finds the next day n strictly after the given date: for n = 10, July 10 moves on to August 10.
char* get_th_date(uint16_t n, char* date) {
  const uint16_t given = day_of(date);
  if (given == 0) return date;
  long month = given;
  for (;;) {
    const long candidate = day_in_month(uint16_t(month), n);
    if (candidate > given) {
      put_day(candidate, date);
      return date;
    }
    // Thirty days after the 15th falls between the 14th and 17th of the next month, whatever the
    // month's length, so no month is skipped. From January 31 with n = 31 this leads to the last
    // day of February.
    const long next = long(runstmt::rt_month_day(7, uint16_t(month))) + 14 + 30;  // the 15th, 30 days on
    if (next > 0xFFFF) return date;
    month = next;
  }
}

void termcv(uint32_t word, uint16_t* net, uint16_t* days, uint16_t* percent, uint16_t* kind) {
  uint16_t n = 0, d = 0, p = 0, k = 0;
  // The lowest of these bits that is set decides the kind, and the three numbers then stay 0.
  if (word & 0x1) k = 1;
  else if (word & (1u << 29)) k = 2;
  else if (word & (1u << 30)) k = 3;
  else if (word & (1u << 31)) k = 4;
  if (k == 0) {
    // Net is in bits 1 to 7, days in bits 8 to 12 and percent from bit 13 up. 19004 unpacks to net
    // 30, days 10 and percent 2. Bits 29 to 31 are clear here, so the percent fits 16 bits.
    n = uint16_t((word >> 1) & 0x7F);
    d = uint16_t((word >> 8) & 0x1F);
    p = uint16_t(word >> 13);
  }
  if (net) *net = n;
  if (days) *days = d;
  if (percent) *percent = p;
  if (kind) *kind = k;
}

}  // namespace ledgerkit
