// Dictionary look-ups: FILE records by number and by name, the fixed-area
// length of a file, index definitions, and the record library's
// rec_file_number and rec_file_name. They walk file 1 record by record
// through the record operations; nothing is kept between calls.
#include <cstring>
#include <string>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <store/body.h>
#include <store/buffer.h>
#include <store/database.h>
#include <store/dictionary.h>
#include "record_exports.h"

namespace store {
namespace {

constexpr uint16_t kDictionaryFile = 1;

uint16_t fixed_u16(MMD* m, int16_t field) {
  const uint8_t* p = body::fixed(m, field, 2, false);
  if (!p) return 0;
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Blanks around a name dropped and the rest cut at 30 characters, in
// capitals. The name ends at NUL or 0xFF.
std::string name_key(const char* s) {
  std::string out;
  if (!s) return out;
  size_t n = 0;
  while (s[n] && static_cast<unsigned char>(s[n]) != 0xFF) ++n;
  size_t b = 0;
  while (b < n && s[b] == ' ') ++b;
  while (n > b && s[n - 1] == ' ') --n;
  for (size_t i = b; i < n && out.size() < size_t(kDictNameChars); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    out.push_back(c);
  }
  return out;
}

// Walks the dictionary, handing each record to `visit`, which owns it from
// then on (frees or keeps it) and answers true to end the walk. A damaged
// list that loops ends after as many entries as the file has room for.
template <class Visit>
void walk_dictionary(uint16_t database, Visit visit) {
  uint64_t high_water = 0;
  if (!record::rec_read_raw(database, format::kHighWater, 0, 8, &high_water)) return;
  uint64_t room = high_water > format::kHeaderSize ? (high_water - format::kHeaderSize) / format::kMleSize : 0;
  uint64_t id = record::rec_first_in_file(database, kDictionaryFile);
  for (; id && room > 0; --room) {
    const auto lo = uint32_t(id), hi = uint32_t(id >> 32);
    if (MMD* m = record::rec_read_file(database, lo, hi, kDictionaryFile))
      if (visit(m)) return;
    id = record::rec_next_in_file(database, lo, hi, 1);
  }
}

// The first dictionary record that `match` accepts, or null.
template <class Match>
MMD* first_record(uint16_t database, Match match) {
  MMD* found = nullptr;
  walk_dictionary(database, [&](MMD* m) {
    if (match(m)) {
      found = m;
      return true;
    }
    nucleus::fremod(m);
    return false;
  });
  return found;
}

// The FILE record of `file`, or the one named `name` when `name` is given:
// owner 0 wins over owner 1; other owners are not file definitions.
MMD* find_file(uint16_t database, uint16_t file, const char* name) {
  const std::string key = name ? name_key(name) : std::string();
  if (name && key.empty()) return nullptr;
  MMD* owner0 = nullptr;
  MMD* owner1 = nullptr;
  walk_dictionary(database, [&](MMD* m) {
    const uint16_t owner = fixed_u16(m, format::kDictOwner);
    const bool match = fixed_u16(m, format::kDictKind) == format::KIND_FILE && owner <= 1 &&
                       (name ? name_key(body::text(m, format::kDictName, 1)) == key
                             : fixed_u16(m, format::kDictNumber) == file);
    if (match && owner == 0) {
      owner0 = m;
      return true;
    }
    if (match && !owner1) {
      owner1 = m;  // kept while an owner-0 one may still come
      return false;
    }
    nucleus::fremod(m);
    return false;
  });
  if (owner0) {
    if (owner1) nucleus::fremod(owner1);
    return owner0;
  }
  return owner1;
}

}  // namespace

bool same_name(const char* a, const char* b) {
  const std::string ka = name_key(a);
  return !ka.empty() && ka == name_key(b);
}

MMD* find_dictionary_record(uint16_t database, uint16_t kind, uint16_t owner, uint16_t number) {
  if (!is_open(database)) return nullptr;
  return first_record(database, [&](MMD* m) {
    return fixed_u16(m, format::kDictKind) == kind && fixed_u16(m, format::kDictOwner) == owner &&
           fixed_u16(m, format::kDictNumber) == number;
  });
}

MMD* find_file_record(uint16_t database, uint16_t file) {
  if (!is_open(database) || file == 0) return nullptr;
  return find_file(database, file, nullptr);
}

MMD* find_file_record_by_name(uint16_t database, const char* name, uint16_t* file) {
  if (file) *file = 0;
  if (!name || !is_open(database)) return nullptr;
  MMD* m = find_file(database, 0, name);
  if (m && file) *file = fixed_u16(m, format::kDictNumber);
  return m;
}

uint16_t file_number(uint16_t database, const char* name) {
  if (!name || !is_open(database)) return 0;
  if (same_name(name, kDictionaryName)) return kDictionaryFile;
  uint16_t file = 0;
  if (MMD* m = find_file_record_by_name(database, name, &file)) nucleus::fremod(m);
  return file;
}

uint32_t file_fixed_length(uint16_t database, uint16_t file) {
  MMD* m = find_file_record(database, file);
  if (!m) return 0;
  uint32_t longest = 0;
  const uint16_t n = body::text_count(m, format::kFileFixedEnds);
  for (uint16_t i = 1; i <= n; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(body::text(m, format::kFileFixedEnds, i));
    if (!p || *p == 0 || *p >= 0x80) break;  // the fixed fields end here
    uint32_t end = 0;
    for (; *p >= '0' && *p <= '9' && end <= 100000; ++p) end = end * 10 + (*p - '0');
    if (end > longest) longest = end;
  }
  nucleus::fremod(m);
  return longest;
}

bool index_definition(uint16_t database, uint16_t file, uint16_t index, uint8_t out[format::kIndexDefinition]) {
  MMD* m = find_dictionary_record(database, format::KIND_INDEX, file, index);
  if (!m) return false;
  bool ok = false;
  if (EntryHead* e = body::find(m, ENTRY_BYTES, 3); e && e->length == format::kIndexDefinition) {
    std::memcpy(out, body::payload(e), format::kIndexDefinition);
    ok = true;
  }
  nucleus::fremod(m);
  return ok;
}

}  // namespace store

namespace record {

uint16_t rec_file_number(uint16_t database, const char* name) {
  zan::Trace t(zan::TraceId::DADFIL);
  return store::file_number(store::effective(database), name);
}

// The name of file `file`, empty when the dictionary has none; the text stays
// good until the thread's next call.
const char* rec_file_name(uint16_t database, uint16_t file) {
  zan::Trace t(zan::TraceId::DADFIL);
  thread_local std::string name;
  name.clear();
  database = store::effective(database);
  if (file == 1) {
    if (store::is_open(database)) name = store::kDictionaryName;
  } else if (MMD* m = store::find_file_record(database, file)) {
    const char* p = store::body::text(m, store::format::kFileName, 1);
    while (p && *p && static_cast<unsigned char>(*p) != 0xFF) name.push_back(*p++);
    nucleus::fremod(m);
  }
  return name.c_str();
}

}  // namespace record
