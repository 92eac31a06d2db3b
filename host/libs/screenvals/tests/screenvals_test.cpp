// Values saved per station, by database, code, key and n.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <testkit/env.h>
#include "screenvals_exports.h"

namespace {
using namespace screenvals;

// Values are stored and read through the exported calls against real files in a temporary
// directory that belongs to the fixture. The data directory is a subdirectory of it, while the
// file listing walks the whole temporary directory, so a file written beside the data directory
// would show up too. The tests check the returned text as well as which files exist afterwards.
class ScreenValsTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    std::string d = dir.path().string() + "/data/";
    std::filesystem::create_directory(d);
    std::strncpy(env.gbl()->data_dir, d.c_str(), sizeof env.gbl()->data_dir - 1);
  }
  std::string get(uint16_t db, const char* code, const char* key, int16_t n, const char* station) {
    char out[400];
    // Filled first, so an untouched buffer cannot pass for an empty text.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(mscr_get_value(db, code, key, n, station, out), out);
    return out;
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file()) names.push_back(e.path().lexically_relative(dir.path()).string());
    // Directory iteration has no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  testkit::TempDir dir;
};

TEST_F(ScreenValsTest, ValuesAreKeptPerStationAndKey) {
  // The last value shows why a line is split at its first "=": it is stored as
  // 1|0|rcv|id=A|B=C%25D. An "=" in a code or key is escaped, so the first one ends the key, and
  // the later ones belong to the value.
  struct Put {
    uint16_t db;
    const char* code;
    const char* key;
    int16_t n;
    const char* station;
    const char* value;
  } puts[] = {
      {1, "memorize", "TYPE_PO", 0, "ST1", "{{b=checkmark,w.16,d.08}}"},
      {1, "memorize", "TYPE_PO", 0, "ST2", ""},
      {1, "cd", "no", 1, "ST1", "CD1001"},
      {1, "cd", "no", 2, "ST1", "CD2001"},
      {2, "cd", "no", 1, "ST1", "OTHER-DB"},
      {1, "check ml", "ci", 0, nullptr, "?"},
      {1, "rcv", "id", 0, "ST1", "A|B=C%D"},
  };
  // Everything is stored before anything is read, so a put that damaged a neighbour's line would
  // show. The empty value for ST2 also returns 1 and leaves a file holding just the heading line,
  // which is why ST2 is in the file list below.
  for (const Put& p : puts)
    ASSERT_EQ(mscr_put_value(p.db, p.code, p.key, p.n, p.station, p.value), 1) << p.code;

  struct Get {
    uint16_t db;
    const char* code;
    const char* key;
    int16_t n;
    const char* station;
    const char* want;
  } gets[] = {
      {1, "memorize", "TYPE_PO", 0, "ST1", "{{b=checkmark,w.16,d.08}}"},
      {1, "MEMORIZE", "type_po", 0, "ST1", "{{b=checkmark,w.16,d.08}}"},  // letter case ignored
      {1, "memorize", "TYPE_PO", 0, "ST2", ""},                           // each station its own
      {1, "memorize", "TYPE_PO", 0, "ST3", ""},
      {1, "memorize", "TYPE_PO", 0, nullptr, ""},
      {1, "cd", "no", 1, "ST1", "CD1001"},
      {1, "cd", "no", 2, "ST1", "CD2001"},                                // the series counts
      {1, "cd", "no", 3, "ST1", ""},
      {2, "cd", "no", 1, "ST1", "OTHER-DB"},                              // so does the database
      {1, "check ml", "ci", 0, nullptr, "?"},                             // without a station
      {1, "check ml", "ci", 0, "", "?"},                                  // an empty id is none
      {1, "check ml", "ci", 0, "ST1", ""},
      {1, "rcv", "id", 0, "ST1", "A|B=C%D"},
  };
  // ST3 is read but not stored to, and the list below has no file for it: reading creates neither
  // a value file nor a lock.
  for (const Get& g : gets)
    EXPECT_EQ(get(g.db, g.code, g.key, g.n, g.station), g.want)
        << g.db << " " << g.code << " " << g.key << " " << g.n << " " << (g.station ? g.station : "-");
  // One file a station, each with its update lock, all in the data directory.
  EXPECT_EQ(files(), (std::vector<std::string>{
                         "data/SCREENVALS.TXT", "data/SCREENVALS.TXT.LCK",
                         "data/SCREENVALS_ST1.TXT", "data/SCREENVALS_ST1.TXT.LCK",
                         "data/SCREENVALS_ST2.TXT", "data/SCREENVALS_ST2.TXT.LCK"}));
}

