// The probe files: the control file, the line format, the rotation of ten
// files, "STOP", and two processes probing at once.
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <testkit/env.h>
#include <testkit/spawn.h>
#include "probe_file.h"

namespace {

using nutest::file_text;

// Runs each test in a fresh data directory with a fixed user and clock, so whole lines can be
// compared byte for byte. The helpers reach the files through streams of their own, as another
// station would.
class ProbesTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    // Nine letters, of which the lines show the first six: "FARMHA".
    std::strcpy(g->user_id, "FARMHANDS");
    env.clock().set_local(2026, 3, 4, 9, 5, 7, 4);  // a Wednesday
  }
  void write(int n, const std::string& content) {
    std::ofstream(probes.file("probe" + std::to_string(n) + ".txt"), std::ios::binary) << content;
  }
  std::string read(int n) const { return file_text(probes.file("probe" + std::to_string(n) + ".txt")); }
  std::string control() const { return file_text(probes.file("probe.txt")); }
  // The control file holds the file number as one raw byte, not as digits: file 10 is the byte
  // 0x0A. Binary mode keeps that byte from being treated as a line end.
  void set_control(uint8_t n) { std::ofstream(probes.file("probe.txt"), std::ios::binary) << char(n); }

  // Must stay declared before probes, which is built from it; members are initialised in order of
  // declaration.
  GBL* g = env.gbl();
  nutest::ProbeDir probes{g};
};

// Enough bytes to make a probe file count as full. It holds no "\r\n", so probe_texts finds no
// line in it.
const std::string kFull(400000, 'f');

TEST_F(ProbesTest, FirstProbeMakesTheControlFileAndWritesFileOne) {
  nucleus::outprobe("Pump 3 started");
  EXPECT_EQ(control(), std::string(1, '\x01'));
  EXPECT_EQ(read(1), "FARMHA Wed Mar  4 09:05:07 2026\n Pump 3 started\r\n");
  // 61,000 milliseconds take 09:05:07 to 09:06:08, which shows that each line gets its own time.
  env.clock().advance(61000);
  nucleus::outprobe("again");
  EXPECT_EQ(read(1), "FARMHA Wed Mar  4 09:05:07 2026\n Pump 3 started\r\nFARMHA Wed Mar  4 09:06:08 2026\n again\r\n");
}

TEST_F(ProbesTest, StationWithoutUserIsNoIdAndIsLookedUpAgain) {
  g->user_id[0] = '\0';
  nucleus::outprobe("one");
  // rfind from position 0 matches only at the start, so this asks whether the file begins with the
  // text.
  EXPECT_EQ(read(1).rfind("No_ID Wed", 0), 0u) << read(1);
  EXPECT_EQ(g->log_station[0], '\0') << "dropped after the line";
  // The user becomes known only now. Had "No_ID" been kept as the station, the second line would
  // still carry it.
  std::strcpy(g->user_id, "AL");
  nucleus::outprobe("two");
  EXPECT_EQ(nutest::probe_texts(read(1)), (std::vector<std::string>{"one", "two"}));
  EXPECT_NE(read(1).find("\r\nAL Wed"), std::string::npos);
  EXPECT_EQ(std::string(g->log_station, 2), "AL") << "kept";
}

TEST_F(ProbesTest, FullFileMovesEveryStationToTheNext) {
  nucleus::outprobe("a");
  // The file grows from outside, as if another station had filled it, so the next probe must
  // notice the size by itself.
  std::ofstream(probes.file("probe1.txt"), std::ios::binary | std::ios::app) << kFull;
  write(2, "left from an earlier round\r\n");
  nucleus::outprobe("b");
  EXPECT_EQ(control(), std::string(1, '\x02'));
  EXPECT_EQ(nutest::probe_texts(read(2)), std::vector<std::string>{"b"}) << "emptied first";
  EXPECT_EQ(read(1), "FARMHA Wed Mar  4 09:05:07 2026\n a\r\n" + kFull) << "the full file is left alone";
}

TEST_F(ProbesTest, AfterFileTenFillsTheNextLineGoesToAFreshFileOne) {
  // File 10 is current and full, and the number after 10 is 1. The old line in file 1 must go,
  // since the switch starts that file afresh.
  set_control(10);
  write(10, kFull);
  write(1, "old line\r\n");
  nucleus::outprobe("wrapped");
  EXPECT_EQ(control(), std::string(1, '\x01'));
  EXPECT_EQ(nutest::probe_texts(read(1)), std::vector<std::string>{"wrapped"});
  EXPECT_EQ(read(10), kFull);
}

