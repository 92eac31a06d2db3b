// The lot-directory layout read from INI lines, and the settings values.
#include <algorithm>
#include <seedstock/rules.h>
#include "string_exports.h"

namespace seedstock::rules {

// Builds the column layout of the lot directory and reads a few plain settings. default_layout
// copies this table, apply_section changes it from INI lines, and renumber turns the result into
// gapless positions. The calls belong in that order: sections may adjust values relative to what
// is already there, and renumbering replaces the column numbers they work on. A width of 0 means
// hidden throughout. The position of an entry in this table is the index used in the layout's
// arrays.
const ColumnDefault kColumnDefaults[kColumns] = {
    {"LOT", "Lot\\#", 1, 100},       {"LOCATION", "Locn", 2, 60},      {"VAR", "Variety", 3, 200},
    {"VARNUM", "Variety No.", 3, 0}, {"BGWT", "Wt", 3, 0},             {"CAT", "Category", 3, 0},
    {"ORIGIN", "Orgn", 4, 0},        {"ORIGINDATE", "OrgDt", 5, 0},    {"SOURCELOT", "SrcLot", 6, 0},
    {"SC", "Sdct", 4, 60},           {"STATUS", "Status", 8, 0},       {"TR", "Tr", 9, 0},
    {"COAT", "Coat", 10, 0},         {"RAW", "Rwsz", 11, 0},           {"BELT", "Sz", 12, 0},
    {"GERM", "Gm", 5, 30},           {"GERMCOLD", "CldGm", 5, 0},      {"GERMWARM", "GmWrm", 5, 0},
    {"PURE", "Pr", 6, 30},           {"CROP", "Cp", 14, 0},            {"INERT", "In", 14, 0},
    {"WEED", "Wd", 14, 0},           {"TESTDATE", "Dte", 7, 60},       {"AVAIL", "Avlbl", 8, 100},
    {"HOWPAK", "Pkgd", 9, 80},       {"CERT", "C/N", 15, 0},           {"COST", "Cost", 15, 0},
    {"NOX", "Nox", 15, 0},           {"WEEDNAME", "Weeds", 15, 0},     {"QUALITY", "Qual", 15, 0},
    {"CMTD", "Cmtd", 15, 0},         {"EXPD", "Expd", 15, 0},          {"UGS", "UGS", 15, 0},
};

namespace {

constexpr size_t kLineMax = 190, kTypedMax = 99, kCaptionMax = 39;

// Ties among equal column numbers go in this order.
constexpr const char* kTieOrder[kColumns] = {
    "AVAIL", "BELT", "BGWT", "CAT", "CERT", "COAT", "CMTD", "COST", "CROP", "EXPD", "GERM",
    "GERMCOLD", "GERMWARM", "HOWPAK", "INERT", "LOT", "LOCATION", "NOX", "ORIGIN", "ORIGINDATE",
    "PURE", "QUALITY", "RAW", "SC", "SOURCELOT", "STATUS", "TESTDATE", "TR", "UGS", "VARNUM", "VAR",
    "WEED", "WEEDNAME",
};

// Takes an index into kColumnDefaults and finds its key in the tie list. A key absent from that
// list would sort after the others.
int tie_rank(int column) {
  for (int i = 0; i < kColumns; ++i)
    if (std::string_view(kTieOrder[i]) == kColumnDefaults[column].key) return i;
  return kColumns;
}

int32_t short_of(std::string_view s) { return string::str_to_short(std::string(s).c_str()); }

// "D" keeps, "D+n" adds, "D" with any other character and n subtracts, any
// other value replaces; below 0 gives 0.
int32_t apply_value(int32_t current, std::string_view value) {
  int32_t v;
  if (!value.empty() && value[0] == 'D') {
    v = current;
    if (value.size() >= 2) {
      // With a current value of 5, D+3 gives 8 and D-2 gives 3. The length test above is needed
      // because substr throws when it starts past the end.
      const int32_t n = short_of(value.substr(2));
      v = value[1] == '+' ? current + n : current - n;
    }
  } else {
    v = short_of(value);
  }
  // For a width, falling to 0 hides the column.
  return v < 0 ? 0 : v;
}

}  // namespace

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

// Strips spaces only; tabs stay.
std::string trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

Layout default_layout() {
  Layout l;
  for (int i = 0; i < kColumns; ++i) {
    l.column[i] = kColumnDefaults[i].column;
    l.width[i] = kColumnDefaults[i].width;
    l.caption[i] = kColumnDefaults[i].caption;
  }
  return l;
}

void apply_section(Layout& layout, const std::vector<std::string>& lines) {
  // Takes each line by value because it is cut down in place.
  for (std::string line : lines) {
    if (line.size() > kLineMax) line.resize(kLineMax);
    // A bracket starts the next section, so the lines from there on belong to something else.
    if (!line.empty() && line[0] == '[') break;
    if (!line.empty() && line[0] == ';') continue;
    // The remark is cut before the search for #, so a # inside a remark does not hide a column.
    if (const size_t semi = line.find(';'); semi != std::string::npos) line.resize(semi);
    bool hidden = false;
    for (size_t i = 0; i < line.size(); ++i) {
      // A backslash before # makes it part of the text, as in the default caption of LOT. The
      // backslash itself is kept in the caption.
      if (line[i] == '#' && (i == 0 || line[i - 1] != '\\')) {
        line.resize(i);
        hidden = true;
        break;
      }
    }
    // Captions are taken from this copy to keep their upper and lower case; keys and numbers are
    // matched in the upper-case one.
    const std::string typed = line.substr(0, kTypedMax);
    const std::string work = trim(upper(line));
    for (int c = 0; c < kColumns; ++c) {
      // Matching includes the suffix and the equals sign, so VAR does not catch a line meant for
      // VARNUM.
      const std::string key = kColumnDefaults[c].key;
      enum { kNone, kColumn, kWidth, kCaption } kind = kNone;
      if (work.rfind(key + "_CL=", 0) == 0) kind = kColumn;
      else if (work.rfind(key + "_WD=", 0) == 0) kind = kWidth;
      else if (work.rfind(key + "_CP=", 0) == 0) kind = kCaption;
      if (kind == kNone) continue;
      if (kind == kCaption) {
        const size_t eq = typed.find('=');
        std::string caption = eq == std::string::npos ? std::string() : trim(typed.substr(eq + 1));
        // Trimmed again because the cut can leave a space at the end.
        if (caption.size() > kCaptionMax) caption = trim(caption.substr(0, kCaptionMax));
        layout.caption[c] = caption;
      } else if (hidden) {
        // An unescaped # hides the column on a column line as well as on a width line, whatever
        // number stands there. A caption line is not affected by it.
        layout.width[c] = 0;
      } else {
        const std::string_view value = std::string_view(work).substr(work.find('=') + 1);
        int32_t& target = kind == kColumn ? layout.column[c] : layout.width[c];
        // Works on the present value, so repeated D lines for one column add up.
        target = apply_value(target, value);
      }
      break;
    }
  }
}

void renumber(Layout& layout) {
  std::vector<int> visible;
  for (int c = 0; c < kColumns; ++c) {
    if (layout.width[c] == 0) {
      layout.column[c] = 0;
    } else {
      layout.column[c] += 1000;
      visible.push_back(c);
    }
  }
  // Equal numbers are settled by the tie list. If SC is moved from 4 to 3, where VAR already
  // stands, SC comes first and ends up at 3 with VAR at 4.
  std::stable_sort(visible.begin(), visible.end(), [&](int a, int b) {
    if (layout.column[a] != layout.column[b]) return layout.column[a] < layout.column[b];
    return tie_rank(a) < tie_rank(b);
  });
  int32_t n = 1;
  // Hidden columns were set to 0 above, so the visible ones count from 1 without gaps.
  for (int c : visible) layout.column[c] = n++;
}

// These two differ in what an empty or unrecognised value means: no for the first, yes for the
// second.
bool setting_yes(std::string_view v) { return !v.empty() && (v[0] == 'Y' || v[0] == 'y'); }
bool setting_unless_no(std::string_view v) { return v.empty() || (v[0] != 'N' && v[0] != 'n'); }
int16_t dormant_length(std::string_view v) {
  const int16_t n = string::str_to_short(std::string(v).c_str());
  // Zero, negative and unset lengths fall back to 20.
  return n < 1 ? 20 : n;
}

}  // namespace seedstock::rules
