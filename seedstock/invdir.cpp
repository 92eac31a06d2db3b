// The lot directory (INVDIR): three layouts over the PWS list block, the
// walk over the item or lot indexes with the shortening retry, the cells of
// the 33 lot columns, package detail rows and the picked row's data text.
#include "invdir.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <nucleus/nucleus.h>
#include <screen/list.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <store/buffer.h>
#include <zan/days.h>
#include "internal.h"
#include "keyin_exports.h"
#include "record_exports.h"
#include "seedsales_exports.h"
#include "seedstock_exports.h"
#include "storehub_exports.h"
#include "string_exports.h"
#include "userdefs_exports.h"
#include "using_exports.h"
#include "world.h"

namespace seedstock {
namespace {

// Rows handed to the list as its size in open_list; it does not limit how many records a walk may
// add.
constexpr uint16_t kListRows = 24;
constexpr uint32_t kKindText = 0x12, kKindShort = 0x42, kKindShort2 = 0x22, kKindQuantity = 0x10842;
constexpr uint32_t kKindDate = 0x1022;
constexpr size_t kCellMax = 79, kQuantityTextMax = 39, kResultMax = 99;
// Item indexes in the order they are walked. Index 1 must stay first, because walk_items stops
// after it when the pattern begins with "*".
constexpr int kItemIndexes[] = {1, 2, 3, 5, 6, 7, 8};
// Size of the 64-bit record id that key buffers leave room for after the index key, and of the
// item id used as a prefix in walk_lots.
constexpr uint16_t kIdBytes = 8;
constexpr char kDormantMark[] = "{{c=ired}}[drm]{{c=}} ";
constexpr char kChild[] = "{{a2}}";
constexpr char kGreen[] = "{{c=green}}";
constexpr uint16_t kInventoryRights = 0x8, kInventoryItem = 10, kRightIndex7 = 256;  // right 256 of item 10

// Position of each lot column in SEED_STATE::column, in the width and caption arrays of Settings,
// in kColumnKind and in Columns::list_index. Moving or inserting a name here shifts the meaning of
// all of these, so they must change together and stay at rules::kColumns entries.
enum Col {
  LOT, LOCATION, VAR, VARNUM, BGWT, CAT, ORIGIN, ORIGINDATE, SOURCELOT, SC, STATUS, TR, COAT, RAW, BELT, GERM,
  GERMCOLD, GERMWARM, PURE, CROP, INERT, WEED, TESTDATE, AVAIL, HOWPAK, CERT, COST, NOX, WEEDNAME, QUALITY,
  CMTD, EXPD, UGS
};
// List kind of each lot column, in the order of Col; layout copies it for the columns that are
// visible.
constexpr uint32_t kColumnKind[rules::kColumns] = {
    kKindText, kKindText, kKindText, kKindText, kKindShort, kKindText, kKindText, kKindDate, kKindText,
    kKindShort, kKindText, kKindText, kKindShort, kKindText, kKindText, kKindShort, kKindShort, kKindShort,
    kKindShort, kKindShort, kKindShort, kKindShort, kKindDate, kKindQuantity, kKindText, kKindShort2,
    kKindQuantity, kKindText, kKindText, kKindText, kKindShort, kKindShort, kKindText};
// The order here is the order in which codes appear in the QUALITY cell, whatever their order in
// the lot's own code list.
constexpr const char* kQualityCodes[] = {"CRT", "UNC", "BRE", "FOU", "REG", "SOD", "STK", "GRO",
                                         "CLN", "FIN", "CTE", "HIQ", "LOQ", "ORG", "SYN", "STP"};

// ---- small texts ---------------------------------------------------------

std::string cut_at(const std::string& s, char c) { return s.substr(0, s.find(c)); }

// A fixed quantity (4 implied decimals) as a decimal text.
std::string decimal_text(int64_t v) {
  const bool neg = v < 0;
  // Negating in unsigned arithmetic keeps the smallest 64-bit value defined, which a plain -v
  // would not. The sign is printed apart, so -12345 gives "-1.2345" and -5 gives "-0.0005", where
  // a signed division would lose the minus.
  const uint64_t a = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  char b[48];
  std::snprintf(b, sizeof b, "%s%llu.%04llu", neg ? "-" : "", (unsigned long long)(a / 10000),
                (unsigned long long)(a % 10000));
  return b;
}

// A decimal text as a fixed quantity of 4 implied decimals (half away from
// zero); anything that is no number reads as 0.
int64_t fixed_of(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  __int128 v = 0;
  // Counts the digits read after the point; -1 means no point has been seen. A second point
  // therefore falls through to the digit test and ends the number.
  int frac = -1;
  bool up = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.' && frac < 0) {
      frac = 0;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (frac >= 4) {
      // Only the fifth decimal decides the rounding; later ones are passed over. "1.23456"
      // collects 12345, sees the 6, and ends as 12346. As the sign is applied last, "-1.23456"
      // gives -12346, away from zero.
      if (frac == 4) up = c >= '5';
      ++frac;
      continue;
    }
    // Digits stop being taken once the value reaches 2 to the 100th, so the padding below, at most
    // a factor of 10,000, still fits in 128 bits. The result is then held at INT64_MAX, or its
    // negative.
    if (v < (__int128(1) << 100)) v = v * 10 + (c - '0');
    if (frac >= 0) ++frac;
  }
  // Pads to four decimals: "85" has no point and is multiplied four times to 850000, while "8.5"
  // has one decimal and is multiplied three times to 85000.
  for (int k = std::max(frac, 0); k < 4; ++k) v *= 10;
  if (up) ++v;
  const __int128 lim = __int128(INT64_MAX);
  if (v > lim) v = lim;
  return neg ? -int64_t(v) : int64_t(v);
}

// A number with at most `decimals` decimals, trailing zeros dropped.
std::string short_number(double v, int decimals, bool keep_zeros = false) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  std::string s = b;
  // The test for a point protects whole numbers: with 0 decimals "100" must not shrink to "1".
  // With 2 decimals 92.00 becomes "92" and 98.50 becomes "98.5", unless keep_zeros is set.
  if (!keep_zeros && s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// Fills a picture with one to three values; an empty list is not allowed, since the last case
// reads v[0] to v[2]. The pointers refer to the caller's strings, which live until the call ends.
// A single value is limited to kQuantityTextMax characters, two or three values to the 199 that
// fit in the buffer.
std::string format(const char* picture, std::initializer_list<std::string> values) {
  char out[200] = {};
  std::vector<const char*> v;
  for (const std::string& s : values) v.push_back(s.c_str());
  switch (v.size()) {
    case 1: using_::use_format(kQuantityTextMax, picture, out, v[0], nullptr); break;
    case 2: using_::use_format(199, picture, out, v[0], v[1], nullptr); break;
    default: using_::use_format(199, picture, out, v[0], v[1], v[2], nullptr); break;
  }
  return out;
}

// A date text (MMDDYYYY, MM/DD/YYYY or the like) as "MM/DD/YY"; "" when it
// holds too few digits.
std::string short_date(const std::string& t) {
  std::string d;
  for (char c : t)
    if (c >= '0' && c <= '9') d += c;
  if (d.size() < 6) return {};
  // With eight digits the year's last two are at position 6, otherwise the two at position 4 are
  // taken: "01/15/2024" and "011524" both give "01/15/24".
  return d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(d.size() == 8 ? 6 : 4, 2);
}

std::string lower(std::string t) {
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

double string_number(const std::string& t) { return string::str_to_double(t.c_str()); }

// An empty word is found in every text, so item_row skips empty words before asking.
bool contains_nocase(const std::string& hay, const std::string& word) {
  return rules::upper(hay).find(rules::upper(word)) != std::string::npos;
}

// ---- what the seed items library gives ------------------------------------

struct Committed {
  int64_t committed = 0, expected = 0;
  std::string location;
};

// What is committed and expected of a lot for one package text, or for the whole lot when
// `package` is empty. The quantities have 4 implied decimals and are in the lot's unit.
Committed lot_committed(uint64_t lot, const std::string& package) {
  Committed c;
  char location[100] = {};
  sinv_committed(lot, "", package.c_str(), &c.committed, &c.expected, location);
  c.location = location;
  return c;
}

// ---- the list block ---------------------------------------------------------

struct Columns {
  std::vector<std::string> titles;
  std::vector<uint16_t> widths;
  std::vector<uint32_t> kinds;
  // Pointers into the strings of `titles`, handed to the list block. Moving a Columns keeps them
  // good because the vector's storage moves along; copying one, or adding a title afterwards,
  // would leave them pointing at the wrong strings.
  std::vector<char*> title_ptrs;
  int list_index[rules::kColumns];  // list column of each lot column, -1 hidden
  int data = 0;                     // the data column
};

// Lots lists the lot columns chosen by the user; Items and World have fixed columns and leave
// list_index at -1 throughout.
enum class Mode { Lots, Items, World };

// Builds the column set for one directory. For lots, a column numbered n goes to list position n -
// 1 and the data column follows the highest number. With numbers 1, 2 and 4 the list gets five
// columns: position 2 is a gap of width 0 and position 4 holds the data.
Columns layout(Mode mode, const SEED_STATE* s, const Settings& set) {
  Columns c;
  std::fill(std::begin(c.list_index), std::end(c.list_index), -1);
  auto add = [&](const std::string& t, uint16_t w, uint32_t k) {
    c.titles.push_back(t), c.widths.push_back(w), c.kinds.push_back(k);
  };
  if (mode == Mode::Lots) {
    int highest = 0;
    for (int i = 0; i < rules::kColumns; ++i)
      if (set.width[size_t(i)] > 0 && s->column[i] > 0) highest = std::max(highest, int(s->column[i]));
    // Leaves one place for the data column within kListColumns. Lot columns numbered above this
    // limit are left hidden by the loop below.
    highest = std::min(highest, kListColumns - 1);
    c.titles.assign(size_t(highest) + 1, ""), c.widths.assign(size_t(highest) + 1, 0);
    c.kinds.assign(size_t(highest) + 1, kKindText);
    for (int i = 0; i < rules::kColumns; ++i) {
      const int n = s->column[i];
      if (set.width[size_t(i)] <= 0 || n <= 0 || n > highest) continue;
      const size_t at = size_t(n - 1);
      // A width already set means the place is taken. The later column keeps list_index -1 and is
      // treated as hidden everywhere, so two columns can't write into one cell.
      if (c.widths[at]) continue;  // the first of equal numbers
      c.titles[at] = set.caption[size_t(i)];
      c.widths[at] = uint16_t(set.width[size_t(i)]);
      c.kinds[at] = kColumnKind[i];
      c.list_index[i] = int(at);
    }
    c.data = highest;
    c.titles[size_t(highest)] = "", c.widths[size_t(highest)] = 300, c.kinds[size_t(highest)] = screen::LIST_KIND_DATA;
  } else if (mode == Mode::Items) {
    add("Item \\#", 200, kKindText);
    add("Specie Name", 250, kKindText);
    add("Variety Name", 200, kKindText);
    add("Available", 100, kKindQuantity);
    add("", 60, screen::LIST_KIND_DATA);
    c.data = 4;
  } else {
    add("Location", 100, kKindText);
    add("Item \\#", 100, kKindText);
    add("Specie Name", 200, kKindText);
    add("Variety Name", 200, kKindText);
    add("Available", 90, kKindQuantity);
    add("RFP", 50, screen::LIST_KIND_CHECK);
    add("", 60, screen::LIST_KIND_DATA);
    c.data = 6;
  }
  // Taken last, when no title will be added any more, since growing the vector could move the
  // strings.
  for (std::string& t : c.titles) c.title_ptrs.push_back(t.data());
  return c;
}

// "VARIETYHASHOWPAK", read once per process.
bool variety_has_howpak() {
  static std::once_flag once;
  static bool yes = false;
  // A null DEFAULTS record is passed to the look-up. The answer is kept for the life of the
  // process, so a changed setting takes effect after a restart.
  std::call_once(once, [] { yes = rules::setting_yes(setting(nullptr, "VARIETYHASHOWPAK")); });
  return yes;
}

// ---- the directory ------------------------------------------------------------

class Directory {
 public:
  // Takes one settings snapshot for the whole directory, so widths, captions and switches agree
  // from the first row to the last even if replace_settings runs meanwhile. The seed state may be
  // null here; run checks it.
  Directory(PWS* p, uint16_t db, uint32_t flags, std::string text)
      : p_(p), db_(db), flags_(flags), typed_(std::move(text)), s_(seed_state(p)), set_(settings()) {}

  uint64_t run();

 private:
  // The list operations.
  void open_list();
  bool add_row(const std::vector<std::string>& cells, uint64_t id);
  bool fill_stopped();

  // The walks.
  void walk_items(const std::string& pattern);
  void walk_lots(const std::string& pattern, int pass);
  bool candidate(uint64_t id, int pass);
  void item_row(uint64_t id);
  void lot_row(uint64_t id, int pass);
  bool dormant_shown(MMD* r, int16_t status_field);
  void world_rows();

  uint64_t pick_result(uint64_t id);
  // The look-up bits: GBL's, or the context's own when serving.
  void status_set(uint64_t bits) {
    if (serving_) set_bits(p_->request_status, bits);
    else if (GBL* g = gbl()) set_lookup_flags(g, bits);
  }
  void status_clear(uint64_t bits) {
    if (serving_) clear_bits(p_->request_status, bits);
    else if (GBL* g = gbl()) clear_lookup_flags(g, bits);
  }

  PWS* p_;
  uint16_t db_;
  uint32_t flags_;
  std::string typed_;
  SEED_STATE* s_;
  std::shared_ptr<const Settings> set_;
  Mode mode_ = Mode::Items;
  Columns cols_;
  // Item whose lots are wanted, 0 for lots of every item. run may replace it once by the item's
  // base item, which base_taken_ records.
  uint64_t known_ = 0;     // the known item (lot mode)
  bool base_taken_ = false;
  bool serving_ = false;
  // stopped_ ends this and all later walks; by_key_ tells that a waiting key was the cause rather
  // than a stop asked for through list_state.
  bool stopped_ = false, by_key_ = false;
  // Counts rows handed to the list, package detail rows included. While it is 0, run may shorten
  // the typed text and search again.
  int added_ = 0;
  std::string pack_;       // a package text handed in
  // Set by dormant_shown for the record in hand and read when its number cell is built, so
  // dormant_shown must run first for each record.
  bool dormant_mark_ = false;
  // Kept as a member so that its storage is used again from row to row; the pointers are good only
  // during one add_row call.
  std::vector<char*> ptrs_;  // the cells of the row being added
  bool shown(int col) const { return cols_.list_index[col] >= 0; }
  std::vector<WorldRow> world_;  // the worldwide rows listed
};

// Fills the list block from cols_ and opens the list. run must have set cols_ and serving_ before:
// the titles point into cols_, and status_set picks its target by serving_.
void Directory::open_list() {
  p_->list_flags = screen::LF_PICK;
  p_->list_columns = uint16_t(cols_.titles.size());
  // Clears bits left by an earlier list, so that an old LS_STOP_ASKED does not end this fill at
  // its first candidate.
  std::atomic_ref<uint16_t>(p_->list_state).store(0);
  p_->list_titles = cols_.title_ptrs.data();
  p_->list_cells = nullptr;
  // Widths and kinds are cleared in full because the previous list on this screen may have had
  // more columns than this one.
  std::fill(std::begin(p_->list_widths), std::end(p_->list_widths), 0);
  std::fill(std::begin(p_->list_kinds), std::end(p_->list_kinds), 0);
  for (size_t i = 0; i < cols_.titles.size(); ++i) p_->list_widths[i] = cols_.widths[i], p_->list_kinds[i] = cols_.kinds[i];
  p_->list_record_id = 0;
  p_->list_size = kListRows;
  status_set(LOOKUP_DIRECTORY);
  storehub::storehub_list_open(0, &p_->list_flags);
}

bool Directory::add_row(const std::vector<std::string>& cells, uint64_t id) {
  // The list only reads the cells: they are handed over as they are.
  static char none[] = "";
  // Cells that the caller leaves out show as empty: world_rows gives six cells for seven columns.
  // Surplus cells are ignored.
  ptrs_.assign(cols_.titles.size(), none);
  for (size_t i = 0; i < ptrs_.size() && i < cells.size(); ++i) ptrs_[i] = const_cast<char*>(cells[i].c_str());
  p_->list_cells = ptrs_.data();
  p_->list_record_id = id;
  storehub::storehub_list_add(&p_->list_flags);
  // The cells belong to the caller and go away soon after this returns, so no pointer to them may
  // stay in the list block.
  p_->list_cells = nullptr;
  ++added_;
  return true;
}

// Asked before each candidate. The answer sticks: once true it remains so, which also ends the
// passes and shortened searches in run. A waiting key is looked at before the stop bit, so by_key_
// is set when both are present.
bool Directory::fill_stopped() {
  if (stopped_) return true;
  if (keyin::inp_key_waiting()) stopped_ = by_key_ = true;
  else if (std::atomic_ref<uint16_t>(p_->list_state).load() & screen::LS_STOP_ASKED) stopped_ = true;
  return stopped_;
}

// Decides whether a record with the code DRM is listed, and sets dormant_mark_ when it is. Records
// without the code pass unmarked. The others need the find-dormant flag or, in the lot directory,
// a typed text of at least dormant_length characters: with 20, a text of 20 characters finds a
// dormant lot and one of 19 does not.
bool Directory::dormant_shown(MMD* r, int16_t status_field) {
  dormant_mark_ = false;
  if (!has_code(r, status_field, "DRM")) return true;
  const bool asked = load_word(p_->flags[1]) & F1_FIND_DORMANT;
  // The floor of 1 keeps an empty typed text from counting as long enough when the length is set
  // to 0, and keeps a negative length from turning into a huge unsigned one.
  const bool long_lot = mode_ == Mode::Lots && typed_.size() >= size_t(std::max<int16_t>(set_->dormant_length, 1));
  if (!asked && !long_lot) return false;
  dormant_mark_ = true;
  return true;
}

// Every candidate of the walk: false ends the walk.
bool Directory::candidate(uint64_t id, int pass) {
  if (fill_stopped()) return false;
  storehub::storehub_list_row(&p_->list_flags);
  // The same record can turn up again through another index, in the second lot pass or after the
  // text was shortened; one that is already listed is passed over and the walk goes on. The detail
  // rows of a lot share its id but are added within a single lot_row call, so this test does not
  // drop them.
  if (storehub::storehub_list_has(&p_->list_flags, id)) return true;
  if (mode_ == Mode::Lots) lot_row(id, pass);
  else item_row(id);
  return true;
}

// Looks for the pattern in each item index in turn, so an item can be found by several of its
// texts. A stop leaves the remaining indexes unread.
void Directory::walk_items(const std::string& pattern) {
  keyin::inp_begin_poll();
  // A pattern that begins with "*" is not tied to the start of a key, so the walk is limited to
  // index 1 instead of going through every index.
  const bool first_only = !pattern.empty() && pattern[0] == '*';
  const bool skip7 = skips_seventh_index(*set_, p_);
  for (int n : kItemIndexes) {
    if (first_only && n != 1) break;
    if (n == 7 && skip7) continue;
    MMD* ix = item_index(db_, n);
    if (!ix) continue;
    // Room for the index key and the record id behind it, zeroed at the start and handed to every
    // step of the same walk. It must be made anew for each index, as key lengths can differ.
    std::vector<uint8_t> key(record::rec_key_length(ix) + kIdBytes, 0);
    for (uint64_t id; (id = record::rec_find_wild_next(ix, key.data(), 0, pattern.c_str())) != 0;)
      if (!candidate(id, 1)) return;
  }
}

// Walks the lots of the known item through index 2, with the item's id as a fixed 8-byte prefix
// before the pattern, or all lots through index 1 without a prefix. `pass` goes on to lot_row,
// which decides by it whether a lot is listed now.
void Directory::walk_lots(const std::string& pattern, int pass) {
  keyin::inp_begin_poll();
  MMD* ix = lot_index(db_, known_ ? 2 : 1);
  if (!ix) return;
  std::vector<uint8_t> key(record::rec_key_length(ix) + kIdBytes, 0);
  const uint16_t prefix = known_ ? kIdBytes : 0;
  if (known_) std::memcpy(key.data(), &known_, kIdBytes);
  for (uint64_t id; (id = record::rec_find_wild_next(ix, key.data(), prefix, pattern.c_str())) != 0;)
    if (!candidate(id, pass)) return;
}

void Directory::item_row(uint64_t id) {
  const record::Owned own(record::rec_read(db_, id));
  MMD* r = own.get();
  if (!r) return;
  const auto base = record::read_owned(db_, relation(r, item::kRelBaseItem));
  // An item with a base item takes its status, name texts and quantities from the base record,
  // while number, description, category and variety remain its own. `base` must outlive every use
  // of `shown`.
  MMD* shown = base ? base.get() : r;
  if (!dormant_shown(shown, item::kStatus)) return;
  // Every listed word in one of the item's texts.
  for (const auto& w : s_->item_list) {
    const std::string word(w, strnlen(w, sizeof w));
    if (word.empty()) continue;
    std::vector<std::string> hay = {text(r, item::kNumber), text(r, item::kDescription), text(r, item::kCategory),
                                    text(shown, item::kName30), text(shown, item::kName31), text(shown, item::kName13)};
    const std::vector<std::string> vars = list(r, item::kVariety);
    for (size_t i = 0; i < vars.size() && i < 10; ++i) hay.push_back(vars[i]);
    // Each listed word must occur in at least one of the texts, but different words may match
    // different texts. This comes before the quantity look-up, so items that fail cost no further
    // work.
    if (std::none_of(hay.begin(), hay.end(), [&](const std::string& h) { return contains_nocase(h, word); })) return;
  }
  int64_t q[4] = {};
  sinv_quantities(id, shown, q);
  const int64_t on_hand = fixed_quantity(shown, item::kFixedQuantity);
  const int64_t committed = q[0] + q[1] + q[2];
  // Expected quantities count only when the setting asks for them. With 100.0000 on hand, 20.0000
  // committed and 5.0000 expected this gives 80.0000, or 85.0000 with SHOWEXPECTED.
  int64_t available = on_hand - committed + (set_->show_expected ? q[3] : 0);
  const char unit[2] = {item_unit(r), 0};
  if (!pack_.empty()) {
    double a = double(available);
    if (seedsales::sqty_convert(&a, unit, "U", id, shown, pack_.c_str())) available = int64_t(std::llround(a));
  }
  std::vector<std::string> cells(cols_.titles.size());
  cells[0] = cut((dormant_mark_ ? std::string(kDormantMark) : "") + text(r, item::kNumber), kCellMax);
  const std::string cat = set_->show_category ? text(r, item::kCategory) : "";
  const std::string desc = text(r, item::kDescription);
  // Description "Sweet" with category "CORN" reads "CORN Sweet", or "Sweet, CORN" when the
  // category goes last. Without a category the description stands alone.
  cells[1] = cat.empty() ? desc : set_->category_last ? desc + ", " + cat : cat + " " + desc;
  cells[2] = text(r, item::kVariety);
  if (variety_has_howpak()) cells[2] += ", " + text(r, item::kPackage2);
  cells[3] = format("{{c=~}}###,###,###,###.#### !{{c=}}", {available < 0 ? "red" : "blue", decimal_text(available),
                                                             std::string(1, unit[0])});
  std::string pack = text(r, item::kPackage1);
  if (pack.empty()) pack = text(r, item::kPackage2);
  char buf[200] = {};
  copy_out(buf, sizeof buf, pack);
  NormalizeHowpak(buf, r);
  // The hidden data cell: package text, available and committed, parted by bars. pick_result reads
  // it back through split_row_data, so the order and the two final bars must stay as they are.
  cells[4] = std::string(buf) + "|" + decimal_text(available) + "|" + decimal_text(committed);
  add_row(cells, id);
}

// ---- lot cells --------------------------------------------------------------

struct LotFigures {
  int64_t on_hand = 0, committed = 0, expected = 0, available = 0;
  std::string expected_location;
  bool package_units = false;
};

// Joins a list of names with its list of counts, for noxious seeds and for common weeds alike. A
// name with a blank at position 3 or later keeps three letters and all after the blank, others
// keep eight characters: "WILD OATS" with 5 gives "WILOATS[5]" and "QUACKGRASS" starts as
// "QUACKGRA".
std::string noxious(MMD* r, int16_t names_field, int16_t counts_field) {
  const std::vector<std::string> names = list(r, names_field), counts = list(r, counts_field);
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    // Empty names are skipped by index rather than removed, so each remaining name still meets the
    // count at its own position.
    if (n.empty()) continue;
    const size_t blank = n.find(' ');
    const std::string shortened = blank != std::string::npos && blank >= 3 ? n.substr(0, 3) + n.substr(blank + 1)
                                                                           : n.substr(0, 8);
    out += shortened + "[" + (i < counts.size() ? counts[i] : "") + "],";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Lists one lot if it belongs to this pass: works out its quantities, converts them to packages
// where wanted, fills the visible cells, and adds the lot's row followed by its package detail
// rows. The steps depend on each other: the pass is judged on unconverted figures, and location
// and package are chosen on converted ones.
void Directory::lot_row(uint64_t id, int pass) {
  const record::Owned own(record::rec_read(db_, id));
  MMD* r = own.get();
  if (!r) return;
  const uint64_t lot_item = relation(r, lot::kRelItem);
  if (known_ && lot_item != known_) return;
  if (!dormant_shown(r, lot::kStatus)) return;
  LotView v(r);
  const auto item_owned = record::read_owned(db_, lot_item);
  MMD* item_rec = item_owned.get();

  // Quantities.
  LotFigures f;
  f.on_hand = fixed_quantity(r, lot::kFixedQuantity);
  const Committed c = lot_committed(id, "");
  f.committed = c.committed, f.expected = c.expected, f.expected_location = c.location;
  f.available = f.on_hand - f.committed + (set_->show_expected ? f.expected : 0);
  const std::vector<std::string> rows = list(r, lot::kPackRows);
  std::vector<int64_t> row_q;
  // One quantity for each package row, so rows[k] and row_q[k] belong together below. Field
  // elements are counted from 1, hence k + 1.
  for (size_t k = 0; k < rows.size(); ++k) row_q.push_back(int64_t(std::llround(number(r, lot::kPackQuantities, uint16_t(k + 1)))));
  const bool any = f.on_hand || f.available || f.committed || f.expected || (!row_q.empty() && row_q[0]);
  // Pass 1 takes lots with some quantity and pass 2 the lots where all these figures are zero, so
  // empty lots come after the others and no lot qualifies for both passes.
  if ((pass == 1) != any) return;
  const char unit = lot_unit(r);
  const std::string own_pack = text(r, lot::kPackage);
  std::string to_pack;
  // A package handed in wins. Otherwise the lot's own package serves, but only if it begins with a
  // digit and the setting does not ask for the primary unit. Left empty, quantities stay in the
  // lot's unit.
  if (!pack_.empty()) to_pack = pack_;
  else if (!set_->show_primary_uom && !own_pack.empty() && own_pack[0] >= '0' && own_pack[0] <= '9') to_pack = own_pack;
  auto convert = [&](int64_t& q) {
    // Zero needs no conversion, and a quantity that can't be converted keeps its value.
    if (to_pack.empty() || !q) return;
    const char from[2] = {unit, 0};
    double d = double(q);
    if (seedsales::sqty_convert(&d, from, "U", id, r, to_pack.c_str())) q = int64_t(std::llround(d));
  };
  if (!to_pack.empty()) {
    for (int64_t* q : {&f.on_hand, &f.committed, &f.expected, &f.available}) convert(*q);
    // The package rows are converted along with the totals because they are compared with them
    // below, in first_row_holds, whole_in_one and the rest row.
    for (int64_t& q : row_q) convert(q);
    f.package_units = true;
  }
  // Text shown beside the available quantity: a package handed in appears in brackets, the lot's
  // own package as "U", or "E" for a lot whose unit is E, and otherwise the unit letter itself.
  const std::string unit_text = !pack_.empty() ? "(" + pack_ + ")"
                                : f.package_units ? (unit == 'E' ? "E" : "U") : std::string(1, unit);

  // The first package row stands for the lot when it holds all that is available.
  const bool first_row_holds = !rows.empty() && f.available <= (row_q.empty() ? 0 : row_q[0]);
  // Tries the sources in order and returns the first that is not empty: the first package row, the
  // linked location record, then the lot's two location texts. The expected location is a last
  // resort, used only when the EXPD column is visible and something is expected.
  auto location_of_lot = [&]() -> std::string {
    if (first_row_holds) {
      const std::string l = rules::location_of(rows[0]);
      if (!l.empty()) return l;
    }
    if (const uint64_t loc = relation(r, lot::kRelLocation)) {
      const auto own_loc = record::read_owned(db_, loc);
      MMD* lr = own_loc.get();
      std::string name = text(lr, 2);
      if (name.empty()) name = text(lr, 1);
      if (!name.empty()) return name;
    }
    std::string t = text(r, lot::kLocation17);
    if (t.empty()) t = text(r, lot::kLocation60);
    if (t.empty() && cols_.list_index[EXPD] >= 0 && f.expected) t = f.expected_location;
    return t;
  };
  // Package text for the lot as a whole: the one handed in, else the first package row without its
  // location, else the lot's package fields up to the first ";".
  auto package_of_lot = [&]() -> std::string {
    if (!pack_.empty()) return pack_;
    if (first_row_holds) {
      char buf[200] = {};
      copy_out(buf, sizeof buf, cut_at(rows[0], ';'));
      NormalizeHowpak(buf, r);
      std::string t = buf;
      const size_t colon = t.find(':');
      if (colon != std::string::npos) return t.substr(0, colon);
      // A first row that names just the unit says nothing about packing and is passed over for the
      // lot's own fields. For unit L, "L" and "1L" are dropped while "50L" is kept.
      const bool drop = t.size() == 1 || (!t.empty() && rules::upper(t.substr(0, 1))[0] == unit) ||
                        (t.size() >= 2 && t[0] == '1' && rules::upper(t.substr(1, 1))[0] == unit);
      if (!drop && !t.empty()) return t;
    }
    std::string t = v.text(lot::kPackage);
    if (t.empty()) t = v.text(lot::kPackageUnit);
    return cut_at(t, ';');
  };
  auto quantity = [&](int64_t q, const char* colour) {
    return format("{{c=~}}###,###,###,###.#### ~{{c=}}", {colour, decimal_text(q), unit_text});
  };
  // Zero gives an empty cell, so the committed and expected columns show only amounts that exist.
  auto small_quantity = [&](int64_t q) {
    return q ? format("###,###,###,###.#### ~", {decimal_text(q), std::string(1, unit)}) : std::string();
  };

  // The cells of the visible columns.
  std::vector<std::string> cells(cols_.titles.size());
  // Writing to a hidden column does nothing, so cells may be put without a test; the shown()
  // checks around the blocks below save the work of making the text.
  auto put = [&](Col col, const std::string& t) {
    if (cols_.list_index[col] >= 0) cells[size_t(cols_.list_index[col])] = t;
  };
  const bool child = v.parent() != nullptr;
  // For a lot with a parent, the CERT and QUALITY cells read the parent's codes, while the STATUS
  // cell further down shows the lot's own.
  MMD* codes_rec = child ? v.parent() : r;
  if (shown(LOT))
    put(LOT, cut((child ? std::string(kChild) : "") + (dormant_mark_ ? kDormantMark : "") + text(r, lot::kNumber), kCellMax));
  // Worked out even when the column is hidden, because the data text and the row for the unpacked
  // rest need it as well.
  const std::string location = location_of_lot();
  put(LOCATION, location);
  if (shown(VAR)) {
    std::string var = text(item_rec, item::kVariety) + ", " + text(item_rec, item::kDescription);
    if (variety_has_howpak()) var += ", " + text(item_rec, item::kPackage2);
    put(VAR, var);
  }
  if (shown(VARNUM)) put(VARNUM, text(item_rec, item::kNumber));
  if (shown(BGWT)) {
    double pounds = 0;
    const std::string pk = package_of_lot();
    // Weight of one package in pounds with one fixed decimal, such as "50.0"; the cell stays empty
    // when there is no package text or it gives no weight.
    if (!pk.empty() && seedsales::sqty_pack_pounds(pk.c_str(), id, r, &pounds)) put(BGWT, short_number(pounds, 1, true));
  }
  if (shown(CAT)) put(CAT, text(item_rec, item::kCategory));
  if (shown(ORIGIN)) put(ORIGIN, v.text(lot::kOrigin));
  if (shown(ORIGINDATE)) {
    const std::string od = v.text(lot::kOriginDate);
    if (!od.empty()) {
      uint16_t early = 0, late_day = 0;
      const std::string source = "Lot #" + text(r, lot::kNumber);
      InterpretShipdte(1, 0, od.c_str(), &early, &late_day, source.c_str());
      // Day 0 means that no date came out of the text, and the cell stays empty. Otherwise month
      // and year are shown, so a day in May 2024 reads "05/24".
      if (early) {
        const zan::CivilDate d = zan::date_of_day(early);
        char b[16];
        std::snprintf(b, sizeof b, "%02d/%02d", int(d.month), int(d.year % 100));
        put(ORIGINDATE, b);
      }
    }
  }
  if (shown(SOURCELOT)) put(SOURCELOT, cut(v.text(lot::kSourceLot), 59));
  if (shown(SC)) {
    double count = number(r, lot::kSeedCount);
    // The first count that is not zero is used: the lot's count field, its fixed count, then the
    // same two of the parent. If all are zero the cell stays empty.
    if (count == 0) count = fixed_seed_count(r);
    if (count == 0 && v.parent()) {
      count = number(v.parent(), lot::kSeedCount);
      if (count == 0) count = fixed_seed_count(v.parent());
    }
    if (count != 0) {
      GBL* g = gbl();
      char b[64] = {};
      copy_out(b, sizeof b, short_number(count, 4));
      // Rewrites the buffer in place from seeds per pound to the unit in use, so the picture
      // chosen next must fit the result: grams per thousand seeds need decimals, the other modes
      // show whole numbers.
      SeedcountToDisplay(b, 63);
      put(SC, format(g && g->seed_count_mode == 1 ? "##,###,###.####" : "##,###,###", {std::string(b)}));
    }
  }
  if (shown(STATUS)) put(STATUS, cut(text(r, lot::kStatus), 29));
  if (shown(TR)) {
    std::string tr = cut(v.text(lot::kTreatment), 19);
    if (set_->lotdir_treat_as_yn) {
      const std::string u = rules::upper(rules::trim(tr));
      // Reduces the treatment to N or Y. Empty, "N", "NO", "UNTREATED" and anything that begins
      // with "NOT" give N; every other text gives Y.
      tr = u.empty() || u == "N" || u == "NO" || u.rfind("NOT", 0) == 0 || u == "UNTREATED" ? "N" : "Y";
    }
    put(TR, tr);
  }
  if (shown(COAT)) put(COAT, cut(v.text(lot::kCoating), 39));
  // A stored text of just two quotation marks stands for no value.
  auto empty_quotes = [](std::string t) { return t == "\"\"" ? std::string() : t; };
  if (shown(RAW)) put(RAW, cut(empty_quotes(v.text(lot::kRawSize)), 19));
  if (shown(BELT)) {
    std::string belt = empty_quotes(v.text(lot::kBeltSize));
    // An empty belt size borrows the raw size, then the general size, but only if the RAW or COAT
    // column respectively is hidden.
    if (belt.empty() && cols_.list_index[RAW] < 0) belt = empty_quotes(v.text(lot::kRawSize));
    if (belt.empty() && cols_.list_index[COAT] < 0) belt = empty_quotes(v.text(lot::kSize40));
    put(BELT, cut(belt, 9));
  }
  if (shown(GERM)) {
    auto raw = [&](int16_t fld) { return v.text(fld); };
    // A lot with none of the three figures leaves the cell empty, whereas stored zeros show as
    // "0".
    if (!(raw(lot::kGerm1).empty() && raw(lot::kGerm2).empty() && raw(lot::kGermTotal).empty())) {
      int64_t sum = int64_t(std::llround(string_number(raw(lot::kGerm1)))) + int64_t(std::llround(string_number(raw(lot::kGerm2))));
      // The total stands in when the two parts add up to nothing. Figures are in hundredths of a
      // percent: 8500 and 700 make 9200, shown as "92".
      if (sum == 0) sum = int64_t(std::llround(string_number(raw(lot::kGermTotal))));
      put(GERM, short_number(double(sum) / 100, 2));
    }
  }
  // Shows a figure stored in hundredths: "9850" reads "98.50" with `two` set and "98.5" without.
  // An empty field leaves the cell empty, but a stored 0 is shown.
  auto hundredths = [&](Col col, int16_t fld, bool two) {
    if (!shown(col)) return;
    const std::string t = v.text(fld);
    if (!t.empty()) put(col, short_number(string_number(t) / 100, 2, two));
  };
  hundredths(GERMCOLD, lot::kColdGerm, false);
  hundredths(GERMWARM, lot::kWarmGerm, false);
  hundredths(PURE, lot::kPurity, true);
  hundredths(CROP, lot::kOtherCrop, true);
  hundredths(INERT, lot::kInert, true);
  hundredths(WEED, lot::kWeedSeed, true);
  if (shown(TESTDATE)) put(TESTDATE, short_date(v.text(lot::kTestDate)));
  if (shown(AVAIL)) put(AVAIL, quantity(f.available, f.available < 0 ? "red" : "blue"));
  const std::string package = package_of_lot();
  put(HOWPAK, package);
  const std::string codes = shown(CERT) || shown(QUALITY) ? text(codes_rec, lot::kStatus) : std::string();
  auto holds = [&](const char* code) { return string::str_list_has(codes.c_str(), code) != 0; };
  if (shown(CERT)) put(CERT, holds("CRT") ? "C" : "N");
  if (shown(COST)) {
    double cost = number(r, lot::kUnitCost) / 10000;
    if (!to_pack.empty()) {
      // A cost per unit becomes a cost per package: the quantity's inverse.
      double one = 1;
      const char from[2] = {unit, 0};
      // `one` becomes the number of packages in a single unit. With a 50-pound package one pound
      // is 0.02, so a cost of 2.00 per pound becomes 2.00 / 0.02 = 100.00 per package. The test
      // for zero guards the division.
      if (seedsales::sqty_convert(&one, from, "U", id, r, to_pack.c_str()) && one != 0) cost /= one;
    }
    put(COST, format("###,###,###,###.####", {short_number(cost, 4)}));
  }
  if (shown(NOX)) put(NOX, noxious(child ? v.parent() : r, lot::kNoxiousNames, lot::kNoxiousCounts));
  if (shown(WEEDNAME)) put(WEEDNAME, noxious(child ? v.parent() : r, lot::kWeedNames, lot::kWeedCounts));
  if (shown(QUALITY)) {
    std::string q;
    for (const char* code : kQualityCodes)
      if (holds(code)) q += lower(code) + ",";
    if (!q.empty()) q.pop_back();
    put(QUALITY, q);
  }
  if (shown(CMTD)) put(CMTD, small_quantity(f.committed));
  if (shown(EXPD)) put(EXPD, small_quantity(f.expected));

  // The data text: the package text with its location, the quantities.
  std::string data_pack = rows.empty() ? own_pack : rows[0];
  // Adds the lot's location unless the package text already holds one, so that a picked row
  // carries both, as in "50LB:BIN 3|85.0000|20.0000".
  if (data_pack.find(':') == std::string::npos && !location.empty()) data_pack += ":" + location;
  cells[size_t(cols_.data)] = data_pack + "|" + decimal_text(f.available) + "|" + decimal_text(f.committed);

  // Package detail rows.
  const bool loc_or_pack = cols_.list_index[LOCATION] >= 0 || cols_.list_index[HOWPAK] >= 0;
  // A single package row that holds the whole lot would only repeat the main row, so it gets no
  // detail row. Commitments or expected quantities normally make it worth showing; the farlowen
  // flag ignores them. The size test comes first because row_q[0] needs a row.
  const bool whole_in_one = rows.size() == 1 && row_q[0] == f.on_hand &&
                            (set_->farlowen || (f.committed == 0 && f.expected == 0));
  const bool pak_location = loc_or_pack && set_->show_pak_location && !(flags_ & kNoDetailRows);
  // The detail-only setting brings detail rows in every case, even where the location setting is
  // off or the caller passed kNoDetailRows, since the lot's main row is then left out.
  const bool details = set_->dir_show_lot_detail_only || (pak_location && !whole_in_one);
  std::vector<std::vector<std::string>> detail_rows;
  if (details) {
    // With several package rows no single location or package describes the lot, so both cells are
    // emptied. This comes before the detail rows copy the cells, and each of them puts in its own
    // texts.
    if (pak_location && rows.size() >= 2) put(LOCATION, ""), put(HOWPAK, "");
    auto detail = [&](const std::string& loc, const std::string& pk, int64_t q, const Committed& pc) {
      std::vector<std::string> d(cells.size());
      for (size_t i = 0; i < cells.size(); ++i)
        if (!cells[i].empty() && int(i) != cols_.data) d[i] = kGreen + cells[i];
      auto put_d = [&](Col col, const std::string& t) {
        if (cols_.list_index[col] >= 0) d[size_t(cols_.list_index[col])] = t;
      };
      const int64_t avail = q - pc.committed;
      put_d(LOCATION, loc);
      put_d(HOWPAK, pk);
      put_d(AVAIL, quantity(avail, avail < 0 ? "red" : "green"));
      put_d(CMTD, small_quantity(pc.committed));
      put_d(EXPD, small_quantity(pc.expected));
      std::string dp = pk;
      if (!loc.empty()) dp += ":" + loc;
      d[size_t(cols_.data)] = dp + "|" + decimal_text(avail) + "|" + decimal_text(pc.committed);
      detail_rows.push_back(std::move(d));
    };
    int64_t in_rows = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
      in_rows += row_q[k];
      if (row_q[k] == 0) continue;
      const std::string pk_text = cut_at(rows[k], ':');
      // The look-up text keeps the location and drops what follows the ";", so the commitments
      // found are those of this package row rather than of the whole lot.
      const Committed pc = lot_committed(id, cut_at(rows[k], ';'));
      detail(rules::location_of(rows[k]), pk_text, row_q[k], pc);
    }
    // The part of the lot in no package row (a row of quantity 0 is left out).
    const int64_t rest = f.on_hand - in_rows;
    if (rest != 0) detail(location, package, rest, rows.empty() ? c : Committed{});
  }
  // The main row goes in ahead of its detail rows. When serving a request, rows with nothing
  // available are left out; a detail row's amount is read back from its data text, as its cells
  // hold only formatted text.
  if (!set_->dir_show_lot_detail_only && (!serving_ || f.available > 0)) add_row(cells, id);
  for (const auto& d : detail_rows)
    if (!serving_ || split_row_data(d[size_t(cols_.data)]).available > 0) add_row(d, id);
}

// ---- the run -------------------------------------------------------------------

uint64_t Directory::run() {
  if (!s_ || !p_) return 0;
  const uint32_t w10 = load_word(p_->flags[10]);
  // Must be known before open_list, because status_set chooses between the request's own status
  // word and GBL's by it.
  serving_ = w10 & F10_SERVING;
  const bool world = (w10 & F10_WORLDWIDE) && !serving_;
  mode_ = world ? Mode::World : s_->lot_mode ? Mode::Lots : Mode::Items;
  pack_ = std::string(s_->pack_text, strnlen(s_->pack_text, sizeof s_->pack_text));
  cols_ = layout(mode_, s_, *set_);
  open_list();

  if (mode_ == Mode::World) {
    world_rows();
  } else {
    known_ = mode_ == Mode::Lots ? s_->typed_item_id : 0;
    // The search text in capitals with a "*" at its end, so that it matches whatever begins with
    // the typed text.
    std::string key = rules::upper(typed_);
    if (key.empty() || key.back() != '*') key += '*';
    int pass = 1;
    while (!stopped_) {
      if (mode_ == Mode::Lots) walk_lots(key, pass);
      else walk_items(key);
      if (stopped_) break;
      // After the first pass over the known item's lots the search moves once to its base item, if
      // there is one, and begins again with the full text. From then on the passes and shortened
      // searches use the base item, and a base of that base is not followed.
      if (mode_ == Mode::Lots && known_ && !base_taken_) {
        base_taken_ = true;
        MMD* k = record::rec_read(db_, known_);
        const uint64_t base = relation(k, item::kRelBaseItem);
        if (k) nucleus::fremod(k);
        if (base) {
          known_ = base;
          key = rules::upper(typed_);
          if (key.empty() || key.back() != '*') key += '*';
          pass = 1;
          continue;
        }
      }
      if (mode_ == Mode::Lots && pass == 1) {
        pass = 2;
        continue;
      }
      // Any row at all ends the search, and a served request gets no shortened one.
      if (added_ || serving_) break;
      // Shortening ends with one letter before the "*", or at once when the text begins with "*".
      if ((key.size() == 2 && key[1] == '*') || key[0] == '*' || key.size() < 2) break;
      // Removes the character before the "*": "ABC*" is followed by "AB*" and then "A*", each
      // tried with both passes in lot mode.
      key.erase(key.size() - 2, 1);
      pass = 1;
    }
  }

  // Show and wait for the answer.
  if (by_key_) std::atomic_ref<uint16_t>(p_->event).store(0);
  // Closes the fill: the complete flag is set first, then one more add is made with record id 0
  // and no cells. LS_FILLED is added with an atomic or, so that other bits in list_state are kept.
  p_->list_flags |= screen::LF_COMPLETE;
  p_->list_record_id = 0;
  p_->list_cells = nullptr;
  storehub::storehub_list_add(&p_->list_flags);
  std::atomic_ref<uint16_t>(p_->list_state).fetch_or(screen::LS_FILLED);
  uint64_t id = screen::list_wait_answer(p_, nucleus::pause_ms);
  // The titles belong to cols_, which ends with this Directory, so the list block must not keep
  // the pointer.
  p_->list_titles = nullptr;
  // A worldwide pick is settled by its location and item number together with the rows kept in
  // world_; world_answer can change the id before the result is stored.
  if (mode_ == Mode::World && id) {
    char location[200] = {}, number[200] = {};
    storehub::storehub_list_picked(&p_->list_flags, 0, location, sizeof location - 1);
    storehub::storehub_list_picked(&p_->list_flags, 1, number, sizeof number - 1);
    id = world_answer(p_, id, location, number, world_);
  }
  return pick_result(id);
}

// Other companies' offers, each row keeping its owner and its item number and
// variety for a request for quotes.
void Directory::world_rows() {
  world_ = world_offers(typed_);
  for (const WorldRow& w : world_) {
    storehub::storehub_list_keep(&p_->list_flags, w.owner, w.number.c_str(), w.variety.c_str());
    add_row({w.location, w.number, w.species, w.variety, w.available, ""}, w.id);
  }
}

// Puts the picked row's text and quantities into the seed state and sets the exact bit. Without a
// pick the bit is cleared and the earlier result fields are left as they were.
uint64_t Directory::pick_result(uint64_t id) {
  if (!id) {
    status_clear(LOOKUP_EXACT);
    return 0;
  }
  char data[400] = {};
  storehub::storehub_list_picked(&p_->list_flags, uint16_t(cols_.data), data, sizeof data - 1);
  const RowData d = split_row_data(data);
  copy_out(s_->result_text, sizeof s_->result_text, d.text);
  s_->found_quantity = d.available;
  s_->found_committed = d.committed;
  status_set(LOOKUP_EXACT);
  return id;
}

}  // namespace

// True when the tamberlink flag is set and the user holds the right tested here, in which case
// walk_items passes over index 7. F0_QUIET_UPDATE is set just for the time of the rights check.
bool skips_seventh_index(const Settings& set, PWS* p) {
  if (!set.tamberlink) return false;
  set_bits(p->flags[0], F0_QUIET_UPDATE);
  const bool held = userdefs::usr_right(kInventoryRights, kInventoryItem, kRightIndex7) != 0;
  clear_bits(p->flags[0], F0_QUIET_UPDATE);
  return held;
}

// Takes apart a data text made by item_row or lot_row. Reading from the right keeps bars inside
// the package text: "50LB:BIN 3|85.0000|20.0000" gives the text "50LB:BIN 3" with 850000 available
// and 200000 committed. With fewer than two bars the result is returned unfilled.
RowData split_row_data(std::string_view data) {
  RowData out;
  const size_t last = data.rfind('|');
  if (last == std::string_view::npos) return out;
  // A bar at position 0 has nothing before it; without this test last - 1 would wrap around and
  // the search would find the same bar again.
  const size_t second = last ? data.rfind('|', last - 1) : std::string_view::npos;
  if (second == std::string_view::npos) return out;
  std::string text(data.substr(0, second));
  out.available = fixed_of(data.substr(second + 1, last - second - 1));
  out.committed = fixed_of(data.substr(last + 1));
  const size_t open = text.find("{{");
  if (open != std::string::npos) {
    const size_t close = text.find("}}", open + 2);
    if (close != std::string::npos) text.erase(open, close + 2 - open);
  }
  // A lone first character is a unit, not a package, and is dropped while the location stays: "L"
  // becomes empty and "L:BIN 3" becomes ":BIN 3".
  if (text.size() == 1 || (text.size() >= 2 && text[1] == ':')) text.erase(0, 1);
  out.text = cut(text, kResultMax);
  return out;
}

// Moves the words after the first comma into item_list, where item_row uses them as filters, and
// closes the gap in the text: "corn,yellow,dent*" leaves "corn*" with the words "yellow" and
// "dent". The words end at the first "/" after the comma, else at a "*", else at the end. A text
// with a point in it is left whole.
void split_word_list(std::string& text, SEED_STATE* s) {
  if (!s || text.find('.') != std::string::npos) return;
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return;
  size_t end = text.find('/', comma);
  if (end == std::string::npos) end = text.find('*', comma);
  if (end == std::string::npos) end = text.size();
  const std::string words = text.substr(comma + 1, end - comma - 1);
  text = text.substr(0, comma) + text.substr(end);
  int n = 0;
  size_t at = 0;
  // Takes at most ten words of nine characters each. Unused entries are not cleared here, so the
  // caller must empty the list first or old words would go on filtering.
  while (at <= words.size() && n < 10) {
    size_t next = words.find(',', at);
    if (next == std::string::npos) next = words.size();
    const std::string w = cut(rules::trim(words.substr(at, next - at)), 9);
    copy_out(s->item_list[n++], sizeof s->item_list[0], w);
    at = next + 1;
  }
}

// Serves a directory request on the calling thread's context and returns that context, or null
// when there is none. Mode 1 builds the list; other modes go straight to the signal.
PWS* make_seed_dir_record(uint32_t kind, const char* text, uint16_t mode) {
  PWS* p = current_pws();
  if (!p) return p;
  if (p->database == 0) p->database = 1;
  // Set before INVDIR, since run reads it once at its start, and held until after the signal and
  // the pause.
  set_bits(p->flags[10], F10_SERVING);
  p->request_kind = kind;
  const uint16_t was_work = p->work_context;
  if (!p->hwnd) p->work_context = 1;
  if (mode == 1) {
    if (SEED_STATE* s = ensure_state()) {
      // Words from an earlier request would still filter the items, and split_word_list does not
      // clear them.
      std::memset(s->item_list, 0, sizeof s->item_list);
      std::string t = text ? std::string(text, strnlen(text, 99)) : std::string();
      if (!(load_word(p->flags[10]) & F10_WORLDWIDE)) split_word_list(t, s);
      INVDIR(p, p->database, 0, t.c_str());
    }
  }
  // Done even when no list was built, so whoever waits for the signal gets it in every mode.
  std::atomic_ref<uint32_t>(p->list_flags).fetch_or(screen::LF_BUILT);
  storehub::storehub_list_signal(&p->list_flags);
  nucleus::pause_ms(10);
  clear_bits(p->flags[10], F10_SERVING);
  p->work_context = was_work;
  return p;
}


// Entry point of the directory. The seed state must exist already, as it is not made here; without
// it the answer is 0. Database 0 means the context's own, and the typed text is cut to 199
// characters.
uint64_t INVDIR(PWS* p, uint16_t db, uint32_t flags, const char* text) {
  if (!p || !seed_state(p)) return 0;
  if (!db) db = p->database;
  Directory d(p, db, flags, text ? std::string(text, strnlen(text, 199)) : std::string());
  return d.run();
}

}  // namespace seedstock
