// The document files (GJ, PROCESS, PI, SI) and their line indexes.
#include <seedstock/records.h>

#include <cstring>
#include <nucleus/nucleus.h>
#include "field_exports.h"
#include "index_exports.h"
#include "internal.h"
#include "record_exports.h"

namespace seedstock {
namespace {

// Resolves a document file's name to its number and index handles, taking them from the global
// state where it keeps that file and looking them up by name otherwise, as for PROCESS.
// DocumentIndex records which of the two happened. line_entries uses such an index to list the
// document lines that refer to one record.
constexpr size_t kRelationBytes = 8, kEntryRoom = 256 + 8;

const APP_FILE* kept_file(uint16_t database, const char* name) {
  GBL* g = gbl();
  // Databases count from 1; null sends the callers to the lookup by name.
  if (!g || database < 1 || database > kDatabases) return nullptr;
  const APP_FILES& f = g->files[database];
  if (!std::strcmp(name, "GJ")) return &f.file_gj;
  if (!std::strcmp(name, "PI")) return &f.file_pi;
  if (!std::strcmp(name, "SI")) return &f.file_si;
  if (!std::strcmp(name, "TJ")) return &f.file_tj;
  return nullptr;
}

}  // namespace

uint16_t document_file(uint16_t database, const char* name) {
  const APP_FILE* f = kept_file(database, name);
  return f ? f->number : record::rec_file_number(database, name);
}

uint16_t fixed_word(MMD* r, int16_t end) {
  // A missing record or field reads as 0.
  const void* p = r ? field::fld_get(r, end, 2) : nullptr;
  uint16_t v = 0;
  if (p) std::memcpy(&v, p, 2);
  return v;
}

DocumentIndex::DocumentIndex(uint16_t database, const char* name, int n) {
  if (n < 1 || n > kFileIndexes) return;
  if (const APP_FILE* f = kept_file(database, name)) {
    // This handle is borrowed from the global state, so owned_ is not set and the destructor
    // leaves it open for its other users.
    handle_ = f->idx_open[n - 1];
    return;
  }
  const uint16_t file = record::rec_file_number(database, name);
  if (!file) return;
  handle_ = indexes::idx_open(database, file, uint16_t(n));
  owned_ = handle_ != nullptr;
}

DocumentIndex::~DocumentIndex() {
  if (owned_) nucleus::fremod(handle_);
}

std::vector<LineEntry> line_entries(uint16_t database, MMD* index, uint64_t id) {
  std::vector<LineEntry> out;
  // Only an index keyed by an 8-byte id and a 2-byte element fits the decoding below; any other
  // key length gives an empty list.
  if (!index || !id || record::rec_key_length(index) != kRelationBytes + 2) return out;
  uint8_t key[kEntryRoom] = {};
  // The element part stays zero, so the search starts at the id's lowest entry.
  std::memcpy(key, &id, kRelationBytes);
  for (uint64_t doc = record::rec_find_from(database, index, key); doc;
       doc = record::rec_step(database, index, key, 1)) {
    uint64_t held;
    std::memcpy(&held, key, kRelationBytes);
    // Entries of one id lie together, so the first other id ends the list.
    if (held != id) break;
    uint16_t element;
    std::memcpy(&element, key + kRelationBytes, 2);
    out.push_back({doc, element});
  }
  return out;
}

}  // namespace seedstock
