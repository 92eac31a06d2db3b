// Rules of the document numbers and the small services. Texts end at NUL or
// at the element mark 0xFF; nothing here reads past them.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <ledgerkit/rules.h>

namespace ledgerkit::rules {
namespace {

// Text and number rules that work only on their arguments and constant tables and keep nothing
// between calls. A document number is split into prefix, digit run and suffix and the run goes up
// by one; without a digit its letters go up instead. The random rules work as a pair: random_step
// moves the caller's seed and yields 0 to 32767, which random_between scales to a range. Of the
// scale rules, one turns a setting into a device name and mode text, the other picks weight and
// unit out of a reply.
constexpr size_t kDocumentMax = 39;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Adds one to a text of digits (an empty one is 0) by carrying through it.
std::string plus_one(std::string digits) {
  // Nines turn to 0 from the right until a smaller digit takes the carry, so "199" gives "200". If
  // all are nines, or the text is empty, the 1 goes in front: "99" gives "100" and "" gives "1".
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

// Without digits the last character goes up by one; only "Z" carries, to
// "A", into the character before it (all "Z"s gain one more "A" in front).
std::string next_letters(std::string text) {
  // "AZ" becomes "BA" and "ZZ" becomes "AAA".
  for (size_t i = text.size(); i-- > 0;) {
    if (text[i] != 'Z') {
      text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) + 1);
      return text;
    }
    text[i] = 'A';
  }
  return "A" + text;
}

}  // namespace

std::string next_document_number(std::string_view text) {
  // A find without a hit gives npos, the largest size_t, so the minimum is the nearer terminator,
  // or the whole text when there is none.
  std::string_view t = text.substr(0, std::min(text.find('\0'), text.find('\xFF')));
  const size_t first = t.find_first_not_of(' ');
  if (first == std::string_view::npos) return "1";
  t = t.substr(first, t.find_last_not_of(' ') - first + 1);

  std::string result;
  const size_t last_digit = t.find_last_of("0123456789");
  if (last_digit == std::string_view::npos) {
    result = next_letters(std::string(t));
  } else {
    // The last run of digits is the one that counts, even with text behind it: "INV-7B" becomes
    // "INV-8B".
    size_t begin = last_digit;
    while (begin > 0 && is_digit(t[begin - 1])) --begin;
    std::string prefix(t.substr(0, begin));
    std::string_view number = t.substr(begin, last_digit + 1 - begin);
    const std::string_view suffix = t.substr(last_digit + 1);
    const bool leading_zeros = number[0] == '0';
    while (!number.empty() && number[0] == '0') {  // each zero moves into the prefix
      prefix += '0';
      number.remove_prefix(1);
    }
    const std::string next = plus_one(std::string(number));
    // A carry into a new place uses up one leading zero, which keeps the width: "A0099" splits
    // into "A00" and "99", and "100" then follows "A0" to give "A0100". Without leading zeros the
    // text grows, "A99" to "A100".
    if (leading_zeros && next.size() > number.size()) prefix.pop_back();
    result = prefix + next + std::string(suffix);
  }
  // A result over the limit is dropped and the caller gets the text as it came, blanks included.
  return result.size() > kDocumentMax ? std::string(text.substr(0, text.find('\0'))) : result;
}

