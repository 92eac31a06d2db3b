// index: opening index handles of a database's files, temporary indexes and
// rebuilding an index from its file's records. A handle is a memory module
// (store/index.h) freed with fremod; the engine reads the index's root from
// the file at each use, so a handle never goes stale while its index exists.
#include <cstring>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <store/body.h>
#include <store/database.h>
#include <store/engine.h>
#include <store/index.h>
#include <store/indexes.h>
#include "index_exports.h"

namespace indexes {
using namespace store;

MMD* idx_open(uint16_t database, uint16_t file, uint16_t index) {
  zan::Trace t(zan::TraceId::IXOPEN);
  set_error(ERR_NONE);
  const uint16_t n = effective(database);
  DatabaseRef db = store::database(n);
  if (!db) return nullptr;
  uint8_t def[format::kIndexDefinition];
  uint64_t id = 0;
  if (file == ix::kDictionaryFile) {
    if (index != ix::kByName && index != ix::kByNumber) return fail(ERR_NO_RECORD, nullptr);
    dictionary_index_definition(index, def);
  } else {
    const bool found = read_call(*db, false, [&] {
      btree::Tree tree;
      return ix::file_tree(*db, file, index, 0, &tree, &id, def);
    });
    if (!found) return nullptr;
  }
  t.at(2);
  MMD* m = index_handle_new(n, file, index, def);
  if (!m) return fail(ERR_NO_MEMORY, nullptr);
  index_handle(m)->definition_id = id;
  return m;
}

MMD* idx_open_check(uint16_t database, MMD* file_record, uint16_t index) {
  zan::Trace t(zan::TraceId::IXOPEN);
  set_error(ERR_NONE);
  if (!is_record(file_record)) return fail(ERR_BAD_ARGUMENT, nullptr);
  // The file is the FILE record's number.
  uint16_t kind = 0, file = 0;
  if (const uint8_t* p = body::fixed(file_record, format::kDictKind, 2, false)) std::memcpy(&kind, p, 2);
  if (const uint8_t* p = body::fixed(file_record, format::kDictNumber, 2, false)) std::memcpy(&file, p, 2);
  if (kind != format::KIND_FILE || file == 0) return fail(ERR_BAD_ARGUMENT, nullptr);
  return idx_open(database, file, index);
}

MMD* idx_tmp_new(const uint16_t* pairs) {
  zan::Trace t(zan::TraceId::RCTMP);
  set_error(ERR_NONE);
  return ix::temp_new(pairs);
}

void idx_tmp_free(uint16_t database, MMD* temp) {
  zan::Trace t(zan::TraceId::RCTMP);
  (void)database;  // a temporary index lies in memory, in no database
  set_error(ERR_NONE);
  const IndexHandle* h = index_handle(temp);
  if (!h || !(h->flags & kHandleTemporary)) {
    set_error(ERR_BAD_ARGUMENT);
    return;
  }
  nucleus::fremod(temp);
}

// The third argument and the name ("DD" for the dictionary's) are not used:
// the file and index number say which index.
int16_t idx_rebuild(uint16_t database, uint16_t file, uint16_t unused, uint16_t index, const char* name) {
  zan::Trace t(zan::TraceId::RCIX1);
  (void)unused;
  (void)name;
  set_error(ERR_NONE);
  const uint16_t n = effective(database);
  DatabaseRef db = store::database(n);
  if (!db) return 0;
  if (!db->writable()) return fail(ERR_READ_ONLY, 0);
  WriteLock lock(*db);
  if (!lock.held()) return 0;
  const bool ok = ix::rebuild(*db, n, file, index);
  db->dictionary_changed();
  return lock.release() && ok ? 1 : 0;
}

}  // namespace indexes

namespace indexes {

int16_t idx_segments(MMD* index, uint16_t* pairs) {
  zan::Trace t(zan::TraceId::IXOP);
  set_error(ERR_NONE);
  const IndexHandle* h = index_handle(index);
  if (!h || !pairs) return fail(ERR_BAD_ARGUMENT, 0);
  int16_t n = 0;
  for (int s = 0; s < format::kMaxSegments; ++s) {
    format::KeySegment k;
    std::memcpy(&k, h->definition + format::kIndexSegments + 8 * s, sizeof k);
    const uint16_t kind = k.attributes & 0xFF;
    if (kind == 0 || k.length == 0) break;
    pairs[2 * n] = kind;
    pairs[2 * n + 1] = k.length;
    ++n;
  }
  return n;
}

}  // namespace indexes
