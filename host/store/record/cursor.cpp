// The cursors of a thread: where its last rec_find_from or rec_step through
// an index of a database left off, with a private copy of that leaf, so that
// the next step by one moves inside the copy (or crosses to the neighbour
// leaf through the block cache) without a lock, a read or an allocation.
//
// A cursor answers only while all of these hold; anything else is left to
// the full path, which then sets the cursor again:
//  1. the handle is the same module (address and serial) and the database
//     number still leads to the same open database (its handle);
//  2. the file's change counter is the value the leaf was read at (every
//     writer raises it before its first change, so the copy is the file);
//  3. the key buffer holds exactly the entry the cursor last handed out.
// A cursor is set only from a read hold, never inside a write hold of the
// thread (whose changes do not move the counter one by one).
#include "cursor.h"

#include <cstring>
#include <memory>
#include <nucleus/nucleus.h>
#include <store/database.h>

namespace record::cursor {
namespace {
using namespace store;

struct Cursor {
  const MMD* handle = nullptr;
  uint32_t serial = 0;
  uint16_t number = 0;     // the database number it was set through
  uint16_t db_handle = 0;  // the open database's handle then
  std::weak_ptr<Database> db;
  uint64_t counter = 0;
  btree::Tree tree;
  btree::LeafCursor leaf;
  uint64_t used = 0;
};

constexpr int kCursors = 4;

struct Table {
  Cursor slot[kCursors];
  uint64_t clock = 0;
  btree::LeafCursor spare;  // the neighbour leaf while it is checked
};

thread_local std::unique_ptr<Table> table;

Cursor* find(uint16_t number, const MMD* handle) {
  if (!table) return nullptr;
  for (Cursor& c : table->slot)
    if (c.handle == handle && c.number == number && c.serial == handle->serial) return &c;
  return nullptr;
}

}  // namespace

bool step(uint16_t number, MMD* handle, uint8_t* key, int32_t n, uint64_t* id) {
  Cursor* c = find(number, handle);
  if (!c || number < 1 || number > kMaxDatabases) return false;
  if (nucleus::gbl()->lib_handles[number] != c->db_handle) return false;
  const DatabaseRef db = c->db.lock();
  if (!db || db->write_held() || db->counter() != c->counter) return false;
  btree::LeafCursor& leaf = c->leaf;
  const uint32_t size = leaf.size;
  if (std::memcmp(key, leaf.entry(), size) != 0) return false;
  const bool moved = n > 0 ? leaf.forward() : leaf.back();
  if (!moved) {
    const uint64_t pos = n > 0 ? leaf.next : leaf.prev;
    btree::LeafCursor& other = table->spare;
    if (pos == 0 || !db->peek(pos, other.page, sizeof other.page, c->counter) ||
        !btree::leaf_from_page(c->tree, pos, &other) || other.count == 0)
      return false;
    if (n < 0) other.at = other.count - 1;
    std::memcpy(&leaf, &other, sizeof leaf);
  }
  std::memcpy(key, leaf.entry(), size);
  c->used = ++table->clock;
  *id = keys::entry_id(c->tree.layout, leaf.entry());
  return true;
}

void keep(uint16_t number, MMD* handle, const DatabaseRef& db, const btree::Tree& tree, uint64_t tag,
          const btree::LeafCursor& leaf) {
  if (tag == 0 || number < 1 || number > kMaxDatabases) return;
  if (!table) table = std::make_unique<Table>();
  Cursor* c = find(number, handle);
  if (!c) {
    c = &table->slot[0];
    for (Cursor& x : table->slot)
      if (x.used < c->used) c = &x;
  }
  c->handle = handle;
  c->serial = handle->serial;
  c->number = number;
  c->db_handle = db->handle();
  c->db = db;
  c->counter = tag;
  c->tree = tree;
  c->tree.root_known = false;
  std::memcpy(&c->leaf, &leaf, sizeof leaf);
  c->used = ++table->clock;
}

}  // namespace record::cursor
