// Look-ups through the B+tree allocate nothing. A program of its own: it
// replaces operator new to count the calls the testing thread makes.
#include <cstdlib>
#include <memory>
#include <new>
#include "util.h"

namespace {
thread_local size_t allocations = 0;

void* counted(std::size_t n) {
  ++allocations;
  return std::malloc(n ? n : 1);
}
// Out of line, so that the compiler does not pair the free it sees with the
// operator new it knows and call them mismatched.
[[gnu::noinline]] void released(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { released(p); }
void operator delete[](void* p) noexcept { released(p); }
void operator delete(void* p, std::size_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t) noexcept { released(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { released(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { released(p); }

namespace ixtest {
namespace {

namespace bt = store::btree;

TEST_F(IndexTest, LookUpsThroughTheTreeAllocateNothing) {
  // 400 records: three levels of 255-byte keys.
  for (int i = 0; i < 400; ++i) add({std::to_string(i * 7 % 400), uint16_t(i)});
  TreeReader r(db);
  ASSERT_TRUE(r.ok);
  uint8_t first[263], out[263];
  bool found = false;
  ASSERT_TRUE(bt::step(r.tree, nullptr, 1, first, &found));
  ASSERT_TRUE(found);
  size_t visited = 0;
  const std::function<bool(const uint8_t*)> visit = [&](const uint8_t*) { return ++visited < 1000; };
  bt::LeafCursor c;
  ASSERT_TRUE(bt::seek(r.tree, nullptr, -1, &c, &found));
  const uint64_t last_leaf = c.pos;
  size_t hits = 0;

  const size_t before = allocations;
  for (int32_t n : {1, -1, 0, 37, -37, 399, -400}) {
    hits += bt::step(r.tree, nullptr, n, out, &found) && found;
    hits += bt::step(r.tree, first, n, out, &found) && found;
    hits += bt::seek(r.tree, first, n, &c, &found) && found;
  }
  hits += bt::find_key(r.tree, first, out, &found) && found;
  hits += bt::load_leaf(r.tree, last_leaf, &c);
  hits += bt::scan(r.tree, nullptr, visit);
  hits += bt::scan(r.tree, first, visit);
  const size_t made = allocations - before;
  { auto probe = std::make_unique<int>(1); }
  const size_t probed = allocations - before - made;

  EXPECT_EQ(made, 0u);
  // From no position all 7 steps find an entry, from the first entry 4 (none
  // lies before it); then the key, the leaf and both scans.
  EXPECT_EQ(hits, 7u + 4 + 4 + 4) << "the look-ups must succeed for the count to mean anything";
  EXPECT_EQ(visited, 800u);
  EXPECT_EQ(probed, 1u) << "the count must see allocations at all";
}

}  // namespace
}  // namespace ixtest
