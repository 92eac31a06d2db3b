// The printer library's shared layouts: the printer state of a screen
// (PRINTER_STATE, its module block), the process-wide printer list
// (PRINTER_LIST in GBL.printer_defs) and the stored printer profiles of the
// one-of-a-kind record PRINTER DEFS, with the table that maps a stored field
// to its list element. Lengths are hundredths of an inch.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <win/types.h>
#include <zan/modules.h>
#include <zan/records.h>

namespace zan::printers {

// Packed to 4 so that the guard word is the block's last (pointers and
// handles are native 64-bit).
#pragma pack(push, 4)
struct PRINTER_STATE {
  MMD* info_buffer;   // PRINTER_INFO_2 of the open printer; no owner
  MMD* work_record;   // work record of the chosen printer
  uint16_t reset_done;
  uint16_t use_driver;
  uint16_t screen_loaded;
  uint16_t keep_values;
  uint16_t selected_control;
  uint16_t toggle_allowed;
  uint16_t copies;
  uint16_t from_printer_screen;
  uint16_t busy;
  uint16_t paper_length, paper_width;
  uint16_t pick_mode;
  uint16_t offset_y, offset_x;
  uint16_t device_bits;  // 0x1 300 dpi or more, 0x8 landscape
  uint16_t font_size;
  uint16_t default_font_size;
  uint16_t landscape_request;
  uint16_t lines_per_inch, pitch;
  uint16_t default_index;
  uint16_t list_always;
  uint16_t printer_no;
  uint16_t show_all;
  uint16_t quality;
  uint16_t font_width, font_weight;
  char printer_name[260];
  char device_name[260];
  char description[40];
  char station_id[12];
  char paper_bin[60];
  char font_face[40];
  uint32_t attributes;
  uint32_t screen_checksum;
  int32_t lines_x100, chars_x100;
  int32_t screen_lines;
  uint32_t align_spare;  // keeps the handles below on 8 bytes
  win::HANDLE printer_handle;
  void* printer_info;
  // Point-of-sale devices.
  win::HANDLE pos_device;
  uint16_t pos_pd7;
  uint16_t pos_pd6;
  uint16_t pos_is_serial;
  uint16_t pos_od_count, pos_pd1_count, pos_pd4_count, pos_pd5_count;
  char pos_port[40];
  char pos_wedge_lead;
  char pos_wedge_end;  // the zero byte after the wedge character
  char barcode_prefix[10];
  char barcode_suffix[10];
  uint8_t pos_od[20];
  uint8_t pos_pd1[6], pos_pd4[6], pos_pd5[6];
  char pos_display1[42], pos_display2[42];
  char cc_user_id[20];
  char cc_password[20];
  char cc_merchant_id[20];
  char cc_market_type[4];
  char cc_clerk[20];
  char cash_register_id[11];
  uint32_t guard;
};
#pragma pack(pop)
static_assert(std::is_standard_layout_v<PRINTER_STATE>);
static_assert(offsetof(PRINTER_STATE, printer_handle) % 8 == 0, "handles are written through pointers");
static_assert(offsetof(PRINTER_STATE, printer_info) % 8 == 0);
static_assert(offsetof(PRINTER_STATE, pos_device) % 8 == 0);
ZAN_GBLOCK_GUARD_IS_LAST(PRINTER_STATE, guard);

// The printer state of a screen, or null.
inline PRINTER_STATE* printer_state(PWS* p) {
  return p ? reinterpret_cast<PRINTER_STATE*>(p->gblocks[GB_PRINTERS]) : nullptr;
}

// PRINTER_STATE.device_bits.
constexpr uint16_t DEV_HIGH_RES = 0x1;
constexpr uint16_t DEV_LANDSCAPE = 0x8;

// Profile attribute bits (PRINTER_STATE.attributes, list element 7): the
// ATTR_ bits of PWS.print_flags in zan/flags.h.

// Elements of a PRINTER_LIST entry (entry n is element n of field k).
constexpr int16_t kListFields = 27;
enum ListElement : int16_t {
  PL_DESCRIPTION = 1,
  PL_NAME = 2,
  PL_DEVICE = 3,
  PL_TEXT4 = 4,
  PL_TEXT5 = 5,
  PL_STATION = 6,
  PL_ATTRIBUTES = 7,
  PL_MARGIN_TOP = 8,
  PL_MARGIN_LEFT = 9,
  PL_MARGIN_BOTTOM = 10,
  PL_MARGIN_RIGHT = 11,
  PL_COPIES = 12,
  PL_LENGTH = 13,
  PL_WIDTH = 14,
  PL_BIN = 15,
  PL_FONT_FACE = 16,
  PL_FONT_SIZE = 17,
  PL_LPI = 18,
  PL_PITCH = 19,
  PL_OWN_METRICS = 20,
  PL_SPARE21 = 21,
  PL_INSTALLED = 22,  // "1", "0", or an open printer handle
  PL_DC = 23,
  PL_PROFILE_ID = 24,
  PL_QUALITY = 25,
  PL_FONT_WIDTH = 26,
  PL_FONT_WEIGHT = 27,
};

// The one-of-a-kind record PRINTER DEFS: profile n is element n of fields 10
// to 31; fields 40 to 42 hold the station assignments.
constexpr uint16_t kPrinterDefsRecord = 11;
enum DefsField : int16_t {
  PD_DEVICE = 10,
  PD_ATTRIBUTES = 11,
  PD_MARGIN_TOP = 12,
  PD_MARGIN_LEFT = 13,
  PD_DESCRIPTION = 14,
  PD_STATION = 15,
  PD_COPIES = 16,
  PD_LENGTH = 17,
  PD_WIDTH = 18,
  PD_BIN = 19,
  PD_FONT_FACE = 20,
  PD_FONT_SIZE = 21,
  PD_LPI = 22,
  PD_PITCH = 23,
  PD_PROFILE_ID = 24,
  PD_SAVE_STAMP = 25,
  PD_MARGIN_BOTTOM = 27,
  PD_MARGIN_RIGHT = 28,
  PD_QUALITY = 29,
  PD_FONT_WIDTH = 30,
  PD_FONT_WEIGHT = 31,
  PD_ASSIGN_USER = 40,
  PD_ASSIGN_PROFILE = 41,
  PD_ASSIGN_STATION = 42,
};

// A stored field and the list element it fills; element 2 (the printer name
// as listed) is filled from PD_DEVICE as well.
struct ProfileMap {
  int16_t field;
  int16_t element;
};
inline constexpr ProfileMap kProfileMap[] = {
    {PD_DEVICE, PL_NAME},          {PD_DEVICE, PL_DEVICE},
    {PD_DESCRIPTION, PL_DESCRIPTION}, {PD_STATION, PL_STATION},
    {PD_MARGIN_TOP, PL_MARGIN_TOP}, {PD_MARGIN_LEFT, PL_MARGIN_LEFT},
    {PD_MARGIN_BOTTOM, PL_MARGIN_BOTTOM}, {PD_MARGIN_RIGHT, PL_MARGIN_RIGHT},
    {PD_COPIES, PL_COPIES},        {PD_LENGTH, PL_LENGTH},
    {PD_WIDTH, PL_WIDTH},          {PD_BIN, PL_BIN},
    {PD_FONT_FACE, PL_FONT_FACE},  {PD_FONT_SIZE, PL_FONT_SIZE},
    {PD_LPI, PL_LPI},              {PD_PITCH, PL_PITCH},
    {PD_PROFILE_ID, PL_PROFILE_ID}, {PD_QUALITY, PL_QUALITY},
    {PD_FONT_WIDTH, PL_FONT_WIDTH}, {PD_FONT_WEIGHT, PL_FONT_WEIGHT},
};
// Element 7 comes from PD_ATTRIBUTES with the default bit decided by the
// caller; 21 and 23 are empty and 22 tells whether the printer is installed.

// The values a plain printer entry (an installed printer no profile names)
// carries besides its name in elements 2 and 3.
struct PlainValue {
  int16_t element;
  const char* text;
};
inline constexpr PlainValue kPlainEntry[] = {
    {PL_COPIES, "1"}, {PL_LPI, "6"},     {PL_PITCH, "10"},      {PL_INSTALLED, "1"},
    {PL_QUALITY, "3"}, {PL_FONT_WIDTH, "5"}, {PL_FONT_WEIGHT, "5"},
};

// A field's text split into its elements (joined by 0xFF), and back; the
// list is read and written a field at a time.
inline std::vector<std::string> split_elements(const char* t) {
  std::vector<std::string> out;
  if (!t || !*t) return out;
  for (const char* p = t;;) {
    const char* q = p;
    while (*q && uint8_t(*q) != 0xFF) ++q;
    out.emplace_back(p, q);
    if (!*q || !q[1]) break;
    p = q + 1;
  }
  return out;
}
inline std::string join_elements(const std::vector<std::string>& el) {
  std::string s;
  for (size_t i = 0; i < el.size(); ++i) {
    if (i) s += '\xFF';
    s += el[i];
  }
  if (!el.empty() && el.back().empty()) s += '\xFF';
  return s;
}

// A list or profile record held as texts: fields[k][n - 1] is element n of
// field k (fields 1 to 42).
struct Fields {
  static constexpr int kCount = 43;
  std::vector<std::string> f[kCount];
  const std::string& at(int k, size_t n) const {
    static const std::string none;
    return (k > 0 && k < kCount && n >= 1 && n <= f[k].size()) ? f[k][n - 1] : none;
  }
  void set(int k, size_t n, std::string text) {
    if (k <= 0 || k >= kCount || n == 0) return;
    if (f[k].size() < n) f[k].resize(n);
    f[k][n - 1] = std::move(text);
  }
  // Entries: up to the first empty element 2.
  size_t entries() const {
    size_t n = 0;
    while (n < f[PL_NAME].size() && !f[PL_NAME][n].empty()) ++n;
    return n;
  }
};

// Reads fields `from` to `to` of a record with the field library's get
// (fld_get) and writes them back whole with its put (fld_put, element 0).
template <class Get>
void read_fields(Fields& out, MMD* rec, Get get, int from, int to) {
  for (int k = from; k <= to && k < Fields::kCount; ++k) out.f[k] = split_elements(get(rec, int16_t(k), 1));
}
template <class Put>
void write_fields(const Fields& in, MMD* rec, Put put, int from, int to) {
  for (int k = from; k <= to && k < Fields::kCount; ++k) {
    const std::string t = join_elements(in.f[k]);
    put(rec, int16_t(k), 0, t.c_str());
  }
}

// A printer name cut at its session or redirection suffix: " (FROM ",
// " IN SESSION", "/SESSION " or " (REDIRECTED ", found in any case.
inline std::string without_suffix(const std::string& name) {
  static const char* const kSuffixes[] = {" (FROM ", " IN SESSION", "/SESSION ", " (REDIRECTED "};
  std::string up = name;
  for (char& c : up) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  size_t cut = name.size();
  for (const char* s : kSuffixes) cut = std::min(cut, up.find(s));
  return name.substr(0, cut);
}
inline bool same_nocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Decimal text as a number; 0 when empty or not a number.
inline int64_t text_number(const std::string& t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  int64_t v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && v < (int64_t(1) << 40); ++i) v = v * 10 + (t[i] - '0');
  return neg ? -v : v;
}