TEST_F(ProbesTest, ControlByteOutOfRangeRestartsAtOne) {
  // Valid numbers run from 1 to 10. The -1 is no byte at all: it selects the round with an empty
  // control file.
  for (int byte : {0, 11, 200, -1}) {
    SCOPED_TRACE(byte);
    // Closes and removes the control file and file 1 from the round before, so that this round's
    // control byte is read anew.
    probes.clear();
    if (byte >= 0) set_control(uint8_t(byte));
    else std::ofstream(probes.file("probe.txt"));  // empty: nothing to read
    write(1, "old\r\n");
    nucleus::outprobe("x");
    EXPECT_EQ(control(), std::string(1, '\x01'));
    EXPECT_EQ(nutest::probe_texts(read(1)), std::vector<std::string>{"x"}) << "a switch empties the file";
  }
}

TEST_F(ProbesTest, AnotherStationsCurrentFileIsJoinedNotEmptied) {
  // A valid number is taken as it stands, even at the first probe. No switch happens, so the line
  // is appended after what file 6 already holds.
  set_control(6);
  write(6, "theirs\r\n");
  nucleus::outprobe("mine");
  EXPECT_EQ(read(6), "theirs\r\nFARMHA Wed Mar  4 09:05:07 2026\n mine\r\n");
}

TEST_F(ProbesTest, FileThreeBeginningStopStopsProbingWhenReached) {
  // File 2 is full, so the probe moves on to file 3 and finds the stop there. The control file
  // already says 3 by then, and file 3 keeps its text.
  set_control(2);
  write(2, kFull);
  write(3, "STOP here");
  nucleus::outprobe("never");
  EXPECT_EQ(g->probe_stopped, 1);
  EXPECT_EQ(read(3), "STOP here");
  EXPECT_EQ(control(), std::string(1, '\x03'));
  // Pointing the control file at a usable number does not start probing again: the flag in the
  // globals holds, and file 1 is not even created.
  set_control(1);
  nucleus::outprobe("still never");
  EXPECT_FALSE(std::ifstream(probes.file("probe1.txt")).good());
}

TEST_F(ProbesTest, LineIsDroppedWhileAnotherLogWriteIsInProgress) {
  // A probe made while the flag is set is thrown away, not queued: after the flag is cleared only
  // the later line appears.
  g->log_busy = 1;
  nucleus::outprobe("lost");
  g->log_busy = 0;
  nucleus::outprobe("kept");
  EXPECT_EQ(nutest::probe_texts(read(1)), std::vector<std::string>{"kept"});
}

TEST_F(ProbesTest, HandlesAvailableCountsUpToTwoHundred) {
  const uint16_t n = nucleus::handles_available();
  EXPECT_GT(n, 0);
  EXPECT_LE(n, 200);
}

// Two stations, each probing lines of 1,000 bytes: together more than a
// file holds, so one of them moves both on to file 2.
constexpr int kLines = 300;

// The tag serves the writer both as its user, and so its station, and as the letter that fills its
// lines.
pid_t start_writer(const std::string& dir, const char* tag) {
  return testkit::spawn({PROBE_WRITER, dir, tag, std::to_string(kLines)});
}

TEST(ProbeStationsTest, TwoProcessesProbingAtOnceLoseNoLine) {
  testkit::TempDir dir;
  const pid_t a = start_writer(dir.path().string(), "A");
  const pid_t b = start_writer(dir.path().string(), "B");
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  // Both writers were started before either is waited for, so they can overlap; the files are read
  // only once both have ended.
  for (pid_t pid : {a, b}) ASSERT_TRUE(testkit::ended_well(pid));
  std::map<std::string, std::set<int>> seen;
  std::set<int> files;
  for (int f = 1; f <= 10; ++f) {
    const std::string content = file_text(dir.file("probe" + std::to_string(f) + ".txt"));
    if (!content.empty()) files.insert(f);
    for (const std::string& text : nutest::probe_texts(content)) {
      const std::string tag = text.substr(0, 1);
      // Skips the tag and the blank; stoi then stops at the next blank, so "A 17 AAA" gives 17.
      const int n = std::stoi(text.substr(2));
      // Rebuilding the whole text catches lines cut short or mixed with the other station's, which
      // the number alone would not show.
      EXPECT_EQ(text, tag + " " + std::to_string(n) + " " + std::string(990, tag[0]));
      EXPECT_TRUE(seen[tag].insert(n).second) << tag << n << " twice";
    }
  }
  // The sets hold distinct numbers, so a size of 300 means that no line was lost.
  EXPECT_EQ(seen["A"].size(), size_t(kLines));
  EXPECT_EQ(seen["B"].size(), size_t(kLines));
  EXPECT_EQ(files, (std::set<int>{1, 2}));
  EXPECT_EQ(file_text(dir.file("probe.txt")), std::string(1, '\x02'));
}

}  // namespace