// Only the first two characters are compared, and in upper case only, so "TX 7" finds Texas and
// "tx" gives "UNKNOWN". The names are static and need no freeing.
const char* state_name(std::string_view code) {
  static const struct {
    const char* code;
    const char* name;
  } states[] = {
      {"AL", "Alabama"},        {"AK", "Alaska"},         {"AZ", "Arizona"},
      {"AR", "Arkansas"},       {"CA", "California"},     {"CO", "Colorado"},
      {"CT", "Connecticut"},    {"DE", "Delaware"},       {"FL", "Florida"},
      {"GA", "Georgia"},        {"HI", "Hawaii"},         {"ID", "Idaho"},
      {"IL", "Illinois"},       {"IN", "Indiana"},        {"IA", "Iowa"},
      {"KS", "Kansas"},         {"KY", "Kentucky"},       {"LA", "Louisiana"},
      {"ME", "Maine"},          {"MD", "Maryland"},       {"MA", "Massachusetts"},
      {"MI", "Michigan"},       {"MN", "Minnesota"},      {"MS", "Mississippi"},
      {"MO", "Missouri"},       {"MT", "Montana"},        {"NE", "Nebraska"},
      {"NV", "Nevada"},         {"NH", "New Hampshire"},  {"NJ", "New Jersey"},
      {"NM", "New Mexico"},     {"NY", "New York"},       {"NC", "North Carolina"},
      {"ND", "North Dakota"},   {"OH", "Ohio"},           {"OK", "Oklahoma"},
      {"OR", "Oregon"},         {"PA", "Pennsylvania"},   {"RI", "Rhode Island"},
      {"SC", "South Carolina"}, {"SD", "South Dakota"},   {"TN", "Tennessee"},
      {"TX", "Texas"},          {"UT", "Utah"},           {"VT", "Vermont"},
      {"VA", "Virginia"},       {"WA", "Washington"},     {"WV", "West Virginia"},
      {"WI", "Wisconsin"},      {"WY", "Wyoming"},        {"DC", "District of Columbia"},
      {"PR", "Puerto Rico"},    {"VI", "Virgin Islands"},
  };
  code = code.substr(0, std::min(code.find('\0'), code.find('\xFF')));
  if (code.size() >= 2)
    for (const auto& s : states)
      if (code.substr(0, 2) == s.code) return s.name;
  return "UNKNOWN";
}

// Each entry ends in F or E after the word itself. The entries run from longest to shortest, so a
// scan from the top meets " IIIE" before " IIE"; keep that order when adding one, and keep
// kNameWords in step.
const char* const* name_words() {
  static const char* const words[kNameWords] = {
      "CONGRESSMANF", "CORPORATIONE", "ASSEMBLYMANF", "AMBASSADORF", "ASSOCIATESE", "PROFESSORF",
      "HONORABLEF",   "PRESIDENTF",   "ASSISTANTF",   "REVERENDF",   "CARDINALF",   " SERVICEE",
      "COMPANYE",     " FAMILYE",     "SECOND F",     "SENATORF",    "BISHOPF",     "CANTORF",
      "PASTORF",      "MASTERF",      " SALESE",      "DEACONF",     "DOCTORF",     "FIRST F",
      "RABBIF",       "ASSOCE",       "SONSE",        "ARCHF",       "AND F",       "CORPE",
      "MISSF",        "PROFF",        "THE F",        "DEANF",       "M .DE",       "1ST F",
      "2ND F",        " ANDE",        " IIIE",        " INCE",       " SONE",       " LTDE",
      " ESQE",        " COE",         " IIE",         " IVE",        "M.DE",        "MRSF",
      "REVF",         "MDE",          "MRF",          "MSF",         "DRF",         "JRE",
      "SRE",          "&F",           "&E",           ".F",          ",F",          ".E",
      ",E",           " F",           " E",
  };
  return words;
}

// The last character is the check place and is overwritten, whatever it held. The others are
// weighted 3, 1, 3 and so on from the right, a non-digit counting as 0: "12340" sums to 4*3 + 3 +
// 2*3 + 1 = 22 and becomes "12348".
void modulo10(char* text) {
  if (!text) return;
  size_t n = 0;
  while (text[n] != '\0' && text[n] != '\xFF') ++n;
  if (n == 0) return;
  int sum = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    const int digit = is_digit(text[i]) ? text[i] - '0' : 0;
    const size_t from_right = n - 2 - i;  // 0 next to the check place
    sum += digit * (from_right % 2 == 0 ? 3 : 1);
  }
  // The outer remainder turns 10 into 0 when the sum is already a multiple of ten.
  text[n - 1] = static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The unsigned arithmetic wraps at 32 bits by design. A seed of 1 becomes 2745024 and yields 41.
