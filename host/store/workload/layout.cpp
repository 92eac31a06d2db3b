// Reading the dictionary of an open database: one walk over file 1, keeping
// the FILE and INDEX records.
#include <workload/layout.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <nucleus/nucleus.h>
#include <store/buffer.h>
#include "field_exports.h"
#include "record_exports.h"

namespace workload {

// The text is copied out of the record, so the string stays good after `m` is freed. A null from
// fld_get gives an empty string, the same as an element that is there but empty.
std::string element(MMD* m, int16_t f, uint16_t i) {
  const char* p = field::fld_get(m, f, i);
  std::string s;
  while (p && *p && static_cast<unsigned char>(*p) != 0xFF) s.push_back(*p++);
  return s;
}
namespace {

namespace fmt = store::format;

// A null from fld_get reads as 0. The bytes are copied with memcpy, so `p` need not be aligned.
uint16_t fixed_u16(MMD* m, int16_t field) {
  uint16_t v = 0;
  if (const char* p = field::fld_get(m, field, 2)) std::memcpy(&v, p, 2);
  return v;
}


// Empty elements are kept, so entry i here is element i + 1 of the record. file_of counts on this
// when it turns positions into field and index numbers.
std::vector<std::string> elements(MMD* m, int16_t f) {
  std::vector<std::string> out;
  const uint16_t n = field::fld_count(m, f);
  for (uint16_t i = 1; i <= n; ++i) out.push_back(element(m, f, i));
  return out;
}

// Takes decimal digits only: a sign, a space, an empty string or a value above 65535 gives 0.
// Testing `v` before each multiplication keeps it at 655359 at most, so it cannot overflow.
// "70000" passes the loop and is turned to 0 at the return; "700000" stops at its sixth digit.
uint16_t number_of(const std::string& s) {
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9' || v > 65535) return 0;
    v = v * 10 + uint32_t(c - '0');
  }
  return v > 65535 ? 0 : uint16_t(v);
}

FileLayout file_of(MMD* m) {
  FileLayout f;
  f.number = fixed_u16(m, fmt::kDictNumber);
  f.name = element(m, fmt::kFileName, 1);
  const std::vector<std::string> names = elements(m, fmt::kFileFieldNames);
  const std::vector<std::string> types = elements(m, fmt::kFileFixedTypes);
  const std::vector<std::string> ends = elements(m, fmt::kFileFixedEnds);
  // The fixed fields are those with a type; the names after them are the
  // elastic fields 1, 2, ... (an empty name: no field of that number).
  const size_t nfixed = std::min(types.size(), ends.size());
  // Where the fields so far end. Only a field without a width of its own uses it: after a field
  // ending at 16, a "bytes" field with end 22 gets 22 - 16 = 6 bytes.
  uint16_t previous_end = 0;
  for (size_t i = 0; i < nfixed; ++i) {
    FixedField x;
    x.name = i < names.size() ? names[i] : std::string();
    x.type = number_of(types[i]);
    x.end = number_of(ends[i]);
    x.width = fixed_width(x.type);
    if (x.width == 0) x.width = x.end > previous_end ? uint16_t(x.end - previous_end) : 0;
    // Taking the larger end keeps a field listed out of order from moving the mark back, which
    // would make a later "bytes" field overlap earlier ones.
    previous_end = std::max(previous_end, x.end);
    // A field must start at or after offset 0, so its width may not exceed its end. A field
    // dropped here still counts in `nfixed`, so the elastic numbers below do not shift.
    if (x.end > 0 && x.width > 0 && x.width <= x.end) f.fixed.push_back(x);
  }
  // Skipped empty names still use up a number. With one fixed field and the names day, name, "",
  // "", city, the last is at i = 4 and gets 4 - 1 + 1 = 4.
  for (size_t i = nfixed; i < names.size(); ++i)
    if (!names[i].empty()) f.elastic.push_back({names[i], uint16_t(i - nfixed + 1)});
  const std::vector<std::string> relations = elements(m, fmt::kFileRelationNames);
  for (size_t i = 0; i < relations.size(); ++i)
    if (!relations[i].empty()) f.relations.push_back({relations[i], uint16_t(i + 1)});
  // The index names end at the first empty one.
  const std::vector<std::string> indexes = elements(m, fmt::kFileIndexNames);
  // Stopping at the first gap, rather than skipping it, is what keeps index number i at position i
  // - 1. Each entry stays undefined until read_layout finds its INDEX record.
  for (size_t i = 0; i < indexes.size() && !indexes[i].empty(); ++i) {
    IndexLayout ix;
    ix.number = uint16_t(i + 1);
    ix.name = indexes[i];
    f.indexes.push_back(ix);
  }
  return f;
}

// A definition that is absent or not of the exact expected length leaves the index undefined and
// without segments, so the fixed offsets read below stay inside the data.
void take_definition(MMD* m, IndexLayout& ix) {
  uint32_t length = 0;
  const auto* d = static_cast<const uint8_t*>(field::fld_get_bytes(m, 3, 1, &length));
  if (!d || length != fmt::kIndexDefinition) return;
  ix.defined = true;
  ix.key_length = d[fmt::kIndexKeyLength];
  for (int s = 0; s < fmt::kMaxSegments; ++s) {
    fmt::KeySegment seg;
    std::memcpy(&seg, d + fmt::kIndexSegments + 8 * s, sizeof seg);
    // Segments fill the table from the front; the first with a zero field or length marks the end
    // of those in use.
    if (seg.field == 0 || seg.length == 0) break;
    ix.segments.push_back(seg);
  }
}

}  // namespace

