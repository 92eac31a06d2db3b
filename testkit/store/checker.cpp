// The structure checker: walks the header, the free chains, the page chain,
// the master lists and the one-of-a-kind table of a database file, reading
// the bytes itself.
#include <testkit/store_check.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unordered_set>

namespace testkit {
namespace {

constexpr uint64_t kHeader = 4096;
constexpr uint32_t kMarker = 0xFFFFFFFF;
constexpr uint64_t kMaxRecord = 1000000;
constexpr int kChains = 15;
constexpr int kFiles = 128;
constexpr int kOneOfAKind = 127;
constexpr uint64_t low_of(int k) { return uint64_t(32) << k; }
constexpr uint64_t high_of(int k) { return (uint64_t(64) << k) - 1; }
constexpr uint64_t head_slot(int f) { return 1016 + 8 * uint64_t(f); }
constexpr uint64_t table_slot(int n) { return 2048 + 8 * uint64_t(n); }
constexpr uint64_t count_slot(int f) { return 3064 + 8 * uint64_t(f); }

std::string num(uint64_t v) { return std::to_string(v); }

struct Block {
  uint64_t pos, size;
  std::string what;
};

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
      for (int k = 0; k < kChains; ++k) free_chain(k);
      page_chain();
      for (int f = 1; f <= kFiles; ++f) master_list(f);
      for (int n = 1; n <= kOneOfAKind; ++n) oneofakind(n);
      overlaps();
    }
    return std::move(out_);
  }

 private:
  void fault(std::string text) { out_.violations.push_back(std::move(text)); }

  bool readable(uint64_t pos, uint64_t n) const { return pos <= data_.size() && n <= data_.size() - pos; }
  template <class T>
  T at(uint64_t pos) const {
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
    for (uint64_t p = u64(24 + 8 * uint64_t(k)); p != 0; p = u64(p + 8)) {
      if (!seen.insert(p).second) return fault(name + ": loop at " + num(p));
      if (p % 2 != 0) return fault(name + ": odd position " + num(p));
      if (!place(p, 32)) return fault(name + ": " + num(p) + " is not a block inside the high-water mark");
      if (u32(p) != kMarker) return fault(name + ": no free-record marker at " + num(p));
      const uint64_t size = u32(p + 16);
      if (size < low_of(k) || size > high_of(k))
        fault(name + ": size " + num(size) + " at " + num(p) + " is outside " + num(low_of(k)) + ".." + num(high_of(k)));
      if (!place(p, size)) fault(name + ": block at " + num(p) + " passes the high-water mark");
      else blocks_.push_back({p, size, name});
    }
  }

  void page_chain() {
    std::unordered_set<uint64_t> seen;
    for (uint64_t p = u64(16); p != 0; p = u64(p + 8)) {
      if (!seen.insert(p).second) return fault("page chain: loop at " + num(p));
      if (p % 2 != 0) return fault("page chain: odd position " + num(p));
      if (!place(p, 4096)) return fault("page chain: " + num(p) + " is not a page inside the high-water mark");
      if (u32(p + 16) != 4096) fault("page chain: size word " + num(u32(p + 16)) + " at " + num(p));
      if (u64(p + 24) != ~uint64_t(0)) fault("page chain: word +24 at " + num(p) + " is not all ones");
      blocks_.push_back({p, 4096, "page"});
    }
  }

  // Checks a record block at `b` for id `id` and file word `file`; true when
  // its extent could be taken.
  bool record_block(const std::string& name, uint64_t b, uint64_t id, uint16_t file, uint32_t* size) {
    if (!place(b, 24)) {
      fault(name + ": block " + num(b) + " is not a block position inside the high-water mark");
      return false;
    }
    const uint32_t s = u32(b);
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
      if (size != u32(p + 24)) fault(at + ": size " + num(u32(p + 24)) + " but the block says " + num(size));
      blocks_.push_back({b, size, "record of " + at});
    }
    if (count != u64(count_slot(f)))
      fault(name + ": " + num(count) + " entries, header count " + num(u64(count_slot(f))));
  }

  void oneofakind(int n) {
    const uint64_t b = u64(table_slot(n));
    if (b == 0) return;
    uint32_t size = 0;
    const std::string name = "one-of-a-kind " + num(n);
    if (record_block(name, b, uint64_t(n), uint16_t(1000 + n), &size)) blocks_.push_back({b, size, name});
  }

  void overlaps() {
    std::sort(blocks_.begin(), blocks_.end(), [](const Block& a, const Block& b) { return a.pos < b.pos; });
    uint64_t covered = 0, end = kHeader;
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const Block& b = blocks_[i];
      if (i > 0 && b.pos < blocks_[i - 1].pos + blocks_[i - 1].size)
        fault(blocks_[i - 1].what + " at " + num(blocks_[i - 1].pos) + " overlaps " + b.what + " at " + num(b.pos));
      const uint64_t from = std::max(b.pos, end), to = b.pos + b.size;
      if (to > from) covered += to - from;
      end = std::max(end, to);
    }
    out_.unaccounted = hwm_ - kHeader - covered;
  }

  std::vector<uint8_t> data_;
  uint64_t eof_ = 0, hwm_ = 0;
  std::vector<Block> blocks_;
  StoreCheck out_;
};

}  // namespace

StoreCheck check_store(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    StoreCheck r;
    r.violations.push_back("cannot read " + path);
    return r;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Checker(std::move(bytes)).run();
}

}  // namespace testkit
