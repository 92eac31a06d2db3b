// Records through the record library: fields of every kind on disk, growth
// that moves a block, deletes and reuse of the freed space, the header's
// heads and counts, one-of-a-kind and dictionary records, and the buffer
// operations.
#include <functional>
#include <string>
#include <vector>
#include "util.h"

namespace rectest {
namespace {

using record::rec_read;
using record::rec_write;

// Negative field numbers address the fixed area by where a field ends: -4 with 4 bytes takes bytes
// 0 to 3, -6 with 2 bytes takes 4 and 5, -14 with 8 bytes takes 6 to 13. Positive numbers are the
// variable fields. The three fixed fields lie side by side, so a wrong offset in one would spoil a
// neighbour and show after the reopen.
TEST_F(RecordTest, FieldsOfEveryKindSurviveCloseAndReopen) {
  Buf r(record::rec_new(db, 5));
  ASSERT_TRUE(r.get());
  const uint32_t amount = 123456;
  const uint16_t flags = 0x8001;
  const uint64_t big = 0x1122334455667788;
  // The bytes hold NULs and 0xFF on purpose: in a text field the first ends the text and the
  // second parts its values, while a bytes field must keep both as plain data.
  const uint8_t bytes[] = {0, 1, 0, 0xFF, 0, 7};
  const uint64_t rel1 = 0x123456789ABCDEF0, rel2 = 4096 + 64;
  ASSERT_EQ(field::fld_put(r, -4, 4, &amount), 1);
  ASSERT_EQ(field::fld_put(r, -6, 2, &flags), 1);
  ASSERT_EQ(field::fld_put(r, -14, 8, &big), 1);
  ASSERT_EQ(field::fld_put(r, 1, 0, "first\xFFsecond\xFFthird"), 1);
  ASSERT_EQ(field::fld_put(r, 2, 0, "single"), 1);
  ASSERT_EQ(field::fld_put_bytes(r, 3, 0, bytes, sizeof bytes), 1);
  ASSERT_EQ(field::fld_put_rel(r, 1, 1, lo(rel1), hi(rel1)), 1);
  ASSERT_EQ(field::fld_put_rel(r, 1, 2, lo(rel2), hi(rel2)), 1);
  const uint64_t id = rec_write(db, r);
  ASSERT_NE(id, 0u);
  // An id is the file position of the record's entry. Entries are even and lie above the 4096-byte
  // header.
  EXPECT_EQ(id % 2, 0u);
  EXPECT_GE(id, 4096u);
  // The write also stores the new id in the caller's buffer, so a second write of that buffer
  // updates the record instead of adding another.
  EXPECT_EQ(header_of(r).id, id);

  reopen();
  Buf back(rec_read(db, id));
  ASSERT_TRUE(back.get());
  EXPECT_EQ(back->database, db);
  const fmt::RecordHeader h = header_of(back);
  EXPECT_EQ(h.id, id);
  EXPECT_EQ(h.file, 5);
  // The size of the block is kept twice, in the image's header and in the entry at the id, and the
  // two must agree.
  EXPECT_EQ(h.block_size, file_at<uint32_t>(path, id + fmt::kMleSizeField));
  uint32_t a = 0;
  uint16_t f = 0;
  uint64_t b = 0;
  // The values are copied out with memcpy because a fixed field need not be aligned: the 8-byte
  // one starts 6 bytes into the fixed area.
  std::memcpy(&a, field::fld_get(back, -4, 4), 4);
  std::memcpy(&f, field::fld_get(back, -6, 2), 2);
  std::memcpy(&b, field::fld_get(back, -14, 8), 8);
  EXPECT_EQ(a, amount);
  EXPECT_EQ(f, flags);
  EXPECT_EQ(b, big);
  EXPECT_EQ(field::fld_count(back, 1), 3);
  // Comparing six characters only lets the check hold even if the returned text runs on past the
  // separator into the third value.
  EXPECT_EQ(text(back, 1, 2).substr(0, 6), "second");
  EXPECT_EQ(text(back, 2, 0), "single");
  uint32_t len = 0;
  const void* got = field::fld_get_bytes(back, 3, 1, &len);
  ASSERT_EQ(len, sizeof bytes);
  EXPECT_EQ(std::memcmp(got, bytes, sizeof bytes), 0);
  EXPECT_EQ(field::fld_count_rels(back, 1), 2);
  EXPECT_EQ(field::fld_get_rel(back, 1, 1), rel1);
  EXPECT_EQ(field::fld_get_rel(back, 1, 2), rel2);
}

// Each refusal gives a null buffer; the reason is read from rec_last_error right after the call,
// before another call can replace it.
TEST_F(RecordTest, NewRecordsAndTheirRefusals) {
  Buf r(record::rec_new(db, 5));
  ASSERT_TRUE(r.get());
  EXPECT_EQ(header_of(r).file, 5);
  EXPECT_EQ(header_of(r).id, 0u);
  EXPECT_EQ(r->database, db);

  EXPECT_EQ(record::rec_new(db, 0), nullptr);
  EXPECT_EQ(record::rec_last_error(), store::ERR_BAD_ARGUMENT);
  EXPECT_EQ(record::rec_new(db, 129), nullptr);
  EXPECT_EQ(record::rec_new(db + 1, 5), nullptr);
  EXPECT_EQ(record::rec_last_error(), store::ERR_NOT_OPEN);

  // A work buffer belongs to no file: writing it is refused, nothing written.
  Buf work(record::rec_new_buffer());
  ASSERT_TRUE(work.get());
  EXPECT_EQ(header_of(work).file, 0);
  // The whole file is compared, not just the record count, so a block or entry taken before the
  // refusal would show as well.
  const auto before = file_bytes(path);
  EXPECT_EQ(rec_write(db, work), 0u);
  EXPECT_EQ(record::rec_last_error(), store::ERR_BAD_ARGUMENT);
  EXPECT_EQ(file_bytes(path), before);
}

// rec_new takes the length of the fixed area from the FILE record in file 1 whose number matches.
// The ends 4 and 12 are two values of field 4, and the larger one, 12, becomes fixed_len. The
// definition must be written before the record is made.
TEST_F(RecordTest, NewRecordGetsTheFixedAreaOfItsFile) {
  // FILE record of file 7: fixed fields ending at 4 and 12.
  Buf def(record::rec_new(db, 1));
  const uint16_t kind = fmt::KIND_FILE, owner = 0, number = 7;
  field::fld_put(def, fmt::kDictKind, 2, &kind);
  field::fld_put(def, fmt::kDictOwner, 2, &owner);
  field::fld_put(def, fmt::kDictNumber, 2, &number);
  field::fld_put(def, 1, 0, "ORDERS");
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // the 1 and 2 would be read as part of the escape.
  field::fld_put(def, 4, 0, "4\xFF" "12");
  ASSERT_NE(rec_write(db, def), 0u);
  Buf r(record::rec_new(db, 7));
  ASSERT_TRUE(r.get());
  EXPECT_EQ(header_of(r).fixed_len, 12u);
}

// The id survives a move because it names the entry, not the block: the write takes a larger
// block, points the entry at it and frees the old one. Whoever stored the id need not be told.
TEST_F(RecordTest, GrowingRecordMovesWithItsIdAndFreesTheOldBlock) {
  Buf r(record::rec_new(db, 3));
  field::fld_put(r, 1, 0, "short");
  const uint64_t id = rec_write(db, r);
  ASSERT_NE(id, 0u);
  const uint64_t old_block = record::rec_rcddma(db, id);
  // Block and size are noted before the second write, which overwrites both in the entry.
  const uint32_t old_size = file_at<uint32_t>(path, id + fmt::kMleSizeField);

  const std::string longer(500, 'x');
  field::fld_put(r, 2, 0, longer.c_str());
  ASSERT_EQ(rec_write(db, r), id);
  const uint64_t new_block = record::rec_rcddma(db, id);
  EXPECT_NE(new_block, old_block);
  EXPECT_EQ(header_of(r).block_size, file_at<uint32_t>(path, id + fmt::kMleSizeField));
  // The old block heads the free chain of its size, marked free.
  const int k = store::chain_of(old_size);
  EXPECT_EQ(chain(k), old_block);
  EXPECT_EQ(file_at<uint32_t>(path, old_block), fmt::kFreeMarker);
  EXPECT_EQ(file_at<uint32_t>(path, old_block + fmt::kFreeSize), old_size);
  expect_sound();

  reopen();
  Buf back(rec_read(db, id));
  ASSERT_TRUE(back.get());
  EXPECT_EQ(text(back, 2, 0), longer);
  EXPECT_EQ(text(back, 1, 0), "short");
}

// The block size is the room a record has, not the length it uses, so it stays at its old value
// when the text falls from 300 characters to one. The record can grow again within that room
// without a move.
TEST_F(RecordTest, ShrinkingRecordStaysInItsBlock) {
  Buf r(record::rec_new(db, 3));
  field::fld_put(r, 1, 0, std::string(300, 'y').c_str());
  const uint64_t id = rec_write(db, r);
  const uint64_t block = record::rec_rcddma(db, id);
  const uint32_t size = header_of(r).block_size;
  field::fld_put(r, 1, 0, "y");
  ASSERT_EQ(rec_write(db, r), id);
  EXPECT_EQ(record::rec_rcddma(db, id), block);
  EXPECT_EQ(header_of(r).block_size, size);
  Buf back(rec_read(db, id));
  EXPECT_EQ(text(back, 1, 0), "y");
}

TEST_F(RecordTest, HeadsCountsAndLinksFollowEveryStep) {
  const uint64_t a = add(9, "a");
  EXPECT_EQ(head(9), a);
  EXPECT_EQ(count(9), 1u);
  // The first entry's back link holds the position of its file's head slot in the header, not 0;
  // only the forward link uses 0 for the end.
  EXPECT_EQ(file_at<uint64_t>(path, a + fmt::kMlePrev), fmt::head_slot(9));
  EXPECT_EQ(file_at<uint64_t>(path, a + fmt::kMleNext), 0u);
  const uint64_t b = add(9, "b");
  const uint64_t c = add(9, "c");
  // New entries go to the head: c, b, a.
  EXPECT_EQ(head(9), c);
  EXPECT_EQ(count(9), 3u);
  EXPECT_EQ(file_at<uint64_t>(path, c + fmt::kMleNext), b);
  EXPECT_EQ(file_at<uint64_t>(path, b + fmt::kMlePrev), c);
  EXPECT_EQ(file_at<uint64_t>(path, a + fmt::kMlePrev), b);
  EXPECT_EQ(record::rec_first_in_file(db, 9), c);
  EXPECT_EQ(record::rec_next_in_file(db, c, 1), b);
  EXPECT_EQ(record::rec_next_in_file(db, b, 1), a);
  EXPECT_EQ(record::rec_next_in_file(db, a, 1), 0u);
  EXPECT_EQ(record::rec_next_in_file(db, b, -1), c);
  // Entry c has a back link that is not 0, the head slot. Stepping back from it must still give 0,
  // as that position is no record id.
  EXPECT_EQ(record::rec_next_in_file(db, c, -1), 0u);
  EXPECT_EQ(count(8), 0u);
  expect_sound();

  // rec_delete frees the buffer it is given, whatever the result, so the holder has to let go of
  // it first. A failed ASSERT here leaves only the lambda, not the test.
  auto remove = [&](uint64_t id) {
    Buf r(rec_read(db, id));
    ASSERT_TRUE(r.get());
    EXPECT_EQ(record::rec_delete(db, r.release()), 1);
  };
  // The order of removal covers the different unlinks: one with neighbours on both sides, one
  // where the head slot and the next entry's back link change, and one that leaves the list empty.
  remove(b);  // the middle
  EXPECT_EQ(count(9), 2u);
  EXPECT_EQ(file_at<uint64_t>(path, c + fmt::kMleNext), a);
  EXPECT_EQ(file_at<uint64_t>(path, a + fmt::kMlePrev), c);
  expect_sound();
  remove(c);  // the head
  EXPECT_EQ(head(9), a);
  EXPECT_EQ(file_at<uint64_t>(path, a + fmt::kMlePrev), fmt::head_slot(9));
  EXPECT_EQ(count(9), 1u);
  remove(a);  // the last
  EXPECT_EQ(head(9), 0u);
  EXPECT_EQ(count(9), 0u);
  EXPECT_EQ(record::rec_first_in_file(db, 9), 0u);
}

TEST_F(RecordTest, DeletedSpaceGoesToItsChainsAndIsReused) {
  // A second record stays in file 4, so the delete has to leave a head and a count of 1 behind,
  // not just an empty list.
  const uint64_t keep = add(4, "keep");
  Buf r(record::rec_new(db, 4));
  field::fld_put(r, 1, 0, std::string(200, 'd').c_str());
  const uint64_t id = rec_write(db, r);
  const uint64_t block = record::rec_rcddma(db, id);
  const uint32_t size = header_of(r).block_size;
  // The high-water mark is taken before the delete; the later check against it shows that the new
  // record came wholly from freed space.
  const uint64_t high = hwm();
  ASSERT_EQ(record::rec_delete(db, r.release()), 1);
  EXPECT_EQ(chain(store::chain_of(size)), block);
  EXPECT_EQ(chain(0), id);  // the 32-byte entry
  EXPECT_EQ(file_at<uint32_t>(path, id), fmt::kFreeMarker);
  EXPECT_EQ(count(4), 1u);
  EXPECT_EQ(head(4), keep);
  expect_sound();

  // A record of the same size takes the same entry and block; the file does
  // not grow.
  Buf again(record::rec_new(db, 6));
  // File 6 is used here and file 4 above: the free chains serve the whole database, not one file.
  // The text has 200 characters again so that the block has the same size.
  field::fld_put(again, 1, 0, std::string(200, 'e').c_str());
  const uint64_t id2 = rec_write(db, again);
  // Reusing the entry reuses its position, so a deleted record's id comes back as the id of a new
  // one, here in another file. An id kept from before the delete would now read this record,
  // unless the caller names the file it expects.
  EXPECT_EQ(id2, id);
  EXPECT_EQ(record::rec_rcddma(db, id2), block);
  EXPECT_EQ(hwm(), high);
  EXPECT_EQ(chain(0), 0u);
  EXPECT_EQ(count(6), 1u);
  EXPECT_EQ(head(6), id2);
}

TEST_F(RecordTest, DeletedIdReadsAsNoRecordAndCannotBeWritten) {
  const uint64_t id = add(2, "gone");
  // Two buffers of one record: the delete uses up the second, while the first still carries the id
  // and stands for a holder that has not heard of the delete.
  Buf stale(rec_read(db, id));
  Buf r(rec_read(db, id));
  ASSERT_EQ(record::rec_delete(db, r.release()), 1);
  EXPECT_EQ(rec_read(db, id), nullptr);
  EXPECT_EQ(record::rec_last_error(), store::ERR_NO_RECORD);
  const auto before = file_bytes(path);
  EXPECT_EQ(rec_write(db, stale), 0u);
  EXPECT_EQ(record::rec_last_error(), store::ERR_NO_RECORD);
  EXPECT_EQ(file_bytes(path), before);
}

TEST_F(RecordTest, RecordOfAnotherFileIsNotRead) {
  const uint64_t id = add(2, "two");
  Buf ok(record::rec_read_file(db, id, 2));
  EXPECT_TRUE(ok.get());
  EXPECT_EQ(record::rec_read_file(db, id, 3), nullptr);
  EXPECT_EQ(record::rec_last_error(), store::ERR_NO_RECORD);
  // File 0 asks for a record of whichever file; another number must match the file in the record.
  Buf any(record::rec_read_file(db, id, 0));
  EXPECT_TRUE(any.get());
}

// One-of-a-kind record n: a buffer of file 1000 + n with id n.
MMD* oneofakind_buffer(uint16_t n) {
  // A number that was never written reads as null, so its first buffer is built by hand. The write
  // requires that file less 1000 equals the id. The caller owns the result.
  MMD* m = store::buffer_new(uint16_t(fmt::kOneOfAKindFileBase + n), 0);
  store::header(m)->id = n;
  return m;
}

TEST_F(RecordTest, OneOfAKindRecordsLiveInTheTable) {
  Buf d(oneofakind_buffer(10));
  field::fld_put(d, 1, 0, "DEFAULTS");
  const uint64_t counts_before = count(1);
  // The write returns the number itself, 10, and not a file position: these records have no entry,
  // and the table slot for the number holds the block's position.
  ASSERT_EQ(rec_write(db, d), 10u);
  const uint64_t block = slot(fmt::oneofakind_slot(10));
  EXPECT_NE(block, 0u);
  EXPECT_EQ(file_at<uint64_t>(path, block + 8), 10u);
  // The file number in the stored image is 1000 + 10 = 1010.
  EXPECT_EQ(file_at<uint16_t>(path, block + 16), 1010);
  EXPECT_EQ(count(1), counts_before);
  expect_sound();

  // Grown, it moves; the table follows and the old block is freed.
  field::fld_put(d, 2, 0, std::string(400, 'p').c_str());
  ASSERT_EQ(rec_write(db, d), 10u);
  const uint64_t moved = slot(fmt::oneofakind_slot(10));
  EXPECT_NE(moved, block);
  EXPECT_EQ(file_at<uint32_t>(path, block), fmt::kFreeMarker);

  reopen();
  Buf back(record::rec_read_oneofakind(db, 10));
  ASSERT_TRUE(back.get());
  EXPECT_EQ(header_of(back).file, 1010);
  EXPECT_EQ(header_of(back).id, 10u);
  EXPECT_EQ(text(back, 1, 0), "DEFAULTS");
  EXPECT_EQ(text(back, 2, 0), std::string(400, 'p'));
  // Written back through the releasing form, in place.
  field::fld_put(back, 1, 0, "CHANGED");
  // CHANGED is shorter than DEFAULTS, so the record still fits its block and the slot keeps its
  // value.
  EXPECT_EQ(record::rec_write_release(db, back.release()), 10u);
  EXPECT_EQ(slot(fmt::oneofakind_slot(10)), moved);
  Buf again(record::rec_read_oneofakind(db, 10));
  EXPECT_EQ(text(again, 1, 0), "CHANGED");
}

TEST_F(RecordTest, OneOfAKindNumbersOutsideOneTo127AreRefused) {
  // Number 3 is in range but was never written, so the reason is a missing record; numbers out of
  // range give a bad argument instead.
  EXPECT_EQ(record::rec_read_oneofakind(db, 3), nullptr);
  EXPECT_EQ(record::rec_last_error(), store::ERR_NO_RECORD);
  for (uint16_t n : {0, 128, 300}) {
    EXPECT_EQ(record::rec_read_oneofakind(db, n), nullptr) << n;
    EXPECT_EQ(record::rec_last_error(), store::ERR_BAD_ARGUMENT) << n;
  }
  // Number 128 would write file 1's record count.
  Buf m(oneofakind_buffer(128));
  const auto before = file_bytes(path);
  EXPECT_EQ(rec_write(db, m), 0u);
  EXPECT_EQ(file_bytes(path), before);
  // A buffer whose id does not match its one-of-a-kind file is refused too.
  Buf wrong(oneofakind_buffer(10));
  store::header(wrong)->id = 11;
  EXPECT_EQ(rec_write(db, wrong), 0u);
  EXPECT_EQ(file_bytes(path), before);
}

TEST_F(RecordTest, DictionaryRecordsSurviveReopen) {
  struct Item {
    uint16_t kind, owner, number;
    const char* name;
  };
  // The entry point's owner, 12, is the number of the library above it.
  const Item items[] = {{fmt::KIND_FILE, 0, 5, "CUSTOMER"}, {fmt::KIND_LIBRARY, 0, 12, "TAXLIB"},
                        {fmt::KIND_ENTRY_POINT, 12, 0x4003, "CALCTAX"}};
  std::vector<uint64_t> ids;
  for (const Item& it : items) {
    Buf r(record::rec_new(db, 1));
    field::fld_put(r, fmt::kDictKind, 2, &it.kind);
    field::fld_put(r, fmt::kDictOwner, 2, &it.owner);
    field::fld_put(r, fmt::kDictNumber, 2, &it.number);
    field::fld_put(r, fmt::kDictName, 0, it.name);
    ids.push_back(rec_write(db, r));
    ASSERT_NE(ids.back(), 0u);
  }
  reopen();
  EXPECT_EQ(count(1), 3u);
  for (size_t i = 0; i < ids.size(); ++i) {
    // Reading with file 1 named also proves that each id still leads to a dictionary record after
    // the reopen.
    Buf r(record::rec_read_file(db, ids[i], 1));
    ASSERT_TRUE(r.get());
    uint16_t kind, owner, number;
    std::memcpy(&kind, field::fld_get(r, fmt::kDictKind, 2), 2);
    std::memcpy(&owner, field::fld_get(r, fmt::kDictOwner, 2), 2);
    std::memcpy(&number, field::fld_get(r, fmt::kDictNumber, 2), 2);
    EXPECT_EQ(kind, items[i].kind);
    EXPECT_EQ(owner, items[i].owner);
    EXPECT_EQ(number, items[i].number);
    EXPECT_EQ(text(r, fmt::kDictName, 1), items[i].name);
  }
}

TEST_F(RecordTest, OversizedRecordIsRefusedWithNothingWritten) {
  Buf r(record::rec_new(db, 5));
  field::fld_put(r, 1, 0, "before");
  const uint64_t id = rec_write(db, r);
  // An image over the limit, made by hand: one bytes entry of 1,000,000 bytes.
  const uint32_t length = 1000000;
  // The entry is laid over the text already in the buffer, at the first entry position: 8 bytes of
  // entry head, then the data. The buffer then holds only this entry, while the file still has the
  // text.
  const uint32_t start = store::entries_start(r);
  ASSERT_TRUE(store::buffer_reserve(r, start + 8 + length));
  const store::EntryHead e{store::ENTRY_BYTES, 0, 1, length};
  // The image address is asked for after the reserve, so the copy lands right even if growing the
  // buffer moved it.
  std::memcpy(store::image(r) + start, &e, sizeof e);
  store::header(r)->used = start + 8 + length;
  const auto before = file_bytes(path);
  EXPECT_EQ(rec_write(db, r), 0u);
  EXPECT_EQ(record::rec_last_error(), store::ERR_TOO_LARGE);
  EXPECT_EQ(file_bytes(path), before);
  // With id 0 the write takes the path of a new record, where the size must be checked before an
  // entry or block is allocated; the file comparison below would show either.
  store::header(r)->id = 0;  // as a new record
  EXPECT_EQ(rec_write(db, r), 0u);
  EXPECT_EQ(record::rec_last_error(), store::ERR_TOO_LARGE);
  EXPECT_EQ(file_bytes(path), before);
  Buf back(rec_read(db, id));
  EXPECT_EQ(text(back, 1, 0), "before");
}

TEST_F(RecordTest, ImageThatIsNotWellFormedIsNotWritten) {
  Buf r(record::rec_new(db, 5));
  field::fld_put(r, 1, 0, "abc");
  // The text entry loses its NUL: a reader would run past it.
  const uint32_t at = store::entries_start(r);
  // The text starts after the 8-byte entry head and has three characters, so its NUL is at 8 + 3 =
  // 11 bytes from the entry.
  store::image(r)[at + 8 + 3] = 'x';
  const auto before = file_bytes(path);
  EXPECT_EQ(rec_write(db, r), 0u);
  EXPECT_EQ(record::rec_last_error(), store::ERR_BAD_ARGUMENT);
  EXPECT_EQ(file_bytes(path), before);
}

TEST_F(RecordTest, CopyKeepsTheTargetsIdentity) {
  const uint64_t a_id = add(5, "alpha");
  Buf a(rec_read(db, a_id));
  const uint32_t v = 77;
  field::fld_put(a, -4, 4, &v);
  field::fld_put_rel(a, 1, 1, 5000, 0);
  Buf b(record::rec_new(db, 6));
  field::fld_put(b, 3, 0, std::string(100, 'z').c_str());
  // The copy replaces all fields of the target, so its field 3 is gone afterwards, but file 6 and
  // id 0 stay. Writing b would therefore add a new record and not overwrite the source.
  ASSERT_EQ(record::rec_copy(a, b), 1);
  const fmt::RecordHeader hb = header_of(b);
  EXPECT_EQ(hb.file, 6);
  EXPECT_EQ(hb.id, 0u);
  EXPECT_EQ(text(b, 1, 0), "alpha");
  EXPECT_EQ(text(b, 3, 0), "");
  EXPECT_EQ(field::fld_get_rel(b, 1, 1), 5000u);
  uint32_t got = 0;
  std::memcpy(&got, field::fld_get(b, -4, 4), 4);
  EXPECT_EQ(got, v);

  // Same fields but another id and file: they differ; given A's identity,
  // they are the same; one field changed, they differ again.
  EXPECT_EQ(record::rec_compare(a, b), 1);
  // rec_compare looks at id and file as well as the fields, and gives 0 for the same and 1 for
  // different.
  store::header(b)->id = a_id;
  store::header(b)->file = 5;
  EXPECT_EQ(record::rec_compare(a, b), 0);
  field::fld_put(b, 1, 0, "beta");
  EXPECT_EQ(record::rec_compare(a, b), 1);
  field::fld_put(b, 1, 0, "alpha");
  EXPECT_EQ(record::rec_compare(a, b), 0);
  // A longer fixed area holding zeros compares equal.
  const uint16_t zero = 0;
  // Writing at -40 stretches b's fixed area to 40 bytes while a's stays shorter. The missing bytes
  // count as zeros, so only the nonzero value below makes a difference.
  field::fld_put(b, -40, 2, &zero);
  EXPECT_EQ(record::rec_compare(a, b), 0);
  const uint16_t one = 1;
  field::fld_put(b, -40, 2, &one);
  EXPECT_EQ(record::rec_compare(a, b), 1);
}

TEST_F(RecordTest, ClearAndCopyReachTheScreenRecord) {
  Buf screen(record::rec_new(db, 5));
  field::fld_put(screen, 1, 0, "on screen");
  // A null buffer argument stands for this record: as the target in rec_copy, as the record to
  // empty in rec_clear. The holder still owns the buffer.
  env.pws()->data_record = screen;
  Buf other(record::rec_new(db, 5));
  field::fld_put(other, 1, 0, "copied");
  ASSERT_EQ(record::rec_copy(other, nullptr), 1);
  EXPECT_EQ(text(screen, 1, 0), "copied");
  record::rec_clear(nullptr);
  EXPECT_EQ(text(screen, 1, 0), "");
  EXPECT_EQ(header_of(screen).file, 5);
  // The pointer is cleared while the holder still has the buffer; left set, it would outlive the
  // buffer at the end of the test.
  env.pws()->data_record = nullptr;
}

TEST_F(RecordTest, ReleasingCallsFreeTheBufferEvenWhenTheyFail) {
  // Plain pointers are used here because the calls free the buffers themselves; a holder would
  // give them back a second time. Each descriptor is checked before the next buffer is made, which
  // could take the same one from the pool.
  MMD* r = record::rec_new(db, 5);
  field::fld_put(r, 1, 0, "x");
  const uint64_t id = record::rec_write_release(db, r);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(r->block, nullptr);  // the descriptor went back to the pool

  MMD* work = record::rec_new_buffer();
  EXPECT_EQ(record::rec_write_release(db, work), 0u);
  EXPECT_EQ(work->block, nullptr);

  MMD* unwritten = record::rec_new(db, 5);
  EXPECT_EQ(record::rec_delete(db, unwritten), 0);
  EXPECT_EQ(record::rec_last_error(), store::ERR_NO_RECORD);
  EXPECT_EQ(unwritten->block, nullptr);
}

TEST_F(RecordTest, FreeingALockedBufferReleasesTheLockOfItsRecord) {
  // The lock itself is set by the locking reads; here the buffer only
  // carries the mark, and fremod must find the database and key in it.
  const uint64_t id = add(5, "locked");
  MMD* r = rec_read(db, id);
  reinterpret_cast<MMD_HEADER*>(r->header)->flags |= MMDH_LOCKED;
  // Number 10 does not exist yet, so this read gives null; it has to be written before it can be
  // read and marked.
  MMD* d = record::rec_read_oneofakind(db, 10);
  EXPECT_EQ(d, nullptr);
  Buf one(oneofakind_buffer(10));
  ASSERT_EQ(rec_write(db, one), 10u);
  d = record::rec_read_oneofakind(db, 10);
  ASSERT_TRUE(d);
  reinterpret_cast<MMD_HEADER*>(d->header)->flags |= MMDH_LOCKED;
  nucleus::fremod(r);
  nucleus::fremod(d);
  const auto calls = testkit::late_calls("rec_unlock");
  ASSERT_EQ(calls.size(), 2u);
  // (database, 64-bit key): the record's id; 2n + 100 for one-of-a-kind n.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{std::to_string(db), std::to_string(id)}));
  // Number 10 gives 2 * 10 + 100 = 120. The highest number, 127, gives 354, still below 4096,
  // where record ids begin, so the two sorts of key cannot meet.
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{std::to_string(db), "120"}));
}

