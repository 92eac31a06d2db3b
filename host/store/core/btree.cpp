// The B+tree of an index on 4,096-byte pages (layout in btree.h).
//
// Look-ups read one page at a time into a buffer on the stack (a LeafCursor's
// page) and search the entries where they lie: no heap, nothing decoded.
//
// Insert and remove read the pages they touch into frames, change the entries
// there and queue each changed page once; flush writes the queue, then frees
// the pages given up in the order they were given up. Every read and every
// page allocation comes before flush: a damaged page or a failed allocation
// leaves the tree as it was (pages taken go back to the page chain), and only
// an I/O error during flush leaves it partly changed. Build and free_tree
// write as they go.
//
// A page is always written whole, its header made anew and the bytes after
// its last entry zero, so that a file holds the same bytes however its pages
// were changed. Nothing is kept between calls.
#include <store/btree.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>
#include <nucleus/trace.h>

namespace store::btree {
namespace {
using namespace format;

constexpr int kMaxLevel = 40;
constexpr uint32_t kMaxEntry = keys::kMaxKey + keys::kIdBytes;
// Room past a page's end for one more entry, or separator and child, than a
// full page holds.
constexpr uint32_t kRoom = kMaxEntry + 8;

bool damaged() {
  return fail(ERR_DAMAGED);
}

uint64_t u64_at(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void set_u64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

struct Head {
  uint32_t marker;
  uint16_t file, index;
  uint16_t level, count, key_length, zero;
  uint64_t prev, next;
};
static_assert(sizeof(Head) == kPageHeader);

// A page being changed: its header in fields, its bytes with room for one
// more entry than fit, so that an insert goes in before the page splits.
struct Frame {
  uint64_t pos;
  uint16_t level;
  uint32_t count;        // entries (leaf) or separators (inner page)
  uint64_t prev, next;   // leaves
  uint8_t b[kPageSize + kRoom];
  bool leaf() const { return level == 0; }
};

// Frames of the calling thread's finished changes, for its next ones.
constexpr size_t kSpareFrames = 8;
thread_local std::vector<std::unique_ptr<Frame>> spare_frames;

// One operation on one tree: its pages, the high-water mark they lie under,
// the hops taken along the leaves; for a change, its frames and what it will
// write and free.
//
// Where things lie from +32: a leaf's entry i at i * es; an inner page's
// child i at i * (es + 8) and separator i just after child i, so separator i
// and child i + 1 make one slot of es + 8 bytes.
class Pages {
 public:
  explicit Pages(const Tree& t) : t_(t), es_(t.layout.entry_size()) {}
  ~Pages() {
    for (auto& f : frames_)
      if (spare_frames.size() < kSpareFrames) spare_frames.push_back(std::move(f));
  }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  // `lookup`: a look-up may take the mark the tree was found with.
  bool begin(bool lookup = false) {
    if (lookup && t_.root_known && t_.known_high_water) {
      hwm_ = t_.known_high_water;
      return true;
    }
    return t_.db->read_u64(kHighWater, &hwm_);
  }
  uint64_t page_limit() const { return hwm_ / kPageSize + 2; }

  uint32_t es() const { return es_; }
  size_t capacity(bool leaf) const {
    return leaf ? leaf_capacity(t_.layout.length) : inner_capacity(t_.layout.length);
  }
  // A page other than the root with fewer entries than this takes from a
  // neighbour or merges with it.
  size_t low_mark(bool leaf) const { return std::max<size_t>(1, capacity(leaf) / 4); }
  int cmp(const uint8_t* a, const uint8_t* b) const { return keys::compare_entries(t_.layout, a, b); }

  size_t stride(bool leaf) const { return leaf ? es_ : es_ + 8; }
  // Bytes from +32 to the end of entry (separator) n - 1.
  size_t used(bool leaf, size_t n) const { return leaf ? n * es_ : 8 + n * (es_ + 8); }
  // Entry (leaf) or separator (inner page) i of the page in `b`.
  const uint8_t* key_at(const uint8_t* b, bool leaf, size_t i) const {
    return b + kPageHeader + (leaf ? 0 : 8) + i * stride(leaf);
  }
  uint8_t* key_at(uint8_t* b, bool leaf, size_t i) const {
    return b + kPageHeader + (leaf ? 0 : 8) + i * stride(leaf);
  }
  uint64_t child(const uint8_t* b, size_t i) const { return u64_at(b + kPageHeader + i * (es_ + 8)); }

  // First i whose entry (separator) of the n in `b` is at or above `e`, or
  // with `above`, above it.
  size_t search(const uint8_t* b, bool leaf, size_t n, const uint8_t* e, bool above) const {
    const uint8_t* first = key_at(b, leaf, 0);
    const size_t s = stride(leaf);
    size_t lo = 0, hi = n;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      const int c = cmp(first + mid * s, e);
      if (c < 0 || (above && c == 0)) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // Reads the page at `pos` into `b`, its header into *h; it must be one of
  // the tree's at `level` (-1: any level).
  bool load(uint64_t pos, int level, uint8_t* b, Head* h) const {
    if (pos % 2 != 0 || pos < kHeaderSize || pos > hwm_ || hwm_ - pos < kPageSize) return damaged();
    if (!t_.db->read(pos, b, kPageSize, true)) return false;
    std::memcpy(h, b, sizeof *h);
    if (h->marker != kPageMarker || h->file != t_.file || h->index != t_.index ||
        h->key_length != t_.layout.length || h->level > kMaxLevel || (level >= 0 && h->level != level))
      return damaged();
    const size_t cap = h->level == 0 ? leaf_capacity(h->key_length) : inner_capacity(h->key_length);
    if (h->count > cap) return damaged();
    return true;
  }
  bool load(uint64_t pos, int level, Frame* f) const {
    Head h;
    if (!load(pos, level, f->b, &h)) return false;
    f->pos = pos;
    f->level = h.level;
    f->count = h.count;
    f->prev = h.level == 0 ? h.prev : 0;
    f->next = h.level == 0 ? h.next : 0;
    return true;
  }
  bool load_leaf(uint64_t pos, LeafCursor* c) const {
    Head h{};
    if (!load(pos, 0, c->page, &h)) return false;
    on_leaf(pos, h, c);
    return true;
  }
  // The cursor on the first entry of the leaf in its page.
  void on_leaf(uint64_t pos, const Head& h, LeafCursor* c) const {
    c->pos = pos;
    c->prev = h.prev;
    c->next = h.next;
    c->size = es_;
    c->count = h.count;
    c->at = 0;
  }

  // A leaf's neighbour at `pos` into the cursor, counted against a loop.
  bool hop(uint64_t pos, LeafCursor* c) {
    if (++hops_ > page_limit()) return damaged();
    return load_leaf(pos, c);
  }

  // A frame of this operation, kept to its end: an empty leaf nowhere, its
  // bytes not cleared (put clears what lies past its entries).
  Frame* frame() {
    std::unique_ptr<Frame> made;
    if (spare_frames.empty()) {
      made = std::make_unique_for_overwrite<Frame>();
    } else {
      made = std::move(spare_frames.back());
      spare_frames.pop_back();
    }
    Frame* f = frames_.emplace_back(std::move(made)).get();
    f->pos = f->prev = f->next = 0;
    f->level = 0;
    f->count = 0;
    return f;
  }
  // Room for the entries of two pages and a separator.
  uint8_t* scratch() {
    if (!scratch_) scratch_ = std::make_unique_for_overwrite<uint8_t[]>(2 * kPageSize + kRoom);
    return scratch_.get();
  }

  // Puts `e` in as entry i (inner page: as separator i, `child` after it).
  void put_in(Frame& f, size_t i, const uint8_t* e, uint64_t child) const {
    const size_t s = stride(f.leaf());
    uint8_t* at = key_at(f.b, f.leaf(), i);
    std::memmove(at + s, at, (f.count - i) * s);
    std::memcpy(at, e, es_);
    if (!f.leaf()) set_u64(at + es_, child);
    ++f.count;
  }
  // Takes entry i out (inner page: separator i and the child after it).
  void take_out(Frame& f, size_t i) const {
    const size_t s = stride(f.leaf());
    uint8_t* at = key_at(f.b, f.leaf(), i);
    std::memmove(at, at + s, (f.count - i - 1) * s);
    --f.count;
  }

  // Cuts `all`, the bytes from +32 of `total` entries (separators) at the
  // level of `left`, at entry h: the entries before it to `left`, entry h to
  // `sep`, the rest to `right` (leaf: from entry h on; inner page: from the
  // child after separator h). `all` may be left's own bytes.
  void carve(const uint8_t* all, size_t total, size_t h, Frame* left, Frame* right, uint8_t* sep) const {
    const bool leaf = left->leaf();
    const size_t cut = used(leaf, h), from = leaf ? cut : cut + es_;
    std::memcpy(sep, all + cut, es_);
    std::memcpy(right->b + kPageHeader, all + from, used(leaf, total) - from);
    if (all != left->b + kPageHeader) std::memcpy(left->b + kPageHeader, all, cut);
    left->count = uint32_t(h);
    right->level = left->level;
    right->count = uint32_t(leaf ? total - h : total - h - 1);
  }

  // Writes a frame as a whole page: the header from its fields, zeros after
  // its last entry.
  bool put(Frame& f) const {
    const Head h{kPageMarker, t_.file, t_.index, f.level, uint16_t(f.count), t_.layout.length, 0,
                 f.leaf() ? f.prev : 0, f.leaf() ? f.next : 0};
    std::memcpy(f.b, &h, sizeof h);
    const size_t end = kPageHeader + used(f.leaf(), f.count);
    std::memset(f.b + end, 0, kPageSize - end);
    return t_.db->write(f.pos, f.b, kPageSize);
  }

  uint64_t allocate() {
    const uint64_t pos = alloc_page(*t_.db);
    if (!pos) return 0;
    if (!t_.db->read_u64(kHighWater, &hwm_)) {
      give_back(pos);
      return 0;
    }
    return pos;
  }
  // Returns a page this operation took and did not use, keeping the error
  // that made it give up.
  void give_back(uint64_t pos) const {
    const Error error = last_error();
    free_page(*t_.db, pos);
    set_error(error);
  }

  // A change's writes and frees, done by flush.
  void to_write(Frame* f) {
    if (std::find(writes_.begin(), writes_.end(), f) == writes_.end()) writes_.push_back(f);
  }
  void to_free(uint64_t pos) { frees_.push_back(pos); }
  bool flush() {
    for (Frame* f : writes_)
      if (!put(*f)) return false;
    for (uint64_t pos : frees_)
      if (!free_page(*t_.db, pos)) return false;
    return true;
  }

 private:
  const Tree& t_;
  const uint32_t es_;
  uint64_t hwm_ = 0;
  uint64_t hops_ = 0;
  std::vector<std::unique_ptr<Frame>> frames_;
  std::unique_ptr<uint8_t[]> scratch_;
  std::vector<Frame*> writes_;
  std::vector<uint64_t> frees_;
};

// The root a look-up starts from.
bool lookup_root(const Tree& t, Root* out) {
  if (!t.root_known) return read_root(t, out);
  out->page = t.known_root;
  return true;
}

// ---------------------------------------------------------------------------
// Look-ups

// Descends from `root` to the leaf where `target` belongs (null: the first
// or, with `last`, the last leaf), each page read into the cursor's page.
bool descend(Pages& p, uint64_t root, const uint8_t* target, bool last, LeafCursor* c) {
  uint64_t pos = root;
  Head h;
  if (!p.load(pos, -1, c->page, &h)) return false;
  while (h.level > 0) {
    const size_t i = target ? p.search(c->page, false, h.count, target, true) : (last ? h.count : 0);
    pos = p.child(c->page, i);
    if (!p.load(pos, h.level - 1, c->page, &h)) return false;
  }
  p.on_leaf(pos, h, c);
  return true;
}

// Puts the cursor k entries after position i of its leaf (i may be the
// count: just past its last entry); *found false past the last entry.
bool forward(Pages& p, LeafCursor* c, size_t i, uint64_t k, bool* found) {
  for (;;) {
    const size_t n = c->count;
    if (i < n && k < n - i) {
      c->at = uint32_t(i + k);
      *found = true;
      return true;
    }
    k -= n - std::min(i, n);
    if (c->next == 0) {
      *found = false;
      return true;
    }
    if (!p.hop(c->next, c)) return false;
    i = 0;
  }
}

// Puts the cursor k entries (k >= 1) before position i of its leaf.
bool backward(Pages& p, LeafCursor* c, uint64_t i, uint64_t k, bool* found) {
  for (;;) {
    if (k <= i) {
      c->at = uint32_t(i - k);
      *found = true;
      return true;
    }
    k -= i;
    if (c->prev == 0) {
      *found = false;
      return true;
    }
    if (!p.hop(c->prev, c)) return false;
    i = c->count;
  }
}

// ---------------------------------------------------------------------------
// Changes

// The pages of a change from the root down to the leaf where its entry
// belongs, and the child taken at each inner page.
struct Path {
  Frame* page[kMaxLevel + 1];
  size_t taken[kMaxLevel + 1];
  size_t depth = 0;
  Frame& leaf() const { return *page[depth - 1]; }
};

bool descend(Pages& p, uint64_t root, const uint8_t* entry, Path* path) {
  uint64_t pos = root;
  int level = -1;
  for (;;) {
    Frame* f = p.frame();
    if (!p.load(pos, level, f)) return false;
    path->page[path->depth++] = f;  // levels fall by one from at most kMaxLevel
    if (f->leaf()) return true;
    const size_t i = p.search(f->b, false, f->count, entry, true);
    path->taken[path->depth - 1] = i;
    pos = p.child(f->b, i);
    level = f->level - 1;
  }
}

// True when the path ends at the tree's last leaf and took the last child
// everywhere: an entry that goes at the end of it is past every other.
bool at_right_edge(const Path& path) {
  if (path.leaf().next != 0) return false;
  for (size_t d = 0; d + 1 < path.depth; ++d)
    if (path.taken[d] != path.page[d]->count) return false;
  return true;
}

// Runs when an insert has left the leaf of `path` one entry over capacity,
// the new entry at `at`. The leaf splits in two, the first entry of its new
// right half going up as a separator; a parent that this puts over capacity
// splits the same way, up to a new root when the root splits. A page splits
// halfway, except that at the right edge of the tree (`rightmost`) an entry
// past the last one goes to a page of its own, so that rising keys fill
// their pages. Reads the leaf after the split one, then takes the new pages
// (the right halves from the leaf up, the new root last) before changing
// anything: a failure leaves the tree as it was and gives the pages taken
// back. Queues the changed pages; *root the new root.
bool split(Pages& p, const Path& path, size_t at, bool rightmost, uint64_t* root) {
  const size_t depth = path.depth;
  size_t splits = 1;  // the leaf, and above it each parent already full
  while (splits < depth && path.page[depth - 1 - splits]->count >= p.capacity(false)) ++splits;

  Frame& leaf = path.leaf();
  Frame* after = nullptr;  // its prev pointer changes
  if (leaf.next) {
    after = p.frame();
    if (!p.load(leaf.next, 0, after)) return false;
  }
  Frame* right[kMaxLevel + 2];
  const size_t taking = splits == depth ? splits + 1 : splits;  // and a new root
  for (size_t k = 0; k < taking; ++k) {
    right[k] = p.frame();
    right[k]->pos = p.allocate();
    if (!right[k]->pos) {
      while (k-- > 0) p.give_back(right[k]->pos);
      return false;
    }
  }

  uint8_t up[kMaxEntry];
  size_t d = depth - 1;
  for (size_t k = 0; k < splits; ++k, --d) {
    Frame& node = *path.page[d];
    Frame& half = *right[k];
    const bool append = rightmost && at + 1 == node.count;
    const size_t h = append ? node.count - (node.leaf() ? 1 : 2) : node.count / 2;
    p.carve(node.b + kPageHeader, node.count, h, &node, &half, up);
    if (node.leaf()) {
      half.prev = node.pos;
      half.next = node.next;
      node.next = half.pos;
      if (after) {
        after->prev = half.pos;
        p.to_write(after);
      }
    }
    p.to_write(&node);
    p.to_write(&half);
    if (d == 0) {
      Frame& top = *right[splits];
      top.level = uint16_t(node.level + 1);
      top.count = 0;
      set_u64(top.b + kPageHeader, node.pos);
      p.put_in(top, 0, up, half.pos);
      p.to_write(&top);
      *root = top.pos;
      return true;
    }
    at = path.taken[d - 1];
    p.put_in(*path.page[d - 1], at, up, half.pos);
  }
  p.to_write(path.page[d]);  // took the last separator and kept within capacity
  return true;
}

// The right page's entries (between inner pages, after the parent's
// separator) go to the end of the left one; the right page is freed and the
// parent loses separator li and the child after it. Merging leaves, the leaf
// after the pair is read to point back at the left one.
bool merge(Pages& p, Frame& parent, size_t li, Frame& left, Frame& right) {
  const bool leaf = left.leaf();
  const uint32_t es = p.es();
  uint8_t* end = left.b + kPageHeader + p.used(leaf, left.count);
  if (!leaf) {
    std::memcpy(end, p.key_at(parent.b, false, li), es);
    end += es;
  }
  std::memcpy(end, right.b + kPageHeader, p.used(leaf, right.count));
  left.count += right.count + (leaf ? 0 : 1);
  if (leaf) {
    left.next = right.next;
    if (right.next) {
      Frame* after = p.frame();
      if (!p.load(right.next, 0, after)) return false;
      after->prev = left.pos;
      p.to_write(after);
    }
  }
  p.to_write(&left);
  p.to_free(right.pos);
  p.take_out(parent, li);
  return true;
}

// The entries of both pages (between inner pages, with the parent's
// separator li between theirs) are dealt out again at the halfway point:
// the first half to the left page, the entry there to the parent as its
// separator, the rest to the right page.
void share(Pages& p, Frame& parent, size_t li, Frame& left, Frame& right, size_t total) {
  const bool leaf = left.leaf();
  uint8_t* sep = p.key_at(parent.b, false, li);
  uint8_t* all = p.scratch();
  size_t n = p.used(leaf, left.count);
  std::memcpy(all, left.b + kPageHeader, n);
  if (!leaf) {
    std::memcpy(all + n, sep, p.es());
    n += p.es();
  }
  std::memcpy(all + n, right.b + kPageHeader, p.used(leaf, right.count));
  p.carve(all, total, total / 2, &left, &right, sep);
  p.to_write(&left);
  p.to_write(&right);
  p.to_write(&parent);
}

// Runs when a remove leaves `node`, child i of `parent`, below its low mark.
// The node and its neighbour under the same parent (the one before it; after
// it for the first child) merge into the left one when their entries fit one
// page (*merged: the parent has lost a separator and may now be below its
// own mark), else they share their entries evenly. Reads the neighbour, and
// for merging leaves the leaf after the pair, and queues the changed pages
// and the one freed: a damaged page leaves the file as it was.
bool rebalance(Pages& p, Frame& parent, size_t i, Frame& node, bool* merged) {
  if (parent.count == 0) return damaged();
  Frame* other = p.frame();
  if (!p.load(p.child(parent.b, i > 0 ? i - 1 : 1), node.level, other)) return false;
  const size_t li = i > 0 ? i - 1 : 0;  // the separator between the two
  Frame& left = i > 0 ? *other : node;
  Frame& right = i > 0 ? node : *other;
  const size_t total = left.count + right.count + (node.leaf() ? 0 : 1);
  *merged = total <= p.capacity(node.leaf());
  if (*merged) return merge(p, parent, li, left, right);
  share(p, parent, li, left, right, total);
  return true;
}

}  // namespace

bool read_root(const Tree& t, Root* out) {
  uint8_t b[kRootBytes];
  // Kept as the pages are: every walk down the tree starts here.
  if (!t.db->read(t.root_at, b, sizeof b, true)) return false;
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

bool seek(const Tree& t, const uint8_t* from, int32_t n, LeafCursor* c, bool* found) {
  zan::Trace trace(zan::TraceId::FND_BKT);
  *found = false;
  Root r;
  if (!lookup_root(t, &r)) return false;
  if (r.page == 0) return true;
  Pages p(t);
  if (!p.begin(true)) return false;
  if (!descend(p, r.page, from, n < 0, c)) return false;
  trace.at(2);
  if (n < 0) {
    const size_t i = from ? p.search(c->page, true, c->count, from, false) : c->count;
    return backward(p, c, i, uint64_t(-int64_t(n)), found);
  }
  const size_t i = !from ? 0 : p.search(c->page, true, c->count, from, n > 0);
  return forward(p, c, i, n > 0 ? uint64_t(n) - 1 : 0, found);
}

bool load_leaf(const Tree& t, uint64_t pos, LeafCursor* c) {
  Pages p(t);
  return p.begin(true) && p.load_leaf(pos, c);
}

bool step(const Tree& t, const uint8_t* from, int32_t n, uint8_t* out, bool* found) {
  LeafCursor c;
  if (!seek(t, from, n, &c, found)) return false;
  if (*found) std::memcpy(out, c.entry(), c.size);
  return true;
}

bool find_key(const Tree& t, const uint8_t* key, uint8_t* out, bool* found) {
  uint8_t from[keys::kMaxKey + keys::kIdBytes] = {};  // the key with id 0: before its first entry
  std::memcpy(from, key, t.layout.length);
  if (!step(t, from, 0, out, found)) return false;
  if (*found && keys::compare_keys(t.layout, out, key) != 0) *found = false;
  return true;
}

bool scan(const Tree& t, const uint8_t* from, const std::function<bool(const uint8_t*)>& visit) {
  Root r;
  if (!lookup_root(t, &r)) return false;
  if (r.page == 0) return true;
  Pages p(t);
  if (!p.begin(true)) return false;
  LeafCursor c;
  if (!descend(p, r.page, from, false, &c)) return false;
  c.at = from ? uint32_t(p.search(c.page, true, c.count, from, false)) : 0;
  for (;;) {
    for (; c.at < c.count; ++c.at)
      if (!visit(c.entry())) return true;
    if (c.next == 0) return true;
    if (!p.hop(c.next, &c)) return false;
  }
}

bool insert(Tree& t, const uint8_t* entry, bool* added) {
  zan::Trace trace(zan::TraceId::IXELA);
  *added = false;
  Root r;
  if (!read_root(t, &r)) return false;
  Pages p(t);
  if (!p.begin()) return false;
  if (r.page == 0) {
    Frame* leaf = p.frame();
    leaf->pos = p.allocate();
    if (!leaf->pos) return false;
    p.put_in(*leaf, 0, entry, 0);
    if (!p.put(*leaf)) return false;
    *added = true;
    return write_root(t, Root{leaf->pos, 1});
  }

  Path path;
  if (!descend(p, r.page, entry, &path)) return false;
  Frame& leaf = path.leaf();
  const size_t at = p.search(leaf.b, true, leaf.count, entry, false);
  if (at < leaf.count && p.cmp(p.key_at(leaf.b, true, at), entry) == 0) return true;
  trace.at(2);
  p.put_in(leaf, at, entry, 0);
  if (leaf.count <= p.capacity(true)) {
    p.to_write(&leaf);
  } else {
    trace.at(3);
    if (!split(p, path, at, at_right_edge(path), &r.page)) return false;
  }
  if (!p.flush()) return false;
  *added = true;
  r.count += 1;
  return write_root(t, r);
}

bool remove(Tree& t, const uint8_t* entry, bool* removed) {
  zan::Trace trace(zan::TraceId::IXELD);
  *removed = false;
  Root r;
  if (!read_root(t, &r)) return false;
  if (r.page == 0) return true;
  Pages p(t);
  if (!p.begin()) return false;
  Path path;
  if (!descend(p, r.page, entry, &path)) return false;
  Frame& leaf = path.leaf();
  const size_t at = p.search(leaf.b, true, leaf.count, entry, false);
  if (at >= leaf.count || p.cmp(p.key_at(leaf.b, true, at), entry) != 0) return true;
  trace.at(2);
  p.take_out(leaf, at);

  for (size_t d = path.depth - 1;; --d) {
    Frame& node = *path.page[d];
    if (d == 0) {
      // The root: an empty leaf goes, an inner page with one child gives way
      // to it.
      if (node.count > 0) {
        p.to_write(&node);
      } else {
        r.page = node.leaf() ? 0 : p.child(node.b, 0);
        p.to_free(node.pos);
      }
      break;
    }
    if (node.count >= p.low_mark(node.leaf())) {
      p.to_write(&node);
      break;
    }
    trace.at(3);
    bool merged = false;
    if (!rebalance(p, *path.page[d - 1], path.taken[d - 1], node, &merged)) return false;
    if (!merged) break;
  }
  if (!p.flush()) return false;
  *removed = true;
  r.count = r.count > 0 ? r.count - 1 : 0;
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
  Frame* f = p.frame();  // each page in turn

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
      f->pos = pos[j];
      f->level = 0;
      f->count = uint32_t(to - from);
      f->prev = j > 0 ? pos[j - 1] : 0;
      f->next = j + 1 < pages ? pos[j + 1] : 0;
      std::memcpy(f->b + kPageHeader, entries + from * es, (to - from) * es);
      if (!p.put(*f)) return false;
      level.push_back(Child{pos[j], from});
    }
  }
  trace.at(2);
  for (uint16_t height = 1; level.size() > 1; ++height) {
    const size_t pages = (level.size() + inner_fill - 1) / inner_fill;
    std::vector<Child> above;
    for (size_t j = 0; j < pages; ++j) {
      const size_t from = j * level.size() / pages, to = (j + 1) * level.size() / pages;
      f->pos = p.allocate();
      if (!f->pos) return false;
      f->level = height;
      f->count = 0;
      set_u64(f->b + kPageHeader, level[from].pos);
      for (size_t k = from + 1; k < to; ++k)  // separator: the smallest entry under child k
        p.put_in(*f, f->count, entries + level[k].first * es, level[k].pos);
      if (!p.put(*f)) return false;
      above.push_back(Child{f->pos, level[from].first});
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
  Frame* f = p.frame();
  std::unordered_set<uint64_t> seen;
  std::vector<std::pair<uint64_t, int>> todo{{root, -1}};
  std::vector<uint64_t> pages;
  while (!todo.empty()) {
    const auto [pos, level] = todo.back();
    todo.pop_back();
    if (!seen.insert(pos).second || !p.load(pos, level, f)) continue;
    pages.push_back(pos);
    if (!f->leaf())
      for (size_t k = 0; k <= f->count; ++k) todo.push_back({p.child(f->b, k), f->level - 1});
  }
  uint64_t freed = 0;
  for (uint64_t pos : pages) freed += free_page(*t.db, pos) ? 1 : 0;
  return freed;
}

}  // namespace store::btree
