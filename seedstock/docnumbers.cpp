// Document numbers and quantity texts of the seed documents.
#include "docnumbers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nucleus/nucleus.h>
#include <seedstock/records.h>
#include <store/buffer.h>
#include "field_exports.h"
#include "record_exports.h"
#include "string_exports.h"

namespace seedstock::docs {

// Finds documents by number or text and turns quantity texts into scaled integers. A lookup fills
// one field of a scratch record and lets the index build the key from it, so the key's layout is
// not repeated here.
bool of_file(MMD* r, uint16_t file) {
  return r && file != 0 && store::is_record(r) && store::header(r)->file == file;
}

uint64_t find_by_text(uint16_t database, uint16_t file, MMD* index, int16_t field, const std::string& text) {
  if (!file || !index) return 0;
  MMD* probe = record::rec_new(database, file);
  if (!probe) return 0;
  uint64_t id = 0;
  uint8_t key[300] = {};
  uint16_t element = 1;
  if (field::fld_put(probe, field, 1, text.c_str()) &&
      record::rec_build_key(probe, key, index, &element, nullptr, sizeof key, nullptr, 0))
    id = record::rec_find(database, index, key);
  // The probe is never written to the file; it exists just to build the key and is freed whether
  // or not that worked.
  nucleus::fremod(probe);
  return id;
}

uint64_t find_by_number(uint16_t database, const char* name, const std::string& number, size_t chars) {
  DocumentIndex index(database, name, 1);
  return find_by_text(database, document_file(database, name), index.get(), 1, number.substr(0, chars));
}

bool fixed_of(const std::string& text, uint16_t places, int64_t* out) {
  char buf[64] = {};  // the text and the places it grows by
  // With 4 places the text may have up to 58 characters, since 58 + 4 + 2 fills the 64-byte
  // buffer.
  if (text.size() + places + 2 > sizeof buf) return false;
  std::memcpy(buf, text.data(), text.size());
  string::str_to_fixed(buf, places);
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(buf, &end, 10);
  // On failure *out keeps its old value.
  if (errno == ERANGE || end == buf) return false;
  *out = v;
  return true;
}

}  // namespace seedstock::docs
