// The randomised workload. Every choice comes from one generator seeded by
// the caller, and the records of each file are kept in a list in the order
// they came, so a seed gives the same steps on the same file.
#include <workload/workload.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include <nucleus/nucleus.h>
#include <store/body.h>
#include <store/buffer.h>
#include <store/keys.h>
#include <workload/layout.h>
#include "field_exports.h"
#include "record_exports.h"

namespace workload {
namespace {

namespace fmt = store::format;

// splitmix64: small, and the same on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return n ? next() % n : 0; }
  uint64_t between(uint64_t low, uint64_t high) { return low + below(high - low + 1); }
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  uint64_t state_;
};

struct Plan {
  FileLayout layout;
  std::vector<uint16_t> keyed_text;       // elastic fields some index is built on
  std::vector<uint16_t> keyed_relations;  // relation fields likewise
  std::vector<size_t> keyed_fixed;        // positions in layout.fixed likewise
  std::vector<uint64_t> ids;              // the file's records
};

// A relation segment, or an element segment enumerating a relation.
bool names_relation(const fmt::KeySegment& s) {
  using namespace store::keys;
  const uint16_t kind = s.attributes & 0xFF;
  return s.field > 0 && (kind == kKindRelation || (kind == kKindElement && (s.attributes & kOfRelation)));
}

void add_once(std::vector<uint16_t>& list, uint16_t v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

uint32_t lo(uint64_t id) { return uint32_t(id); }
uint32_t hi(uint64_t id) { return uint32_t(id >> 32); }
uint32_t used(MMD* m) { return store::header(m)->used; }

class Runner {
 public:
  Runner(uint16_t db, uint64_t seed) : db_(db), rnd_(seed) {}

  bool start(std::string& error) {
    std::vector<FileLayout> files;
    if (!read_layout(db_, files, error)) return false;
    for (FileLayout& f : files) {
      Plan p;
      p.layout = std::move(f);
      for (const IndexLayout& ix : p.layout.indexes)
        for (const fmt::KeySegment& s : ix.segments) {
          if (names_relation(s)) add_once(p.keyed_relations, uint16_t(s.field));
          else if (s.field > 0) add_once(p.keyed_text, uint16_t(s.field));
          for (size_t i = 0; i < p.layout.fixed.size(); ++i)
            if (s.field == -int32_t(p.layout.fixed[i].end) &&
                std::find(p.keyed_fixed.begin(), p.keyed_fixed.end(), i) == p.keyed_fixed.end())
              p.keyed_fixed.push_back(i);
        }
      if (!existing(p, error)) return false;
      plans_.push_back(std::move(p));
    }
    if (plans_.empty()) {
      error = "the dictionary defines no record file";
      return false;
    }
    return true;
  }

  void step() {
    Plan& p = plans_[rnd_.below(plans_.size())];
    const uint64_t pick = rnd_.below(100);
    if (p.ids.empty() || pick < 40) insert(p);
    else if (pick < 80) update(p);
    else remove(p);
  }

  // Write brackets: a bracket whose changes the engine could not commit
  // undoes its steps, which then count only as one failure; what the files
  // hold is read again, since the thread now reads them as they are.
  void begin_bracket() {
    record::rec_batch_begin();
    at_begin_ = out_.counts;
  }
  void end_bracket() {
    record::rec_batch_end();
    const int32_t code = record::rec_last_error();
    if (code == store::ERR_NONE) return;
    const uint64_t failures = out_.counts.failures;
    out_.counts = at_begin_;
    out_.counts.failures = failures;
    fail("cannot commit a write bracket", code);
    std::string error;
    for (Plan& p : plans_)
      if (!existing(p, error)) {
        ++out_.counts.failures;  // that file's list stays as far as the walk came
        break;
      }
  }

  Result finish() {
    out_.counts.files = plans_.size();
    for (const Plan& p : plans_) out_.counts.records += p.ids.size();
    return std::move(out_);
  }

 private:
  // The records a file holds already, in master-list order. Another station
  // may delete the record the walk stands on: the walk then starts again.
  bool existing(Plan& p, std::string& error) {
    for (int tries = 0; tries < 100; ++tries) {
      p.ids.clear();
      uint64_t high_water = 0;
      record::rec_read_raw(db_, fmt::kHighWater, 0, 8, &high_water);
      uint64_t room = high_water > fmt::kHeaderSize ? (high_water - fmt::kHeaderSize) / fmt::kMleSize : 0;
      for (uint64_t id = record::rec_first_in_file(db_, p.layout.number); id && room > 0; --room) {
        p.ids.push_back(id);
        id = record::rec_next_in_file(db_, id, 1);
      }
      if (record::rec_last_error() != store::ERR_NO_RECORD) break;
    }
    if (record::rec_last_error() != store::ERR_NONE) {
      error = "cannot walk file " + std::to_string(p.layout.number) + ": " + error_text(record::rec_last_error());
      return false;
    }
    return true;
  }

  // Counts a refused step; the error is the engine's last one unless given.
  void fail(const std::string& what, int32_t code = -1) {
    if (code < 0) code = record::rec_last_error();
    ++out_.counts.failures;
    if (out_.error.empty()) out_.error = what + ": " + error_text(code);
  }

  // Texts: printable characters, mostly short, now and then long enough to
  // move the record to a block of another free chain.
  std::string text(size_t length) {
    std::string s(length, ' ');
    for (char& c : s) c = char(rnd_.between(0x20, 0x7E));
    return s;
  }
  std::string plain() {
    const uint64_t r = rnd_.below(100);
    if (r < 70) return text(rnd_.between(0, 30));
    if (r < 90) return text(rnd_.between(31, 300));
    if (r < 98) return text(rnd_.between(301, 3000));
    return text(rnd_.between(3001, 30000));
  }
  // Key texts come from a small set, so equal keys are common; some run past
  // the key segment, some are empty.
  std::string key() {
    if (rnd_.chance(3)) return std::string();
    char head[8];
    std::snprintf(head, sizeof head, "K%03u", unsigned(rnd_.below(300)));
    std::string s = head;
    if (rnd_.chance(30)) {
      s += '-';
      s += text(rnd_.between(0, 40));
    }
    return s;
  }
  uint64_t relation() {
    // Half of them point at records of the database, the rest anywhere.
    const Plan& p = plans_[rnd_.below(plans_.size())];
    if (!p.ids.empty() && rnd_.chance(50)) return p.ids[rnd_.below(p.ids.size())];
    return rnd_.next() | 1;
  }
  // Keyed relations take few values, so keys repeat: 0 now and then, ids of
  // the database, small numbers, and numbers with the top bit set (which
  // sort last only when compared unsigned).
  uint64_t keyed_relation() {
    const uint64_t r = rnd_.below(100);
    if (r < 5) return 0;
    if (r < 35) {
      const Plan& p = plans_[rnd_.below(plans_.size())];
      if (!p.ids.empty()) return p.ids[rnd_.below(p.ids.size())];
    }
    const uint64_t v = rnd_.between(1, 40);
    return r < 85 ? v : v | (uint64_t(1) << 63);
  }
  bool keyed_rel(const Plan& p, uint16_t field) const {
    return std::find(p.keyed_relations.begin(), p.keyed_relations.end(), field) != p.keyed_relations.end();
  }
  // A keyed relation changed in place: an element replaced, one put first
  // (the others move up) or one taken out.
  void change_keyed_relation(MMD* m, const Plan& p) {
    const auto r = int16_t(p.keyed_relations[rnd_.below(p.keyed_relations.size())]);
    const uint16_t count = field::fld_count_rels(m, r);
    const uint64_t id = keyed_relation();
    const uint64_t what = rnd_.below(3);
    if (what == 0 || count == 0) field::fld_put_rel(m, r, uint16_t(rnd_.between(1, count + 1u)), lo(id), hi(id));
    else if (what == 1) field::fld_rel_add_before(m, r, 1, lo(id), hi(id));
    else field::fld_del_rel(m, r, uint16_t(rnd_.between(1, count)));
  }

  void put_fixed(MMD* m, const Plan& p, size_t i) {
    const FixedField& f = p.layout.fixed[i];
    std::vector<uint8_t> v(f.width);
    const bool keyed = std::find(p.keyed_fixed.begin(), p.keyed_fixed.end(), i) != p.keyed_fixed.end();
    if (keyed) {
      // Few distinct values, so keys repeat.
      const uint64_t x = rnd_.below(60);
      std::memcpy(v.data(), &x, std::min<size_t>(v.size(), sizeof x));
    } else {
      for (uint8_t& b : v) b = uint8_t(rnd_.next());
    }
    if (!field::fld_put(m, -int16_t(f.end), f.width, v.data())) fail("cannot set fixed field " + f.name);
  }

  bool keyed(const Plan& p, uint16_t field) const {
    return std::find(p.keyed_text.begin(), p.keyed_text.end(), field) != p.keyed_text.end();
  }

  void fill_elastic(MMD* m, const Plan& p, uint16_t f) {
    const auto n = int16_t(f);
    if (keyed(p, f)) {
      const uint64_t count = rnd_.between(1, 3);
      for (uint16_t e = 1; e <= count; ++e) field::fld_put(m, n, e, key().c_str());
      return;
    }
    const uint64_t r = rnd_.below(100);
    if (r < 25) return;
    if (r < 35) {
      std::vector<uint8_t> bytes(rnd_.between(1, 64));
      for (uint8_t& b : bytes) b = uint8_t(rnd_.next());
      field::fld_put_bytes(m, n, 0, bytes.data(), uint32_t(bytes.size()));
      return;
    }
    const uint64_t count = rnd_.between(1, 4);
    for (uint16_t e = 1; e <= count; ++e) field::fld_put(m, n, e, plain().c_str());
  }

  void insert(Plan& p) {
    MMD* m = record::rec_new(db_, p.layout.number);
    if (!m) return fail("cannot make a record of file " + std::to_string(p.layout.number));
    for (size_t i = 0; i < p.layout.fixed.size(); ++i) put_fixed(m, p, i);
    for (const NamedField& f : p.layout.elastic) fill_elastic(m, p, f.number);
    for (const NamedField& r : p.layout.relations) {
      const bool keyed = keyed_rel(p, r.number);
      const uint64_t count = rnd_.below(keyed ? 5 : 4);
      for (uint16_t e = 1; e <= count; ++e) {
        const uint64_t id = keyed ? keyed_relation() : relation();
        field::fld_put_rel(m, int16_t(r.number), e, lo(id), hi(id));
      }
    }
    const uint64_t id = record::rec_write(db_, m);
    const int32_t code = record::rec_last_error();
    nucleus::fremod(m);
    if (!id) return fail("cannot insert into file " + std::to_string(p.layout.number), code);
    p.ids.push_back(id);
    ++out_.counts.inserts;
  }

  const NamedField* any_elastic(const Plan& p) {
    if (p.layout.elastic.empty()) return nullptr;
    return &p.layout.elastic[rnd_.below(p.layout.elastic.size())];
  }

  void grow(MMD* m, const Plan& p) {
    const NamedField* f = any_elastic(p);
    const uint64_t what = rnd_.below(4);
    if (what == 3 && !p.layout.relations.empty()) {
      const NamedField& r = p.layout.relations[rnd_.below(p.layout.relations.size())];
      const uint64_t id = relation();
      field::fld_rel_add_after(m, int16_t(r.number), field::fld_count_rels(m, int16_t(r.number)), lo(id), hi(id));
      return;
    }
    if (!f) return;
    const auto n = int16_t(f->number);
    if (store::body::find(m, store::ENTRY_BYTES, f->number)) {
      std::vector<uint8_t> bytes(rnd_.between(65, 400));
      for (uint8_t& b : bytes) b = uint8_t(rnd_.next());
      field::fld_put_bytes(m, n, 0, bytes.data(), uint32_t(bytes.size()));
      return;
    }
    const uint16_t count = field::fld_count(m, n);
    const std::string value = keyed(p, f->number) ? key() : plain();
    if (what == 0 || count == 0) field::fld_add_after(m, n, count, value.c_str());
    else if (what == 1) field::fld_add_before(m, n, uint16_t(rnd_.between(1, count)), value.c_str());
    else {
      // A longer text in place of an element.
      const uint16_t e = uint16_t(rnd_.between(1, count));
      std::string longer = element(m, n, e);
      longer += text(rnd_.between(20, rnd_.chance(5) ? 20000 : 600));
      field::fld_put(m, n, e, longer.c_str());
    }
  }

  void shrink(MMD* m, const Plan& p) {
    const NamedField* f = any_elastic(p);
    const uint64_t what = rnd_.below(4);
    if (what == 3 && !p.layout.relations.empty()) {
      const NamedField& r = p.layout.relations[rnd_.below(p.layout.relations.size())];
      const uint16_t count = field::fld_count_rels(m, int16_t(r.number));
      if (count) field::fld_del_rel(m, int16_t(r.number), uint16_t(rnd_.between(1, count)));
      return;
    }
    if (!f) return;
    const auto n = int16_t(f->number);
    if (store::body::find(m, store::ENTRY_BYTES, f->number)) {
      field::fld_put_bytes(m, n, 0, nullptr, 0);
      return;
    }
    const uint16_t count = field::fld_count(m, n);
    if (count == 0) return;
    if (what == 0) field::fld_del(m, n, uint16_t(rnd_.between(1, count)));
    else if (what == 1) field::fld_put(m, n, 0, "");
    else {
      const uint16_t e = uint16_t(rnd_.between(1, count));
      std::string shorter = element(m, n, e);
      shorter.resize(shorter.size() / 3);
      // An element made empty stays, present but empty.
      field::fld_put(m, n, e, shorter.c_str());
    }
  }

  // A record another station deleted (or whose entry it reused for another
  // file) is an outcome of sharing the file: it leaves the list.
  bool gone(Plan& p, uint64_t id, int32_t code) {
    if (code != store::ERR_NO_RECORD) return false;
    const auto at = std::find(p.ids.begin(), p.ids.end(), id);
    if (at != p.ids.end()) {
      *at = p.ids.back();
      p.ids.pop_back();
    }
    ++out_.counts.gone;
    return true;
  }

  void update(Plan& p) {
    const uint64_t id = p.ids[rnd_.below(p.ids.size())];
    MMD* m = record::rec_read_file(db_, id, p.layout.number);
    if (!m && gone(p, id, record::rec_last_error())) return;
    if (!m) return fail("cannot read record " + std::to_string(id));
    const uint32_t before = used(m);
    const bool growing = rnd_.chance(50);
    const uint64_t changes = rnd_.between(1, 3);
    for (uint64_t i = 0; i < changes; ++i) growing ? grow(m, p) : shrink(m, p);
    // Often a new key as well, so index entries move.
    if (!p.keyed_text.empty() && rnd_.chance(50)) {
      const auto n = int16_t(p.keyed_text[rnd_.below(p.keyed_text.size())]);
      const uint16_t count = field::fld_count(m, n);
      field::fld_put(m, n, uint16_t(rnd_.between(1, std::max<uint16_t>(count, 1))), key().c_str());
    }
    if (!p.keyed_relations.empty() && rnd_.chance(50)) change_keyed_relation(m, p);
    if (!p.keyed_fixed.empty() && rnd_.chance(50)) put_fixed(m, p, p.keyed_fixed[rnd_.below(p.keyed_fixed.size())]);
    if (!p.layout.fixed.empty() && rnd_.chance(20)) put_fixed(m, p, rnd_.below(p.layout.fixed.size()));
    const uint32_t after = used(m);
    const uint64_t written = record::rec_write(db_, m);
    const int32_t code = record::rec_last_error();
    nucleus::fremod(m);
    if (written != id && gone(p, id, code)) return;
    if (written != id) return fail("cannot write record " + std::to_string(id), code);
    ++out_.counts.updates;
    if (after > before) ++out_.counts.grown;
    if (after < before) ++out_.counts.shrunk;
  }

  void remove(Plan& p) {
    const size_t at = rnd_.below(p.ids.size());
    const uint64_t id = p.ids[at];
    MMD* m = record::rec_read_file(db_, id, p.layout.number);
    if (!m && gone(p, id, record::rec_last_error())) return;
    if (!m) return fail("cannot read record " + std::to_string(id));
    if (!record::rec_delete(db_, m)) {
      if (gone(p, id, record::rec_last_error())) return;
      return fail("cannot delete record " + std::to_string(id));
    }
    p.ids[at] = p.ids.back();
    p.ids.pop_back();
    ++out_.counts.deletes;
  }

  uint16_t db_;
  Random rnd_;
  std::vector<Plan> plans_;
  Result out_;
  Counts at_begin_;  // the counts when the open bracket began
};

}  // namespace

Result run(uint16_t database, uint64_t seed, uint64_t operations, const Brackets& brackets,
           const std::function<void(uint64_t)>& after_step) {
  Runner r(database, seed);
  Result out;
  if (!r.start(out.error)) return out;
  Random sizes(brackets.seed);
  uint64_t open = 0;  // steps left in the open bracket
  for (uint64_t i = 0; i < operations; ++i) {
    if (brackets.most && open == 0) {
      r.begin_bracket();
      open = sizes.between(1, brackets.most);
    }
    r.step();
    if (open && --open == 0) r.end_bracket();
    if (after_step) after_step(i + 1);
  }
  if (open) r.end_bracket();
  return r.finish();
}

}  // namespace workload
