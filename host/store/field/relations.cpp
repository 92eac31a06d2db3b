// Relation fields: lists of 64-bit values (record ids, kept verbatim), in a
// numbering of their own (1 and up). Element 0 and element 1 both name the
// first value.
//
// Storing keeps the elements as written: fld_put_rel into element k up to the
// count sets it (0 included, the element stays); k = count + 1 appends; a k
// further on first fills the gap with zero elements. Inserting before or
// after an element past the count fills the same way. Int16 results are 1
// when the record is as asked afterwards and 0 when the call was refused
// (record unchanged, error code set).
#include <vector>
#include <nucleus/trace.h>
#include "field_exports.h"
#include "field_internal.h"

namespace field {
namespace {

using detail::refuse;
using Values = std::vector<uint64_t>;

// One less than the element numbers reach, so that the element after the
// last can always be named (fld_rel_iter hands it back).
constexpr size_t kMaxRelationElements = 0xFFFE;

uint64_t id_of(uint32_t low, uint32_t high) { return uint64_t(high) << 32 | low; }
size_t index_of(uint16_t element) { return element == 0 ? 0 : element - 1u; }

store::EntryHead* entry(MMD* m, int16_t field) {
  return store::body::find(m, store::ENTRY_RELATIONS, uint16_t(field));
}

uint16_t count_of(store::EntryHead* e) { return e ? uint16_t(e->length / 8) : 0; }

// Value i (0-based) of a relation entry.
uint64_t value_at(store::EntryHead* e, size_t i) {
  uint64_t v;
  std::memcpy(&v, store::body::payload(e) + 8 * i, sizeof v);
  return v;
}

Values values(MMD* m, int16_t field) {
  store::EntryHead* e = entry(m, field);
  Values v(count_of(e));
  if (!v.empty()) std::memcpy(v.data(), store::body::payload(e), 8 * v.size());
  return v;
}

bool store_values(MMD* m, int16_t field, const Values& v) {
  if (v.size() > kMaxRelationElements) return refuse(false);
  if (v.empty()) {
    store::body::remove(m, store::ENTRY_RELATIONS, uint16_t(field));
    return true;
  }
  return store::body::put(m, store::ENTRY_RELATIONS, uint16_t(field), v.data(), uint32_t(8 * v.size())) != nullptr;
}

// The record of a relation call, or null (refused) for a bad record or field.
MMD* relation_record(MMD* rec, int16_t field) {
  MMD* m = detail::record(rec);
  if (m && field <= 0) return refuse(nullptr);
  return m;
}

// Inserts `id` at index `at` (0-based), filling a gap before it with zeros.
int16_t insert(MMD* rec, int16_t field, size_t at, uint64_t id) {
  MMD* m = relation_record(rec, field);
  if (!m) return 0;
  Values v = values(m, field);
  if (at > v.size()) v.resize(at, 0);
  v.insert(v.begin() + ptrdiff_t(at), id);
  return store_values(m, field, v) ? 1 : 0;
}

}  // namespace

uint64_t fld_get_rel(MMD* rec, int16_t field, uint16_t element) {
  zan::Trace t(zan::TraceId::RLGET);
  MMD* m = relation_record(rec, field);
  if (!m) return 0;
  store::EntryHead* e = entry(m, field);
  const size_t i = index_of(element);
  return i < count_of(e) ? value_at(e, i) : 0;
}

uint64_t fld_get_rel_end(MMD* rec, int16_t field, uint16_t element, uint16_t* end) {
  zan::Trace t(zan::TraceId::RLGET);
  if (end) *end = 1;
  MMD* m = relation_record(rec, field);
  if (!m) return 0;
  store::EntryHead* e = entry(m, field);
  const size_t i = index_of(element);
  if (i >= count_of(e)) return 0;
  if (end) *end = 0;
  return value_at(e, i);
}

uint16_t fld_count_rels(MMD* rec, int16_t field) {
  zan::Trace t(zan::TraceId::FDCOUNT);
  MMD* m = relation_record(rec, field);
  return m ? count_of(entry(m, field)) : 0;
}

int16_t fld_put_rel(MMD* rec, int16_t field, uint16_t element, uint32_t low, uint32_t high) {
  zan::Trace t(zan::TraceId::RLPUT);
  MMD* m = relation_record(rec, field);
  if (!m) return 0;
  const size_t i = index_of(element);
  store::EntryHead* e = entry(m, field);
  if (i < count_of(e)) {
    // In place: the entry keeps its size.
    const uint64_t v = id_of(low, high);
    std::memcpy(store::body::payload(e) + 8 * i, &v, sizeof v);
    return 1;
  }
  Values v = values(m, field);
  v.resize(i + 1, 0);
  v[i] = id_of(low, high);
  return store_values(m, field, v) ? 1 : 0;
}

int16_t fld_del_rel(MMD* rec, int16_t field, uint16_t element) {
  zan::Trace t(zan::TraceId::RLDEL);
  MMD* m = relation_record(rec, field);
  if (!m) return 0;
  Values v = values(m, field);
  const size_t i = index_of(element);
  if (i >= v.size()) return 1;  // nothing there to delete
  v.erase(v.begin() + ptrdiff_t(i));
  return store_values(m, field, v) ? 1 : 0;
}

int16_t fld_rel_add_before(MMD* rec, int16_t field, uint16_t element, uint32_t low, uint32_t high) {
  zan::Trace t(zan::TraceId::RLADDB);
  return insert(rec, field, index_of(element), id_of(low, high));
}

int16_t fld_rel_add_after(MMD* rec, int16_t field, uint16_t element, uint32_t low, uint32_t high) {
  zan::Trace t(zan::TraceId::RLADDA);
  return insert(rec, field, index_of(element) + 1, id_of(low, high));
}

// Steps through a relation field. In: *field the relation field, *element the
// element (0 taken as 1). When that element exists: the result is the
// position of its value in the record image (bytes from the start of the
// record header; the field's data begins at the position of element 1),
// *end = 0 and *element moves on to the next element. Otherwise (field absent
// or element past the last): 0, *end non-zero, *element unchanged. *field is
// not changed.
uint32_t fld_rel_iter(MMD* rec, int16_t* field, uint16_t* element, uint16_t* end) {
  zan::Trace t(zan::TraceId::RLGT);
  if (end) *end = 1;
  if (!field || !element) return refuse(0);
  MMD* m = relation_record(rec, *field);
  if (!m) return 0;
  store::EntryHead* e = entry(m, *field);
  const size_t i = index_of(*element);
  if (i >= count_of(e)) return 0;
  if (end) *end = 0;
  *element = uint16_t(i + 2);
  return uint32_t(store::body::payload(e) + 8 * i - store::image(m));
}

}  // namespace field
