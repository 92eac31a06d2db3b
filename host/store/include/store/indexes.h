// The indexes of a database as the engine keeps them: where each tree's root
// lies, the look-ups the libraries make through index handles, the upkeep of
// every index of a file when its records change, rebuilding an index, and
// temporary indexes held in memory.
//
// Roots (u64 root page, u32 entry count, see btree.h):
//   - dictionary index 1 (by name) and 2 (by kind, owner and number): bytes
//     +4..+15 of their definitions in the header (+148 and +332). Their
//     layouts are the engine's own (dictionary_index_definition), so a header
//     whose definitions are zero still has working dictionary indexes;
//   - index i of file f (2..128): bytes +4..+15 of the 184-byte definition in
//     field 3 of the INDEX record (kind 16, owner f, number i) of the
//     dictionary. The record library keeps those bytes when such a record is
//     written again with the same key layout; a new INDEX record, or one whose
//     layout changed, gets its tree built from the file's records at once, and
//     a deleted one gives its pages back.
// Page tags: (1, 1), (1, 2) for the dictionary's, (f, i) for the others.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>
#include <zan/exports.h>
#include <zan/records.h>
#include <store/btree.h>
#include <store/engine.h>
#include <store/index.h>
#include <store/keys.h>

namespace store::ix {

constexpr uint16_t kDictionaryFile = 1;
constexpr int kByName = 1;
constexpr int kByNumber = 2;
constexpr uint32_t kRootOffset = 4;  // in a definition

// Reads record `id` under a lock the caller holds: a new buffer (the caller
// frees it), null with the error set. `file` receives its file number.
ZAN_API MMD* load_record(const Database& db, uint16_t database, uint64_t id, uint16_t* file);

// The dictionary index `index` (kByName, kByNumber).
ZAN_API void dictionary_tree(Database& db, int index, btree::Tree* out);

// Index `index` of file `file` (2..128), from its INDEX record; `hint`, when
// not 0, is that record's id as a handle remembers it (checked before use).
// False with ERR_NO_RECORD when there is no such index, ERR_DAMAGED when its
// definition cannot be used. `definition`, when given, receives the 184
// bytes. The tree knows its root as the record holds it (btree::Tree). Caller
// holds a lock.
ZAN_API bool file_tree(Database& db, uint16_t file, uint16_t index, uint64_t hint, btree::Tree* out,
                       uint64_t* definition_id = nullptr, uint8_t* definition = nullptr);

// Id of the dictionary record (kind, owner, number) by the number index, 0
// when there is none (or the index cannot be read: error set). Caller holds
// a lock.
ZAN_API uint64_t dictionary_id(Database& db, uint16_t kind, uint16_t owner, uint16_t number);

// What an index handle leads to for look-ups: a tree of the database, or the
// entries of a temporary index.
struct Source {
  keys::Layout layout;
  btree::Tree tree;
  MMD* temp = nullptr;
};
// The source of a handle; a tree's needs the caller to hold a lock on `db`
// (null is allowed for a temporary index). False with the error set for a
// handle that is none, or an index that no longer exists.
ZAN_API bool source_of(Database* db, MMD* handle, Source* out);
ZAN_API bool step(const Source& s, const uint8_t* from, int32_t n, uint8_t* out, bool* found);
ZAN_API bool find_key(const Source& s, const uint8_t* key, uint8_t* out, bool* found);
ZAN_API bool scan(const Source& s, const uint8_t* from, const std::function<bool(const uint8_t*)>& visit);

// The upkeep of one file's indexes around a change of one of its records,
// under the write lock. The entries change before the record does, so that a
// change that fails leaves both as they were:
//   FileIndexes ix(db, database, file);
//   if (!ix.ok()) fail;  (when ix.empty() the old image need not be read)
//   ix.prepare(old, new);                  (a rewrite)
//   if (!ix.apply(old, new, id)) fail;     (old null: a new record; new null: a delete)
//   change the record; when that fails: ix.apply(new, old, id), fail;
//   ix.settle(old, new, id);
// Only the entries that differ between the old and the new keys are touched.
class ZAN_API FileIndexes {
 public:
  FileIndexes(Database& db, uint16_t database, uint16_t file);
  bool ok() const { return ok_; }
  bool empty() const { return trees_.empty(); }
  // A dictionary record rewritten: an INDEX record keeps the root of its tree
  // when its key layout stays (the new image takes the old one's words).
  void prepare(MMD* old_image, MMD* new_image);
  // Moves the indexes from the old image's entries to the new one's; when
  // that fails half-way they are moved back (error kept) and false returned.
  bool apply(MMD* old_image, MMD* new_image, uint64_t id);
  // After the record changed: an INDEX record of the dictionary whose tree
  // was not carried over gets a new tree (from its file's records, its root
  // written into the record and into `new_image`), the old tree's pages go
  // back.
  bool settle(MMD* old_image, MMD* new_image, uint64_t id);

 private:
  // `undoing`: goes on past a tree that fails (false at the end).
  bool change(MMD* old_image, MMD* new_image, uint64_t id, bool undoing);

  Database& db_;
  uint16_t database_, file_;
  std::vector<btree::Tree> trees_;
  bool ok_ = true;
  bool carried_ = false;
};

// Rebuilds index `index` of file `file` from the file's records (file 1:
// the dictionary index 1 or 2). The old tree's pages are given back (those
// that are plainly its own). Caller holds the write lock.
ZAN_API bool rebuild(Database& db, uint16_t database, uint16_t file, uint16_t index);

// Temporary indexes: memory modules holding their entries. A key layout from
// (kind, length) pairs ended by 0; null when the pairs make no layout.
ZAN_API MMD* temp_new(const uint16_t* pairs);
// Adds an entry (key and id); true also when it was there already.
ZAN_API bool temp_add(MMD* handle, const uint8_t* entry);

}  // namespace store::ix