// Fills list entry `entry` from stored profile `profile` of PRINTER DEFS, as
// the worker and the rebuild from all profiles both do: the mapped fields,
// element 7 with the default bit as given, 21 and 23 empty, 22 "1" or "0".
inline void fill_profile_entry(Fields& list, size_t entry, const Fields& defs, size_t profile,
                               bool installed, bool is_default) {
  for (const ProfileMap& m : kProfileMap) list.set(m.element, entry, defs.at(m.field, profile));
  uint32_t attributes = uint32_t(text_number(defs.at(PD_ATTRIBUTES, profile)));
  attributes = is_default ? (attributes | ATTR_DEFAULT) : (attributes & ~ATTR_DEFAULT);
  list.set(PL_ATTRIBUTES, entry, std::to_string(attributes));
  list.set(PL_SPARE21, entry, "");
  list.set(PL_DC, entry, "");
  list.set(PL_INSTALLED, entry, installed ? "1" : "0");
}

// A new profile id: the sum of the user id's hash and the time in seconds,
// raised by 1 while another profile or list entry has it (two saves by one
// user in the same second would share one otherwise); 0 is no id.
inline uint32_t free_profile_id(uint32_t base, const std::vector<uint32_t>& used) {
  uint32_t id = base;
  for (;;) {
    bool taken = id == 0;
    for (uint32_t u : used) taken = taken || u == id;
    if (!taken) return id;
    ++id;
  }
}

// The user's print-setup right.
constexpr uint32_t kPrintSetupModule = 0x1000005F;
constexpr uint16_t kPrintSetupItem = 31;
constexpr uint32_t kPrintSetupBits = 32;

}  // namespace zan::printers
