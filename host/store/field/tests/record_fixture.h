// Test helpers: record buffers freed at the end of the scope, and a check of
// the raw image that reads the bytes directly, not through the engine.
#pragma once
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <store/buffer.h>
#include <testkit/env.h>
#include <testkit/module.h>
#include "nucleus_exports.h"

namespace fieldtest {

class Record : public testkit::Module {
 public:
  explicit Record(uint16_t file = 5, uint32_t fixed_len = 0, uint32_t capacity = 0)
      : testkit::Module(store::buffer_new(file, fixed_len, capacity)) {}
};

struct RawEntry {
  uint32_t pos;
  uint8_t kind;
  uint16_t number;
  uint32_t length;
};

inline store::format::RecordHeader raw_header(MMD* m) {
  store::format::RecordHeader h;
  std::memcpy(&h, m->cursor, sizeof h);
  return h;
}

// Reads the entries from the image bytes and checks the layout rules: entries
// 8-byte aligned, sorted by (kind, number) without repeats, zero padding
// before each, header.used at the end of the last payload (or of the fixed
// area), and zero bytes from there to the end of the buffer's capacity.
inline std::vector<RawEntry> checked_entries(MMD* m) {
  std::vector<RawEntry> out;
  const auto* img = reinterpret_cast<const uint8_t*>(m->cursor);
  const auto h = raw_header(m);
  uint32_t capacity;
  std::memcpy(&capacity, m->data + 4, sizeof capacity);
  uint32_t end = 24 + h.fixed_len;
  uint32_t pos = (end + 7) & ~7u;
  while (pos + 8 <= h.used) {
    RawEntry e{pos, img[pos], 0, 0};
    std::memcpy(&e.number, img + pos + 2, 2);
    std::memcpy(&e.length, img + pos + 4, 4);
    EXPECT_EQ(pos % 8, 0u);
    EXPECT_TRUE(e.kind >= 1 && e.kind <= 3) << "kind " << int(e.kind) << " at " << pos;
    EXPECT_EQ(img[pos + 1], 0);
    for (uint32_t i = end; i < pos; ++i) EXPECT_EQ(img[i], 0) << "padding byte " << i;
    if (!out.empty()) {
      const RawEntry& p = out.back();
      EXPECT_TRUE(p.kind < e.kind || (p.kind == e.kind && p.number < e.number))
          << "entry (" << int(e.kind) << "," << e.number << ") after (" << int(p.kind) << "," << p.number << ")";
    }
    out.push_back(e);
    end = pos + 8 + e.length;
    pos = (end + 7) & ~7u;
  }
  EXPECT_EQ(h.used, end);
  EXPECT_LE(h.used, capacity);
  uint32_t nonzero = 0;
  for (uint32_t i = h.used; i < capacity; ++i) nonzero += img[i] != 0;
  EXPECT_EQ(nonzero, 0u) << "bytes past used";
  return out;
}

inline std::vector<uint8_t> image_copy(MMD* m) {
  const auto h = raw_header(m);
  return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(m->cursor), reinterpret_cast<uint8_t*>(m->cursor) + h.used);
}

// The text up to its NUL.
inline std::string str(const char* p) { return p ? std::string(p) : std::string("<null>"); }

}  // namespace fieldtest
