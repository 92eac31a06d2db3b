#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <testkit/env.h>

#include "textfiles_exports.h"

using namespace textfiles;

namespace {

class TextFilesTest : public testkit::RuntimeTest {
 protected:
  std::string write(const std::string& name, const std::string& body) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << body;
    return path;
  }
  // Every line of the file, read with `max`.
  std::vector<std::string> lines(const std::string& body, int32_t max = 2000) {
    const int32_t h = seq_open(write("t.txt", body).c_str());
    EXPECT_GT(h, 0);
    std::vector<std::string> out;
    std::vector<char> buf(static_cast<size_t>(max > 0 ? max : 0) + 1);
    int32_t n;
    while ((n = seq_read_line(h, buf.data(), max)) >= 0) {
      EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf.data()));
      out.emplace_back(buf.data());
    }
    EXPECT_EQ(seq_read_line(h, buf.data(), max), -1);  // the end stays the end
    EXPECT_EQ(seq_close(h), 0);
    return out;
  }
  testkit::TempDir dir;
};

using Lines = std::vector<std::string>;

TEST_F(TextFilesTest, LinesComeWithoutTheirLineEnds) {
  struct Case {
    const char* body;
    Lines want;
  } cases[] = {
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\r\ntwo", {"one", "two"}},  // no final line end
      {"one\ntwo\r", {"one", "two"}},  // a CR before the end of the file
      {"", {}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"a\n\nb\n", {"a", "", "b"}},    // an empty line does not end the file
      {"a\rb\r\n", {"a\rb"}},          // a CR inside a line stays
      {"x\r\r\n", {"x\r"}},            // only the CR before the LF goes
  };
  for (const Case& c : cases) EXPECT_EQ(lines(c.body), c.want) << "body: " << c.body;
}

