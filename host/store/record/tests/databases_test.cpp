// Opening and closing database files: what the open fills in GBL, the files
// it refuses, the header check and the database a call names.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <store/database.h>
#include <store/index.h>
#include "util.h"

namespace rectest {
namespace {

// Checks the life of a database file from creation through opening to closing, mostly by comparing
// the file's bytes and the slots of the global GBL block before and after each call. Each test
// makes its files in a temporary folder of its own. An open returns a number that indexes the
// parallel GBL arrays for the library handle, the file descriptor and the two dictionary index
// modules; a close empties those same places. A refused open returns 0, leaves the reason in the
// last error and must change neither the slots nor the file.
class DatabaseTest : public testkit::RuntimeTest {
 protected:
  std::string make(const std::string& name) {
    const std::string p = dir.file(name);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(store::create_file(p.c_str()));
    return p;
  }
  testkit::TempDir dir;
};

TEST_F(DatabaseTest, NewFileIsExactlyItsHeader) {
  const std::string p = make("new.apl");
  const auto bytes = file_bytes(p);
  ASSERT_EQ(bytes.size(), 4096u);
  // Starts as all zeros, so a byte that is not set below must be zero in the file too.
  std::vector<uint8_t> expected(4096, 0);
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&expected[at], &v, 2); };
  const uint64_t size = 4096;
  // End of file at 0 and high-water mark at 8 are both 4096: a new file has nothing after its
  // header.
  std::memcpy(&expected[0], &size, 8);
  std::memcpy(&expected[8], &size, 8);
  // Dictionary index 1: file 1, index 1, key 36, (1, 0x2808, 30) (-2, 2, 2) (-4, 2, 2) (-6, 2, 2).
  put16(144, 1);
  put16(146, 1);
  expected[160] = 36;
  // The third value of each segment is its length, and the lengths add up to the key size: 30 + 2
  // + 2 + 2 = 36 for index 1.
  const int16_t name_segs[4][3] = {{1, 0x2808, 30}, {-2, 2, 2}, {-4, 2, 2}, {-6, 2, 2}};
  // Segments are 8 bytes apart but only three words of each are set, so the fourth stays zero.
  // Segment 1, word 2 lands at 162 + 8 + 4 = 174.
  for (int s = 0; s < 4; ++s)
    for (int w = 0; w < 3; ++w) put16(162 + 8 * s + 2 * w, uint16_t(name_segs[s][w]));
  // Dictionary index 2: file 1, index 2, key 6, (-2, 2, 2) (-4, 2, 2) (-6, 2, 2).
  put16(328, 1);
  put16(330, 2);
  expected[344] = 6;
  // Index 2 has the last three segments of index 1, hence s + 1, and its key is 2 + 2 + 2 = 6
  // bytes.
  for (int s = 0; s < 3; ++s)
    for (int w = 0; w < 3; ++w) put16(346 + 8 * s + 2 * w, uint16_t(name_segs[s + 1][w]));
  EXPECT_EQ(bytes, expected);
  // A definition takes 184 bytes, so the second one starts at 144 + 184 = 328.
  uint8_t def[184];
  store::dictionary_index_definition(1, def);
  EXPECT_EQ(std::memcmp(def, &expected[144], 184), 0);
  store::dictionary_index_definition(2, def);
  EXPECT_EQ(std::memcmp(def, &expected[328], 184), 0);
  EXPECT_TRUE(testkit::check_store(p).violations.empty());

  // An existing file is never overwritten.
  EXPECT_FALSE(store::create_file(p.c_str()));
  // The refused create must not have touched the file, not even to write the same header anew over
  // later data.
  EXPECT_EQ(file_bytes(p), bytes);
  EXPECT_FALSE(store::create_file(dir.file("no/such/dir.apl").c_str()));
}

TEST_F(DatabaseTest, OpenFillsTheSlotAndCloseEmptiesIt) {
  const std::string p = make("shop.apl");
  GBL* g = env.gbl();
  const uint16_t n = record::rec_open_database(p.c_str());
  ASSERT_EQ(n, 1);
  EXPECT_NE(g->lib_handles[n], 0);
  // The name is kept in canonical form, so the path is resolved the same way before comparing.
  EXPECT_EQ(std::string(g->opened_name), std::filesystem::canonical(p).string());
  const int fd = g->database_handles[n];
  EXPECT_EQ(record::rec_dbfile_handle(n), fd);
  struct stat a, b;
  ASSERT_EQ(::fstat(fd, &a), 0);
  ASSERT_EQ(::stat(p.c_str(), &b), 0);
  // The same inode shows that the descriptor in the slot belongs to this very file.
  EXPECT_EQ(a.st_ino, b.st_ino);
  const auto bytes = file_bytes(p);
  // Counts the index number along with the modules: 1 is by name, with its definition at 144, and
  // 2 is by number, at 328.
  int i = 1;
  for (MMD* m : {g->dd_by_name[n], g->dd_by_number[n]}) {
    store::IndexHandle* h = store::index_handle(m);
    ASSERT_TRUE(h) << i;
    EXPECT_EQ(h->file, 1);
    EXPECT_EQ(h->index, i);
    EXPECT_EQ(h->database, n);
    EXPECT_EQ(std::memcmp(h->definition, &bytes[i == 1 ? 144 : 328], 184), 0);
    ++i;
  }
  EXPECT_EQ(record::rec_check_header(n), 1);

  // Kept before the close, which clears the slot, so that the module itself can be looked at
  // afterwards.
  MMD* by_name = g->dd_by_name[n];
  record::rec_close_database(n);
  EXPECT_EQ(g->lib_handles[n], 0);
  EXPECT_EQ(g->database_handles[n], -1);
  EXPECT_EQ(g->dd_by_name[n], nullptr);
  EXPECT_EQ(g->dd_by_number[n], nullptr);
  EXPECT_EQ(by_name->block, nullptr);  // freed
  EXPECT_EQ(record::rec_dbfile_handle(n), -1);
  EXPECT_EQ(record::rec_read(n, 4096, 0), nullptr);
  EXPECT_EQ(record::rec_last_error(), store::ERR_NOT_OPEN);
  // Opening and closing without a write leaves every byte as it was.
  EXPECT_EQ(file_bytes(p), bytes);
}

