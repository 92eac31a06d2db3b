// The B+tree of an index, on 4,096-byte pages of the database file (taken
// with alloc_page, given back with free_page). Callers hold the database's
// read lock for lookups and its write lock for changes.
//
// Page layout (all integers little-endian):
//   +0   u32  0xFFFFFFFE, the index-page marker (never a record size, never
//             the free-record marker)
//   +4   u16  file, +6 u16 index: the index the page belongs to
//   +8   u16  level: 0 for a leaf, the height above the leaves otherwise
//   +10  u16  n: entries (leaf) or separators (inner page)
//   +12  u16  key length (without the id); +14 u16 zero
//   +16  u64  leaf: the leaf before it (0 for the first); inner page: 0
//   +24  u64  leaf: the leaf after it (0 for the last); inner page: 0
//   +32  leaf: n entries, each the key and the record id (key length + 8
//        bytes), in rising order;
//        inner page: u64 child 0, then n times (separator entry, u64 child).
//        Every entry under child i is below separator i; every entry under
//        child i + 1 is at or above it.
// All leaves are at level 0; the leaves are chained in key order. A non-root
// page is never empty (an inner page has at least one separator), and an
// empty tree has no page (root 0).
//
// The root of a tree lies in 12 bytes of the file: u64 root page and u32
// entry count (see indexes.h for where).
#pragma once
#include <cstdint>
#include <functional>
#include <type_traits>
#include <zan/exports.h>
#include <store/engine.h>
#include <store/keys.h>

namespace store::btree {

constexpr uint32_t kPageMarker = 0xFFFFFFFEu;
constexpr uint32_t kPageHeader = 32;
constexpr uint32_t kRootBytes = 12;

// Entries a leaf holds, separators an inner page holds, for a key length.
constexpr uint32_t leaf_capacity(uint32_t key_length) { return (format::kPageSize - kPageHeader) / (key_length + 8); }
constexpr uint32_t inner_capacity(uint32_t key_length) {
  return (format::kPageSize - kPageHeader - 8) / (key_length + 16);
}

struct Tree {
  Database* db = nullptr;
  keys::Layout layout;
  uint16_t file = 0, index = 0;  // the tag of its pages
  uint64_t root_at = 0;          // position of the root word and count
  // The root page and the high-water mark as read together with the
  // definition, under the lock the caller still holds: look-ups (step,
  // find_key, scan) take them rather than read them again. Changes always
  // read them from the file.
  bool root_known = false;
  uint64_t known_root = 0;
  uint64_t known_high_water = 0;
};

struct Root {
  uint64_t page = 0;
  uint32_t count = 0;
};
ZAN_API bool read_root(const Tree& t, Root* out);
ZAN_API bool write_root(Tree& t, const Root& r);

// The entry `n` places from `from` (an entry: key and id): n = 0 the first
// entry at or after it, n > 0 the n-th entry after it, n < 0 the |n|-th
// entry before it. A null `from` stands before the first entry (n >= 0) or
// after the last (n < 0), so 1 (or 0) gives the first entry and -1 the last.
// True with *found false when there is no such entry; false (error set) when
// the tree cannot be read.
ZAN_API bool step(const Tree& t, const uint8_t* from, int32_t n, uint8_t* out, bool* found);

// A private copy of one leaf and a place in it, for a caller that keeps its
// place between look-ups and crosses to a neighbour leaf itself. Plain bytes,
// no heap, not initialised until seek or load_leaf fills every field: it may
// live in a thread-local table. What it holds may be out of date as soon as
// the caller's lock is released.
struct LeafCursor {
  uint8_t page[format::kPageSize];  // the leaf as read
  uint64_t pos;                     // where it lies
  uint64_t prev, next;              // the leaves before and after it, 0 for none
  uint32_t size;                    // bytes of an entry: key length + 8
  uint32_t count;                   // entries in the leaf
  uint32_t at;                      // the current entry, below count

  // The current entry: key and id.
  const uint8_t* entry() const { return page + kPageHeader + size_t(at) * size; }
  // To the next (previous) entry of the copied leaf; false, the cursor
  // unchanged, at its last (first) entry: load_leaf `next` (`prev`) to go on.
  bool forward() {
    if (at + 1 >= count) return false;
    ++at;
    return true;
  }
  bool back() {
    if (at == 0) return false;
    --at;
    return true;
  }
};
static_assert(std::is_trivially_copyable_v<LeafCursor> && std::is_trivially_default_constructible_v<LeafCursor>,
              "a cursor lives in thread-local tables and must own nothing");

// What step finds for `from` and `n`, with the cursor left on it, its leaf
// copied in. *found false: no such entry, and the cursor is on none.
ZAN_API bool seek(const Tree& t, const uint8_t* from, int32_t n, LeafCursor* c, bool* found);

// Reads the leaf at `pos` into the cursor, which is then on its first entry
// (at = count - 1 for the last). The checks are a look-up's: the page inside
// the high-water mark, the marker, the tree's tag and key length, level 0, no
// more entries than fit. False (ERR_DAMAGED, ERR_IO) when they fail; the
// cursor then holds nothing to use. Only a damaged tree has a leaf without
// entries; step passes over one, and so should a caller. Crossing leaves one
// load_leaf at a time counts no hops: a caller that follows the chain in one
// call stops after as many leaves as there are pages, as step does.
ZAN_API bool load_leaf(const Tree& t, uint64_t pos, LeafCursor* c);

// The first entry whose key equals `key` (ids not compared).
ZAN_API bool find_key(const Tree& t, const uint8_t* key, uint8_t* out, bool* found);

// Hands each entry from the first at or after `from` (null: the first) to
// `visit` until it answers false. False when the tree cannot be read.
ZAN_API bool scan(const Tree& t, const uint8_t* from, const std::function<bool(const uint8_t*)>& visit);

// Adds an entry; *added false when it was there already.
ZAN_API bool insert(Tree& t, const uint8_t* entry, bool* added);
// Removes an entry; *removed false when it was not there.
ZAN_API bool remove(Tree& t, const uint8_t* entry, bool* removed);

// Makes a tree of `count` entries, sorted and unique, and writes its root:
// the tree's old pages must have been given back first (free_tree).
ZAN_API bool build(Tree& t, const uint8_t* entries, size_t count);

// Gives back every page reachable from `root` that carries the tree's tag,
// each once; a page that is not one of the tree's is left alone (a damaged
// tree loses those pages rather than freeing what is not its own). The root
// word is not changed. The number of pages freed.
ZAN_API uint64_t free_tree(Tree& t, uint64_t root);

}  // namespace store::btree
