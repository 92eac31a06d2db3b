// The structure checker: walks the header, the free chains, the page chain,
// the master lists, the one-of-a-kind table and the index trees of a database
// file, reading the bytes itself. Its page reader and key builder are its
// own, written from the file format (store/btree.h, store/keys.h), not taken
// from the engine.
#include <testkit/store_check.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <unordered_set>

namespace testkit {
namespace {

// Reads a whole store file into memory and reports each broken rule as a line of text, without
// changing the file. The walk over the free chains, the page chain, the master lists and the
// one-of-a-kind table notes the blocks it can place, and the master lists also collect the
// records. The index step then rebuilds the keys each readable record should have and compares
// them with the entries in the trees. Last, the noted blocks are sorted to find overlaps and bytes
// that belong to nothing, so that step has to follow all the others.
constexpr uint64_t kHeader = 4096;
constexpr uint32_t kMarker = 0xFFFFFFFF;
constexpr uint64_t kMaxRecord = 1000000;
constexpr int kChains = 15;
constexpr int kFiles = 128;
constexpr int kOneOfAKind = 127;
// Chain k holds free blocks of 32 << k up to (64 << k) - 1 bytes: chain 0 takes 32 to 63, chain 1
// takes 64 to 127, and chain 14 takes 524288 to 1048575, which includes the largest record size.
constexpr uint64_t low_of(int k) { return uint64_t(32) << k; }
constexpr uint64_t high_of(int k) { return (uint64_t(64) << k) - 1; }
// The head slot of file 0 (1016) is the engine's change counter, any value
// of which is sound: it is not read here.
constexpr uint64_t head_slot(int f) { return 1016 + 8 * uint64_t(f); }
constexpr uint64_t table_slot(int n) { return 2048 + 8 * uint64_t(n); }
// Counts start at file 1, at 3072. The formula for file 0 gives 3064, which is the slot of
// one-of-a-kind record 127, so it must not be used. File 128 ends exactly at the 4096-byte
// header's end.
constexpr uint64_t count_slot(int f) { return 3064 + 8 * uint64_t(f); }

std::string num(uint64_t v) { return std::to_string(v); }

// The text names the block's owner and is used in overlap messages.
struct Block {
  uint64_t pos, size;
  std::string what;
};

// Index definitions and keys, as the format describes them.
constexpr uint64_t kPage = 4096;
// A record block starts with its size, at most 1000000, so neither marker can be mistaken for a
// record.
constexpr uint32_t kPageMarker = 0xFFFFFFFE;
constexpr uint32_t kPageHead = 32;
constexpr uint32_t kDefinition = 184;
constexpr uint16_t kKindIndex = 16;
constexpr uint16_t kElement = 12;
constexpr uint16_t kRelation = 11;  // on a field above 0: an element of a relation field
constexpr uint16_t kOfRelation = 0x100;  // on the element segment: it enumerates a relation

// The offset is the segment's place in the key, not in the record. A negative field is a
// fixed-area value named by its end offset.
struct Seg {
  int16_t field;
  uint16_t attributes, length, offset;
  bool integer;
};

// The length covers the key alone; an entry in a page is 8 bytes longer because the record id
// follows the key. An element of -1 means each record gives exactly one entry.
struct KeyLayout {
  std::vector<Seg> segs;
  uint16_t length = 0;
  int element = -1;  // the element segment
  int16_t element_field = 0;
  bool element_relation = false;  // the field it enumerates is a relation
};

// Only the low byte is the kind; the high bits are flags. Relations (11) and element numbers (12)
// count as integers, so they are ordered by value and not byte by byte.
bool integer_kind(uint16_t attributes) {
  switch (attributes & 0xFF) {
    case 1: case 2: case 3: case 4: case 9: case 10: case 11: case 12: case 19: return true;
    default: return false;
  }
}

// The layout of a 184-byte definition; an empty string when sound, else why not.
std::string read_layout(const uint8_t* def, KeyLayout* out) {
  // Built in a local copy, so *out is untouched when the definition is refused.
  KeyLayout l;
  // There are 20 slots of 8 bytes from offset 18, each with field, attributes and length in its
  // first 6 bytes. The first slot with no length or no kind ends the list.
  for (int s = 0; s < 20; ++s) {
    int16_t field;
    uint16_t attributes, length;
    std::memcpy(&field, def + 18 + 8 * s, 2);
    std::memcpy(&attributes, def + 20 + 8 * s, 2);
    std::memcpy(&length, def + 22 + 8 * s, 2);
    if (length == 0 || (attributes & 0xFF) == 0) break;
    if ((attributes & 0xFF) == kElement) {
      // One element segment at most, two bytes wide, never the first, and tied to an ordinary
      // field.
      if (length != 2 || s == 0 || l.element >= 0 || field <= 0) return "a bad element segment";
      l.element = s;
      l.element_field = field;
      l.element_relation = (attributes & kOfRelation) != 0;
    } else if ((attributes & 0xFF) == kRelation && field > 0) {
      if (length != 8) return "a relation segment of " + num(length) + " bytes";
    } else if (field < 0 && -int(field) < int(length)) {
      // Field -4 of 2 bytes covers bytes 2 and 3. Field -2 of 4 bytes would have to start two
      // bytes before the area.
      return "a fixed segment before the fixed area";
    }
    l.segs.push_back(Seg{field, attributes, length, l.length, integer_kind(attributes)});
    // The length so far is the next segment's offset, so segments lie in the key without gaps.
    l.length = uint16_t(l.length + length);
  }
  if (l.segs.empty()) return "no segments";
  // The stored length is a single byte, hence the limit of 255.
  if (l.length > 255 || l.length != def[16]) return "key length " + num(def[16]) + " but segments of " + num(l.length);
  *out = l;
  return "";
}

// The first segment that differs decides; later ones matter only while all earlier ones are equal.
int compare_key(const KeyLayout& l, const uint8_t* a, const uint8_t* b) {
  for (const Seg& s : l.segs) {
    if (s.integer) {
      // Integers are stored low byte first, so the comparison starts at the last byte. 255 is FF
      // 00 and 256 is 00 01; comparing from the front would put 256 below 255.
      for (int i = s.length - 1; i >= 0; --i)
        if (a[s.offset + i] != b[s.offset + i]) return a[s.offset + i] < b[s.offset + i] ? -1 : 1;
    } else if (int c = std::memcmp(a + s.offset, b + s.offset, s.length)) {
      return c < 0 ? -1 : 1;
    }
  }
  return 0;
}

// Entries (key and id) compared as the index orders them.
int compare_entry(const KeyLayout& l, const uint8_t* a, const uint8_t* b) {
  // The id breaks ties, so two records with the same key still have one definite order.
  if (int c = compare_key(l, a, b)) return c;
  uint64_t x, y;
  std::memcpy(&x, a + l.length, 8);
  std::memcpy(&y, b + l.length, 8);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// A record image as the block holds it: fixed area and field entries.
struct Image {
  // The pointers lead into the checker's own byte buffer, so an image must not outlive it.
  const uint8_t* fixed = nullptr;
  uint32_t fixed_len = 0;
  std::map<std::pair<uint8_t, uint16_t>, std::pair<const uint8_t*, uint32_t>> fields;  // (kind, number)

  // Here k is the end offset, as in a negative field number: 2 reads bytes 0 and 1, 4 reads bytes
  // 2 and 3. A value past the fixed area reads as 0.
  uint16_t fixed_u16(int k) const {
    uint16_t v = 0;
    if (uint32_t(k) <= fixed_len && k >= 2) std::memcpy(&v, fixed + k - 2, 2);
    return v;
  }
  const std::pair<const uint8_t*, uint32_t>* field(uint8_t kind, uint16_t number) const {
    auto it = fields.find({kind, number});
    return it == fields.end() ? nullptr : &it->second;
  }
  // Element e of relation field f, 0 when it has none.
  uint64_t relation(int16_t f, uint16_t e) const {
    uint64_t v = 0;
    // Elements count from 1 and take 8 bytes each, so element 2 is bytes 8 to 15.
    if (auto r = field(3, uint16_t(f)); r && e >= 1 && r->second / 8 >= e) std::memcpy(&v, r->first + 8 * (e - 1), 8);
    return v;
  }
  uint16_t relation_count(int16_t f) const {
    auto r = field(3, uint16_t(f));
    return r ? uint16_t(std::min<uint32_t>(r->second / 8, 0xFFFF)) : 0;
  }
  // Elements of text field f (a bytes value is one).
  uint16_t count(int16_t f) const {
    if (auto t = field(1, uint16_t(f))) {
      const size_t n = strnlen(reinterpret_cast<const char*>(t->first), t->second);
      if (n == 0) return 0;
      const size_t marks = size_t(std::count(t->first, t->first + n, uint8_t(0xFF)));
      // A mark at the very end closes the last element and does not open another: a text with one
      // mark has two elements when characters follow the mark, and one when none do.
      return uint16_t(t->first[n - 1] == 0xFF ? marks : marks + 1);
    }
    return field(2, uint16_t(f)) ? 1 : 0;
  }
  // Element e of field f: its bytes up to NUL or the mark.
  std::string element(int16_t f, uint16_t e) const {
    const uint8_t* p = nullptr;
    size_t n = 0;
    if (auto t = field(1, uint16_t(f))) {
      p = t->first;
      n = strnlen(reinterpret_cast<const char*>(p), t->second);
      // Passes e - 1 marks to reach the start of element e. Running out of marks first means the
      // element does not exist, which reads as empty text.
      for (uint16_t k = 1; k < e; ++k) {
        const uint8_t* mark = std::find(p, p + n, uint8_t(0xFF));
        if (mark == p + n) return "";
        n -= size_t(mark + 1 - p);
        p = mark + 1;
      }
    } else if (auto b = field(2, uint16_t(f)); b && e <= 1) {
      p = b->first;
      n = b->second;
    } else {
      return "";
    }
    size_t len = 0;
    while (len < n && p[len] != 0 && p[len] != 0xFF) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
  }
};

// The entries (key and id) a record gives for a layout.
std::vector<std::string> record_entries(const KeyLayout& l, const Image& img, uint64_t id) {
  // A record without elements still gives one entry, with element number 1 and blank values. With
  // three elements it gives three entries that differ at least in the element number.
  uint16_t n = 1;
  if (l.element >= 0)
    n = std::max<uint16_t>(1, l.element_relation ? img.relation_count(l.element_field) : img.count(l.element_field));
  std::vector<std::string> out;
  for (uint16_t e = 1; e <= n; ++e) {
    std::string key(l.length + 8, '\0');
    for (size_t s = 0; s < l.segs.size(); ++s) {
      const Seg& g = l.segs[s];
      char* at = key.data() + g.offset;
      if (int(s) == l.element) {
        std::memcpy(at, &e, 2);
      } else if (g.field < 0) {
        const uint32_t end = uint32_t(-g.field);
        // A record whose fixed area is too short gives zero bytes for the part it lacks.
        for (uint32_t i = 0; i < g.length; ++i) {
          const uint32_t byte = end - g.length + i;
          at[i] = byte < img.fixed_len ? char(img.fixed[byte]) : 0;
        }
      } else if (g.field > 0 && (g.attributes & 0xFF) == kRelation) {
        // Only the field that the element segment enumerates moves along with e. Other relations
        // give their first element in every entry.
        const bool enumerated = l.element >= 0 && l.element_relation && g.field == l.element_field;
        const uint64_t v = img.relation(g.field, enumerated ? e : 1);
        std::memcpy(at, &v, 8);
      } else if (g.field > 0) {
        const bool enumerated = l.element >= 0 && !l.element_relation && g.field == l.element_field;
        std::string text = img.element(g.field, enumerated ? e : 1);
        // Longer text is cut to the segment. Shorter text stays padded with NULs, since the key
        // was filled with zeros at the start.
        if (text.size() > g.length) text.resize(g.length);
        // Folds only the letters a to z, independent of locale, so other bytes keep their value in
        // the key.
        if (g.attributes & 0x2000)
          for (char& c : text)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        std::memcpy(at, text.data(), text.size());
      }
    }
    std::memcpy(key.data() + l.length, &id, 8);
    out.push_back(std::move(key));
  }
  return out;
}

// The two dictionary layouts: by name (30), kind, owner, number; by kind,
// owner, number.
void dictionary_definition(int index, uint8_t* def) {
  // The root and count stay 0 here; indexes() reads both from the header instead.
  std::memset(def, 0, kDefinition);
  const uint16_t file = 1, number = uint16_t(index);
  std::memcpy(def, &file, 2);
  std::memcpy(def + 2, &number, 2);
  struct S { int16_t f; uint16_t a, l; };
  const S name[] = {{1, 0x2808, 30}, {-2, 2, 2}, {-4, 2, 2}, {-6, 2, 2}};
  const S numbers[] = {{-2, 2, 2}, {-4, 2, 2}, {-6, 2, 2}};
  const S* segs = index == 1 ? name : numbers;
  const int count = index == 1 ? 4 : 3;
  uint8_t length = 0;
  for (int s = 0; s < count; ++s) {
    std::memcpy(def + 18 + 8 * s, &segs[s].f, 2);
    std::memcpy(def + 20 + 8 * s, &segs[s].a, 2);
    std::memcpy(def + 22 + 8 * s, &segs[s].l, 2);
    length = uint8_t(length + segs[s].l);
  }
  // Index 1 has a key of 30 + 2 + 2 + 2 = 36 bytes, index 2 one of 6. read_layout refuses a
  // definition whose sum differs from this byte.
  def[16] = length;
}

// Good for one run, because run() moves the result out. The bytes are not changed after
// construction, so pointers into them hold for the checker's lifetime.
class Checker {
 public:
  explicit Checker(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

  StoreCheck run() {
    if (data_.size() < kHeader) {
      fault("file of " + num(data_.size()) + " bytes is shorter than the header");
      return std::move(out_);
    }
    eof_ = u64(0);
    hwm_ = u64(8);
    header();
    // Without a usable high-water mark nothing past the header can be judged.
    if (hwm_ % 2 == 0 && hwm_ >= kHeader) {
      // Chains come before indexes, since page() looks up chained_, and master lists come before
      // indexes, since tree() compares with records_.
      for (int k = 0; k < kChains; ++k) free_chain(k);
      page_chain();
      for (int f = 1; f <= kFiles; ++f) master_list(f);
      for (int n = 1; n <= kOneOfAKind; ++n) oneofakind(n);
      indexes();
      overlaps();
      if (out_.unaccounted)
        fault(std::string(kLostSpace) + ": " + num(out_.unaccounted) + " bytes below the high-water mark belong to nothing");
    }
    return std::move(out_);
  }

 private:
  void fault(std::string text) { out_.violations.push_back(std::move(text)); }

  // Written with a subtraction because pos comes from the file: pos + n could wrap round for a
  // huge value and look small.
  bool readable(uint64_t pos, uint64_t n) const { return pos <= data_.size() && n <= data_.size() - pos; }
  template <class T>
  T at(uint64_t pos) const {
    // A position outside the file reads as 0, so a walk must test a position with place() before
    // it draws conclusions from the words there.
    T v{};
    if (readable(pos, sizeof v)) std::memcpy(&v, data_.data() + pos, sizeof v);
    return v;
  }
  uint64_t u64(uint64_t pos) const { return at<uint64_t>(pos); }
  uint32_t u32(uint64_t pos) const { return at<uint32_t>(pos); }
  uint16_t u16(uint64_t pos) const { return at<uint16_t>(pos); }

  // A block of `size` bytes may start at `pos`: even, past the header, inside
  // the high-water mark and the file.
  bool place(uint64_t pos, uint64_t size) const {
    return pos % 2 == 0 && pos >= kHeader && pos <= hwm_ && size <= hwm_ - pos && readable(pos, size);
  }

  void header() {
    if (hwm_ % 2 != 0) fault("high-water mark " + num(hwm_) + " is odd");
    if (hwm_ < kHeader) fault("high-water mark " + num(hwm_) + " is below 4096");
    if (eof_ < hwm_) fault("end of file " + num(eof_) + " is below the high-water mark " + num(hwm_));
    if (eof_ != data_.size()) fault("end of file " + num(eof_) + " differs from the file size " + num(data_.size()));
    if (hwm_ > data_.size()) fault("high-water mark " + num(hwm_) + " is beyond the file size " + num(data_.size()));
    // Zero means an empty slot. Only the head positions are judged here; the walks test them again
    // together with the size of what they lead to.
    auto slot = [&](uint64_t offset, const std::string& name) {
      const uint64_t v = u64(offset);
      if (v == 0) return;
      if (v >= hwm_) fault(name + " " + num(v) + " is not below the high-water mark " + num(hwm_));
      else if (v % 2 != 0 || v < kHeader) fault(name + " " + num(v) + " is not a block position");
    };
    slot(16, "page chain head");
    for (int k = 0; k < kChains; ++k) slot(24 + 8 * uint64_t(k), "free chain " + num(k) + " head");
    for (int f = 1; f <= kFiles; ++f) slot(head_slot(f), "file " + num(f) + " head");
    for (int n = 0; n <= kOneOfAKind; ++n) slot(table_slot(n), "one-of-a-kind slot " + num(n));
  }

  void free_chain(int k) {
    const std::string name = "free chain " + num(k);
    std::unordered_set<uint64_t> seen;
    // The word at +8 of a free block leads to the next one, and 0 ends the chain. A fault in the
    // position or marker ends the walk, because such a block's link means nothing.
    for (uint64_t p = u64(24 + 8 * uint64_t(k)); p != 0; p = u64(p + 8)) {
      if (!seen.insert(p).second) return fault(name + ": loop at " + num(p));
      if (p % 2 != 0) return fault(name + ": odd position " + num(p));
      // 32 bytes is the smallest free block, and it covers the marker, the link and the size word.
      if (!place(p, 32)) return fault(name + ": " + num(p) + " is not a block inside the high-water mark");
      if (u32(p) != kMarker) return fault(name + ": no free-record marker at " + num(p));
      const uint64_t size = u32(p + 16);
      // A block on the wrong chain is reported, but the walk goes on and the block still counts as
      // used space. One of 100 bytes, for example, belongs on chain 1.
      if (size < low_of(k) || size > high_of(k))
        fault(name + ": size " + num(size) + " at " + num(p) + " is outside " + num(low_of(k)) + ".." + num(high_of(k)));
      if (!place(p, size)) fault(name + ": block at " + num(p) + " passes the high-water mark");
      else blocks_.push_back({p, size, name});
      // Noted even if its extent was bad, so that an index page at the same position is still
      // reported.
      chained_.insert(p);
    }
  }

  void page_chain() {
    std::unordered_set<uint64_t> seen;
    for (uint64_t p = u64(16); p != 0; p = u64(p + 8)) {
      if (!seen.insert(p).second) return fault("page chain: loop at " + num(p));
      if (p % 2 != 0) return fault("page chain: odd position " + num(p));
      if (!place(p, 4096)) return fault("page chain: " + num(p) + " is not a page inside the high-water mark");
      // A wrong size word or word at +24 does not end the walk; the page is still counted with its
      // full 4096 bytes.
      if (u32(p + 16) != 4096) fault("page chain: size word " + num(u32(p + 16)) + " at " + num(p));
      if (u64(p + 24) != ~uint64_t(0)) fault("page chain: word +24 at " + num(p) + " is not all ones");
      blocks_.push_back({p, 4096, "page"});
      chained_.insert(p);
    }
  }

  // Checks a record block at `b` for id `id` and file word `file`; true when
  // its extent could be taken.
  bool record_block(const std::string& name, uint64_t b, uint64_t id, uint16_t file, uint32_t* size) {
    // The first 24 bytes are the block's head: size, used length, id, file number and fixed-area
    // length. They have to be readable before any of them is judged.
    if (!place(b, 24)) {
      fault(name + ": block " + num(b) + " is not a block position inside the high-water mark");
      return false;
    }
    const uint32_t s = u32(b);
    // A wrong id or file number is only reported, since the extent is still known. A bad size
    // returns false, and the caller then does not note the block.
    if (u64(b + 8) != id) fault(name + ": block " + num(b) + " names id " + num(u64(b + 8)));
    if (u16(b + 16) != file) fault(name + ": block " + num(b) + " has file number " + num(u16(b + 16)));
    if (s <= 24 || s > kMaxRecord) {
      fault(name + ": block " + num(b) + " has size " + num(s));
      return false;
    }
    if (u32(b + 4) > s) fault(name + ": block " + num(b) + " word +4 is above its size");
    if (u32(b + 20) > s) fault(name + ": block " + num(b) + " word +20 is above its size");
    if (!place(b, s)) {
      fault(name + ": block " + num(b) + " passes the high-water mark");
      return false;
    }
    if (data_[b + s - 1] != 0) fault(name + ": last byte of block " + num(b) + " is not 0");
    *size = s;
    return true;
  }

  void master_list(int f) {
    const std::string name = "file " + num(f);
    std::unordered_set<uint64_t> seen;
    // The first entry points back at its head slot in the header, so for file 1 the expected value
    // is 1024. After that it is the position of the entry before.
    uint64_t expected_prev = head_slot(f), count = 0;
    for (uint64_t p = u64(head_slot(f)); p != 0; p = u64(p)) {
      const std::string at = name + " entry " + num(p);
      if (!seen.insert(p).second) {
        fault(name + ": loop at " + num(p));
        break;
      }
      if (!place(p, 32)) {
        fault(at + " is not an entry inside the high-water mark");
        break;
      }
      // Counted before the record block is judged, because the header count is for entries,
      // whatever their blocks look like.
      ++count;
      blocks_.push_back({p, 32, at});
      if (u64(p + 8) != expected_prev)
        fault(at + ": previous pointer " + num(u64(p + 8)) + ", expected " + num(expected_prev));
      expected_prev = p;
      const uint64_t b = u64(p + 16);
      uint32_t size = 0;
      if (b == 0) {
        fault(at + ": record block 0");
        continue;
      }
      if (!record_block(at, b, p, uint16_t(f), &size)) continue;
      // The entry keeps its own copy of the record's size, and the two have to agree.
      if (size != u32(p + 24)) fault(at + ": size " + num(u32(p + 24)) + " but the block says " + num(size));
      body(at + ": record block " + num(b), b, size);
      blocks_.push_back({b, size, "record of " + at});
      // The entry's position is the record's id. Only records whose extent was accepted get here,
      // and the index check relies on that.
      records_[f].push_back({p, b, size});
    }
    if (count != u64(count_slot(f)))
      fault(name + ": " + num(count) + " entries, header count " + num(u64(count_slot(f))));
  }

  // These records have no master entry: the table slot leads straight to the block, whose id is n
  // and whose file number is 1000 + n, so record 5 carries 1005.
  void oneofakind(int n) {
    const uint64_t b = u64(table_slot(n));
    if (b == 0) return;
    uint32_t size = 0;
    const std::string name = "one-of-a-kind " + num(n);
    if (record_block(name, b, uint64_t(n), uint16_t(1000 + n), &size)) {
      body(name + ": record block " + num(b), b, size);
      blocks_.push_back({b, size, name});
    }
  }

  // The body of a record block: the used length inside the block, the
  // fixed area inside the used length, then entries (kind 1 text, 2 bytes,
  // 3 relations; the byte after the kind 0) in rising (kind, number), each
  // inside the used length, a text ending in NUL, relations whole ids.
  void body(const std::string& name, uint64_t b, uint32_t size) {
    const uint32_t used = u32(b + 4), fixed_len = u32(b + 20);
    // The used length has to stay below the size, which leaves room for the closing 0 byte that
    // record_block tests.
    if (used < 24 || used >= size) return fault(name + ": used length " + num(used) + " in a block of " + num(size));
    if (fixed_len > used - 24) return fault(name + ": fixed area of " + num(fixed_len) + " past the used length");
    const uint8_t* base = data_.data() + b;
    uint32_t last = 0;
    // Entries start at multiples of 8 from the block's start: a fixed area of 10 bytes ends at 34,
    // so the first entry is at 40. Each entry's place depends on the one before, so the first
    // fault ends the walk.
    for (uint32_t off = (24 + fixed_len + 7) & ~7u; off + 8 <= used;) {
      const std::string at = name + ": entry at +" + num(off);
      const uint8_t kind = base[off];
      uint16_t number;
      uint32_t length;
      std::memcpy(&number, base + off + 2, 2);
      std::memcpy(&length, base + off + 4, 4);
      if (kind < 1 || kind > 3 || base[off + 1] != 0) return fault(at + " has kind " + num(kind) + "/" + num(base[off + 1]));
      // The loop condition keeps off + 8 within used, so the subtraction cannot go below 0.
      if (length > used - off - 8) return fault(at + " of " + num(length) + " bytes passes the used length");
      // The kind sits above the number, so kind 1 with field 5 (65541) comes before kind 2 with
      // field 1 (131073). Equal keys fail too, which rules out a field stored twice under one
      // kind.
      const uint32_t key = (uint32_t(kind) << 16) | number;
      if (key <= last) return fault(at + " (kind " + num(kind) + ", field " + num(number) + ") is out of order");
      last = key;
      if (kind == 1 && (length == 0 || base[off + 8 + length - 1] != 0)) return fault(at + ": text without its NUL");
      if (kind == 3 && length % 8 != 0) return fault(at + ": relations of " + num(length) + " bytes");
      off = (off + 8 + length + 7) & ~7u;
    }
  }

  // A record block read as an image; false when its entries do not lie
  // inside it.
  bool image_of(uint64_t b, uint32_t size, Image* img) const {
    // Reports nothing itself. On false the image may be partly filled, and callers discard it.
    const uint8_t* base = data_.data() + b;
    const uint32_t used = u32(b + 4), fixed_len = u32(b + 20);
    if (used > size || used < 24 || fixed_len > used - 24) return false;
    img->fixed = base + 24;
    img->fixed_len = fixed_len;
    uint32_t off = (24 + fixed_len + 7) & ~7u;
    while (off + 8 <= used) {
      const uint8_t kind = base[off];
      uint16_t number;
      uint32_t length;
      std::memcpy(&number, base + off + 2, 2);
      std::memcpy(&length, base + off + 4, 4);
      if (length > used - off - 8) return false;
      img->fields[{kind, number}] = {base + off + 8, length};
      off = (off + 8 + length + 7) & ~7u;
    }
    return true;
  }

  // The root and count are the words at +4 and +12 of the index's definition; a root of 0 is an
  // empty tree.
  struct Tree {
    std::string name;
    uint16_t file, index;
    KeyLayout layout;
    uint64_t root;
    uint32_t count;
  };

  // Invariant 5 and the pages of every index: the dictionary's two (roots
  // in the header) and those of the INDEX records in the dictionary.
  void indexes() {
    std::vector<Tree> trees;
    for (int i = 1; i <= 2; ++i) {
      // The two definitions lie back to back in the header: 144 + 184 = 328.
      const uint64_t at = i == 1 ? 144 : 328;
      uint8_t def[kDefinition];
      std::memcpy(def, data_.data() + at, kDefinition);
      uint16_t file, number;
      std::memcpy(&file, def, 2);
      std::memcpy(&number, def + 2, 2);
      // A header whose definitions are zero (just rebuilt) still has the
      // dictionary's indexes: their layouts are fixed.
      if (file != 1 || number != i || def[16] == 0) dictionary_definition(i, def);
      Tree t{"dictionary index " + num(i), 1, uint16_t(i), {}, u64(at + 4), u32(at + 12)};
      const std::string why = read_layout(def, &t.layout);
      if (!why.empty()) fault(t.name + ": definition has " + why);
      else trees.push_back(t);
    }
    for (const Rec& r : records_[1]) {
      Image img;
      if (!image_of(r.block, r.size, &img) || img.fixed_u16(2) != kKindIndex) continue;
      const uint16_t file = img.fixed_u16(4), index = img.fixed_u16(6);
      // The dictionary is file 1 and its two trees were added above, so INDEX records count only
      // from file 2 on.
      if (file < 2 || file > kFiles || index == 0) continue;
      const std::string name = "index " + num(file) + "/" + num(index);
      // The definition is a bytes value (kind 2) in field 3, and it has to be complete before the
      // root and count are copied from it.
      auto def = img.field(2, 3);
      if (!def || def->second != kDefinition) {
        fault(name + ": its INDEX record " + num(r.id) + " holds no 184-byte definition");
        continue;
      }
      Tree t{name, file, index, {}, 0, 0};
      std::memcpy(&t.root, def->first + 4, 8);
      std::memcpy(&t.count, def->first + 12, 4);
      const std::string why = read_layout(def->first, &t.layout);
      if (!why.empty()) fault(name + ": definition has " + why);
      else trees.push_back(t);
    }
    for (const Tree& t : trees) tree(t);
  }

  // Collects what one tree yields. Once broken is set the entries are incomplete, and tree() skips
  // its comparisons, which would otherwise report every key not reached as missing.
  struct Walk {
    const Tree& t;
    std::vector<std::string> entries;  // in tree order
    std::vector<uint64_t> leaves;
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> links;  // leaf: prev, next
    bool broken = false;
  };

  // Walks page `p` (expected at `level`, -1 for the root) whose entries must
  // lie in [low, high) (null: unbounded).
  void page(Walk& w, uint64_t p, int level, const std::string* low, const std::string* high, int depth) {
    const std::string at = w.t.name + ": page " + num(p);
    if (depth > 40) {
      fault(at + " lies too deep (a loop?)");
      w.broken = true;
      return;
    }
    if (!place(p, kPage)) {
      fault(at + " is not a page inside the high-water mark");
      w.broken = true;
      return;
    }
    // The set is shared by all trees, so a page used by two indexes is caught as well as a loop
    // within one.
    if (!pages_.insert(p).second) {
      fault(at + " is reached twice");
      w.broken = true;
      return;
    }
    if (chained_.count(p)) fault(at + " is also on a free chain or the page chain");
    blocks_.push_back({p, kPage, "index page of " + w.t.name});
    ++out_.index_pages;
    if (u32(p) != kPageMarker) {
      fault(at + " has no index-page marker");
      w.broken = true;
      return;
    }
    const uint16_t file = u16(p + 4), index = u16(p + 6), lvl = u16(p + 8), n = u16(p + 10), kl = u16(p + 12);
    if (file != w.t.file || index != w.t.index) fault(at + " belongs to index " + num(file) + "/" + num(index));
    // Ends the walk, because the width of every entry on the page follows from the key length.
    if (kl != w.t.layout.length) {
      fault(at + " has key length " + num(kl));
      w.broken = true;
      return;
    }
    if (level >= 0 && lvl != level) fault(at + " is at level " + num(lvl) + ", expected " + num(level));
    // A dictionary key of 6 bytes makes entries of 14: a leaf has room for (4096 - 32) / 14 = 290.
    // An inner page adds a child pointer to each and one in front, so it has room for 4056 / 22 =
    // 184.
    const size_t es = w.t.layout.length + 8;
    const bool leaf = lvl == 0;
    const size_t room = leaf ? (kPage - kPageHead) / es : (kPage - kPageHead - 8) / (es + 8);
    if (n > room) {
      fault(at + " claims " + num(n) + " entries, room for " + num(room));
      w.broken = true;
      return;
    }
    if (n == 0) fault(at + " is empty");
    std::vector<std::string> seps;
    std::vector<uint64_t> kids;
    const uint8_t* body = data_.data() + p + kPageHead;
    if (leaf) {
      for (size_t i = 0; i < n; ++i) seps.emplace_back(reinterpret_cast<const char*>(body + i * es), es);
    } else {
      // An inner page has one child more than it has entries: the first pointer stands alone, then
      // entry and pointer alternate.
      kids.push_back(u64(p + kPageHead));
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = body + 8 + i * (es + 8);
        seps.emplace_back(reinterpret_cast<const char*>(e), es);
        uint64_t k;
        std::memcpy(&k, e + es, 8);
        kids.push_back(k);
      }
    }
    auto less = [&](const std::string& a, const std::string& b) {
      return compare_entry(w.t.layout, reinterpret_cast<const uint8_t*>(a.data()),
                           reinterpret_cast<const uint8_t*>(b.data())) < 0;
    };
    for (size_t i = 0; i < seps.size(); ++i) {
      // The order has to rise strictly, so a repeated entry is a fault too.
      if (i > 0 && !less(seps[i - 1], seps[i]))
        fault(at + ": entries " + num(i - 1) + " and " + num(i) + " out of order");
      if (low && less(seps[i], *low)) fault(at + ": entry " + num(i) + " below its parent's bound");
      // The lower bound belongs to the range and the upper one does not: an entry equal to the
      // parent's separator belongs in the child to its right.
      if (high && !less(seps[i], *high)) fault(at + ": entry " + num(i) + " not below its parent's bound");
    }
    if (leaf) {
      w.leaves.push_back(p);
      w.links[p] = {u64(p + 16), u64(p + 24)};
      w.entries.insert(w.entries.end(), seps.begin(), seps.end());
      return;
    }
    // A page that should be a leaf but claims a higher level is not followed further; the wrong
    // level was reported above.
    if (lvl == 0 || level == 0) return;
    // Child i lies between separators i - 1 and i. The outermost children take over this page's
    // own bounds, so a limit set near the root still holds at the leaves.
    for (size_t i = 0; i < kids.size() && !w.broken; ++i)
      page(w, kids[i], lvl - 1, i == 0 ? low : &seps[i - 1], i < seps.size() ? &seps[i] : high, depth + 1);
  }

  void tree(const Tree& t) {
    Walk w{t, {}, {}, {}, false};
    if (t.root != 0) page(w, t.root, -1, nullptr, nullptr, 0);
    if (w.broken) return;
    // The leaves chained in order.
    for (size_t i = 0; i < w.leaves.size(); ++i) {
      const auto [prev, next] = w.links[w.leaves[i]];
      // The walk meets the leaves from left to right, so each one's neighbours in the list are
      // what its links should name, with 0 at both ends.
      const uint64_t want_prev = i > 0 ? w.leaves[i - 1] : 0, want_next = i + 1 < w.leaves.size() ? w.leaves[i + 1] : 0;
      if (prev != want_prev || next != want_next)
        fault(t.name + ": leaf " + num(w.leaves[i]) + " is chained to " + num(prev) + " and " + num(next) +
              ", expected " + num(want_prev) + " and " + num(want_next));
    }
    if (w.entries.size() != t.count)
      fault(t.name + ": " + num(w.entries.size()) + " entries, root count " + num(t.count));

    // Invariant 5: every key of every record of the file once, and nothing else.
    std::set<std::string> expected;
    std::map<uint64_t, bool> readable;  // the file's records: id -> image read
    for (const Rec& r : records_[t.file]) {
      Image img;
      const bool ok = image_of(r.block, r.size, &img);
      readable[r.id] = ok;
      if (!ok) continue;
      // Entries carry the record id, so equal keys of different records stay apart in the set.
      // Equal entries from one record collapse into one.
      for (std::string& e : record_entries(t.layout, img, r.id)) expected.insert(std::move(e));
    }
    std::set<std::string> present;
    for (const std::string& e : w.entries) {
      uint64_t id;
      std::memcpy(&id, e.data() + t.layout.length, 8);
      // The set finds a repeated entry even when the two are not neighbours in the tree.
      if (!present.insert(e).second) fault(t.name + ": entry for record " + num(id) + " is there twice");
      auto it = readable.find(id);
      if (it == readable.end() || !it->second)
        fault(t.name + ": entry for " + num(id) + " names no readable record of file " + num(t.file));
      else if (!expected.count(e))
        fault(t.name + ": entry for record " + num(id) + " does not match its record");
    }
    // The reverse direction: the loop above finds entries too many or wrong, this one finds keys
    // the tree lacks.
    for (const std::string& e : expected)
      if (!present.count(e)) {
        uint64_t id;
        std::memcpy(&id, e.data() + t.layout.length, 8);
        fault(t.name + ": a key of record " + num(id) + " is missing");
      }
  }

  void overlaps() {
    // Sorted by position, so comparing neighbours is enough to notice that blocks overlap, though
    // not to name every pair.
    std::sort(blocks_.begin(), blocks_.end(), [](const Block& a, const Block& b) { return a.pos < b.pos; });
    uint64_t covered = 0, end = kHeader;
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const Block& b = blocks_[i];
      if (i > 0 && b.pos < blocks_[i - 1].pos + blocks_[i - 1].size)
        fault(blocks_[i - 1].what + " at " + num(blocks_[i - 1].pos) + " overlaps " + b.what + " at " + num(b.pos));
      // Counts only the part beyond what is already covered. Blocks at 4096 and 4112 of 32 bytes
      // each add 32 and then 16, not 64.
      const uint64_t from = std::max(b.pos, end), to = b.pos + b.size;
      if (to > from) covered += to - from;
      end = std::max(end, to);
    }
    // Cannot go below 0: run() requires the mark to be at least 4096, and each noted block passed
    // place(), so it ends at or below the mark.
    out_.unaccounted = hwm_ - kHeader - covered;
  }

  // The id is the position of the master-list entry, and block is where the record itself lies.
  struct Rec {
    uint64_t id, block;
    uint32_t size;
  };

  std::vector<uint8_t> data_;
  uint64_t eof_ = 0, hwm_ = 0;
  std::vector<Block> blocks_;
  std::unordered_set<uint64_t> chained_;  // blocks on the free chains and the page chain
  std::unordered_set<uint64_t> pages_;    // index pages seen
  std::map<int, std::vector<Rec>> records_;
  StoreCheck out_;
};

}  // namespace

// Keeps the order of the other violations. Lost space is recognised by the text its message starts
// with, so the wording in run() has to keep beginning with kLostSpace.
std::vector<std::string> besides_lost_space(const StoreCheck& c) {
  std::vector<std::string> out;
  for (const std::string& v : c.violations)
    if (v.rfind(kLostSpace, 0) != 0) out.push_back(v);
  return out;
}

// A file that cannot be opened gives a single violation and not an empty result, so it is not
// taken for a sound store.
StoreCheck check_store(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    StoreCheck r;
    r.violations.push_back("cannot read " + path);
    return r;
  }
  // Opened at its end, the stream's position is the file size. A failed tellg gives -1, which is
  // raised to 0.
  std::vector<uint8_t> bytes(size_t(std::max<std::streamoff>(0, in.tellg())));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  // Cut to the bytes really read, so that a short read is judged by its true length and not padded
  // with zeros.
  bytes.resize(size_t(std::max<std::streamsize>(0, in.gcount())));
  return Checker(std::move(bytes)).run();
}

}  // namespace testkit
