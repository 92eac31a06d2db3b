// Dictionary look-ups: FILE records by number and by name, the fixed-area
// length of a file, index definitions, and the record library's
// rec_file_number and rec_file_name. They go through the dictionary's two
// indexes (GBL.dd_by_number, GBL.dd_by_name of the database); nothing is kept
// between calls.
#include <cstring>
#include <string>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <store/body.h>
#include <store/buffer.h>
#include <store/database.h>
#include <store/dictionary.h>
#include <store/meta.h>
#include "record_exports.h"

namespace store {
namespace {

constexpr uint16_t kDictionaryFile = 1;
constexpr size_t kNameKey = 36;    // name (30), kind, owner, number
constexpr size_t kNumberKey = 6;   // kind, owner, number
constexpr size_t kIdBytes = 8;

uint16_t word_at(const uint8_t* p) {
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

MMD* by_name_index(uint16_t database) { return nucleus::gbl()->dd_by_name[database]; }
MMD* by_number_index(uint16_t database) { return nucleus::gbl()->dd_by_number[database]; }

// The id of the dictionary record (kind, owner, number), 0 when none.
uint64_t number_lookup(uint16_t database, uint16_t kind, uint16_t owner, uint16_t number) {
  uint8_t key[kNumberKey + kIdBytes] = {};
  std::memcpy(key, &kind, 2);
  std::memcpy(key + 2, &owner, 2);
  std::memcpy(key + 4, &number, 2);
  return record::rec_find(database, by_number_index(database), key);
}

// The FILE record named `name` (owner 0 before owner 1): its id and number
// from the name index, 0 when there is none.
uint64_t name_lookup(uint16_t database, const std::string& name, uint16_t* file) {
  uint8_t key[kNameKey + kIdBytes] = {};
  std::memcpy(key, name.data(), name.size());
  const uint16_t kind = format::KIND_FILE;
  std::memcpy(key + kDictNameChars, &kind, 2);
  // Entries of one name and kind come in rising owner: the first is the one.
  const uint64_t id = record::rec_find_from(database, by_name_index(database), key);
  if (!id || std::memcmp(key, name.data(), name.size()) != 0 ||
      (name.size() < size_t(kDictNameChars) && key[name.size()] != 0) ||
      word_at(key + kDictNameChars) != format::KIND_FILE || word_at(key + kDictNameChars + 2) > 1)
    return 0;
  if (file) *file = word_at(key + kDictNameChars + 4);
  return id;
}

MMD* read_dictionary_record(uint16_t database, uint64_t id) {
  if (!id) return nullptr;
  return record::rec_read_file(database, id, kDictionaryFile);
}

}  // namespace

bool same_name(const char* a, const char* b) {
  const std::string ka = name_key(a);
  return !ka.empty() && ka == name_key(b);
}

MMD* find_dictionary_record(uint16_t database, uint16_t kind, uint16_t owner, uint16_t number) {
  database = effective(database);
  if (!is_open(database)) return nullptr;
  return read_dictionary_record(database, number_lookup(database, kind, owner, number));
}

MMD* find_file_record(uint16_t database, uint16_t file) {
  database = effective(database);
  if (!is_open(database) || file == 0) return nullptr;
  if (MMD* m = find_dictionary_record(database, format::KIND_FILE, 0, file)) return m;
  return find_dictionary_record(database, format::KIND_FILE, 1, file);
}

MMD* find_file_record_by_name(uint16_t database, const char* name, uint16_t* file) {
  if (file) *file = 0;
  database = effective(database);
  if (!name || !is_open(database)) return nullptr;
  const std::string key = name_key(name);
  if (key.empty()) return nullptr;
  uint16_t number = 0;
  MMD* m = read_dictionary_record(database, name_lookup(database, key, &number));
  if (m && file) *file = number;
  return m;
}

uint16_t file_number(uint16_t database, const char* name) {
  database = effective(database);
  if (!name || !is_open(database)) return 0;
  if (same_name(name, kDictionaryName)) return kDictionaryFile;
  const std::string key = name_key(name);
  uint16_t file = 0;
  if (key.empty() || !name_lookup(database, key, &file)) return 0;
  return file;
}

namespace {
uint32_t read_fixed_length(uint16_t database, uint16_t file);

// The open database with its epoch, after a look at the counter (which
// drops what is kept when another station changed the file); null when
// there is no such database.
DatabaseRef kept_for(uint16_t database, uint64_t* epoch) {
  DatabaseRef db = store::database(effective(database));
  if (!db) return nullptr;
  ReadLock lock(*db);
  if (!lock.held()) return nullptr;
  *epoch = db->epoch();
  return db;
}
}  // namespace

uint32_t file_fixed_length(uint16_t database, uint16_t file) {
  uint64_t epoch = 0;
  DatabaseRef db = file <= format::kFiles ? kept_for(database, &epoch) : nullptr;
  if (db) {
    Database::Meta& meta = db->meta();
    std::lock_guard<std::mutex> g(meta.mutex);
    meta.sync_locked(epoch);
    if (meta.files[file].fixed_known) return meta.files[file].fixed_len;
  }
  const uint32_t longest = read_fixed_length(database, file);
  if (db && longest) {
    Database::Meta& meta = db->meta();
    std::lock_guard<std::mutex> g(meta.mutex);
    if (meta.epoch == epoch && db->epoch() == epoch) {
      meta.files[file].fixed_known = true;
      meta.files[file].fixed_len = longest;
    }
  }
  return longest;
}

namespace {
// The fixed-area length as the FILE record gives it.
uint32_t read_fixed_length(uint16_t database, uint16_t file) {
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
}  // namespace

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
