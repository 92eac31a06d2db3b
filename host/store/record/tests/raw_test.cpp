// Raw access and the entry operations of the maintenance tools.
#include <atomic>
#include <thread>
#include "util.h"

namespace rectest {
namespace {

TEST_F(RecordTest, RawReadGivesTheFileBytes) {
  const uint64_t id = add(5, "raw");
  uint8_t header[4096];
  ASSERT_EQ(record::rec_read_raw(db, 0, 0, sizeof header, header), 1);
  const auto bytes = file_bytes(path);
  EXPECT_EQ(std::memcmp(header, bytes.data(), sizeof header), 0);
  uint64_t entry[4];
  ASSERT_EQ(record::rec_read_raw(db, id, 32, entry), 1);
  EXPECT_EQ(entry[2], record::rec_rcddma(db, id));
  // Past the end of the file: not all bytes can be read.
  const uint64_t end = bytes.size();
  EXPECT_EQ(record::rec_read_raw(db, end - 4, 8, entry), 0);
  EXPECT_EQ(record::rec_last_error(), store::ERR_IO);
  EXPECT_EQ(record::rec_read_raw(db + 1, 0, 0, 8, entry), 0);
  EXPECT_EQ(record::rec_last_error(), store::ERR_NOT_OPEN);
}

TEST_F(RecordTest, RawWriteIntoTheHeaderNeedsTheLeaveBitAndUsesItUp) {
  uint32_t& word9 = env.pws()->flags[9];
  const uint16_t stop = 1;
  const auto before = file_bytes(path);
  for (uint64_t pos : {uint64_t(540), uint64_t(4090)}) {  // inside, and across the end of the header
    word9 = 0;
    EXPECT_EQ(record::rec_write_raw(db, pos, 8, "ABCDEFGH"), 0) << pos;
    EXPECT_EQ(record::rec_last_error(), store::ERR_READ_ONLY);
    EXPECT_EQ(file_bytes(path), before);
  }
  word9 = F9_HEADER_WRITE | 0x1;
  ASSERT_EQ(record::rec_write_raw(db, fmt::kStopWord, 0, 2, &stop), 1);
  EXPECT_EQ(file_at<uint16_t>(path, fmt::kStopWord), 1);
  EXPECT_EQ(word9, 0x1u);  // the leave is used up, other bits stay
  EXPECT_EQ(record::rec_write_raw(db, fmt::kStopWord, 0, 2, &stop), 0);
  EXPECT_EQ(record::rec_last_error(), store::ERR_READ_ONLY);

  // Above the header no leave is needed and none is used.
  const uint64_t id = add(5, "data");
  word9 = F9_HEADER_WRITE;
  const uint64_t spare = 0x55;
  ASSERT_EQ(record::rec_write_raw(db, id + fmt::kMleSpare, 4, &spare), 1);
  EXPECT_EQ(file_at<uint32_t>(path, id + fmt::kMleSpare), 0x55u);
  EXPECT_EQ(word9, F9_HEADER_WRITE);
}

TEST_F(RecordTest, RawWriteWithoutAPwsIsRefusedForTheHeader) {
  const uint16_t n = db;
  int16_t result = -1;
  int32_t error = 0;
  std::thread t([&] {
    testkit::ThreadTrace trace;
    result = record::rec_write_raw(n, 540, 0, 2, "xx");
    error = record::rec_last_error();
  });
  t.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, store::ERR_READ_ONLY);
}

TEST_F(RecordTest, ToolsAllocateAndDescribeEntries) {
  const uint64_t id = add(5, "rebuilt");
  const uint64_t block = record::rec_rcddma(db, id);
  const uint32_t size = file_at<uint32_t>(path, id + fmt::kMleSizeField);
  EXPECT_EQ(record::rec_mldma(db, block), id);

  // A new 32-byte block: zeroed, even, inside the high-water mark.
  const uint64_t entry = record::rec_alloc_block(db, 0, 32);
  ASSERT_NE(entry, 0u);
  EXPECT_EQ(entry % 2, 0u);
  EXPECT_LE(entry + 32, hwm());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(file_at<uint64_t>(path, entry + 8 * i), 0u);
  record::rec_link_entry(db, block, entry, size);
  EXPECT_EQ(file_at<uint64_t>(path, entry + fmt::kMleBlock), block);
  EXPECT_EQ(file_at<uint32_t>(path, entry + fmt::kMleSizeField), size);
  EXPECT_EQ(record::rec_rcddma(db, entry), block);

  // Bad positions change nothing.
  const auto before = file_bytes(path);
  record::rec_link_entry(db, block, entry + 1, size);
  record::rec_link_entry(db, block, 100, size);
  record::rec_link_entry(db, hwm() + 64, entry, size);
  EXPECT_EQ(file_bytes(path), before);
  EXPECT_EQ(record::rec_alloc_block(db, 0, 0), 0u);
  EXPECT_EQ(record::rec_alloc_block(db, 0, 1000001), 0u);
  EXPECT_EQ(record::rec_last_error(), store::ERR_TOO_LARGE);
  EXPECT_EQ(record::rec_mldma(db, 100, 0), 0u);
  EXPECT_EQ(record::rec_rcddma(db, 101, 0), 0u);

  // Return the tool's block, so the file accounts for all its space.
  struct Free {
    uint32_t marker, zero;
    uint64_t next;
    uint32_t size, zero2;
    uint64_t tail;
  } f{fmt::kFreeMarker, 0, chain(0), 32, 0, 0};
  ASSERT_EQ(record::rec_write_raw(db, entry, sizeof f, &f), 1);
  env.pws()->flags[9] |= F9_HEADER_WRITE;
  ASSERT_EQ(record::rec_write_raw(db, fmt::free_chain_slot(0), 0, 8, &entry), 1);
  EXPECT_EQ(record::rec_rcddma(db, entry), 0u);  // a free record has none
  EXPECT_EQ(record::rec_last_error(), store::ERR_NO_RECORD);
}

TEST_F(RecordTest, AllocatedBlockOfOddSizeIsMadeEven) {
  const uint64_t a = record::rec_alloc_block(db, 0, 33);
  const uint64_t b = record::rec_alloc_block(db, 0, 32);
  EXPECT_EQ(b, a + 34);
  // Given back through the free chains by hand, so the file stays whole.
  for (auto [pos, size] : {std::pair<uint64_t, uint32_t>{a, 34}, {b, 32}}) {
    struct {
      uint32_t marker, zero;
      uint64_t next;
      uint32_t size, zero2;
      uint64_t tail;
    } f{fmt::kFreeMarker, 0, chain(0), size, 0, 0};
    ASSERT_EQ(record::rec_write_raw(db, pos, sizeof f, &f), 1);
    env.pws()->flags[9] |= F9_HEADER_WRITE;
    ASSERT_EQ(record::rec_write_raw(db, fmt::free_chain_slot(0), 0, 8, &pos), 1);
  }
}

}  // namespace
}  // namespace rectest
