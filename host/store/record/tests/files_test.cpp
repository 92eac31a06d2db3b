// Ordinary files through the record library: open modes, reads, seeks,
// closing, and finding a file by a name pattern.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include "util.h"

namespace rectest {
namespace {

// The temporary folder is a member of the fixture, and the test framework builds a new fixture for
// each test, so file names can repeat between tests without clashing.
class FileTest : public testkit::RuntimeTest {
 protected:
  void write_file(const std::string& name, const std::string& content) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test opens it through the library.
    std::ofstream(dir.file(name), std::ios::binary) << content;
  }
  testkit::TempDir dir;
};

TEST_F(FileTest, ModeZeroReadsAndWritesAnExistingFile) {
  write_file("a.txt", "0123456789");
  EXPECT_EQ(record::rec_open_file(dir.file("missing.txt").c_str(), 0), -1);
  const int32_t h = record::rec_open_file(dir.file("a.txt").c_str(), 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(record::rec_seek_file(h, 0, 0, 2), 10);  // the size
  // In this form the offset comes as two halves, low one first, followed by the origin: 0 start, 1
  // current position, 2 end.
  EXPECT_EQ(record::rec_seek_file(h, 4, 0, 0), 4);
  char buf[16] = {};
  EXPECT_EQ(record::rec_read_file_bytes(h, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_EQ(record::rec_seek_file(h, 0, 0, 1), 7);
  // A 64-bit variable picks the form with a single signed offset. Reading 3 bytes from 4 left the
  // position at 7, so two back gives 5.
  const int64_t back = -2;
  EXPECT_EQ(record::rec_seek_file(h, back, 1), 5);
  EXPECT_EQ(record::rec_read_file_bytes(h, buf, 16), 5);  // short at the end
  EXPECT_EQ(std::string(buf, 5), "56789");
  EXPECT_EQ(::pwrite(h, "AB", 2, 0), 2);  // the handle writes as well
  EXPECT_EQ(record::rec_close_file(h), 1);
  std::ifstream in(dir.file("a.txt"));
  std::string all;
  in >> all;
  EXPECT_EQ(all, "AB23456789");
}

TEST_F(FileTest, ModeFourCreatesOrEmptiesAFileForWriting) {
  write_file("log.txt", "old contents");
  const int32_t h = record::rec_open_file(dir.file("log.txt").c_str(), 4);
  ASSERT_GE(h, 0);
  // A size of 0 before anything is written shows that opening emptied the file, not the later
  // write.
  EXPECT_EQ(record::rec_seek_file(h, 0, 0, 2), 0);
  EXPECT_EQ(::write(h, "new", 3), 3);
  EXPECT_EQ(record::rec_close_file(h), 1);
  const int32_t made = record::rec_open_file(dir.file("made.txt").c_str(), 4);
  ASSERT_GE(made, 0);
  EXPECT_EQ(record::rec_close_file(made), 1);
  EXPECT_TRUE(std::filesystem::exists(dir.file("made.txt")));
  std::ifstream in(dir.file("log.txt"));
  std::string all;
  in >> all;
  EXPECT_EQ(all, "new");
}

TEST_F(FileTest, ModeThirtyTwoOpensADevice) {
  const int32_t h = record::rec_open_file("/dev/null", 32);
  ASSERT_GE(h, 0);
  EXPECT_EQ(::write(h, "x", 1), 1);
  EXPECT_EQ(record::rec_close_file(h), 1);
}

TEST_F(FileTest, ModeThirtyTwoTakesOnlyACharacterDeviceAndNeverWaits) {
  // No process holds the other end of this fifo, so a plain blocking open for reading would hang
  // the test instead of failing.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(dir.file("plain.txt")) << "x";
  for (const std::string& path : {fifo, dir.file("plain.txt")}) {
    EXPECT_EQ(record::rec_open_file(path.c_str(), 32), -1) << path;
    EXPECT_EQ(record::rec_last_error(), store::ERR_BAD_ARGUMENT) << path;
  }
  EXPECT_EQ(record::rec_open_file(dir.file("missing").c_str(), 32), -1);
  EXPECT_EQ(record::rec_open_file(dir.path().c_str(), 32), -1) << "a folder";
}

TEST_F(FileTest, OnlyHandlesItOpenedAreUsedOrClosed) {
  EXPECT_EQ(record::rec_open_file(dir.file("x").c_str(), 1), -1);
  EXPECT_EQ(record::rec_last_error(), store::ERR_BAD_ARGUMENT);
  // A valid descriptor that the library did not open: its calls must go by their own record of
  // handles, not by whether the system knows the number.
  const int fd = ::open(dir.path().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char c;
  EXPECT_EQ(record::rec_read_file_bytes(fd, &c, 1), -1);
  EXPECT_EQ(record::rec_seek_file(fd, 0, 0, 0), -1);
  EXPECT_EQ(record::rec_close_file(fd), 0);
  EXPECT_EQ(::close(fd), 0);  // still open: it was not closed above

  write_file("b.txt", "b");
  const int32_t h = record::rec_open_file(dir.file("b.txt").c_str(), 0);
  EXPECT_EQ(record::rec_close_file(h), 1);
  EXPECT_EQ(record::rec_close_file(h), 0);
  EXPECT_EQ(record::rec_seek_file(h, 0, 0, 3), -1);
}

TEST_F(FileTest, FindsTheFirstMatchingName) {
  // The matching names are created out of alphabetical order, so "alpha.bat" for "*.bat" shows
  // that first means first by name, not by creation.
  write_file("zeta.bat", "");
  write_file("backup.bat", "");
  write_file("alpha.bat", "");
  write_file("notes.txt", "");
  std::filesystem::create_directory(dir.file("dir.bat"));
  char out[260];
  const struct {
    std::string pattern;
    const char* found;
  } cases[] = {
      {dir.file("*.bat"), "alpha.bat"},
      {dir.file("backup.bat"), "backup.bat"},
      {dir.file("?eta.bat"), "zeta.bat"},
      {dir.file("*.doc"), ""},
      {dir.file("dir.bat"), ""},  // a directory is not a file
      {dir.file("nowhere") + "/*.bat", ""},
  };
  for (const auto& c : cases) {
    // The filler makes sure an empty result was really stored by the call. The return value is the
    // buffer even when nothing matches, so a caller has to look at the text.
    std::memset(out, 'q', sizeof out);
    EXPECT_EQ(record::rec_find_os_file(c.pattern.c_str(), out), out) << c.pattern;
    EXPECT_STREQ(out, c.found) << c.pattern;
  }
}

}  // namespace
}  // namespace rectest
