// The indexes of a database: roots, look-ups through handles, the upkeep of a
// file's indexes when its records change, rebuilding, and temporary indexes
// (see indexes.h).
#include <store/indexes.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <store/body.h>
#include <store/meta.h>

namespace store::ix {
namespace {
using namespace format;

// Finds, reads and maintains the key trees of a database's files, and gives temporary in-memory
// indexes the same look-ups. A handle becomes a Source, and each look-up on it goes either to the
// btree calls or to a sorted array in the handle's own module. When a record changes, FileIndexes
// gathers the file's trees, compares the old and new keys and changes only what differs; for a
// dictionary record it also carries over, frees or builds the tree that the record defines. Tree
// descriptions are shared through the database's Meta, guarded by its mutex and tied to an epoch,
// without their roots.
uint16_t fixed_u16(MMD* m, int16_t field) {
  const uint8_t* p = body::fixed(m, field, 2, false);
  uint16_t v = 0;
  if (p) std::memcpy(&v, p, 2);
  return v;
}

// A record read whole with where its block lies.
MMD* load(const Database& db, uint16_t database, uint64_t id, uint16_t* file, Entry* entry) {
  Entry e;
  uint16_t f = 0;
  if (!find_entry(db, id, &e, &f)) return nullptr;
  MMD* m = buffer_new(0, 0, e.size);
  if (!m) return nullptr;
  if (!db.read(e.block, image(m), e.size)) {
    nucleus::fremod(m);
    return nullptr;
  }
  const RecordHeader* h = header(m);
  // The block repeats its own size, which must agree with the entry that led here. A mismatch is
  // reported as damage, unlike a failed read, whose error is left as it is.
  if (h->block_size != e.size || h->used > e.size || !image_sound(m)) {
    nucleus::fremod(m);
    return fail(ERR_DAMAGED, nullptr);
  }
  // Clears what the block holds past its used part, so leftovers do not show in the image.
  if (h->used < e.size) std::memset(image(m) + h->used, 0, e.size - h->used);
  m->database = database;
  prefix(m)->database = database;
  if (file) *file = f;
  if (entry) *entry = e;
  return m;
}

// A dictionary record that is the INDEX record of (file 2..128, index):
// its identity and the definition inside it.
struct IndexRecord {
  uint16_t file = 0, index = 0;
  uint8_t* definition = nullptr;  // inside the record image
  keys::Layout layout;
  bool usable = false;  // the definition gives a layout
};

// True says only that the record names an index of a file. Its definition may still be missing or
// give no layout, so callers test `usable` before they touch `definition`, which can be null.
bool index_record(MMD* m, IndexRecord* out) {
  *out = IndexRecord{};
  if (!m || fixed_u16(m, kDictKind) != KIND_INDEX) return false;
  out->file = fixed_u16(m, kDictOwner);
  out->index = fixed_u16(m, kDictNumber);
  if (out->file < 2 || out->file > kFiles || out->index == 0) return false;
  EntryHead* e = body::find(m, ENTRY_BYTES, 3);
  if (!e || e->length != kIndexDefinition) return true;
  out->definition = body::payload(e);
  out->usable = keys::parse(out->definition, &out->layout);
  return true;
}

uint32_t image_offset(MMD* m, const uint8_t* p) { return uint32_t(p - image(m)); }

uint64_t root_in(const uint8_t* definition) {
  uint64_t r;
  std::memcpy(&r, definition + kRootOffset, 8);
  return r;
}

// Reads the INDEX record `id` of (file, index) straight from its block: its
// definition and the position of the definition in the file. False (error
// set when it is not plain absence of that record) when `id` is not it.
bool read_definition(const Database& db, uint64_t hwm, uint64_t id, uint16_t file, uint16_t index,
                     uint8_t* definition, uint64_t* at) {
  // `size` is compared with the room left instead of being added to `pos`, so a huge damaged value
  // cannot wrap; `pos <= hwm` is tested first so that the subtraction cannot wrap either.
  auto in_file = [&](uint64_t pos, uint64_t size) {
    return pos % 2 == 0 && pos >= kHeaderSize && pos <= hwm && size <= hwm - pos;
  };
  Entry e;
  if (!in_file(id, kMleSize)) return false;
  if (!db.read(id, &e, sizeof e)) return false;
  // The size bounds the allocation below, so it is checked before the vector is made.
  if (e.size <= kRecordHeader || e.size > kMaxRecordBlock || !in_file(e.block, e.size)) return false;
  std::vector<uint8_t> b(e.size);
  if (!db.read(e.block, b.data(), b.size())) return false;
  RecordHeader h;
  std::memcpy(&h, b.data(), sizeof h);
  // A remembered id may by now lead to something else, so the block has to name this id and the
  // dictionary file. Six fixed bytes are the least that holds the three identity fields read next.
  if (h.block_size != e.size || h.id != id || h.file != kDictionaryFile || h.used > e.size ||
      h.fixed_len < 6 || h.fixed_len > h.used - kRecordHeader)
    return false;
  uint16_t identity[3];  // fixed fields -2, -4, -6
  std::memcpy(identity, b.data() + kRecordHeader, sizeof identity);
  if (identity[0] != KIND_INDEX || identity[1] != file || identity[2] != index) return false;
  // Entries start on 8-byte boundaries: one that ends at offset 61 is followed by one at 64.
  for (uint32_t off = align8(kRecordHeader + h.fixed_len); off + sizeof(EntryHead) <= h.used;) {
    EntryHead eh;
    std::memcpy(&eh, b.data() + off, sizeof eh);
    // The loop condition keeps this subtraction from wrapping, and the test keeps a damaged length
    // from taking the walk past the used part.
    if (eh.length > h.used - off - sizeof eh) return false;
    if (eh.kind == ENTRY_BYTES && eh.number == 3) {
      if (eh.length != kIndexDefinition) return false;
      std::memcpy(definition, b.data() + off + sizeof eh, kIndexDefinition);
      *at = e.block + off + sizeof eh;
      return true;
    }
    off = align8(off + uint32_t(sizeof eh) + eh.length);
  }
  return false;
}

// Entries of a file's records, for a layout: sorted, without repeats.
bool collect(Database& db, uint16_t database, uint16_t file, const keys::Layout& layout, std::vector<uint8_t>* out) {
  out->clear();
  uint64_t hwm = 0, id = 0;
  if (!header_sound(db, &hwm, nullptr) || !db.read_u64(head_slot(file), &id)) return false;
  const uint32_t es = layout.entry_size();
  std::vector<uint8_t> all, mine;
  for (uint64_t steps = 0; id != 0; ++steps) {
    // The chain cannot have more links than entries fit below the high-water mark, so a chain that
    // loops ends here as damage. With room for 10 entries the twelfth step fails.
    if (steps > (hwm - kHeaderSize) / kMleSize || id % 2 != 0 || id < kHeaderSize || id > hwm ||
        hwm - id < kMleSize) {
      return fail(ERR_DAMAGED);
    }
    uint16_t f = 0;
    // A record that cannot be read has no keys to give; the walk goes on.
    if (MMD* m = load(db, database, id, &f, nullptr)) {
      // A record in this chain whose entry names another file gives no keys.
      if (f == file) {
        keys::entries(layout, m, id, &mine);
        all.insert(all.end(), mine.begin(), mine.end());
      }
      nucleus::fremod(m);
    }
    if (!db.read_u64(id + kMleNext, &id)) return false;
  }
  const size_t n = all.size() / es;
  // The entry size is known only at run time, so positions are sorted and the entries stay where
  // they are until they are copied out in order.
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  const uint8_t* base = all.data();
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return keys::compare_entries(layout, base + size_t(a) * es, base + size_t(b) * es) < 0;
  });
  out->reserve(all.size());
  for (uint32_t i : order) {
    const uint8_t* e = base + size_t(i) * es;
    // Repeats are neighbours after the sort, so comparing with the last entry written is enough:
    // A, A, B gives A, B.
    if (!out->empty() && keys::compare_entries(layout, out->data() + out->size() - es, e) == 0) continue;
    out->insert(out->end(), e, e + es);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Temporary indexes: the handle, then the entries in order.

constexpr uint32_t kTempEntries = (sizeof(IndexHandle) + 7) & ~7u;

uint32_t module_size(MMD* m) { return reinterpret_cast<const MMD_HEADER*>(m->header)->size; }
// The address is worked out from the module each time and holds only until the module is enlarged.
uint8_t* temp_entry(MMD* m, const keys::Layout& l, size_t i) {
  return reinterpret_cast<uint8_t*>(m->data) + kTempEntries + i * l.entry_size();
}

// First i whose entry is at or above (lower) / above (upper) `e`.
size_t temp_bound(MMD* m, const keys::Layout& l, const uint8_t* e, bool upper) {
  // Entries below `lo` are known to lie before the bound and those from `hi` on at or past it.
  // With 10, 20, 30 and `e` = 20, lower gives 1 and upper gives 2.
  size_t lo = 0, hi = index_handle(m)->temp_count;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const int c = keys::compare_entries(l, temp_entry(m, l, mid), e);
    if (c < 0 || (upper && c == 0)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Steps `n` entries from `from`, or from an end when it is null. With 10, 20, 30 and `from` = 20:
// -1 gives 10, 0 gives 20, 1 gives 30. Without `from`, -1 gives 30, and 0 or 1 gives 10. Running
// off either end is no failure: `found` is false and `out` is left alone.
bool temp_step(const Source& s, const uint8_t* from, int32_t n, uint8_t* out, bool* found) {
  // Signed, so that a step before the first entry becomes negative and is seen as not found.
  const int64_t count = index_handle(s.temp)->temp_count;
  int64_t at;
  if (n < 0) at = (from ? int64_t(temp_bound(s.temp, s.layout, from, false)) : count) + n;
  else if (!from) at = n > 0 ? n - 1 : 0;
  else at = int64_t(temp_bound(s.temp, s.layout, from, n > 0)) + (n > 0 ? n - 1 : 0);
  *found = at >= 0 && at < count;
  if (*found) std::memcpy(out, temp_entry(s.temp, s.layout, size_t(at)), s.layout.entry_size());
  return true;
}

}  // namespace

MMD* load_record(const Database& db, uint16_t database, uint64_t id, uint16_t* file) {
  return load(db, database, id, file, nullptr);
}

// The definition is made in memory; what ties the tree to the file is the position of its root, at
// a fixed place for each of the two indexes.
void dictionary_tree(Database& db, int index, btree::Tree* out) {
  uint8_t def[kIndexDefinition];
  dictionary_index_definition(index, def);
  *out = btree::Tree{};
  out->db = &db;
  keys::parse(def, &out->layout);
  out->file = kDictionaryFile;
  out->index = uint16_t(index);
  out->root_at = (index == kByName ? kDictNameIndex : kDictNumberIndex) + kRootOffset;
}

// Returns 0 both when the search fails and when the record is absent; ERR_NO_RECORD marks the
// second case.
uint64_t dictionary_id(Database& db, uint16_t kind, uint16_t owner, uint16_t number) {
  btree::Tree t;
  dictionary_tree(db, kByNumber, &t);
  // The bytes follow the segments of the number index: kind, owner, number, two bytes each.
  uint8_t key[6], entry[6 + keys::kIdBytes];
  std::memcpy(key, &kind, 2);
  std::memcpy(key + 2, &owner, 2);
  std::memcpy(key + 4, &number, 2);
  bool found = false;
  if (!btree::find_key(t, key, entry, &found)) return 0;
  if (!found) return fail(ERR_NO_RECORD, 0);
  return keys::entry_id(t.layout, entry);
}

// A `hint` of 0 means that no record is remembered. A wrong hint costs only the extra look-up,
// since the record's identity is checked before its definition is used.
bool file_tree(Database& db, uint16_t file, uint16_t index, uint64_t hint, btree::Tree* out,
               uint64_t* definition_id, uint8_t* definition) {
  if (file < 2 || file > kFiles || index == 0) return fail(ERR_NO_RECORD);
  uint64_t hwm = 0;
  if (!db.read_u64(kHighWater, &hwm)) return false;
  uint8_t def[kIndexDefinition];
  uint64_t at = 0, id = hint;
  // The remembered record first, when it is still that index's.
  if (id == 0 || !read_definition(db, hwm, id, file, index, def, &at)) {
    id = dictionary_id(db, KIND_INDEX, file, index);
    if (!id) return false;
    if (!read_definition(db, hwm, id, file, index, def, &at)) {
      // The number index names this record, so a record that does not match is damage; a read
      // error keeps its own code.
      if (last_error() != ERR_IO) set_error(ERR_DAMAGED);
      return false;
    }
  }
  btree::Tree t;
  if (!keys::parse(def, &t.layout)) return fail(ERR_DAMAGED);
  t.db = &db;
  t.file = file;
  t.index = index;
  t.root_at = at + kRootOffset;
  // The root came with the definition just read, so the tree carries it along with the high-water
  // mark read before it. A copy that outlives this use has to clear this flag, as the root can
  // move.
  t.root_known = true;
  t.known_root = root_in(def);
  t.known_high_water = hwm;
  *out = t;
  if (definition) std::memcpy(definition, def, kIndexDefinition);
  if (definition_id) *definition_id = id;
  return true;
}

// The tree of a handle's index, from what the database keeps when it can.
bool cached_tree(Database& db, IndexHandle* h, btree::Tree* out) {
  // Threads may share a handle: the definition record it remembers (a hint
  // that file_tree checks) is read and set as one word.
  std::atomic_ref<uint64_t> remembered(h->definition_id);
  Database::Meta& meta = db.meta();
  // Taken before any reading and compared again before the tree is kept, so a tree read under one
  // epoch is not filed under a later one.
  const uint64_t epoch = db.epoch();
  {
    std::lock_guard<std::mutex> g(meta.mutex);
    meta.sync_locked(epoch);
    for (const Database::Meta::Index& x : meta.indexes)
      if (x.file == h->file && x.index == h->index) {
        *out = x.tree;
        remembered.store(x.definition_id, std::memory_order_relaxed);
        return true;
      }
  }
  uint64_t id = 0;
  // The mutex is not held here, so other threads do not wait for these file reads.
  if (!file_tree(db, h->file, h->index, remembered.load(std::memory_order_relaxed), out, &id)) return false;
  remembered.store(id, std::memory_order_relaxed);
  // The caller still gets its tree, but a stale view is not put where others would find it.
  if (db.stale()) return true;
  btree::Tree kept = *out;
  kept.root_known = false;  // the root is read each time
  std::lock_guard<std::mutex> g(meta.mutex);
  if (meta.epoch == epoch) meta.indexes.push_back({h->file, h->index, id, kept});
  return true;
}

bool source_of(Database* db, MMD* handle, Source* out) {
  IndexHandle* h = index_handle(handle);
  if (!h) return fail(ERR_BAD_ARGUMENT);
  *out = Source{};
  // A temporary handle needs no database, so `db` may be null up to this point.
  if (h->flags & kHandleTemporary) {
    out->temp = handle;
    if (!keys::parse(h->definition, &out->layout)) return fail(ERR_BAD_ARGUMENT);
    return true;
  }
  if (!db) return fail(ERR_NOT_OPEN);
  if (h->file == kDictionaryFile && (h->index == kByName || h->index == kByNumber)) {
    dictionary_tree(*db, h->index, &out->tree);
  } else if (!cached_tree(*db, h, &out->tree)) {
    return false;
  }
  // Copied so that callers can take the layout from the Source whichever kind it is.
  out->layout = out->tree.layout;
  return true;
}

bool step(const Source& s, const uint8_t* from, int32_t n, uint8_t* out, bool* found) {
  return s.temp ? temp_step(s, from, n, out, found) : btree::step(s.tree, from, n, out, found);
}

bool find_key(const Source& s, const uint8_t* key, uint8_t* out, bool* found) {
  if (!s.temp) return btree::find_key(s.tree, key, out, found);
  // The id part is zero, so the search lands on the first entry with this key, whatever record it
  // belongs to.
  std::vector<uint8_t> from(s.layout.entry_size(), 0);
  std::memcpy(from.data(), key, s.layout.length);
  temp_step(s, from.data(), 0, out, found);
  // The step gives the next entry when the key is absent: looking for 20 among 10 and 30 yields
  // 30, which is turned down here. `out` then still holds that other entry.
  if (*found && keys::compare_keys(s.layout, out, key) != 0) *found = false;
  return true;
}

// A visitor that returns false ends the walk early, and the result is still true. For a temporary
// index the count is taken once, so `visit` must not add entries to it.
bool scan(const Source& s, const uint8_t* from, const std::function<bool(const uint8_t*)>& visit) {
  if (!s.temp) return btree::scan(s.tree, from, visit);
  const size_t count = index_handle(s.temp)->temp_count;
  for (size_t i = from ? temp_bound(s.temp, s.layout, from, false) : 0; i < count; ++i)
    if (!visit(temp_entry(s.temp, s.layout, i))) break;
  return true;
}

// ---------------------------------------------------------------------------
// Upkeep

FileIndexes::FileIndexes(Database& db, uint16_t database, uint16_t file)
    : db_(db), database_(database), file_(file) {
  zan::Trace t(zan::TraceId::RCIDX);
  if (file == kDictionaryFile) {
    // The dictionary's definitions are built in, so its two trees need neither a scan nor the
    // shared copy.
    trees_.resize(2);
    dictionary_tree(db, kByName, &trees_[0]);
    dictionary_tree(db, kByNumber, &trees_[1]);
    return;
  }
  // Such a file number has no indexes, and it must not reach `meta.files` below.
  if (file < 2 || file > kFiles) return;
  Database::Meta& meta = db.meta();
  const uint64_t epoch = db.epoch();
  {
    std::lock_guard<std::mutex> g(meta.mutex);
    meta.sync_locked(epoch);
    if (meta.files[file].trees_known) {
      trees_ = meta.files[file].trees;
      return;
    }
  }
  // The file's INDEX records, in index order, from the number index.
  btree::Tree numbers;
  dictionary_tree(db, kByNumber, &numbers);
  // Number and id stay zero, so the scan starts at the first INDEX record of this file.
  uint8_t from[6 + keys::kIdBytes] = {};
  const uint16_t kind = KIND_INDEX;
  std::memcpy(from, &kind, 2);
  std::memcpy(from + 2, &file, 2);
  std::vector<std::pair<uint16_t, uint64_t>> found;
  ok_ = btree::scan(numbers, from, [&](const uint8_t* e) {
    uint16_t k, owner, number;
    std::memcpy(&k, e, 2);
    std::memcpy(&owner, e + 2, 2);
    std::memcpy(&number, e + 4, 2);
    // Entries are ordered by kind and then owner, so the first one that differs ends the file's
    // run.
    if (k != KIND_INDEX || owner != file) return false;
    if (number != 0) found.push_back({number, keys::entry_id(numbers.layout, e)});
    return true;
  });
  t.at(2);
  // The ids are collected first and the records read after the scan has ended; each id serves as
  // the hint, which spares a second look-up by number.
  for (auto [number, id] : found) {
    btree::Tree tree;
    if (file_tree(db, file, number, id, &tree)) {
      trees_.push_back(tree);
    } else if (last_error() != ERR_DAMAGED && last_error() != ERR_NO_RECORD) {
      ok_ = false;  // an index that cannot be kept up for want of I/O
      return;
    }
    // An unusable definition has no tree to keep.
  }
  if (!ok_) return;
  std::lock_guard<std::mutex> g(meta.mutex);
  // Not keeping the list costs nothing here: `trees_` is already filled for this object.
  if (meta.epoch != epoch) return;
  meta.files[file].trees = trees_;
  for (btree::Tree& t : meta.files[file].trees) t.root_known = false;  // roots move with inserts
  meta.files[file].trees_known = true;
}

// Has to run before the new image is written, because it changes the root inside it. With one
// image missing, as when a record is added or deleted, there is nothing to carry over.
void FileIndexes::prepare(MMD* old_image, MMD* new_image) {
  carried_ = false;
  if (file_ != kDictionaryFile || !old_image || !new_image) return;
  IndexRecord a, b;
  if (!index_record(old_image, &a) || !index_record(new_image, &b) || !a.usable || !b.usable) return;
  if (a.file != b.file || a.index != b.index) return;
  // Any difference from the key length onwards may change how keys are made, and the entries of
  // the old tree would no longer fit. The root is then left alone and settle builds a new tree.
  if (std::memcmp(a.definition + kIndexKeyLength, b.definition + kIndexKeyLength,
                  kIndexDefinition - kIndexKeyLength) != 0)
    return;
  // The old image's root replaces whatever the new one holds, so writing the record does not cut
  // the index off from its tree.
  std::memcpy(b.definition + kRootOffset, a.definition + kRootOffset, btree::kRootBytes);
  carried_ = true;
}

// Takes each tree from the keys of the old image to those of the new one; a null image has no
// keys. With A, C before and A, B after, A is left alone, B is inserted and C is removed.
bool FileIndexes::change(MMD* old_image, MMD* new_image, uint64_t id, bool undoing) {
  std::vector<uint8_t> before, after;
  bool all = true;
  for (btree::Tree& t : trees_) {
    const uint32_t es = t.layout.entry_size();
    if (old_image) keys::entries(t.layout, old_image, id, &before);
    else before.clear();
    if (new_image) keys::entries(t.layout, new_image, id, &after);
    else after.clear();
    // Both lists are sorted: walk them together.
    size_t i = 0, j = 0;
    const size_t nb = before.size() / es, na = after.size() / es;
    while (i < nb || j < na) {
      // When one list has run out, the sign is set so that the rest of the other is taken.
      const int c = i >= nb ? 1 : j >= na ? -1 : keys::compare_entries(t.layout, &before[i * es], &after[j * es]);
      bool done = false;
      if (c == 0) {
        ++i;
        ++j;
        continue;
      }
      // `done` is not looked at: a call that succeeds without changing anything counts as success,
      // which the undoing in apply relies on.
      const bool ok = c < 0 ? btree::remove(t, &before[i++ * es], &done) : btree::insert(t, &after[j++ * es], &done);
      if (!ok) {
        // Going forward, the first failure stops everything so that apply can undo it. While
        // undoing, only this tree is given up and the others are still put back.
        if (!undoing) return false;
        all = false;
        break;
      }
    }
  }
  return all;
}

// Runs after the record is written, as the new root goes straight into its block in the file. When
// prepare carried the root over, the tree stays as it is.
bool FileIndexes::settle(MMD* old_image, MMD* new_image, uint64_t id) {
  if (file_ != kDictionaryFile || carried_) return true;
  IndexRecord a, b;
  // The old tree's pages go back.
  if (old_image && index_record(old_image, &a) && a.usable && root_in(a.definition) != 0) {
    // No root position is set, since the root to free is passed in directly.
    btree::Tree t;
    t.db = &db_;
    t.layout = a.layout;
    t.file = a.file;
    t.index = a.index;
    btree::free_tree(t, root_in(a.definition));
  }
  // A deleted record, one that is no INDEX record, or one without a usable layout gets no new
  // tree.
  if (!new_image || !index_record(new_image, &b) || !b.usable) return true;
  // A new tree from the file's records, its root in the record just written
  // and in the caller's image of it.
  Entry e;
  uint16_t f = 0;
  // Looked up now because the position of the root depends on where the written record's block
  // lies.
  if (!find_entry(db_, id, &e, &f)) return false;
  btree::Tree t;
  t.db = &db_;
  t.layout = b.layout;
  t.file = b.file;
  t.index = b.index;
  // An image starts at the first byte of its block, so offsets agree: for a block at 4096 and a
  // definition 200 bytes in, the definition lies at 4296 in the file.
  t.root_at = e.block + image_offset(new_image, b.definition) + kRootOffset;
  std::vector<uint8_t> entries;
  if (!collect(db_, database_, b.file, b.layout, &entries) ||
      !btree::build(t, entries.data(), entries.size() / b.layout.entry_size()))
    return false;
  // The build stored the root in the file; reading it back keeps the caller's image equal to the
  // record.
  return db_.read(t.root_at, b.definition + kRootOffset, btree::kRootBytes);
}

bool FileIndexes::apply(MMD* old_image, MMD* new_image, uint64_t id) {
  if (change(old_image, new_image, id, false)) return true;
  // Saved first, because the calls that undo the change can set an error of their own.
  const Error e = last_error();
  change(new_image, old_image, id, true);  // what was done is undone; the rest changes nothing
  return fail(e);
}

bool rebuild(Database& db, uint16_t database, uint16_t file, uint16_t index) {
  zan::Trace t(zan::TraceId::RCIX1);
  btree::Tree tree;
  if (file == kDictionaryFile) {
    if (index != kByName && index != kByNumber) return fail(ERR_BAD_ARGUMENT);
    dictionary_tree(db, index, &tree);
  } else if (!file_tree(db, file, index, 0, &tree)) {
    return false;
  }
  btree::Root old;
  // The old root is read before anything is built, as the build puts a new one in its place.
  if (!btree::read_root(tree, &old)) return false;
  t.at(2);
  // Pages of a tree that are not plainly its own are lost rather than freed.
  uint64_t hwm = 0;
  if (old.page != 0 && db.read_u64(kHighWater, &hwm) && old.page < hwm) btree::free_tree(tree, old.page);
  t.at(3);
  std::vector<uint8_t> entries;
  // The entries come from the records and not from the old tree, so a tree with wrong or missing
  // entries does not pass them on.
  return collect(db, database, file, tree.layout, &entries) &&
         btree::build(tree, entries.data(), entries.size() / tree.layout.entry_size());
}

MMD* temp_new(const uint16_t* pairs) {
  keys::Layout l;
  if (!keys::from_pairs(pairs, &l)) return fail(ERR_BAD_ARGUMENT, nullptr);
  uint8_t def[kIndexDefinition];
  // The layout is stored as a definition, so later calls can parse it from the handle like that of
  // any other index.
  keys::to_definition(l, 0, 0, def);
  MMD* m = index_handle_new(0, 0, 0, def);
  if (!m) return fail(ERR_NO_MEMORY, nullptr);
  index_handle(m)->flags = kHandleTemporary;
  return m;
}

// Keeps the array sorted and without repeats, which the binary search needs; adding an entry that
// is already there succeeds and changes nothing. `entry` must lie outside the handle's module,
// because growing and shifting can move the bytes it points to.
bool temp_add(MMD* handle, const uint8_t* entry) {
  IndexHandle* h = index_handle(handle);
  keys::Layout l;
  if (!h || !(h->flags & kHandleTemporary) || !keys::parse(h->definition, &l)) return fail(ERR_BAD_ARGUMENT);
  const uint32_t es = l.entry_size();
  const size_t at = temp_bound(handle, l, entry, false);
  if (at < h->temp_count && keys::compare_entries(l, temp_entry(handle, l, at), entry) == 0) return true;
  if (h->temp_count >= h->temp_capacity) {
    // Grows by half again (at least 64 entries).
    const uint64_t more = std::max<uint64_t>(64, h->temp_capacity / 2);
    const uint64_t want = kTempEntries + (uint64_t(h->temp_capacity) + more) * es;
    const uint32_t have = module_size(handle);
    // The growth is passed on as a signed 32-bit number, so the whole size is kept within that
    // range.
    if (want > 0x7FFFFFFF) return fail(ERR_NO_MEMORY);
    nucleus::enlarge(handle, int32_t(want - have));
    // Whether the module grew is judged by its size; on failure the entries and the count are as
    // before.
    if (module_size(handle) < want) return fail(ERR_NO_MEMORY);
    // Enlarging may move the data, so the old pointer is not used again.
    h = index_handle(handle);
    // Taken from the size the module really has, which may hold more entries than were asked for.
    h->temp_capacity = uint32_t((module_size(handle) - kTempEntries) / es);
  }
  uint8_t* p = temp_entry(handle, l, at);
  // The ranges overlap, hence memmove. With 5 entries and a place at 2, the last 3 move up by one.
  std::memmove(p + es, p, size_t(h->temp_count - at) * es);
  std::memcpy(p, entry, es);
  ++h->temp_count;
  return true;
}

}  // namespace store::ix
