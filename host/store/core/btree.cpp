// The B+tree of an index on 4,096-byte pages (layout in btree.h). Pages are
// read whole and decoded, changed in memory and written back whole; nothing
// is kept between calls.
#include <store/btree.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>
#include <nucleus/trace.h>

namespace store::btree {
namespace {
using namespace format;

constexpr int kMaxLevel = 40;

bool damaged() {
  set_error(ERR_DAMAGED);
  return false;
}

struct Node {
  uint64_t pos = 0;
  uint16_t level = 0;
  uint64_t prev = 0, next = 0;  // leaves
  std::vector<uint8_t> ents;    // entries (leaf) or separators (inner page)
  std::vector<uint64_t> kids;   // inner page: one more than the separators
  bool leaf() const { return level == 0; }
};

struct Head {
  uint32_t marker;
  uint16_t file, index;
  uint16_t level, count, key_length, zero;
  uint64_t prev, next;
};
static_assert(sizeof(Head) == kPageHeader);

// One operation on one tree: its pages, the high-water mark they lie under.
class Pages {
 public:
  explicit Pages(const Tree& t) : t_(t), es_(t.layout.entry_size()) {}

  // `lookup`: a look-up may take the mark the tree was found with.
  bool begin(bool lookup = false) {
    if (lookup && t_.root_known && t_.known_high_water) {
      hwm_ = t_.known_high_water;
      return true;
    }
    return t_.db->read_u64(kHighWater, &hwm_);
  }
  uint64_t page_limit() const { return hwm_ / kPageSize + 2; }

  size_t count(const Node& n) const { return n.ents.size() / es_; }
  uint8_t* ent(Node& n, size_t i) const { return n.ents.data() + i * es_; }
  const uint8_t* ent(const Node& n, size_t i) const { return n.ents.data() + i * es_; }
  size_t capacity(const Node& n) const {
    return n.leaf() ? leaf_capacity(t_.layout.length) : inner_capacity(t_.layout.length);
  }
  int cmp(const uint8_t* a, const uint8_t* b) const { return keys::compare_entries(t_.layout, a, b); }