TEST_F(ScreenValsTest, ReplacingRemovingAndLimits) {
  ASSERT_EQ(mscr_put_value(1, "si", "si", 0, "ST1", "SI100"), 1);
  ASSERT_EQ(mscr_put_value(1, "gj", "no", 0, "ST1", "GJ5"), 1);
  // The comparison is on upper case, so this replaces the line of "si" in place instead of adding
  // a second one.
  ASSERT_EQ(mscr_put_value(1, "SI", "SI", 0, "ST1", "SI101"), 1);
  EXPECT_EQ(get(1, "si", "si", 0, "ST1"), "SI101");
  EXPECT_EQ(get(1, "gj", "no", 0, "ST1"), "GJ5");
  // An empty value counts as already placed, so the matching line is dropped and nothing is
  // written for it.
  ASSERT_EQ(mscr_put_value(1, "si", "si", 0, "ST1", ""), 1);  // removed
  EXPECT_EQ(get(1, "si", "si", 0, "ST1"), "");
  EXPECT_EQ(get(1, "gj", "no", 0, "ST1"), "GJ5");

  // Names count to 19 characters.
  ASSERT_EQ(mscr_put_value(1, "memorize", "ABCDEFGHIJKLMNOPQRS_1", 0, "ST1", "on"), 1);
  // The 19th character is the S, so both names are cut to the same key before they are compared.
  // The next read is one letter shorter and is therefore a different key.
  EXPECT_EQ(get(1, "memorize", "ABCDEFGHIJKLMNOPQRS_2", 0, "ST1"), "on");
  EXPECT_EQ(get(1, "memorize", "ABCDEFGHIJKLMNOPQR", 0, "ST1"), "");

  // Line ends inside a value stay in it; reads give 199 characters.
  ASSERT_EQ(mscr_put_value(1, "x", "lines", 0, "ST1", "one\r\ntwo"), 1);
  EXPECT_EQ(get(1, "x", "lines", 0, "ST1"), "one\r\ntwo");
  std::string big(2500, 'v');
  ASSERT_EQ(mscr_put_value(1, "x", "big", 0, "ST1", big.c_str()), 1);
  // Two limits apply in turn: the store cuts 2500 characters to 1999, and this read gives the
  // first 199 of them.
  EXPECT_EQ(get(1, "x", "big", 0, "ST1"), std::string(199, 'v'));
  EXPECT_EQ(get(1, "gj", "no", 0, "ST1"), "GJ5");
  char* none = mscr_get_value(1, "gj", "no", 0, "ST1", nullptr);
  EXPECT_EQ(none, nullptr);
}

TEST_F(ScreenValsTest, ReadsWithAMaximumUpTo1999) {
  std::string big(2500, 'v');
  // Index 1998 is the last character that is kept. A maximum of 1999 or more must end in this L,
  // and 1998 must stop just before it.
  big[1998] = 'L';
  ASSERT_EQ(mscr_put_value(1, "so", "pa", 0, "ST1", big.c_str()), 1);
  struct Case {
    uint16_t max;
    size_t length;
  } cases[] = {{2500, 1999}, {1999, 1999}, {1998, 1998}, {10, 10}, {0, 0}};
  for (const Case& c : cases) {
    std::vector<char> out(2100, '#');
    EXPECT_EQ(mscr_get_value_max(1, "SO", "PA", 0, "ST1", out.data(), c.max), out.data());
    EXPECT_EQ(std::string(out.data()), big.substr(0, c.length)) << c.max;
    // The NUL stands at index length, so the byte after it must still hold the fill. With a
    // maximum of 0 that means a NUL at index 0 and "#" at index 1.
    EXPECT_EQ(out[c.length + 1], '#') << "written past the NUL, max " << c.max;
  }
  std::vector<char> out(2100, '#');
  // The buffer is emptied before the lookup, so a value that was not stored reads as an empty text
  // and not as the fill.
  EXPECT_STREQ(mscr_get_value_max(1, "so", "loc", 0, "ST1", out.data(), 1999), "");
  EXPECT_EQ(mscr_get_value_max(1, "so", "pa", 0, "ST1", nullptr, 10), nullptr);
}

TEST_F(ScreenValsTest, StationIdsThatAreNotFileNamesKeepNothing) {
  for (const char* bad : {"../ST1", "..", "a/b", "a\\b", "C:ST", "/tmp/x", "TAB\tX",
                          "0123456789012345678901234567890123456789"}) {
    // The refusal comes before the update lock is taken, so not even a lock file is made.
    EXPECT_EQ(mscr_put_value(1, "cd", "no", 0, bad, "CD1"), 0) << bad;
    EXPECT_EQ(get(1, "cd", "no", 0, bad), "") << bad;
  }
  EXPECT_EQ(mscr_put_value(1, nullptr, "no", 0, "ST1", "CD1"), 0);
  EXPECT_EQ(mscr_put_value(1, "cd", nullptr, 0, "ST1", "CD1"), 0);
  EXPECT_TRUE(files().empty());
  env.gbl()->data_dir[0] = '\0';
  EXPECT_EQ(mscr_put_value(1, "cd", "no", 0, "ST1", "CD1"), 0);
  EXPECT_TRUE(files().empty());
}

TEST_F(ScreenValsTest, ConcurrentStationsAndWritersLoseNothing) {
  // Three threads write to each of the two stations, 36 values a file, so writers compete for the
  // same file while the other station's file is being written.
  constexpr int kThreads = 6, kEach = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      const std::string station = t % 2 ? "ST1" : "ST2";
      for (int i = 0; i < kEach; ++i) {
        // Thread and round make each key unique, so no write replaces another and a missing value
        // means a lost update.
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        // A put reads the whole file and writes it all back. Without the lock held from the read
        // to the replacement, two writers could start from the same old text, and the later one
        // would drop the other's line.
        mscr_put_value(1, "cd", key.c_str(), 0, station.c_str(), std::to_string(i).c_str());
      }
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(get(1, "cd", key.c_str(), 0, t % 2 ? "ST1" : "ST2"), std::to_string(i)) << key;
    }
}

}  // namespace