// A received image becomes a buffer only when it is sound: each damage is
// refused without reading past the bytes given.
TEST_F(RecordTest, AReceivedImageBecomesABufferOnlyWhenSound) {
  Buf r(record::rec_new(db, 5));
  ASSERT_EQ(field::fld_put(r, 1, 0, "ABC\xFF" "DEF"), 1);
  ASSERT_EQ(field::fld_put_rel(r, 1, 1, 10, 0), 1);
  const fmt::RecordHeader h = header_of(r);
  const auto* img = reinterpret_cast<const uint8_t*>(r->cursor);
  // Exactly the used bytes are taken, so cutting even a few off the end makes the header claim
  // more than is there.
  const std::vector<uint8_t> good(img, img + h.used);
  Buf back(record::rec_buffer_from_image(good.data(), uint32_t(good.size())));
  ASSERT_TRUE(back.get());
  EXPECT_EQ(text(back, 1, 2).substr(0, 3), "DEF");
  EXPECT_EQ(field::fld_count_rels(back, 1), 1);

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // The first entry starts at the aligned end of the 24-byte header and the fixed area. Its kind
  // is at byte 0, its length at byte 4, its text at byte 8; the text has 7 characters with the
  // separator, so its NUL is at 8 + 7. The fixed area's length is at byte 20 of the header, set
  // here to 65535.
  const Case cases[] = {
      {"used past the bytes", [](auto& b) { b.resize(b.size() - 8); }},
      {"fewer bytes than a header", [](auto& b) { b.resize(10); }},
      {"fixed area past the length", [](auto& b) { std::memcpy(b.data() + 20, "\xFF\xFF\x00\x00", 4); }},
      {"an entry longer than the image", [&](auto& b) { b[size_t(store::align8(24 + h.fixed_len)) + 4] = 0x7F; }},
      {"an entry of an unknown kind", [&](auto& b) { b[size_t(store::align8(24 + h.fixed_len))] = 9; }},
      {"a text without its NUL", [&](auto& b) { b[size_t(store::align8(24 + h.fixed_len)) + 8 + 7] = 'x'; }},
  };
  for (const Case& c : cases) {
    // Each damage is done to a fresh copy, so a refusal can come only from the one fault named in
    // the case.
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    EXPECT_EQ(record::rec_buffer_from_image(bad.data(), uint32_t(bad.size())), nullptr) << c.what;
  }
  EXPECT_EQ(record::rec_buffer_from_image(nullptr, 100), nullptr);
}

}  // namespace
}  // namespace rectest