  // First i whose entry is at or above `e` (lower) or above it (upper).
  size_t lower(const Node& n, const uint8_t* e) const {
    size_t lo = 0, hi = count(n);
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (cmp(ent(n, mid), e) < 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  size_t upper(const Node& n, const uint8_t* e) const {
    size_t lo = 0, hi = count(n);
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (cmp(ent(n, mid), e) <= 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // Reads the page at `pos`, which must be one of the tree's at `level`
  // (-1: any level).
  bool load(uint64_t pos, int level, Node* n) const {
    if (pos % 2 != 0 || pos < kHeaderSize || pos > hwm_ || hwm_ - pos < kPageSize) return damaged();
    uint8_t b[kPageSize];
    if (!t_.db->read(pos, b, sizeof b)) return false;
    Head h;
    std::memcpy(&h, b, sizeof h);
    if (h.marker != kPageMarker || h.file != t_.file || h.index != t_.index || h.key_length != t_.layout.length ||
        h.level > kMaxLevel || (level >= 0 && h.level != level))
      return damaged();
    n->pos = pos;
    n->level = h.level;
    const size_t cap = n->leaf() ? leaf_capacity(h.key_length) : inner_capacity(h.key_length);
    if (h.count > cap) return damaged();
    if (n->leaf()) {
      n->prev = h.prev;
      n->next = h.next;
      n->ents.assign(b + kPageHeader, b + kPageHeader + size_t(h.count) * es_);
      n->kids.clear();
    } else {
      n->prev = n->next = 0;
      n->ents.resize(size_t(h.count) * es_);
      n->kids.resize(size_t(h.count) + 1);
      const uint8_t* p = b + kPageHeader;
      std::memcpy(&n->kids[0], p, 8);
      p += 8;
      for (size_t i = 0; i < h.count; ++i, p += es_ + 8) {
        std::memcpy(ent(*n, i), p, es_);
        std::memcpy(&n->kids[i + 1], p + es_, 8);
      }
    }
    return true;
  }

  bool store(const Node& n) const {
    uint8_t b[kPageSize] = {};
    const Head h{kPageMarker, t_.file, t_.index, n.level, uint16_t(count(n)), t_.layout.length, 0,
                 n.leaf() ? n.prev : 0, n.leaf() ? n.next : 0};
    std::memcpy(b, &h, sizeof h);
    uint8_t* p = b + kPageHeader;
    if (n.leaf()) {
      std::memcpy(p, n.ents.data(), n.ents.size());
    } else {
      std::memcpy(p, &n.kids[0], 8);
      p += 8;
      for (size_t i = 0; i < count(n); ++i, p += es_ + 8) {
        std::memcpy(p, ent(n, i), es_);
        std::memcpy(p + es_, &n.kids[i + 1], 8);
      }
    }
    return t_.db->write(n.pos, b, sizeof b);
  }

  uint64_t allocate() {
    const uint64_t pos = alloc_page(*t_.db);
    if (pos && !t_.db->read_u64(kHighWater, &hwm_)) return 0;
    return pos;
  }

  // A leaf's neighbour (`forward`: the one after) into `n`.
  bool hop(const Node& from, bool forward, Node* n) {
    if (++hops_ > page_limit()) return damaged();
    return load(forward ? from.next : from.prev, 0, n);
  }

 private:
  const Tree& t_;
  const uint32_t es_;
  uint64_t hwm_ = 0;
  uint64_t hops_ = 0;
};

// A position in the leaves: entry i of `leaf` (i may be its count: just past
// its last entry).
struct Cursor {
  Node leaf;
  size_t i = 0;
};

// Descends to the leaf where `target` belongs (null: the first or, with
// `last`, the last leaf), recording the inner pages and the child taken.
bool descend(Pages& p, uint64_t root, const uint8_t* target, bool last, Node* leaf,
             std::vector<Node>* path = nullptr, std::vector<size_t>* taken = nullptr) {
  Node n;
  if (!p.load(root, -1, &n)) return false;
  while (!n.leaf()) {
    const size_t i = target ? p.upper(n, target) : (last ? p.count(n) : 0);
    const uint64_t child = n.kids[i];
    const int level = n.level - 1;
    if (path) {
      path->push_back(std::move(n));
      taken->push_back(i);
    }
    if (!p.load(child, level, &n)) return false;
  }
  *leaf = std::move(n);
  return true;
}

// Moves the cursor `k` entries forward; false in *found past the end.
bool forward(Pages& p, Cursor& c, uint64_t k, bool* found) {
  size_t i = c.i;
  uint64_t left = k;
  for (;;) {
    const size_t n = p.count(c.leaf);
    if (i < n && left < n - i) {
      c.i = i + size_t(left);
      *found = true;
      return true;
    }
    left -= (n - std::min(i, n));
    if (c.leaf.next == 0) {
      *found = false;
      return true;
    }
    Node next;
    if (!p.hop(c.leaf, true, &next)) return false;
    c.leaf = std::move(next);
    i = 0;
  }
}

// Moves the cursor `k` entries back (k >= 1).
bool backward(Pages& p, Cursor& c, uint64_t k, bool* found) {
  uint64_t i = c.i;  // entries before the cursor in this leaf
  for (;;) {
    if (k <= i) {
      c.i = size_t(i - k);
      *found = true;
      return true;
    }
    k -= i;
    if (c.leaf.prev == 0) {
      *found = false;
      return true;
    }
    Node prev;
    if (!p.hop(c.leaf, false, &prev)) return false;
    c.leaf = std::move(prev);
    i = p.count(c.leaf);
  }
}

// The root a look-up starts from.
bool lookup_root(const Tree& t, Root* out) {
  if (!t.root_known) return read_root(t, out);
  out->page = t.known_root;
  return true;
}

}  // namespace

bool read_root(const Tree& t, Root* out) {
  uint8_t b[kRootBytes];
  if (!t.db->read(t.root_at, b, sizeof b)) return false;
  std::memcpy(&out->page, b, 8);
  std::memcpy(&out->count, b + 8, 4);
  return true;
}

bool write_root(Tree& t, const Root& r) {
  uint8_t b[kRootBytes];
  std::memcpy(b, &r.page, 8);
  std::memcpy(b + 8, &r.count, 4);
  return t.db->write(t.root_at, b, sizeof b);
}

bool step(const Tree& t, const uint8_t* from, int32_t n, uint8_t* out, bool* found) {
  zan::Trace trace(zan::TraceId::FND_BKT);
  *found = false;
  Root r;
  if (!lookup_root(t, &r)) return false;
  if (r.page == 0) return true;
  Pages p(t);
  if (!p.begin(true)) return false;
  Cursor c;
  if (!descend(p, r.page, from, n < 0, &c.leaf)) return false;
  trace.at(2);
  bool ok;
  if (n < 0) {
    c.i = from ? p.lower(c.leaf, from) : p.count(c.leaf);
    ok = backward(p, c, uint64_t(-int64_t(n)), found);
  } else {
    c.i = !from ? 0 : (n == 0 ? p.lower(c.leaf, from) : p.upper(c.leaf, from));
    ok = forward(p, c, n > 0 ? uint64_t(n) - 1 : 0, found);
  }
  if (ok && *found) std::memcpy(out, p.ent(c.leaf, c.i), t.layout.entry_size());
  return ok;
}

bool find_key(const Tree& t, const uint8_t* key, uint8_t* out, bool* found) {
  std::vector<uint8_t> from(t.layout.entry_size(), 0);
  std::memcpy(from.data(), key, t.layout.length);
  if (!step(t, from.data(), 0, out, found)) return false;
  if (*found && keys::compare_keys(t.layout, out, key) != 0) *found = false;
  return true;
}

bool scan(const Tree& t, const uint8_t* from, const std::function<bool(const uint8_t*)>& visit) {
  Root r;
  if (!lookup_root(t, &r)) return false;
  if (r.page == 0) return true;
  Pages p(t);
  if (!p.begin(true)) return false;
  Cursor c;
  if (!descend(p, r.page, from, false, &c.leaf)) return false;
  c.i = from ? p.lower(c.leaf, from) : 0;
  for (;;) {
    for (; c.i < p.count(c.leaf); ++c.i)
      if (!visit(p.ent(c.leaf, c.i))) return true;
    if (c.leaf.next == 0) return true;
    Node next;
    if (!p.hop(c.leaf, true, &next)) return false;
    c.leaf = std::move(next);
    c.i = 0;
  }
}

bool insert(Tree& t, const uint8_t* entry, bool* added) {
  zan::Trace trace(zan::TraceId::IXELA);
  *added = false;
  const uint32_t es = t.layout.entry_size();
  Root r;
  if (!read_root(t, &r)) return false;
  Pages p(t);
  if (!p.begin()) return false;
  if (r.page == 0) {
    Node leaf;
    leaf.pos = p.allocate();
    if (!leaf.pos) return false;
    leaf.ents.assign(entry, entry + es);
    if (!p.store(leaf)) return false;
    *added = true;
    return write_root(t, Root{leaf.pos, 1});
  }

  std::vector<Node> path;
  std::vector<size_t> taken;
  Node node;
  if (!descend(p, r.page, entry, false, &node, &path, &taken)) return false;
  size_t at = p.lower(node, entry);
  if (at < p.count(node) && p.cmp(p.ent(node, at), entry) == 0) return true;
  trace.at(2);
  node.ents.insert(node.ents.begin() + at * es, entry, entry + es);
  // At the right edge of the tree an entry past the last one splits off a
  // page of its own, so that rising keys fill their pages.
  bool rightmost = node.next == 0;
  for (size_t d = 0; d < taken.size(); ++d) rightmost = rightmost && taken[d] == p.count(path[d]);

  std::vector<uint8_t> up;  // separator going up
  bool stored = false;
  while (p.count(node) > p.capacity(node)) {
    trace.at(3);
    const size_t n = p.count(node);
    const bool append = rightmost && at + 1 == n;
    Node right;
    right.level = node.level;
    right.pos = p.allocate();
    if (!right.pos) return false;
    if (node.leaf()) {
      const size_t h = append ? n - 1 : n / 2;
      right.ents.assign(node.ents.begin() + h * es, node.ents.end());
      node.ents.resize(h * es);
      right.prev = node.pos;
      right.next = node.next;
      node.next = right.pos;
      if (right.next) {
        Node after;
        if (!p.load(right.next, 0, &after)) return false;
        after.prev = right.pos;
        if (!p.store(after)) return false;
      }
      up.assign(right.ents.begin(), right.ents.begin() + es);
    } else {
      const size_t h = append ? n - 2 : n / 2;
      up.assign(node.ents.begin() + h * es, node.ents.begin() + (h + 1) * es);
      right.ents.assign(node.ents.begin() + (h + 1) * es, node.ents.end());
      right.kids.assign(node.kids.begin() + h + 1, node.kids.end());
      node.ents.resize(h * es);
      node.kids.resize(h + 1);
    }
    if (!p.store(node) || !p.store(right)) return false;
    if (path.empty()) {
      Node top;
      top.level = uint16_t(node.level + 1);
      top.pos = p.allocate();
      if (!top.pos) return false;
      top.ents = up;
      top.kids = {node.pos, right.pos};
      if (!p.store(top)) return false;
      r.page = top.pos;
      stored = true;
      break;
    }
    Node parent = std::move(path.back());
    const size_t i = taken.back();
    path.pop_back();
    taken.pop_back();
    parent.ents.insert(parent.ents.begin() + i * es, up.begin(), up.end());
    parent.kids.insert(parent.kids.begin() + i + 1, right.pos);
    at = i;
    node = std::move(parent);
  }
  if (!stored && !p.store(node)) return false;
  *added = true;
  r.count += 1;
  return write_root(t, r);
}

bool remove(Tree& t, const uint8_t* entry, bool* removed) {
  zan::Trace trace(zan::TraceId::IXELD);
  *removed = false;
  const uint32_t es = t.layout.entry_size();
  Root r;
  if (!read_root(t, &r)) return false;
  if (r.page == 0) return true;
  Pages p(t);
  if (!p.begin()) return false;
  std::vector<Node> path;
  std::vector<size_t> taken;
  Node node;
  if (!descend(p, r.page, entry, false, &node, &path, &taken)) return false;
  const size_t at = p.lower(node, entry);
  if (at >= p.count(node) || p.cmp(p.ent(node, at), entry) != 0) return true;
  trace.at(2);
  node.ents.erase(node.ents.begin() + at * es, node.ents.begin() + (at + 1) * es);
  *removed = true;
  r.count = r.count > 0 ? r.count - 1 : 0;

  for (;;) {
    if (path.empty()) {
      // The root: an empty leaf goes, an inner page with one child gives way
      // to it.
      if (node.leaf() && p.count(node) == 0) {
        if (!free_page(*t.db, node.pos)) return false;
        r.page = 0;
      } else if (!node.leaf() && p.count(node) == 0) {
        if (!free_page(*t.db, node.pos)) return false;
        r.page = node.kids[0];
      } else if (!p.store(node)) {
        return false;
      }
      break;
    }
    const size_t cap = p.capacity(node);
    if (p.count(node) >= std::max<size_t>(1, cap / 4)) {
      if (!p.store(node)) return false;
      break;
    }
    // Too empty: merged with a neighbour under the same parent when the two
    // fit one page, else the two share their entries evenly.
    trace.at(3);
    Node parent = std::move(path.back());
    const size_t i = taken.back();
    path.pop_back();
    taken.pop_back();
    if (p.count(parent) == 0) return damaged();
    const size_t li = i > 0 ? i - 1 : 0;
    Node other;
    if (!p.load(parent.kids[i > 0 ? i - 1 : 1], node.level, &other)) return false;
    Node left = i > 0 ? std::move(other) : std::move(node);
    Node right = i > 0 ? std::move(node) : std::move(other);
    std::vector<uint8_t> all = left.ents;
    std::vector<uint64_t> kids = left.kids;
    if (!left.leaf()) all.insert(all.end(), parent.ents.begin() + li * es, parent.ents.begin() + (li + 1) * es);
    all.insert(all.end(), right.ents.begin(), right.ents.end());
    kids.insert(kids.end(), right.kids.begin(), right.kids.end());
    const size_t total = all.size() / es;
    if (total <= cap) {
      left.ents = std::move(all);
      left.kids = std::move(kids);
      if (left.leaf()) {
        left.next = right.next;
        if (right.next) {
          Node after;
          if (!p.load(right.next, 0, &after)) return false;
          after.prev = left.pos;
          if (!p.store(after)) return false;
        }
      }
      if (!p.store(left) || !free_page(*t.db, right.pos)) return false;
      parent.ents.erase(parent.ents.begin() + li * es, parent.ents.begin() + (li + 1) * es);
      parent.kids.erase(parent.kids.begin() + li + 1);
      node = std::move(parent);
      continue;
    }
    std::vector<uint8_t> sep;
    if (left.leaf()) {
      const size_t h = total / 2;
      left.ents.assign(all.begin(), all.begin() + h * es);
      right.ents.assign(all.begin() + h * es, all.end());
      sep.assign(right.ents.begin(), right.ents.begin() + es);
    } else {
      const size_t h = total / 2;
      left.ents.assign(all.begin(), all.begin() + h * es);
      sep.assign(all.begin() + h * es, all.begin() + (h + 1) * es);
      right.ents.assign(all.begin() + (h + 1) * es, all.end());
      left.kids.assign(kids.begin(), kids.begin() + h + 1);
      right.kids.assign(kids.begin() + h + 1, kids.end());
    }
    std::copy(sep.begin(), sep.end(), parent.ents.begin() + li * es);
    if (!p.store(left) || !p.store(right) || !p.store(parent)) return false;
    break;
  }
  return write_root(t, r);
}

bool build(Tree& t, const uint8_t* entries, size_t count) {
  zan::Trace trace(zan::TraceId::RCIX);
  const uint32_t es = t.layout.entry_size();
  if (count == 0) return write_root(t, Root{0, 0});
  Pages p(t);
  if (!p.begin()) return false;
  // Pages three quarters full, the entries spread evenly over them.
  const size_t leaf_fill = std::max<size_t>(1, leaf_capacity(t.layout.length) * 3 / 4);
  const size_t inner_fill = std::max<size_t>(4, inner_capacity(t.layout.length) * 3 / 4 + 1);

  struct Child {
    uint64_t pos;
    size_t first;  // index of the smallest entry under it
  };
  std::vector<Child> level;
  {
    const size_t pages = (count + leaf_fill - 1) / leaf_fill;
    std::vector<uint64_t> pos(pages);
    for (auto& x : pos)
      if (!(x = p.allocate())) return false;
    for (size_t j = 0; j < pages; ++j) {
      const size_t from = j * count / pages, to = (j + 1) * count / pages;
      Node leaf;
      leaf.pos = pos[j];
      leaf.prev = j > 0 ? pos[j - 1] : 0;
      leaf.next = j + 1 < pages ? pos[j + 1] : 0;
      leaf.ents.assign(entries + from * es, entries + to * es);
      if (!p.store(leaf)) return false;
      level.push_back(Child{pos[j], from});
    }
  }
  trace.at(2);
  for (uint16_t height = 1; level.size() > 1; ++height) {
    const size_t pages = (level.size() + inner_fill - 1) / inner_fill;
    std::vector<Child> above;
    for (size_t j = 0; j < pages; ++j) {
      const size_t from = j * level.size() / pages, to = (j + 1) * level.size() / pages;
      Node inner;
      inner.level = height;
      inner.pos = p.allocate();
      if (!inner.pos) return false;
      for (size_t k = from; k < to; ++k) {
        const uint8_t* first = entries + level[k].first * es;  // the smallest entry under child k
        if (k > from) inner.ents.insert(inner.ents.end(), first, first + es);
        inner.kids.push_back(level[k].pos);
      }
      if (!p.store(inner)) return false;
      above.push_back(Child{inner.pos, level[from].first});
    }
    level.swap(above);
  }
  return write_root(t, Root{level[0].pos, uint32_t(count)});
}

uint64_t free_tree(Tree& t, uint64_t root) {
  zan::Trace trace(zan::TraceId::IXDEL);
  if (root == 0) return 0;
  Pages p(t);
  if (!p.begin()) return 0;
  std::unordered_set<uint64_t> seen;
  std::vector<std::pair<uint64_t, int>> todo{{root, -1}};
  std::vector<uint64_t> pages;
  while (!todo.empty()) {
    const auto [pos, level] = todo.back();
    todo.pop_back();
    Node n;
    if (!seen.insert(pos).second || !p.load(pos, level, &n)) continue;
    pages.push_back(pos);
    for (uint64_t k : n.kids) todo.push_back({k, n.level - 1});
  }
  uint64_t freed = 0;
  for (uint64_t pos : pages) freed += free_page(*t.db, pos) ? 1 : 0;
  return freed;
}

}  // namespace store::btree
