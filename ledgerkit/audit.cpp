// Exceptional events: one "ee" record per traced change, with the posting
// date of the document concerned and readable dumps of the record before
// and after, made from the file's definition in the data dictionary.
//
// The caller's records are never changed: with a second record the first is
// compared and dumped as a copy carrying the second's id. A call without a
// first record files nothing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <nucleus/nucleus.h>
#include <store/buffer.h>
#include "field_exports.h"
#include "internal.h"
#include "record_exports.h"
#include "string_exports.h"
#include "using_exports.h"

namespace ledgerkit {
namespace {

constexpr uint16_t kDictionary = 1;
constexpr uint16_t kKindFile = 2;
constexpr int16_t kDefName = 1, kDefFieldNames = 2, kDefTypes = 3, kDefEnds = 4, kDefRelations = 17;
constexpr size_t kLineMax = 499;
constexpr size_t kNameMax = 59;
constexpr uint16_t kCostCorrection = 0x8000;

// Fields of the ee record.
constexpr int16_t kEeSubject = 1;  // relation
constexpr int16_t kEeTime = -2, kEeDate = -4, kEeCode = -6, kEePosting = -8;
constexpr int16_t kEeUser = 1, kEeBefore = 2, kEeAfter = 3, kEeLabel = 4;

// Posting dates: the journal entry's date, the process run's link.
constexpr int16_t kJournalLink = 1;
constexpr int16_t kProcessLink = 30;
constexpr int16_t kDateField = -2;


std::string text_of(MMD* r, int16_t f, uint16_t e, size_t max = kLineMax) {
  std::string s(rules::element_text(field::fld_get(r, f, e)));
  if (s.size() > max) s.resize(max);
  return s;
}

// The bytes of the fixed field ending at byte `end`, zeros past the
// record's fixed area (read without growing it: records stay as given).
const uint8_t* fixed_bytes(MMD* r, int32_t end, uint16_t width) {
  static const uint8_t zeros[8] = {};
  if (end < width || store::header(r)->fixed_len < uint32_t(end)) return zeros;
  return store::fixed_area(r) + (end - width);
}

uint16_t word_at(MMD* r, int16_t f) {
  uint16_t v = 0;
  std::memcpy(&v, fixed_bytes(r, -f, 2), 2);
  return v;
}

// Reads the record of a link; null when there is none or it cannot be read.
MMD* follow(uint16_t db, uint64_t id) { return id ? record::rec_read(db, id) : nullptr; }

// The FILE definition of `file`: owner 0 first, then owner 1.
MMD* file_definition(uint16_t db, uint16_t file) {
  GBL* g = gbl();
  MMD* by_number = g ? g->dd_by_number[db] : nullptr;
  if (!by_number) return nullptr;
  for (uint16_t owner : {uint16_t(0), uint16_t(1)}) {
    uint8_t key[6 + 8] = {};
    std::memcpy(key, &kKindFile, 2);
    std::memcpy(key + 2, &owner, 2);
    std::memcpy(key + 4, &file, 2);
    if (const uint64_t id = record::rec_find(db, by_number, key))
      return record::rec_read_file(db, id, kDictionary);
  }
  return nullptr;
}

// The fixed field -2 of the record `steps` links away (relation numbers in
// order); 0 when a link cannot be followed.
uint16_t date_through(uint16_t db, MMD* from, std::initializer_list<int16_t> steps) {
  MMD* r = nullptr;
  for (int16_t rel : steps) {
    MMD* next = follow(db, field::fld_get_rel(r ? r : from, rel, 0));
    if (r) nucleus::fremod(r);
    if (!next) return 0;
    r = next;
  }
  const uint16_t day = word_at(r, kDateField);
  nucleus::fremod(r);
  return day;
}

uint16_t posting_date(uint16_t db, MMD* a, const std::string& file) {
  for (const char* doc : {"CD", "CR", "PJ", "SI", "PI", "GJ"})
    if (file == doc) return date_through(db, a, {kJournalLink});
  if (file == "PROCESS") return date_through(db, a, {kProcessLink, kJournalLink});
  if (file == "TJ") return word_at(a, kDateField);
  return 0;
}

// Width of a fixed field of this type code; 0 for types not written.
uint16_t width_of(int type) {
  switch (type) {
    case 1: case 13: return 1;
    case 2: case 3: case 10: case 14: return 2;
    case 5: case 15: case 20: return 4;
    case 4: case 6: return 8;
    default: return 0;
  }
}

std::string value_text(const uint8_t* p, int type) {
  char out[64] = "";
  const uint16_t w = width_of(type);
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  if (w >= 2) std::memcpy(&u16, p, 2);
  if (w >= 4) std::memcpy(&u32, p, 4);
  switch (type) {
    case 1: std::snprintf(out, sizeof out, "%u", unsigned(p[0])); break;
    case 2: case 3: std::snprintf(out, sizeof out, "%u", unsigned(u16)); break;
    case 4: {
      uint64_t v;
      std::memcpy(&v, p, 8);
      nucleus::s8dtb(lo(v), hi(v), out, sizeof out);
      break;
    }
    case 5: {
      float f;
      std::memcpy(&f, p, 4);
      std::snprintf(out, sizeof out, "%.20g", double(f));
      break;
    }
    case 6: {
      double d;
      std::memcpy(&d, p, 8);
      std::snprintf(out, sizeof out, "%.20g", d);
      break;
    }
    case 10: {
      char mmddyy[8];
      string::str_day_to_mmddyy(u16, mmddyy);
      using_::use_format(int32_t(sizeof out - 1), "' /  / '", out, mmddyy, nullptr);
      break;
    }
    case 13: flagtb(p[0], out); break;
    case 14: flagtb(u16, out); break;
    case 15: case 20: flagtb(u32, out); break;
    default: break;
  }
  return out;
}

std::string line(const char* picture, const std::string& a, const std::string& b = {}) {
  char out[kLineMax + 1] = "";
  using_::use_format(int32_t(kLineMax), picture, out, a.c_str(), b.c_str(), nullptr);
  return out;
}

// What the definition describes: fixed fields (name, type, end), the names
// of the elastic fields by number and of the relations by number.
struct Layout {
  struct Fixed {
    std::string name;
    int type;
    int16_t end;
  };
  std::vector<Fixed> fixed;
  std::vector<std::string> elastic;    // [k - 1]: elastic field k, empty when unnamed
  std::vector<std::string> relations;  // [k - 1]: relation k
};

int number_of(const std::string& s) {
  if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::stoi(s);
}

Layout layout_of(MMD* def) {
  Layout l;
  const uint16_t names = field::fld_count(def, kDefFieldNames);
  const uint16_t types = field::fld_count(def, kDefTypes);
  uint16_t fixed = 0;  // fixed fields end at the first element without a position
  while (number_of(text_of(def, kDefEnds, uint16_t(fixed + 1))) > 0) ++fixed;
  for (uint16_t i = 1; i <= fixed && i <= names && i <= types; ++i) {
    const int end = number_of(text_of(def, kDefEnds, i));
    l.fixed.push_back({text_of(def, kDefFieldNames, i, kNameMax), number_of(text_of(def, kDefTypes, i)),
                       int16_t(std::min(end, 4096))});
  }
  for (uint16_t i = uint16_t(fixed + 1); i <= names && i > fixed; ++i)
    l.elastic.push_back(text_of(def, kDefFieldNames, i, kNameMax));
  for (uint16_t k = 1, n = field::fld_count(def, kDefRelations); k <= n; ++k)
    l.relations.push_back(text_of(def, kDefRelations, k, kNameMax));
  return l;
}

// The dump lines of `r`; `other` (or null) widens each field to its count.
std::vector<std::string> dump(uint16_t db, const Layout& l, MMD* r, MMD* other, bool cost) {
  std::vector<std::string> out;
  if (cost) out.push_back("--AUTOMATIC COST CORRECTION--");
  out.push_back("          --FIXED FIELDS--");
  for (const Layout::Fixed& f : l.fixed) {
    const uint16_t w = width_of(f.type);
    if (!w || f.end < w) continue;
    out.push_back(line("~: ~", f.name, value_text(fixed_bytes(r, f.end, w), f.type)));
  }
  out.push_back("          --ELASTIC FIELDS--");
  for (size_t k = 1; k <= l.elastic.size(); ++k) {
    const std::string& name = l.elastic[k - 1];
    if (name.empty()) continue;
    const int16_t f = int16_t(k);
    const uint16_t n = std::max(field::fld_count(r, f), other ? field::fld_count(other, f) : uint16_t(0));
    for (uint16_t i = 1; i <= n; ++i)
      out.push_back(i == 1 ? line("~: ~", name, text_of(r, f, i)) : line("  ~", text_of(r, f, i)));
  }
  out.push_back("          --RELATIONAL FIELDS--");
  for (size_t k = 1; k <= l.relations.size(); ++k) {
    const std::string& name = l.relations[k - 1];
    if (name.empty()) continue;
    const int16_t f = int16_t(k);
    const uint16_t count = field::fld_count_rels(r, f);
    const uint16_t n = std::max(count, other ? field::fld_count_rels(other, f) : uint16_t(0));
    for (uint16_t i = 1; i <= n; ++i) {
      std::string text;
      if (MMD* linked = follow(db, field::fld_get_rel(r, f, i))) {
        text = text_of(linked, 1, 0);
        nucleus::fremod(linked);
      } else if (i < count) {
        text = "[blank relation]";
      }
      out.push_back(i == 1 ? line("~: ~", name, text) : line("  ~", text));
    }
  }
  return out;
}

void put_lines(MMD* ee, int16_t f, const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size() && i < 0xFFFE; ++i) field::fld_put(ee, f, uint16_t(i + 1), lines[i].c_str());
}


// Frees the modules it holds at the end of the call.
struct Held {
  MMD* m = nullptr;
  ~Held() {
    if (m) nucleus::fremod(m);
  }
};

}  // namespace

