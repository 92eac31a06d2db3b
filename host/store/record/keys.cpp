// Key operations: finding and stepping through indexes (of a database or
// temporary), building a record's keys, and what callers ask of a key layout.
//
// Key buffers hold a key followed by the 64-bit id of its record (keys.h);
// what rec_find_from and rec_step write there is the entry found, and where
// they start from is the entry the buffer holds (key and id). A buffer whose
// key and id are all zero stands for no position: stepping forward from it
// starts at the first entry, stepping back at the last.
//
// rec_find_wild patterns: each character of the pattern matches the key byte
// at its place, '?' any byte but NUL; a key matches when its leading bytes
// match the whole pattern (a pattern longer than the key is cut to the key's
// length). The result is the id of the first matching entry in key order.
//
// rec_find_wild_next walks every match in key order. The key buffer (the
// index's key length and 8 id bytes) holds in its first `prefix` bytes a
// fixed byte string (an id, zero bytes and all), compared as it is; with an
// id of 0 the walk starts at the prefix's place, else after the entry the
// buffer holds, which each match replaces. The pattern is matched against
// the text of the key segment that follows the prefix (up to its first NUL,
// the rest of the key when no segment starts there): '?' one byte, '*'
// any run of bytes, any other byte itself; the whole text must match.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <record/keys.h>
#include <store/database.h>
#include <store/engine.h>
#include <store/index.h>
#include <store/indexes.h>
#include "cursor.h"
#include "record_exports.h"

namespace record {
namespace {
using namespace store;

constexpr int32_t kPrevious = 255;
constexpr size_t kMaxPattern = 199;

// Runs `f` with the source of `handle`: a temporary index as it is, an index
// of a database under that database's read lock. 0 when there is none.
template <class F>
uint64_t with_source(uint16_t database, MMD* handle, F f) {
  IndexHandle* h = index_handle(handle);
  if (!h) return fail(ERR_BAD_ARGUMENT, 0);
  ix::Source s;
  if (h->flags & kHandleTemporary) return ix::source_of(nullptr, handle, &s) ? f(s) : 0;
  const uint16_t n = effective(database);
  DatabaseRef db = store::database(n);
  if (!db) return 0;
  return read_call(*db, uint64_t(0), [&]() -> uint64_t {
    ix::Source src;
    return ix::source_of(db.get(), handle, &src) ? f(src) : 0;
  });
}

bool all_zero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t c) { return c == 0; });
}

// The key layout a handle describes (the dictionary's are the engine's own).
bool layout_of(MMD* handle, keys::Layout* out) {
  const IndexHandle* h = index_handle(handle);
  if (!h) return fail(ERR_BAD_ARGUMENT);
  if (!(h->flags & kHandleTemporary) && h->file == ix::kDictionaryFile &&
      (h->index == ix::kByName || h->index == ix::kByNumber)) {
    uint8_t def[format::kIndexDefinition];
    dictionary_index_definition(h->index, def);
    return keys::parse(def, out);
  }
  if (keys::parse(h->definition, out)) return true;
  return fail(ERR_DAMAGED);
}

// A step through an index of a database: from the thread's cursor when it
// can answer, else down the tree under a read hold, the cursor set where the
// step ended.
uint64_t step_tree(uint16_t number, MMD* index, uint8_t* buffer, int32_t n) {
  uint64_t id = 0;
  if ((n == 1 || n == -1) && cursor::step(number, index, buffer, n, &id)) return id;
  DatabaseRef db = store::database(number);
  if (!db) return 0;
  thread_local btree::LeafCursor leaf;
  btree::Tree tree;
  uint64_t tag = 0;
  id = read_call(*db, uint64_t(0), [&]() -> uint64_t {
    ix::Source s;
    if (!ix::source_of(db.get(), index, &s)) return 0;
    const uint32_t size = s.layout.entry_size();
    const uint8_t* from = all_zero(buffer, size) ? nullptr : buffer;
    bool found = false;
    if (!btree::seek(s.tree, from, n, &leaf, &found) || !found) return 0;
    tree = s.tree;
    tag = db->hold_tag();
    return keys::entry_id(s.layout, leaf.entry());
  });
  // The buffer takes the entry only once the call stands (a stale run is
  // made again).
  if (!id) return 0;
  std::memcpy(buffer, leaf.entry(), leaf.size);
  cursor::keep(number, index, db, tree, tag, leaf);
  return id;
}

