// Two stations appending to one error log at once: every record is there
// whole and none is interleaved with another.
#include <map>
#include <set>
#include <string>
#include <vector>
#include <testkit/spawn.h>
#include "error_test.h"

namespace errtest {
namespace {

// The reader and both writers use this one count: start_writer passes it on as text, and the
// checks expect twice as many records in all.
constexpr int kRecords = 150;

// The spawned program gets the directory, the tag and the count as its arguments. A process id of
// 0 is what the test takes for a failed start.
pid_t start_writer(const std::string& dir, const char* tag) {
  return testkit::spawn({ERROR_LOG_WRITER, dir, tag, std::to_string(kRecords)});
}

TEST(LogStationsTest, TwoProcessesAppendingAtOnceLeaveEveryRecordWhole) {
  testkit::TempDir dir;
  const pid_t a = start_writer(dir.path().string(), "A");
  const pid_t b = start_writer(dir.path().string(), "B");
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  for (pid_t pid : {a, b}) ASSERT_TRUE(testkit::ended_well(pid));
  std::string text = read_file(dir.file("VARNO_ERROR.LOG"));
  // What ends a record in the file: its rule line, then an empty line, each line end being CR LF.
  const std::string end = "\r\n" + kRule + "\r\n\r\n";
  std::map<std::string, std::set<int>> seen;
  size_t at = 0, count = 0;
  // Each pass cuts out the record before the next terminator and moves past it. When none is left,
  // "at" is the end of the last whole record, so a torn tail shows as at != text.size().
  for (size_t e; (e = text.find(end, at)) != std::string::npos; at = e + end.size(), ++count) {
    const std::string record = text.substr(at, e - at);
    const size_t sid = record.find(", SID: ");
    ASSERT_NE(sid, std::string::npos) << record;
    const std::string tag = record.substr(sid + 7, 1);
    const size_t body = record.find("\r\n\r\n" + tag + " record ");
    ASSERT_NE(body, std::string::npos) << "a record with another's text: " << record.substr(0, 200);
    // Skips the four characters of the empty line, the tag and the eight of " record ". With a
    // one-letter tag the number starts 13 after body.
    const size_t number_at = body + 4 + tag.size() + 8;
    const int n = std::stoi(record.substr(number_at));
    const std::string expected = tag + " record " + std::to_string(n) + " " + std::string(600, tag[0]);
    EXPECT_EQ(record.substr(body + 4), expected);
    EXPECT_TRUE(seen[tag].insert(n).second) << tag << n << " twice";
  }
  EXPECT_EQ(at, text.size()) << "nothing after the last whole record";
  EXPECT_EQ(count, 2u * kRecords);
  EXPECT_EQ(seen["A"].size(), size_t(kRecords));
  EXPECT_EQ(seen["B"].size(), size_t(kRecords));
}

}  // namespace
}  // namespace errtest