uint16_t fixed_width(uint16_t type) {
  switch (type) {
    case 1: case 13: return 1;            // u8, flags8
    case 2: case 10: case 14: return 2;   // u16, day, flags16
    case 5: case 9: case 15: return 4;    // f32, i32, flags32
    case 4: case 6: return 8;             // i64, f64
    // Type code 0, which number_of gives for unreadable text, also ends here, so file_of works out
    // such a field's width from the ends.
    default: return 0;                    // bytes: any width
  }
}

const char* error_text(int32_t code) { return store::error_text(code); }

// Works in two passes, because an INDEX record may come in the walk before the FILE record it
// belongs to: the first gathers both kinds, the second joins them by file and index number.
bool read_layout(uint16_t database, std::vector<FileLayout>& files, std::string& error) {
  files.clear();
  uint64_t high_water = 0;
  if (!record::rec_read_raw(database, fmt::kHighWater, 0, 8, &high_water)) {
    error = std::string("cannot read the header: ") + error_text(record::rec_last_error());
    return false;
  }
  // A list that loops ends after as many entries as the file has room for.
  uint64_t room = high_water > fmt::kHeaderSize ? (high_water - fmt::kHeaderSize) / fmt::kMleSize : 0;
  std::map<uint16_t, std::pair<uint16_t, FileLayout>> by_number;  // number -> (owner, file)
  std::map<std::pair<uint16_t, uint16_t>, MMD*> index_records;    // (file, index) -> record
  uint64_t id = record::rec_first_in_file(database, 1);
  // An id of 0 can mean an empty file or a failure; only the last error tells them apart. The same
  // holds after rec_next_in_file.
  bool ok = record::rec_last_error() == store::ERR_NONE;
  for (; ok && id && room > 0; --room) {
    MMD* m = record::rec_read_file(database, id, 1);
    if (!m) {
      ok = false;
      break;
    }
    const uint16_t kind = fixed_u16(m, fmt::kDictKind), owner = fixed_u16(m, fmt::kDictOwner);
    const uint16_t number = fixed_u16(m, fmt::kDictNumber);
    if (kind == fmt::KIND_FILE && owner <= 1 && number >= 2 && number <= fmt::kFiles) {
      auto it = by_number.find(number);
      // An owner 0 record replaces one of owner 1, whichever comes first in the walk. Between two
      // of the same owner the first stays.
      if (it == by_number.end() || (owner == 0 && it->second.first == 1)) by_number[number] = {owner, file_of(m)};
    }
    if (kind == fmt::KIND_INDEX && !index_records.count({owner, number})) {
      // The map now owns the record and it is freed at the end; clearing `m` keeps the fremod
      // below from freeing it too early.
      index_records[{owner, number}] = m;
      m = nullptr;
    }
    if (m) nucleus::fremod(m);
    id = record::rec_next_in_file(database, id, 1);
    if (!id && record::rec_last_error() != store::ERR_NONE) ok = false;
  }
  if (!ok) error = std::string("cannot walk the dictionary: ") + error_text(record::rec_last_error());
  for (auto& [number, entry] : by_number) {
    FileLayout& f = entry.second;
    for (IndexLayout& ix : f.indexes) {
      auto it = index_records.find({number, ix.number});
      if (it != index_records.end()) take_definition(it->second, ix);
    }
    if (ok) files.push_back(std::move(f));
  }
  // Runs after a failed walk as well, so the records kept until then are released on both paths.
  for (auto& [key, m] : index_records) nucleus::fremod(m);
  return ok;
}

}  // namespace workload