uint32_t random_step(uint32_t* seed) {
  *seed = *seed * 214013u + 2531011u;
  return (*seed >> 16) % 32768u;
}

// The product is taken in 128 bits, then divided by 32767 rounding half
// away from zero, so that no 64-bit range overflows.
int64_t random_between(int64_t low, int64_t high, uint32_t r) {
  // An r of 0 gives low and 32767 gives high. For 1 to 6 with r = 16384 the product is 81920,
  // which is 2 with a rest of 16386; that rounds up to 3 and the result is 4.
  const __int128 product = (static_cast<__int128>(high) - low) * r;
  __int128 q = product / 32767;
  const __int128 rest = product % 32767;
  if (2 * (rest < 0 ? -rest : rest) >= 32767) q += product < 0 ? -1 : 1;
  return static_cast<int64_t>(low + q);
}

std::string trimmed_upper(std::string_view text, size_t max) {
  text = text.substr(0, std::min(text.find('\0'), text.find('\xFF')));
  // The cut to max comes before the trim, so leading blanks use up part of max.
  std::string s(text.substr(0, max));
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  s = s.substr(first, s.find_last_not_of(' ') - first + 1);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace ledgerkit::rules

namespace ledgerkit::rules {

// "com2:4800,7,1,e" gives port 2 and the mode "COM2:4800,E,7,1". Text from a "|" on is ignored.
ScalePort scale_port(std::string_view setting) {
  std::string s(setting.substr(0, setting.find('|')));
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string baud = "9600", data = "8", stop = "1", parity = "N";
  ScalePort out;
  const size_t com = s.find("COM");
  if (com != std::string::npos) {
    size_t at = com + 3;
    if (at < s.size() && s[at] >= '1' && s[at] <= '9') out.port = s[at++] - '0';
    if (at < s.size() && s[at] == ':') {
      // The parts after the colon, each up to its comma, blanks trimmed.
      std::string* parts[] = {&baud, &data, &stop, &parity};
      size_t from = at + 1;
      for (std::string* part : parts) {
        // After the last part, from lies one past the end; stopping here keeps substr from
        // throwing, and the remaining parts keep their defaults.
        if (from > s.size()) break;
        const size_t comma = std::min(s.find(',', from), s.size());
        std::string v = s.substr(from, comma - from);
        v.erase(0, v.find_first_not_of(' '));
        v.erase(v.find_last_not_of(' ') + 1);
        if (!v.empty()) *part = v;
        from = comma + 1;
      }
    }
  }
  out.device = "COM" + std::to_string(out.port);
  // The setting lists parity last, but the mode text wants it right after the baud rate.
  out.mode = out.device + ":" + baud + "," + parity + "," + data + "," + stop;
  return out;
}

// On false neither output is touched. "  12.5LB" gives the weight "12.5" and the unit 'L'.
bool scale_reply(std::string_view reply, std::string* weight, char* unit) {
  reply = reply.substr(0, reply.find('\0'));
  if (reply.find("??") != std::string_view::npos || reply.size() < 6) return false;
  // Letters, digits and decimal points, without the scale's X and N.
  std::string text;
  for (char c : reply) {
    const bool keep = c == '.' || std::isalnum(static_cast<unsigned char>(c));
    if (keep && c != 'X' && c != 'N') text += c;
  }
  *unit = 0;
  // The search starts at 1, so the first character always stays in the weight.
  for (size_t i = 1; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i])) && text[i] != '.') {
      *unit = text[i];
      text.resize(i);
      break;
    }
  // Callers may rely on at most seven characters when sizing their buffer.
  if (text.size() > 7) text.resize(7);
  *weight = text;
  return true;
}

}  // namespace ledgerkit::rules