void FileExceptionalEvent(MMD* a, MMD* b, char* label, uint16_t code) {
  if (!store::is_record(a) || (b && !store::is_record(b))) return;
  GBL* g = gbl();
  const uint16_t db = current_database();
  if (!g || db > kDatabases) return;
  const uint16_t ee_file = kept_file(&g->file_ee[db], db, "ee");
  if (!ee_file) return;

  Held copy;
  MMD* before = a;
  if (b) {
    copy.m = record::rec_new_buffer();
    if (!copy.m || !record::rec_copy(a, copy.m)) return;
    store::header(copy.m)->file = store::header(a)->file;
    store::header(copy.m)->id = store::header(b)->id;
    if (record::rec_compare(copy.m, b) == 0) return;
    before = copy.m;
  }
  const uint64_t subject = store::header(b ? b : a)->id;
  const bool cost = (code & kCostCorrection) != 0;
  code = uint16_t(code & ~kCostCorrection);

  Held def{file_definition(db, store::header(a)->file)};
  if (!def.m) return;
  const std::string file_name = rules::trimmed_upper(text_of(def.m, kDefName, 0), kNameMax);
  const uint16_t posting = posting_date(db, before, file_name);

  Held ee{record::rec_new(db, ee_file)};
  if (!ee.m) return;
  field::fld_put_rel(ee.m, kEeSubject, 1, lo(subject), hi(subject));
  put_word(ee.m, kEeTime, zan_time());
  put_word(ee.m, kEeDate, zan_date());
  put_word(ee.m, kEeCode, code);
  put_word(ee.m, kEePosting, posting);
  field::fld_put(ee.m, kEeUser, 0, std::string(g->user_id, strnlen(g->user_id, sizeof g->user_id)).c_str());
  const std::string caption = label ? std::string(rules::element_text(label)).substr(0, kLineMax) : std::string();
  field::fld_put(ee.m, kEeLabel, 0, caption.c_str());

  const Layout l = layout_of(def.m);
  put_lines(ee.m, kEeBefore, dump(db, l, before, b, cost));
  if (b) put_lines(ee.m, kEeAfter, dump(db, l, b, before, cost));
  record::rec_write_release(db, std::exchange(ee.m, nullptr));  // the buffer goes with the write
}

}  // namespace ledgerkit
