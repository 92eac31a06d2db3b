// The rules of the seed library as functions of plain values: the
// lot-directory layout from INI lines, the pure-live-seed factor and
// conversions, seed counts, unit bits, crop years, the ship-date language,
// package texts, locations, the UGS text and the standard-cost level.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace seedstock::rules {

// ---- Lot-directory layout.

constexpr int kColumns = 33;

struct ColumnDefault {
  const char* key;
  const char* caption;
  int32_t column;
  int32_t width;
};
extern const ColumnDefault kColumnDefaults[kColumns];

struct Layout {
  std::array<int32_t, kColumns> column{};
  std::array<int32_t, kColumns> width{};
  std::array<std::string, kColumns> caption{};
};
Layout default_layout();

// Applies the lines of a "[LOT DIRECTORY]" section that follow its header
// line, up to the first line that begins with "[".
void apply_section(Layout& layout, const std::vector<std::string>& lines);

// Hidden columns get number 0; the visible ones are numbered 1, 2, 3, ...
// by their numbers, ties in the fixed key order.
void renumber(Layout& layout);

// ---- Settings values.

bool setting_yes(std::string_view value);          // first character Y or y
bool setting_unless_no(std::string_view value);    // off only for N or n
int16_t dormant_length(std::string_view value);    // a whole number; below 1 gives 20

// ---- Pure live seed.

// Laboratory figures of a lot as stored (value x 10,000).
struct LabFigures {
  double pls = 0;         // field 72
  double germ1 = 0;       // field 19
  double germ2 = 0;       // field 20
  double germ3 = 0;       // field 141
  double germ_total = 0;  // field 38
  double purity = 0;      // field 27
};
double pls_factor(const LabFigures& lot, const LabFigures* parent);

// The factor x 10,000 as the integer conversions use it (+0.5, truncated).
int64_t factor_units(double factor);
// Bulk from pure live seed: q x 10,000 / r, rounded half away from zero;
// none when r is 0. The product is taken in 128 bits and the result
// saturates at the 64-bit range.
std::optional<int64_t> purelive_to_bulk(int64_t q, int64_t r);
// Pure live seed from bulk: q x r / 10,000, rounded likewise.
std::optional<int64_t> bulk_to_purelive(int64_t q, int64_t r);

// ---- Units and seed counts.

// The unit letter of unit bits ("L" for 0, combinations and unknown bits).
char unit_of_bits(int32_t bits);

// The seed count text as shown (mode 0: as stored, seeds per pound; 1 grams
// per thousand seeds; else seeds per kilogram) and back. An empty, zero or
// unreadable count stays as it is. `lbs_per_kg` is the factor in use.
std::string seedcount_to_display(std::string_view text, int mode, double lbs_per_kg);
std::string seedcount_to_store(std::string_view text, int mode, double lbs_per_kg);

// ---- Crop years.

// The boundary text as MMDD: month words by their letters, else a date
// MM/DD or M/D; anything that is no day of a month gives "1231". "0229" is
// the last day of February of each year.
std::string crop_boundary(std::string_view text);

struct CropYear {
  int32_t year = 0;
  uint16_t first = 0;  // 0 when beyond the last day number
  uint16_t last = 0;
};
// The crop year of day `day` for the boundary MMDD.
CropYear crop_year(std::string_view mmdd, uint16_t day);

// ---- Ship dates.

struct ShipWords {
  // The day n business days after the base day.
  std::function<uint16_t(uint16_t base, uint16_t n)> business_days;
  // The value of a company word (remembered or from the settings), or none.
  std::function<std::optional<std::string>(const std::string& word)> word_value;
};
struct ShipDates {
  uint16_t earliest = 0;
  uint16_t latest = 0;
  bool unknown = false;  // nothing could be read: both days are the base day
  std::string word;      // the text that could not be read
};
constexpr int kMaxWordSubstitutions = 10;
ShipDates interpret_ship_date(std::string_view text, uint16_t base, const ShipWords& words);
// The message for a text that could not be read (at most 99 characters).
std::string ship_date_message(uint32_t kind, std::string_view source, std::string_view word);

// ---- Package texts.

// The container word for a typed word (its table, else the word packed).
std::string container_word(std::string_view word);

// Splits a quantity text into canonical quantity and unit and the
// container words; `count` gets the "n/" count when there is one.
using PackParser = std::function<std::string(const std::string& q, int32_t& count, std::string& containers)>;
std::string normalize_howpak(std::string_view text, bool normalize, const PackParser& parse);

// The location of a package text: after the first ":" up to the next ";".
std::string location_of(std::string_view text);

// ---- UGS text.

struct NameValues {
  std::vector<std::string> names, values;
};
// A lot's three name-and-value lists (fields 62/63, 46/47, 68/69), the
// parent's standing in where the lot's own names are empty.
struct LotNameLists {
  NameValues weeds;     // 62, 63
  NameValues noxious;   // 46, 47
  NameValues third;     // 68, 69
};
constexpr uint32_t kUgsIn = 1, kUgs46 = 2, kUgs62 = 4, kUgs68 = 8;
std::string ugs_text(uint32_t flags, std::string_view ugs_list, const std::vector<LotNameLists>& lots);

// ---- Standard cost.

// The cost level (1-based) whose codes occur among the lot's codes, 0 when
// none does.
uint16_t cost_level(const std::vector<std::string>& levels, std::string_view lot_codes);

// ---- Small helpers.
std::string upper(std::string_view s);
std::string trim(std::string_view s);

}  // namespace seedstock::rules
