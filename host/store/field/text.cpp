// Text, fixed and bytes values of a record.
//
// A positive field number is an elastic field: a text entry (its elements
// joined by 0xFF, one more 0xFF when the last element is empty, then NUL) or a
// bytes entry (one value, addressed as element 0 or 1). A negative number -k
// is the fixed field ending at byte k of the fixed area; the element then
// gives its width.
//
// Text changes work on the field's element list: the field reads as if it
// went on with empty elements, so an element written past the count first
// fills the gap with empty ones, and inserting after or before an element
// past the count does the same. Int16 results are 1 when the record is as
// asked afterwards and 0 when the call was refused (record unchanged, error
// code set).
#include <algorithm>
#include <string>
#include <vector>
#include <nucleus/trace.h>
#include "field_exports.h"
#include "field_internal.h"

namespace field {
namespace {

using detail::nothing;
using detail::refuse;
using Elements = std::vector<std::string>;

constexpr size_t kMaxElements = 0xFFFF;
constexpr int32_t kMaxFixed = 4096;
constexpr size_t kMaxImage = store::format::kMaxRecordBlock - 1;

bool is_mark(char c) { return uint8_t(c) == 0xFF; }

// The text of one element: up to the NUL or the first mark.
std::string element_text(const char* t, size_t limit = SIZE_MAX) {
  size_t n = 0;
  while (n < limit && t[n] && !is_mark(t[n])) ++n;
  return std::string(t, n);
}

// A text's elements: split at each mark; a mark just before the NUL only
// ends the last element.
Elements split(const char* t) {
  Elements out;
  if (!t || !*t) return out;
  for (const char* p = t;;) {
    const char* q = p;
    while (*q && !is_mark(*q)) ++q;
    out.emplace_back(p, q);
    if (!*q || !q[1]) break;
    p = q + 1;
  }
  return out;
}

std::string join(const Elements& el) {
  std::string s;
  for (size_t i = 0; i < el.size(); ++i) {
    if (i) s += '\xFF';
    s += el[i];
  }
  if (!el.empty() && el.back().empty()) s += '\xFF';
  return s;
}

// The field's elements; a bytes value counts as one element holding its text.
Elements elements(MMD* m, uint16_t f) {
  if (store::body::find(m, store::ENTRY_TEXT, f)) return split(store::body::text(m, f, 0));
  if (store::EntryHead* e = store::body::find(m, store::ENTRY_BYTES, f))
    return {element_text(reinterpret_cast<const char*>(store::body::payload(e)), e->length)};
  return {};
}

bool store_elements(MMD* m, uint16_t f, const Elements& el) {
  if (el.size() > kMaxElements) return refuse(false);
  if (el.empty()) {
    store::body::remove(m, store::ENTRY_TEXT, f);
    store::body::remove(m, store::ENTRY_BYTES, f);
    return true;
  }
  const std::string s = join(el);
  if (s.size() + 1 > kMaxImage) return store::fail(store::ERR_TOO_LARGE);
  if (!store::body::put(m, store::ENTRY_TEXT, f, s.c_str(), uint32_t(s.size() + 1))) return false;
  store::body::remove(m, store::ENTRY_BYTES, f);
  return true;
}

// A whole field's text, stored as splitting it into its elements and
// joining them again would store it (a mark just before the NUL that ends a
// last element that is not empty goes), without building the element list:
// a field written whole costs a copy of its text.
bool store_text(MMD* m, uint16_t f, const char* t) {
  size_t n = std::strlen(t);
  if (n == 0) return store_elements(m, f, {});
  const size_t marks = size_t(std::count(t, t + n, '\xFF'));
  if (marks + (is_mark(t[n - 1]) ? 0 : 1) > kMaxElements) return refuse(false);
  if (n >= 2 && is_mark(t[n - 1]) && !is_mark(t[n - 2])) --n;
  if (n + 1 > kMaxImage) return store::fail(store::ERR_TOO_LARGE);
  const std::string s(t, n);  // copied first: the text may lie in this record, which may move
  if (!store::body::put(m, store::ENTRY_TEXT, f, s.c_str(), uint32_t(n + 1))) return false;
  store::body::remove(m, store::ENTRY_BYTES, f);
  return true;
}

bool fixed_ok(int16_t field, uint16_t width) {
  const int32_t k = -int32_t(field);
  return field < 0 && width > 0 && k >= width && k <= kMaxFixed;
}

// Stores a text (or a fixed datum) as fld_put does.
bool put_value(MMD* m, int16_t field, uint16_t element, const void* data) {
  if (field == 0 || !data) return refuse(false);
  if (field < 0) {
    if (!fixed_ok(field, element)) return refuse(false);
    // Copied first: the datum may lie in this record, which may move.
    const auto* d = static_cast<const uint8_t*>(data);
    const std::vector<uint8_t> datum(d, d + element);
    uint8_t* p = store::body::fixed(m, field, element, true);
    if (!p) return false;
    std::memcpy(p, datum.data(), element);
    return true;
  }
  const auto* text = static_cast<const char*>(data);
  if (element == 0) return store_text(m, uint16_t(field), text);
  std::string value = element_text(text);
  Elements el = elements(m, uint16_t(field));
  if (element > el.size()) el.resize(element);
  el[element - 1] = std::move(value);
  return store_elements(m, uint16_t(field), el);
}

// Inserts `text` as element `at` (1-based), filling a gap before it.
int16_t insert(MMD* rec, int16_t field, size_t at, const char* text) {
  MMD* m = detail::record(rec);
  if (!m) return 0;
  if (field <= 0 || !text || at > kMaxElements) return refuse(0);
  Elements el = elements(m, uint16_t(field));
  if (at > el.size() + 1) el.resize(at - 1);
  el.insert(el.begin() + ptrdiff_t(at - 1), element_text(text));
  return store_elements(m, uint16_t(field), el) ? 1 : 0;
}

}  // namespace

char* fld_get(MMD* rec, int16_t field, uint16_t element) {
  zan::Trace t(zan::TraceId::FDGET);
  MMD* m = detail::record(rec);
  if (!m) return field < 0 ? detail::zeros(element) : nothing();
  if (field == 0) return refuse(nothing());
  if (field < 0) {
    t.at(2);
    uint8_t* p = store::body::fixed(m, field, element, true);
    return p ? reinterpret_cast<char*>(p) : detail::zeros(element);
  }
  t.at(3);
  return const_cast<char*>(store::body::text(m, uint16_t(field), element));
}

uint16_t fld_count(MMD* rec, int16_t field) {
  zan::Trace t(zan::TraceId::FDCOUNT);
  MMD* m = detail::record(rec);
  if (!m) return 0;
  if (field <= 0) return refuse(0);
  return store::body::text_count(m, uint16_t(field));
}

int16_t fld_put(MMD* rec, int16_t field, uint16_t element, const void* data) {
  zan::Trace t(zan::TraceId::FDPUT);
  MMD* m = detail::record(rec);
  if (!m) return 0;
  return put_value(m, field, element, data) ? 1 : 0;
}

char* fld_put_from(MMD* rec, int16_t field, uint16_t element, const char* text) {
  zan::Trace t(zan::TraceId::FDPUTF);
  MMD* m = detail::record(rec);
  if (!m || !put_value(m, field, element, text)) return field < 0 ? detail::zeros(element) : nothing();
  t.at(2);
  if (field < 0) return reinterpret_cast<char*>(store::body::fixed(m, field, element, false));
  return const_cast<char*>(store::body::text(m, uint16_t(field), element));
}

int16_t fld_del(MMD* rec, int16_t field, uint16_t element) {
  zan::Trace t(zan::TraceId::FDDEL);
  MMD* m = detail::record(rec);
  if (!m) return 0;
  // Element 0 is the whole field, not one element: refused rather than
  // taken to delete everything.
  if (field <= 0 || element == 0) return refuse(0);
  Elements el = elements(m, uint16_t(field));
  if (element > el.size()) return 1;  // nothing there to delete
  el.erase(el.begin() + (element - 1));
  return store_elements(m, uint16_t(field), el) ? 1 : 0;
}

int16_t fld_add_before(MMD* rec, int16_t field, uint16_t element, const char* text) {
  zan::Trace t(zan::TraceId::FDADDB);
  return insert(rec, field, std::max<size_t>(element, 1), text);
}

int16_t fld_add_after(MMD* rec, int16_t field, uint16_t element, const char* text) {
  zan::Trace t(zan::TraceId::FDADDB);
  return insert(rec, field, size_t(element) + 1, text);
}

// The element n marks further on in any marked text, or its NUL when the text
// ends first. The second argument is not used (callers pass 0).
char* fld_next_line(const char* line, int32_t, int32_t n) {
  zan::Trace t(zan::TraceId::FDLIN);
  if (!line) return nothing();
  const char* p = line;
  for (int32_t i = 0; i < n && *p; ++i) {
    while (*p && !is_mark(*p)) ++p;
    if (*p) ++p;
  }
  return const_cast<char*>(p);
}

const void* fld_get_bytes(MMD* rec, int16_t field, uint16_t element, uint32_t* length) {
  zan::Trace t(zan::TraceId::FDGET);
  if (length) *length = 0;
  MMD* m = detail::record(rec);
  if (!m) return nullptr;
  if (field == 0) return refuse(nullptr);
  if (field < 0) {
    t.at(2);
    uint8_t* p = store::body::fixed(m, field, element, true);
    if (p && length) *length = element;
    return p;
  }
  const auto f = uint16_t(field);
  if (store::body::find(m, store::ENTRY_TEXT, f)) {
    t.at(3);
    if (element > store::body::text_count(m, f)) return nullptr;
    const char* p = store::body::text(m, f, element);
    if (length) *length = uint32_t(element == 0 ? std::strlen(p) : element_text(p).size());
    return p;
  }
  if (store::EntryHead* e = store::body::find(m, store::ENTRY_BYTES, f)) {
    t.at(4);
    if (element > 1) return nullptr;
    if (length) *length = e->length;
    return store::body::payload(e);
  }
  return nullptr;
}

int16_t fld_put_bytes(MMD* rec, int16_t field, uint16_t element, const void* data, uint32_t length) {
  zan::Trace t(zan::TraceId::FDBIN);
  MMD* m = detail::record(rec);
  if (!m) return 0;
  if (field == 0 || (length && !data)) return refuse(0);
  if (field < 0) {
    // A fixed field takes at most its width; the rest of it becomes zero.
    if (!fixed_ok(field, element)) return refuse(0);
    std::vector<uint8_t> datum(element, 0);
    if (length) std::memcpy(datum.data(), data, std::min<uint32_t>(length, element));
    uint8_t* p = store::body::fixed(m, field, element, true);
    if (!p) return 0;
    std::memcpy(p, datum.data(), element);
    return 1;
  }
  // One value per field: element 0 and 1 both name it.
  if (element > 1) return refuse(0);
  const auto f = uint16_t(field);
  if (length == 0) {
    store::body::remove(m, store::ENTRY_BYTES, f);
    store::body::remove(m, store::ENTRY_TEXT, f);
    return 1;
  }
  if (!store::body::put(m, store::ENTRY_BYTES, f, data, length)) return 0;
  store::body::remove(m, store::ENTRY_TEXT, f);
  return 1;
}

// Layout of the record: `fixed_len` the length of its fixed area; `relations`
// the highest relation field number present; `elastic` the highest elastic
// (text or bytes) field number present, so that fields 1 to `elastic` cover
// every elastic value (0 when none).
void fld_field_counts(MMD* rec, uint16_t* fixed_len, uint16_t* relations, uint16_t* elastic) {
  zan::Trace t(zan::TraceId::FDCOUNT);
  if (fixed_len) *fixed_len = 0;
  if (relations) *relations = 0;
  if (elastic) *elastic = 0;
  MMD* m = detail::record(rec);
  if (!m) return;
  uint16_t rel = 0, ela = 0;
  for (store::EntryHead* e = store::body::first(m); e; e = store::body::next(m, e)) {
    if (e->kind == store::ENTRY_RELATIONS)
      rel = std::max(rel, e->number);
    else
      ela = std::max(ela, e->number);
  }
  if (fixed_len) *fixed_len = uint16_t(store::header(m)->fixed_len);
  if (relations) *relations = rel;
  if (elastic) *elastic = ela;
}

}  // namespace field