TEST_F(TextFilesTest, OverlongLinesAreCutAndTheirRestSkipped) {
  struct Case {
    const char* body;
    int32_t max;
    Lines want;
  } cases[] = {
      {"abcdefgh\nnext\n", 5, {"abcde", "next"}},
      {"abcde\r\nz", 5, {"abcde", "z"}},        // exactly max, CRLF
      {"abcd\r\nz", 4, {"abcd", "z"}},
      {"abcdef\r\n", 5, {"abcde"}},             // the CR is past the cut
      {"abcd\r\r\n", 4, {"abcd"}},              // a kept CR would be the fifth
      {"xxxxx[LOT STATUS]\nrest\n", 5, {"xxxxx", "rest"}},  // no heading appears
      {"abc\n", 0, {""}},
      {"abc\n", -3, {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines(c.body, c.max), c.want) << c.body << " max " << c.max;
}

TEST_F(TextFilesTest, ReadWritesNoMoreThanMaxAndTheEnd) {
  const int32_t h = seq_open(write("long.txt", std::string(50, 'q') + "\n").c_str());
  ASSERT_GT(h, 0);
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(seq_read_line(h, buf, 10), 10);
  EXPECT_EQ(std::string(buf), std::string(10, 'q'));
  for (size_t k = 11; k < sizeof buf; ++k) EXPECT_EQ(buf[k], '#') << k;
  EXPECT_EQ(seq_read_line(h, nullptr, 10), -1);  // no buffer: refused
  seq_close(h);
}

TEST_F(TextFilesTest, FilesThatCannotBeOpenedGiveMinusOne) {
  EXPECT_EQ(seq_open(dir.file("missing.txt").c_str()), -1);
  EXPECT_EQ(seq_open(dir.path().c_str()), -1);  // a directory is no text file
  EXPECT_EQ(seq_open(""), -1);
  EXPECT_EQ(seq_open(nullptr), -1);
}

TEST_F(TextFilesTest, RelativeNamesLieInTheDataDirectory) {
  write("SEED.INI", "[LOT STATUS]\n");
  const std::string d = dir.path().string();
  for (const std::string& data_dir : {d, d + "/"}) {
    std::strncpy(env.gbl()->data_dir, data_dir.c_str(), sizeof(GBL::data_dir) - 1);
    const int32_t h = seq_open("SEED.INI");
    EXPECT_GT(h, 0) << data_dir;
    EXPECT_EQ(seq_find_section(h, "[LOT STATUS]"), 1);
    seq_close(h);
  }
  // A full name is taken as given, whatever the data directory.
  std::strcpy(env.gbl()->data_dir, "/nonexistent-data-dir");
  const int32_t h = seq_open(dir.file("SEED.INI").c_str());
  EXPECT_GT(h, 0);
  seq_close(h);
  EXPECT_EQ(seq_open("SEED.INI"), -1);
}

TEST_F(TextFilesTest, BadHandlesAreRefused) {
  const std::string path = write("a.txt", "alpha\n[S]\n");
  const int32_t closed = seq_open(path.c_str());
  ASSERT_GT(closed, 0);
  EXPECT_EQ(seq_close(closed), 0);
  const int32_t failed = seq_open(dir.file("none.txt").c_str());
  // The slot of the closed handle is used again; the old handle stays dead.
  const int32_t live = seq_open(path.c_str());
  ASSERT_GT(live, 0);
  EXPECT_NE(live, closed);

  for (int32_t bad : {0, -1, failed, closed, closed + 1, 12345, INT32_MAX, INT32_MIN}) {
    char buf[8] = "keep";
    EXPECT_EQ(seq_read_line(bad, buf, 7), -1) << bad;
    EXPECT_STREQ(buf, "keep") << bad;
    EXPECT_EQ(seq_find_section(bad, "[S]"), 0) << bad;
    EXPECT_EQ(seq_close(bad), -1) << bad;
  }
  char buf[16];
  EXPECT_EQ(seq_read_line(live, buf, 15), 5);
  EXPECT_STREQ(buf, "alpha");
  EXPECT_EQ(seq_close(live), 0);
  EXPECT_EQ(seq_close(live), -1);  // closing twice
  EXPECT_EQ(seq_read_line(live, buf, 15), -1);
}

TEST_F(TextFilesTest, SectionsAreFoundFromTheStartAtTheirHeadingLine) {
  const std::string body =
      "; comment\r\n"
      "[LOT STATUS] extra\r\n"   // not the heading: more than the heading
      "x[LOTDIRECTORY]\r\n"
      "  [lot Directory]\t\r\n"  // the heading: blanks and case do not count
      "LOT_WD=12\r\n"
      "[VARIETY STATUS]\r\n"
      "ABC\r\n";
  const int32_t h = seq_open(write("a.ini", body).c_str());
  ASSERT_GT(h, 0);
  char buf[200];
  struct Case {
    const char* heading;
    int16_t found;
    const char* first_line;  // the next line read after a find
  } cases[] = {
      {"[LOT STATUS]", 0, nullptr},
      {"[LOTDIRECTORY]", 0, nullptr},
      {"[LOT DIRECTORY]", 1, "  [lot Directory]\t"},
      {"[VARIETY STATUS]", 1, "[VARIETY STATUS]"},
      {" [variety status] ", 1, "[VARIETY STATUS]"},
      {"[LOT DIRECTORY]", 1, "  [lot Directory]\t"},  // again, after a later one
      {"[]", 0, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seq_find_section(h, c.heading), c.found) << c.heading;
    if (c.found) {
      ASSERT_GE(seq_read_line(h, buf, 199), 0);
      EXPECT_STREQ(buf, c.first_line) << c.heading;
    } else {
      EXPECT_EQ(seq_read_line(h, buf, 199), -1) << c.heading;  // left at the end
    }
  }
  // The section's lines follow the heading.
  ASSERT_EQ(seq_find_section(h, "[LOT DIRECTORY]"), 1);
  seq_read_line(h, buf, 199);
  EXPECT_EQ(seq_read_line(h, buf, 199), 9);
  EXPECT_STREQ(buf, "LOT_WD=12");
  // No heading to look for: refused, and the file stays where it was.
  EXPECT_EQ(seq_find_section(h, nullptr), 0);
  EXPECT_EQ(seq_find_section(h, " "), 0);
  EXPECT_EQ(seq_read_line(h, buf, 199), 16);
  EXPECT_STREQ(buf, "[VARIETY STATUS]");
  seq_close(h);

  const int32_t empty = seq_open(write("empty.ini", "").c_str());
  EXPECT_EQ(seq_find_section(empty, "[LOT STATUS]"), 0);
  seq_close(empty);
}

}  // namespace

namespace {

class TextFilesWriteTest : public testkit::RuntimeTest {
 protected:
  testkit::TempDir dir;
};

TEST_F(TextFilesWriteTest, CreatesWritesAndMeasures) {
  const std::string path = dir.file("w.txt");
  std::ofstream(path, std::ios::binary) << "old contents that go\n";
  const int32_t h = seq_create(path.c_str());
  ASSERT_GT(h, 0);
  EXPECT_EQ(seq_size(h), 0);  // emptied
  EXPECT_EQ(seq_write_line(h, "abcdef", 3), 1);
  EXPECT_EQ(seq_write_line(h, "whole", 0), 1);
  EXPECT_EQ(seq_write_line(h, "", 80), 1);
  EXPECT_EQ(seq_size(h), 14);
  EXPECT_EQ(seq_close(h), 0);
  std::ifstream in(path, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body, "abc\r\nwhole\r\n\r\n");
  const int32_t r = seq_open(path.c_str());
  EXPECT_EQ(seq_size(r), 14);
  char buf[10];
  EXPECT_EQ(seq_read_line(r, buf, 9), 3);  // the size leaves the reading where it was
  EXPECT_EQ(seq_close(r), 0);
}

TEST_F(TextFilesWriteTest, RefusesBadHandlesAndNames) {
  EXPECT_EQ(seq_create(""), -1);
  EXPECT_EQ(seq_create(nullptr), -1);
  EXPECT_EQ(seq_create(dir.file("no/such/dir/x.txt").c_str()), -1);
  EXPECT_EQ(seq_write_line(-1, "x", 0), 0);
  EXPECT_EQ(seq_write_line(12345, "x", 0), 0);
  EXPECT_EQ(seq_size(-1), -1);
  const int32_t h = seq_create(dir.file("c.txt").c_str());
  EXPECT_EQ(seq_close(h), 0);
  EXPECT_EQ(seq_write_line(h, "x", 0), 0);  // closed
  EXPECT_EQ(seq_size(h), -1);
}

}  // namespace
