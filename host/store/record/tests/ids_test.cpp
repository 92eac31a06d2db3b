// Ids that are not master-list entries, and entries whose blocks are broken:
// null with the error, the file untouched.
#include "util.h"

namespace rectest {
namespace {

TEST_F(RecordTest, IdThatIsNotAnEntryReadsAsNoRecord) {
  const uint64_t id = add(5, "live");
  // The position of the live record's block serves below as an id that lies inside the file but is
  // not an entry.
  const uint64_t block = record::rec_rcddma(db, id);
  const uint64_t freed = add(5, "freed");
  {
    Buf r(record::rec_read(db, freed));
    // rec_delete takes the buffer over, so Buf must let go of it first or it would be freed twice.
    ASSERT_EQ(record::rec_delete(db, r.release()), 1);
  }
  // These ids fail for different reasons. The one past 32 bits is 2^40 + id, which would turn into
  // the live record's id if it were cut to 32 bits.
  const struct {
    const char* what;
    uint64_t id;
  } cases[] = {
      {"zero", 0},
      {"one-of-a-kind number", 10},
      {"odd", id + 1},
      {"below 4096", 2048},
      {"at the high-water mark", hwm()},
      {"beyond the high-water mark", hwm() + 4096},
      {"past the 32-bit range", (uint64_t(1) << 40) + id},
      {"a freed entry", freed},
      {"a record block's position", block},
  };
  for (const auto& c : cases) {
    const auto before = file_bytes(path);
    EXPECT_EQ(record::rec_read(db, c.id), nullptr) << c.what;
    EXPECT_EQ(record::rec_last_error(), store::ERR_NO_RECORD) << c.what;
    EXPECT_EQ(record::rec_read_file(db, c.id, 5), nullptr) << c.what;
    EXPECT_EQ(record::rec_last_error(), store::ERR_NO_RECORD) << c.what;
    EXPECT_EQ(record::rec_next_in_file(db, c.id, 1), 0u) << c.what;
    // Written as if it were that record: refused.
    Buf r(record::rec_new(db, 5));
    store::header(r)->id = c.id;
    field::fld_put(r, 1, 0, "intruder");
    // Id 0 in a header marks a new record, so that write would succeed and change the file.
    if (c.id != 0) {
      EXPECT_EQ(record::rec_write(db, r), 0u) << c.what;
      EXPECT_EQ(record::rec_last_error(), store::ERR_NO_RECORD) << c.what;
    }
    EXPECT_EQ(file_bytes(path), before) << c.what;
  }
  Buf still(record::rec_read(db, id));
  EXPECT_EQ(text(still, 1, 0), "live");
}

TEST_F(RecordTest, EntryWithABrokenBlockReadsAsDamaged) {
  const uint64_t id = add(5, "target");
  const uint64_t block = record::rec_rcddma(db, id);
  // The offsets follow the block's header: size at 0 (4 bytes), used length at 4, id at 8 (8
  // bytes), file number at 16 (2 bytes). The last two cases break the entry's pointer instead.
  const struct {
    const char* what;
    uint64_t at;
    uint64_t value;
    int width;
  } cases[] = {
      {"block names another id", block + 8, id + 32, 8},
      {"block of another file", block + 16, 6, 2},
      {"block size differs from the entry", block, 500, 4},
      {"entry without a block", id + fmt::kMleBlock, 0, 8},
      {"entry block beyond the high-water mark", id + fmt::kMleBlock, hwm() + 64, 8},
  };
  // Each poke raises the change counter: the data is compared without it.
  const auto sound = data_bytes(path);
  for (const auto& c : cases) {
    // Eight bytes are saved whatever the width of the poke. A narrower poke changes only bytes
    // within these eight, so writing them back restores it too.
    const uint64_t old = file_at<uint64_t>(path, c.at);
    if (c.width == 8) poke<uint64_t>(path, c.at, c.value);
    else if (c.width == 4) poke<uint32_t>(path, c.at, uint32_t(c.value));
    else poke<uint16_t>(path, c.at, uint16_t(c.value));
    // Taken after the poke, so the comparison below shows that the refused write and delete
    // neither repaired the damage nor added to it.
    const auto damaged = data_bytes(path);
    EXPECT_EQ(record::rec_read(db, id), nullptr) << c.what;
    EXPECT_EQ(record::rec_last_error(), store::ERR_DAMAGED) << c.what;
    Buf r(record::rec_new(db, 5));
    store::header(r)->id = id;
    EXPECT_EQ(record::rec_write(db, r), 0u) << c.what;
    // A bare pointer, because rec_delete frees the buffer it is given.
    MMD* d = record::rec_new(db, 5);
    store::header(d)->id = id;
    EXPECT_EQ(record::rec_delete(db, d), 0) << c.what;
    EXPECT_EQ(data_bytes(path), damaged) << c.what;
    poke<uint64_t>(path, c.at, old);
    // Stops the test if the restore failed, since the next case would otherwise start from a file
    // with two faults.
    ASSERT_EQ(data_bytes(path), sound);
  }
}

TEST_F(RecordTest, BodyThatIsNotWellFormedReadsAsDamaged) {
  const uint64_t id = add(5, "body");
  const uint64_t block = record::rec_rcddma(db, id);
  // Read while the record is sound: it supplies the offset of the first entry and, later, the used
  // length to put back.
  Buf r(record::rec_read(db, id));
  const uint32_t at = store::entries_start(r);
  poke<uint8_t>(path, block + at, 9);  // an entry of no known kind
  EXPECT_EQ(record::rec_read(db, id), nullptr);
  EXPECT_EQ(record::rec_last_error(), store::ERR_DAMAGED);
  // The entry's kind is restored first, so the next failure can come only from the used length.
  poke<uint8_t>(path, block + at, store::ENTRY_TEXT);
  poke<uint32_t>(path, block + 4, 100000);  // used beyond the block
  EXPECT_EQ(record::rec_read(db, id), nullptr);
  EXPECT_EQ(record::rec_last_error(), store::ERR_DAMAGED);
  poke<uint32_t>(path, block + 4, store::header(r)->used);
  Buf back(record::rec_read(db, id));
  EXPECT_EQ(text(back, 1, 0), "body");
}

}  // namespace
}  // namespace rectest