uint64_t step_from(uint16_t database, MMD* index, void* key, int32_t n) {
  if (!key) return fail(ERR_BAD_ARGUMENT, 0);
  auto* buffer = static_cast<uint8_t*>(key);
  const IndexHandle* h = index_handle(index);
  if (h && !(h->flags & kHandleTemporary)) return step_tree(effective(database), index, buffer, n);
  uint8_t out[keys::kMaxKey + keys::kIdBytes];
  uint32_t size = 0;
  const uint64_t id = with_source(database, index, [&](const ix::Source& s) -> uint64_t {
    size = s.layout.entry_size();
    const uint8_t* from = all_zero(buffer, size) ? nullptr : buffer;
    bool found = false;
    if (!ix::step(s, from, n, out, &found) || !found) return 0;
    return keys::entry_id(s.layout, out);
  });
  if (id) std::memcpy(buffer, out, size);
  return id;
}

struct FlagTable {
  std::mutex mutex;
  std::map<const PWS*, uint16_t> words;
};
FlagTable& flag_table() {
  static FlagTable* t = new FlagTable;  // kept to the end of the process
  return *t;
}

}  // namespace

uint16_t& multiple_key_flag() {
  thread_local uint16_t own = 0;
  const PWS* p = nucleus::current_pws();
  if (!p) return own;
  FlagTable& t = flag_table();
  std::lock_guard<std::mutex> g(t.mutex);
  return t.words[p];
}

uint64_t rec_find(uint16_t database, MMD* index, const void* key) {
  zan::Trace t(zan::TraceId::IXEXAC);
  set_error(ERR_NONE);
  if (!key) return fail(ERR_BAD_ARGUMENT, 0);
  return with_source(database, index, [&](const ix::Source& s) -> uint64_t {
    std::vector<uint8_t> out(s.layout.entry_size());
    bool found = false;
    if (!ix::find_key(s, static_cast<const uint8_t*>(key), out.data(), &found) || !found) return 0;
    return keys::entry_id(s.layout, out.data());
  });
}

uint64_t rec_find_from(uint16_t database, MMD* index, void* key) {
  zan::Trace t(zan::TraceId::IXSTEP);
  set_error(ERR_NONE);
  return step_from(database, index, key, 0);
}

uint64_t rec_step(uint16_t database, MMD* index, void* key, int16_t direction) {
  zan::Trace t(zan::TraceId::IXSTEP);
  set_error(ERR_NONE);
  return step_from(database, index, key, direction == kPrevious ? -1 : direction);
}

int16_t rec_build_key(MMD* record, void* key, MMD* index, uint16_t* element, uint16_t* more, uint16_t key_size,
                      void* work, uint16_t work_size) {
  zan::Trace t(zan::TraceId::BLDKEY);
  (void)work;
  (void)work_size;
  set_error(ERR_NONE);
  if (more) *more = 0;
  keys::Layout l;
  if (!is_record(record) || !key || !element || !layout_of(index, &l)) return fail(ERR_BAD_ARGUMENT, 0);
  if (key_size < l.entry_size()) return fail(ERR_BAD_ARGUMENT, 0);
  const uint16_t e = *element == 0 ? 1 : *element;
  const uint16_t count = keys::key_count(l, record);
  if (count > 1) multiple_key_flag() = 1;
  auto* out = static_cast<uint8_t*>(key);
  if (!keys::build(l, record, e, out)) return 0;
  keys::set_entry_id(l, out, header(record)->id);
  *element = e;
  if (more) *more = e < count ? 1 : 0;
  return 1;
}

uint16_t rec_key_sub_offset(MMD* index) {
  zan::Trace t(zan::TraceId::IXOP);
  set_error(ERR_NONE);
  keys::Layout l;
  return layout_of(index, &l) ? l.element_offset() : 0;
}

uint16_t rec_key_length(MMD* index) {
  zan::Trace t(zan::TraceId::IXOP);
  set_error(ERR_NONE);
  keys::Layout l;
  return layout_of(index, &l) ? l.length : 0;
}

int16_t rec_tmp_add(uint16_t database, MMD* temp, const void* entry) {
  zan::Trace t(zan::TraceId::RCTMP);
  (void)database;  // a temporary index lies in memory, in no database
  set_error(ERR_NONE);
  if (!entry) return fail(ERR_BAD_ARGUMENT, 0);
  return ix::temp_add(temp, static_cast<const uint8_t*>(entry)) ? 1 : 0;
}