TEST_F(DatabaseTest, NumbersAreTheFirstFreeSlotUpTo25) {
  const std::string p = make("many.apl");
  std::vector<uint16_t> numbers;
  // The same file may be open many times; each open takes a number of its own.
  for (int i = 0; i < 25; ++i) numbers.push_back(record::rec_open_database(p.c_str()));
  for (int i = 0; i < 25; ++i) EXPECT_EQ(numbers[i], i + 1);
  // With all 25 slots taken the next open fails with 0, which is never a valid slot.
  EXPECT_EQ(record::rec_open_database(p.c_str()), 0);
  // A gap in the middle is filled first, so number 7 comes back while 8 to 25 stay in use.
  record::rec_close_database(7);
  EXPECT_EQ(record::rec_open_database(p.c_str()), 7);
  for (uint16_t n = 1; n <= 25; ++n) record::rec_close_database(n);
  for (uint16_t n = 1; n <= 25; ++n) EXPECT_EQ(env.gbl()->lib_handles[n], 0);
}

TEST_F(DatabaseTest, ASlotMovedDownStillLeadsToItsFile) {
  // The open-library table closes a slot by moving the later ones down,
  // handles, index modules and names together.
  const std::string a = make("a.apl"), b = make("b.apl");
  ASSERT_EQ(record::rec_open_database(a.c_str()), 1);
  ASSERT_EQ(record::rec_open_database(b.c_str()), 2);
  GBL* g = env.gbl();
  // Slot 1 is emptied by hand and not through a close, so the test keeps its two modules and frees
  // them itself at the end.
  MMD* dd[2] = {g->dd_by_name[1], g->dd_by_number[1]};
  g->lib_handles[1] = 0;
  g->database_handles[1] = -1;
  g->dd_by_name[1] = g->dd_by_number[1] = nullptr;
  // After the swaps slot 1 holds everything of b and slot 2 is empty. All four arrays must move
  // together, or a number would lead to parts of two databases.
  std::swap(g->lib_handles[1], g->lib_handles[2]);
  std::swap(g->database_handles[1], g->database_handles[2]);
  std::swap(g->dd_by_name[1], g->dd_by_name[2]);
  std::swap(g->dd_by_number[1], g->dd_by_number[2]);
  EXPECT_EQ(store::path_of(1), std::filesystem::canonical(b).string());
  EXPECT_FALSE(store::is_open(2));
  // Closes b, which now has number 1.
  record::rec_close_database(1);
  nucleus::fremod(dd[0]);
  nucleus::fremod(dd[1]);
}

