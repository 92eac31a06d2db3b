// Helpers of the record library's tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <store/buffer.h>
#include <store/engine.h>
#include <store/format.h>
#include <testkit/module.h>
#include <testkit/store.h>
#include "field_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"

namespace rectest {

namespace fmt = store::format;

inline uint32_t lo(uint64_t id) { return static_cast<uint32_t>(id); }
inline uint32_t hi(uint64_t id) { return static_cast<uint32_t>(id >> 32); }

// A record buffer freed at the end of the scope (unless released).
using Buf = testkit::Module;

inline fmt::RecordHeader header_of(MMD* m) {
  fmt::RecordHeader h;
  std::memcpy(&h, m->cursor, sizeof h);
  return h;
}

inline std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes of the file at a position, read directly.
template <class T>
T file_at(const std::string& path, uint64_t pos) {
  std::ifstream in(path, std::ios::binary);
  T v{};
  in.seekg(static_cast<std::streamoff>(pos));
  in.read(reinterpret_cast<char*>(&v), sizeof v);
  return v;
}

// The file's bytes with its change counter zeroed: what it holds, apart from
// how often it was changed.
inline std::vector<uint8_t> data_bytes(const std::string& path) {
  std::vector<uint8_t> b = file_bytes(path);
  if (b.size() >= testkit::kChangeCounter + 8) std::memset(&b[testkit::kChangeCounter], 0, 8);
  return b;
}

// Changes bytes of the file past the engine, as a repair tool would: the
// change counter is raised after.
template <class T>
void poke(const std::string& path, uint64_t pos, T v) {
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(pos));
    f.write(reinterpret_cast<const char*>(&v), sizeof v);
  }
  EXPECT_TRUE(testkit::store_touch(path)) << path;
}

inline std::string text(MMD* m, int16_t field, uint16_t element) {
  const char* p = field::fld_get(m, field, element);
  return p ? std::string(p) : std::string("<null>");
}

// The fixture with the checks every test ends with: no structure fault and
// no space lost.
class RecordTest : public testkit::StoreTest {
 protected:
  void TearDown() override {
    const testkit::StoreCheck c = testkit::check_store(path);
    EXPECT_TRUE(c.violations.empty()) << ::testing::PrintToString(c.violations);
    EXPECT_EQ(c.unaccounted, 0u);
    testkit::StoreTest::TearDown();
  }
  void expect_sound() {
    const testkit::StoreCheck c = testkit::check_store(path);
    EXPECT_TRUE(c.violations.empty()) << ::testing::PrintToString(c.violations);
    EXPECT_EQ(c.unaccounted, 0u);
  }
  uint64_t count(int file) const { return slot(fmt::count_slot(file)); }
  uint64_t head(int file) const { return slot(fmt::head_slot(file)); }
  uint64_t chain(int k) const { return slot(fmt::free_chain_slot(k)); }
  uint64_t hwm() const { return slot(fmt::kHighWater); }
  // A new record of `file` with text field 1 = `name`, written; its id.
  uint64_t add(uint16_t file, const std::string& name) {
    Buf r(record::rec_new(db, file));
    EXPECT_TRUE(r.get());
    if (!r.get()) return 0;
    EXPECT_EQ(field::fld_put(r, 1, 0, name.c_str()), 1);
    return record::rec_write(db, r);
  }
};

}  // namespace rectest