uint64_t rec_find_wild(MMD* index, const char* pattern) {
  zan::Trace t(zan::TraceId::IDXWLD);
  set_error(ERR_NONE);
  if (!pattern) return fail(ERR_BAD_ARGUMENT, 0);
  const std::string p(pattern, strnlen(pattern, kMaxPattern));
  return with_source(0, index, [&](const ix::Source& s) -> uint64_t {
    const size_t n = std::min<size_t>(p.size(), s.layout.length);
    // The part before the first '?' fixes where matching keys begin when it
    // lies inside a leading text segment; otherwise every entry is looked at.
    const size_t literal = std::min(p.find('?'), n);
    const keys::Segment& first = s.layout.segment[0];
    const bool ordered = !first.integer && literal <= first.length;
    std::vector<uint8_t> from(s.layout.entry_size(), 0);
    if (ordered) std::memcpy(from.data(), p.data(), literal);
    uint64_t id = 0;
    const bool ok = ix::scan(s, ordered ? from.data() : nullptr, [&](const uint8_t* e) {
      if (ordered && std::memcmp(e, p.data(), literal) != 0) return false;
      for (size_t i = 0; i < n; ++i) {
        const bool any = p[i] == '?';
        if (any ? e[i] == 0 : e[i] != uint8_t(p[i])) return true;
      }
      id = keys::entry_id(s.layout, e);
      return false;
    });
    return ok ? id : 0;
  });
}

namespace {

// Glob match of `text` against `pat` ('?' one byte, '*' any run).
bool glob(const char* pat, size_t pn, const uint8_t* text, size_t tn) {
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < tn) {
    if (p < pn && (pat[p] == '?' || (pat[p] != '*' && uint8_t(pat[p]) == text[t]))) {
      ++p, ++t;
    } else if (p < pn && pat[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pn && pat[p] == '*') ++p;
  return p == pn;
}

}  // namespace

uint64_t rec_find_wild_next(MMD* index, void* key, uint16_t prefix, const char* pattern) {
  zan::Trace t(zan::TraceId::IDXWLD);
  set_error(ERR_NONE);
  if (!key || !pattern) return fail(ERR_BAD_ARGUMENT, 0);
  const std::string p(pattern, strnlen(pattern, kMaxPattern));
  auto* buffer = static_cast<uint8_t*>(key);
  uint32_t size = 0;
  std::vector<uint8_t> found;
  const uint64_t id = with_source(0, index, [&](const ix::Source& s) -> uint64_t {
    const keys::Layout& l = s.layout;
    size = l.entry_size();
    if (prefix > l.length) return fail(ERR_BAD_ARGUMENT, 0);
    size_t text_end = l.length;
    bool text_segment = false;
    for (uint16_t i = 0; i < l.count; ++i)
      if (l.segment[i].offset == prefix) {
        text_end = size_t(prefix) + l.segment[i].length;
        text_segment = !l.segment[i].integer;
      }
    // The pattern's bytes before its first wildcard fix where matches begin
    // when they lie in a text segment (a number's bytes are not in key order).
    const size_t literal =
        text_segment ? std::min({p.find_first_of("*?"), p.size(), text_end - prefix}) : size_t(0);
    const size_t fixed = prefix + literal;
    const bool start = keys::entry_id(l, buffer) == 0;
    std::vector<uint8_t> from(size, 0);
    if (start) {
      std::memcpy(from.data(), buffer, prefix);
      std::memcpy(from.data() + prefix, p.data(), literal);
    } else {
      std::memcpy(from.data(), buffer, size);
    }
    std::vector<uint8_t> head(from.begin(), from.begin() + long(prefix));
    head.insert(head.end(), p.begin(), p.begin() + long(literal));
    uint64_t hit = 0;
    const bool ok = ix::scan(s, from.data(), [&](const uint8_t* e) {
      if (fixed && std::memcmp(e, head.data(), fixed) != 0) return false;  // past the matches
      if (!start && std::memcmp(e, buffer, size) == 0) return true;   // where we stand
      const uint8_t* text = e + prefix;
      const size_t tn = strnlen(reinterpret_cast<const char*>(text), text_end - prefix);
      if (!glob(p.data(), p.size(), text, tn)) return true;
      hit = keys::entry_id(l, e);
      found.assign(e, e + size);
      return false;
    });
    return ok ? hit : 0;
  });
  if (id) std::memcpy(buffer, found.data(), size);
  return id;
}

}  // namespace record