TEST_F(DatabaseTest, FilesThatAreNotSoundDatabasesAreRefused) {
  auto write_file = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, destroyed at the end of the statement, so the bytes are in the
    // file before its path is returned.
    std::ofstream(dir.file(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return dir.file(name);
  };
  // Only the two sizes are set, so each case can break one relation between them. With (6000,
  // 8000, 8192) the mark is above the stated end of file although the real file is long enough for
  // both.
  auto header_with = [](uint64_t eof, uint64_t hwm, size_t size) {
    std::vector<uint8_t> h(size, 0);
    std::memcpy(&h[0], &eof, 8);
    std::memcpy(&h[8], &hwm, 8);
    return h;
  };
  // A database with one record, cut short below its high-water mark.
  const std::string whole = make("whole.apl");
  {
    const uint16_t n = record::rec_open_database(whole.c_str());
    Buf r(record::rec_new(n, 5));
    field::fld_put(r, 1, 0, "data");
    ASSERT_NE(record::rec_write(n, r), 0u);
    record::rec_close_database(n);
  }
  auto truncated = file_bytes(whole);
  // Leaves the whole header and 4 bytes more, so the header can be read but its mark lies past the
  // end of the file.
  truncated.resize(4100);
  const struct {
    const char* what;
    std::string path;
    // A path that cannot be opened as a file gives ERR_IO, bytes that are no sound database give
    // ERR_DAMAGED, and an empty name is a bad argument.
    int32_t error;
  } cases[] = {
      {"missing", dir.file("missing.apl"), store::ERR_IO},
      {"a directory", dir.path().string(), store::ERR_IO},
      {"100 bytes", write_file("small.apl", std::vector<uint8_t>(100, 7)), store::ERR_DAMAGED},
      {"text of 5000 bytes", write_file("text.apl", std::vector<uint8_t>(5000, 'a')), store::ERR_DAMAGED},
      {"truncated", write_file("cut.apl", truncated), store::ERR_DAMAGED},
      {"odd high-water mark", write_file("odd.apl", header_with(8192, 5001, 8192)), store::ERR_DAMAGED},
      {"high-water mark below 4096", write_file("low.apl", header_with(8192, 100, 8192)), store::ERR_DAMAGED},
      {"high-water mark above the end of file", write_file("above.apl", header_with(6000, 8000, 8192)),
       store::ERR_DAMAGED},
      {"empty name", "", store::ERR_BAD_ARGUMENT},
  };
  for (const auto& c : cases) {
    // False for the missing file, the directory and the empty name, which have no bytes to
    // compare.
    const bool regular = std::filesystem::is_regular_file(c.path);
    const auto before = regular ? file_bytes(c.path) : std::vector<uint8_t>();
    EXPECT_EQ(record::rec_open_database(c.path.c_str()), 0) << c.what;
    EXPECT_EQ(record::rec_last_error(), c.error) << c.what;
    // Looks at every slot, since a failed open must not leave a half-filled one behind.
    for (int n = 1; n <= 25; ++n) {
      EXPECT_EQ(env.gbl()->lib_handles[n], 0) << c.what;
      EXPECT_EQ(env.gbl()->dd_by_name[n], nullptr) << c.what;
    }
    if (regular) {
      EXPECT_EQ(file_bytes(c.path), before) << c.what;
    }
  }
}

TEST_F(DatabaseTest, HeaderSizeNotMatchingTheFileStillOpensAndIsReported) {
  const std::string p = make("longer.apl");
  {
    // The file grows to 4196 bytes while its header still says 4096; unlike a file that is too
    // short, this one opens.
    std::ofstream(p, std::ios::binary | std::ios::app) << std::string(100, '\0');
  }
  ASSERT_TRUE(testkit::store_touch(p));
  const uint16_t n = record::rec_open_database(p.c_str());
  ASSERT_NE(n, 0);
  EXPECT_EQ(record::rec_check_header(n), 0);
  record::rec_close_database(n);
  // A closed number gives 0 as well, so 0 alone does not tell a mismatch from a database that is
  // not open.
  EXPECT_EQ(record::rec_check_header(n), 0);
}

TEST_F(DatabaseTest, OpeningLeavesTheCurrentDatabaseAlone) {
  const std::string a = make("a.apl"), b = make("b.apl");
  const uint16_t na = record::rec_open_database(a.c_str());
  env.pws()->database = na;
  const uint16_t nb = record::rec_open_database(b.c_str());
  EXPECT_EQ(env.pws()->database, na);
  // Database 0 is the current one.
  EXPECT_EQ(store::effective(0), na);
  EXPECT_EQ(store::effective(nb), nb);
  EXPECT_EQ(record::rec_dbfile_handle(0), record::rec_dbfile_handle(na));
  env.pws()->database = 0;
  // With no current database set, 0 falls back to number 1.
  EXPECT_EQ(store::effective(0), 1);
  // Set to nb, so that the 1 seen by the other thread can only be the fallback and not this
  // thread's current database.
  env.pws()->database = nb;
  uint16_t other_thread = 0;
  std::thread t([&] { other_thread = store::effective(0); });  // no PWS there
  t.join();
  EXPECT_EQ(other_thread, 1);
  record::rec_close_database(na);
  record::rec_close_database(nb);
}

TEST_F(DatabaseTest, OpeningIntoASystemSlot) {
  const std::string p = make("system.lib");
  EXPECT_EQ(record::rec_open_database_at(p.c_str(), 25), 25);
  EXPECT_NE(env.gbl()->dd_by_name[25], nullptr);
  EXPECT_EQ(record::rec_open_database_at(p.c_str(), 25), 0) << "taken";
  // Numbers on both sides of the system slots are refused, even 1, which is free at this point.
  for (uint16_t slot : {0, 1, 23, 26}) EXPECT_EQ(record::rec_open_database_at(p.c_str(), slot), 0) << slot;
  EXPECT_EQ(record::rec_open_database_at(dir.file("missing.lib").c_str(), 24), 0);
  // Neither the system slot in use nor the refused attempts shift the ordinary numbering.
  EXPECT_EQ(record::rec_open_database(p.c_str()), 1) << "the first free slot as before";
  record::rec_close_database(1);
  record::rec_close_database(25);
  EXPECT_EQ(env.gbl()->lib_handles[25], 0);
}

}  // namespace
}  // namespace rectest
