// dbtool end to end: the built program run in a temporary directory, its exit
// code, standard output and standard error read back.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <testkit/env.h>
#include <testkit/store_check.h>

namespace {

// exit stays -1 when the fork or the wait fails or the program is ended by a signal. The tests
// expect 0, 1 or 2, so a crash cannot pass for an ordinary failure.
struct Outcome {
  int exit = -1;
  std::string out, err;
};

// A file that cannot be opened gives an empty string, because the iterator over a failed stream
// starts at its end. Binary mode keeps the bytes as they are, which the tests comparing whole
// database files rely on.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The stream is a temporary and closes at the end of the statement,
// so the bytes are written out before the next run of the program opens the file.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class DbtoolTest : public ::testing::Test {
 protected:
  // Runs the program once and waits for its end. Output goes to files and not pipes: the parent
  // can wait first and read afterwards, while a long dump would fill a pipe and leave both sides
  // waiting.
  Outcome run(const std::vector<std::string>& args) {
    // Each run uses the same two names and truncates them, so the text has to be copied into the
    // Outcome before the next run.
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    const pid_t pid = fork();
    if (pid == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Descriptors 1 and 2 survive execv, so the program writes into the files without knowing of
      // them.
      dup2(o, 1);
      dup2(e, 2);
      // execv wants the program's own name first and a null pointer last. The pointers lead into
      // the strings of args, which live on in the child until execv replaces it; the casts are
      // there only because execv takes pointers to non-const char.
      std::vector<char*> argv{const_cast<char*>(DBTOOL_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(DBTOOL_PATH, argv.data());
      // Reached only when execv fails. _exit leaves out the exit handlers and the flushing of
      // stdio buffers that the child copied from the test process, which would otherwise run or
      // print twice. No test expects 127, so a program that cannot be started fails the test.
      _exit(127);
    }
    Outcome r;
    int status = 0;
    // The pid > 0 test has to come first: after a failed fork pid is -1, and waitpid(-1) would
    // wait for any child at all.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit = WEXITSTATUS(status);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }

  std::string company() const { return std::string(ZAN_SCHEMA_DIR) + "/company.schema"; }

  // Google Test builds a new fixture for each test, so every test has its own folder and names
  // such as company.db can be used again.
  testkit::TempDir dir;
};

// An empty part is found in every text, so an expectation of "" would check nothing.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The file's bytes without its change counter.
std::string contents(const std::string& path) {
  // The eight bytes are zeroed in place and not cut out, so the size and all other offsets stay
  // comparable. A file too short to hold the counter comes back unchanged; without the size test,
  // replace could throw on a position past the end.
  std::string b = read_file(path);
  if (b.size() >= testkit::kChangeCounter + 8) b.replace(testkit::kChangeCounter, 8, 8, '\0');
  return b;
}

TEST_F(DbtoolTest, CreateStressDump) {
  const std::string db = dir.file("company.db");
  Outcome c = run({"create", db, company()});
  ASSERT_EQ(c.exit, 0) << c.err;
  EXPECT_TRUE(has(c.out, "created " + db)) << c.out;
  EXPECT_EQ(c.err, "");

  Outcome s = run({"stress", db, "--seed", "11", "--ops", "600"});
  EXPECT_EQ(s.exit, 0) << s.out << s.err;
  EXPECT_TRUE(has(s.out, "seed 11, 600 operations")) << s.out;
  EXPECT_TRUE(has(s.out, "failures 0")) << s.out;
  EXPECT_TRUE(has(s.out, "structure check: 0 violations")) << s.out;

  // The same steps on a second file give the same report.
  const std::string twin = dir.file("twin.db");
  ASSERT_EQ(run({"create", twin, company()}).exit, 0);
  // The options stand in the other order than in the first run, so this also shows that their
  // order does not matter.
  Outcome t = run({"stress", twin, "--ops", "600", "--seed", "11"});
  ASSERT_EQ(t.exit, 0) << t.err;
  // The comparison starts at the first line break, which leaves the first line of each report out.
  // A report without a line break makes substr throw, and the test fails.
  EXPECT_EQ(t.out.substr(t.out.find('\n')), s.out.substr(s.out.find('\n')));

  Outcome d = run({"dump", db});
  ASSERT_EQ(d.exit, 0) << d.err;
  // A dump is long, so the failure messages show only its beginning.
  EXPECT_TRUE(has(d.out, "file 1 DATADICTIONARY")) << d.out.substr(0, 400);
  EXPECT_TRUE(has(d.out, "file 2 GL: ")) << d.out.substr(0, 400);
  EXPECT_TRUE(has(d.out, "  index 1 by_number: key 20 bytes, 1:20/8")) << d.out.substr(0, 2000);
  EXPECT_TRUE(has(d.out, "\nrecord ")) << d.out.substr(0, 400);
  EXPECT_TRUE(has(d.out, "  text 1.1 \"GL\"")) << d.out.substr(0, 2000);  // GL's FILE record
  EXPECT_TRUE(has(d.out, "  relation ")) << d.out.substr(0, 400);
  EXPECT_TRUE(has(d.out, "  bytes ")) << d.out.substr(0, 400);
  EXPECT_TRUE(has(d.out, "\noneofakind 10\n")) << d.out.substr(0, 400);
  // The dictionary's name index holds GL's FILE record (kind 2, owner 0,
  // number 2); GL's own index one entry per record.
  EXPECT_TRUE(has(d.out, "\"GL\" 2 0 2 id ")) << d.out.substr(d.out.find("\nindex 1 of file 1 "), 3000);
  const size_t records_at = d.out.find("file 2 GL: ");
  ASSERT_NE(records_at, std::string::npos);
  // "file 2 GL: " is 11 characters long, so the number starts right behind it. stoul stops at the
  // first character that is not a digit and throws if there is no number.
  const unsigned long records = std::stoul(d.out.substr(records_at + 11));
  EXPECT_GT(records, 0u);
  // The line break in front ties the match to the start of a line, and the one at the end puts the
  // position after the header on the first entry.
  const std::string header = "\nindex 1 of file 2 by_number: key 20 bytes\n";
  size_t at = d.out.find(header);
  ASSERT_NE(at, std::string::npos);
  at += header.size();
  unsigned long entries = 0;
  // Each entry is one line starting with the six characters "  key ". The step goes to the
  // character after the next line break, and the first line with another start ends the count.
  // That number must equal the record count the dump gave for the file.
  for (; d.out.compare(at, 6, "  key ") == 0; at = d.out.find('\n', at) + 1) ++entries;
  EXPECT_EQ(entries, records);
}

TEST_F(DbtoolTest, StressInBracketsTakesTheStepsOfItsSeed) {
  const std::string plain = dir.file("plain.db"), bracketed = dir.file("bracketed.db");
  ASSERT_EQ(run({"create", plain, company()}).exit, 0);
  ASSERT_EQ(run({"create", bracketed, company()}).exit, 0);
  const Outcome p = run({"stress", plain, "--seed", "5", "--ops", "400"});
  // Grouping steps into write brackets may change how they are committed, but not which steps the
  // seed yields nor what they leave in the file.
  const Outcome b = run({"stress", bracketed, "--seed", "5", "--ops", "400", "--brackets", "30"});
  ASSERT_EQ(p.exit, 0) << p.out << p.err;
  ASSERT_EQ(b.exit, 0) << b.out << b.err;
  EXPECT_EQ(b.out.substr(b.out.find('\n')), p.out.substr(p.out.find('\n')));
  // The same bytes, but for how often the write lock was taken.
  std::string a = read_file(plain), c = read_file(bracketed);
  // contents() would let a file too short for the counter through; here the counter has to be
  // there before it is zeroed.
  ASSERT_GT(a.size(), testkit::kChangeCounter + 8u);
  a.replace(testkit::kChangeCounter, 8, 8, '\0');
  c.replace(testkit::kChangeCounter, 8, 8, '\0');
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary files on a mismatch.
  EXPECT_TRUE(a == c) << "the files differ";
}

// The journal cannot be written (a folder stands in its place, which stops
// root too), so no change is ever committed: each run says so and exits 1,
// counts no step as done and what the file holds, and leaves the file as it
// was, with or without write brackets.
TEST_F(DbtoolTest, StressWhoseCommitsFailSaysSoAndLeavesTheFileAsItWas) {
  const std::string db = dir.file("company.db");
  ASSERT_EQ(run({"create", db, company()}).exit, 0);
  // A folder cannot be made where a file stands, so the old journal has to go first. remove does
  // not mind if there is none.
  std::filesystem::remove(db + "-journal");  // the one the records of the making went through
  ASSERT_TRUE(std::filesystem::create_directory(db + "-journal"));
  // Taken through contents() because the counter follows the taking of the write lock and may move
  // though no change is saved.
  const std::string before = contents(db);
  struct Case {
    const char* name;
    std::vector<std::string> brackets;
    std::vector<std::string> err;  // parts of standard error
  };
  // Without brackets the failed commit shows up in the insert that needed it. With brackets it
  // shows up when the bracket is committed, so the message names the bracket and says that the
  // changes were not saved.
  const std::vector<Case> cases = {
      {"no brackets", {}, {"dbtool: first failure: cannot insert into file "}},
      {"brackets of one step",
       {"--brackets", "1"},
       {"dbtool: first failure: cannot commit a write bracket: ", "company.db were not saved"}},
      {"brackets of up to five steps",
       {"--brackets", "5"},
       {"dbtool: first failure: cannot commit a write bracket: ", "company.db were not saved"}},
  };
  // All cases use the same file. That works because each must leave it as it was; a case that
  // wrote to it would fail its own comparison and the later ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"stress", db, "--seed", "1", "--ops", "20"};
    args.insert(args.end(), c.brackets.begin(), c.brackets.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    // The text stops before the number of failures. The next check rules out 0, so any other
    // number passes, as it may differ with the brackets.
    EXPECT_TRUE(has(r.out, "inserts 0, updates 0 (grown 0, shrunk 0), deletes 0, failures ")) << r.out;
    EXPECT_FALSE(has(r.out, "failures 0")) << r.out;
    EXPECT_TRUE(has(r.out, "record files, 0 records in them")) << r.out;
    for (const std::string& part : c.err) EXPECT_TRUE(has(r.err, part)) << part << "\n" << r.err;
    EXPECT_TRUE(contents(db) == before) << "a change reached the file";
  }
}

TEST_F(DbtoolTest, StressReportsViolationsWithExitOne) {
  const std::string db = dir.file("bad.db");
  ASSERT_EQ(run({"create", db, company()}).exit, 0);
  // A wrong record count for file 2 in the header.
  {
    // Opened for reading and writing, since out alone would empty the file. The block closes the
    // stream, so the wrong count is in the file before store_touch and the run get to it.
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    const uint64_t wrong = 999;
    // The record counts are eight bytes each, placed by file number from 3064 on: file 2 has its
    // count at 3064 + 16 = 3080.
    f.seekp(3064 + 8 * 2);
    f.write(reinterpret_cast<const char*>(&wrong), sizeof wrong);
  }
  ASSERT_TRUE(testkit::store_touch(db));
  Outcome s = run({"stress", db, "--seed", "1", "--ops", "50"});
  EXPECT_EQ(s.exit, 1);
  EXPECT_TRUE(has(s.err, "violation: file 2: ")) << s.err;
  EXPECT_TRUE(has(s.err, "is damaged")) << s.err;
  // Violations belong on standard error only. The part also matches "0 violations", so a report of
  // a clean structure check on standard output would fail here too.
  EXPECT_FALSE(has(s.out, "violation")) << s.out;
}

// Four stations at once on one file: each finds records the others deleted,
// which is no failure; the file is sound at the end.
TEST_F(DbtoolTest, StressFromFourProcessesLeavesTheFileSound) {
  const std::string db = dir.file("shared.db");
  ASSERT_EQ(run({"create", db, company()}).exit, 0);
  // One run alone first, so that the four processes start on a file that has already been worked
  // on.
  ASSERT_EQ(run({"stress", db, "--seed", "2", "--ops", "300"}).exit, 0);
  // The first argument is taken as the command, so an option in that place is a usage error with
  // exit 2, and the file is not worked on.
  const Outcome s = run({"--processes", "4", "--ops", "300", "stress", db, "--seed", "20", "--brackets", "20"});
  EXPECT_EQ(s.exit, 2) << "options before the command are not taken";
  const Outcome r = run({"stress", "--processes", "4", "--ops", "300", db, "--seed", "20", "--brackets", "20"});
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // Each process takes the next seed after the given one: 20, 21, 22 and 23 for four. The comma
  // keeps "seed 20" from matching a longer number such as 200.
  for (const char* seed : {"seed 20,", "seed 21,", "seed 22,", "seed 23,"}) EXPECT_TRUE(has(r.out, seed)) << r.out;
  EXPECT_TRUE(has(r.out, "structure check: 0 violations")) << r.out;
  const Outcome c = run({"check", db});
  EXPECT_EQ(c.exit, 0) << c.err;
  EXPECT_TRUE(has(c.out, "0 violations")) << c.out;
}

// Damaged files through check, dump and stress: exit 1 with the damage on
// standard error, never 0.
TEST_F(DbtoolTest, DamagedFilesAreReportedByCheckDumpAndStress) {
  const std::string sound = dir.file("sound.db");
  ASSERT_EQ(run({"create", sound, company()}).exit, 0);
  ASSERT_EQ(run({"stress", sound, "--seed", "4", "--ops", "200"}).exit, 0);
  const std::string bytes = read_file(sound);
  // The offsets below are read without further bounds checks, so the file has to be well past its
  // header first.
  ASSERT_GT(bytes.size(), 8192u);
  // Reads from the sound bytes, not from a damaged copy. memcpy is used because an offset need not
  // be a multiple of eight: 144 + 4 = 148 below is not.
  auto u64 = [&](uint64_t at) {
    uint64_t v = 0;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  };
  auto u32 = [&](uint64_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  // The first record of the first application file the workload wrote to.
  uint64_t entry = 0;
  // Eight-byte list heads are placed by file number from 1016 on, so file 2 has its head at 1032.
  // File 1 is the dictionary and is left out; a head of 0 is an empty list, and the loop stops at
  // the first other value.
  for (uint64_t file = 2; file <= 128 && entry == 0; ++file) entry = u64(1016 + 8 * file);
  ASSERT_NE(entry, 0u);
  const uint64_t block = u64(entry + 16);
  // The body follows 24 bytes and a part whose length stands at block + 20, rounded up to a
  // multiple of eight. A length of 5 gives 24 + 5 + 7 = 36, cut to 32; a length of 0 gives 31, cut
  // to 24.
  const uint64_t body = block + ((24 + u32(block + 20) + 7) & ~7u);
  const uint64_t page = u64(144 + 4);  // the root of the dictionary's name index
  // With a root of 0 the index page cases would damage the start of the file instead of a page.
  ASSERT_NE(page, 0u);
  // Copies the first n bytes of v, which on a little-endian host are its low ones, so a two- or
  // four-byte field is set without touching its neighbours.
  auto put = [](std::string& b, uint64_t at, uint64_t v, size_t n) { std::memcpy(b.data() + at, &v, n); };
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  // Each case breaks one thing in a copy of the sound file. The looping entry gets its own
  // position as its first eight bytes, so a walk along the list would not end. The position 4096 -
  // 64 = 4032 lies inside the header, where no record can be, and block + 8 lies inside a record
  // in use.
  const std::vector<Case> cases = {
      {"cut to half", [](std::string& b) { b.resize(b.size() / 2); }},
      {"cut inside the header", [](std::string& b) { b.resize(3000); }},
      {"random bytes",
       [](std::string& b) {
         // A fixed start gives the same bytes on each run, so a failure can be repeated. It must
         // not be zero, as the shifts and xors would then yield nothing but zeros.
         uint64_t x = 88172645463325252ull;
         for (char& c : b) {
           x ^= x << 13, x ^= x >> 7, x ^= x << 17;
           c = char(x);
         }
       }},
      {"high-water mark byte flipped", [](std::string& b) { b[8] ^= 1; }},
      {"record count byte flipped", [](std::string& b) { b[3064 + 8 * 2] ^= 4; }},
      {"master list looping", [&](std::string& b) { put(b, entry, entry, 8); }},
      {"master list entry pointing at the header", [&](std::string& b) { put(b, entry + 16, 4096 - 64, 8); }},
      {"index page marker", [&](std::string& b) { b[page] ^= 1; }},
      {"index page entry count", [&](std::string& b) { put(b, page + 10, 0, 2); }},
      {"record body entry kind", [&](std::string& b) { b[body] = 9; }},
      {"record body entry length", [&](std::string& b) { put(b, body + 4, 100000, 4); }},
      {"free chain pointing into a record", [&](std::string& b) { put(b, 24, block + 8, 8); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = bytes;
    c.damage(damaged);
    const std::string file = dir.file("damaged.db");
    // The file name is used again for each case, and a journal left by the case before does not
    // belong to the new bytes.
    std::remove((file + "-journal").c_str());
    write_file(file, damaged);
    // The three commands share one damaged file. stress comes last, since it is the one that may
    // write to it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"check", file}, {"dump", file},
                                                 {"stress", file, "--seed", "1", "--ops", "20"}}) {
      const Outcome r = run(args);
      EXPECT_EQ(r.exit, 1) << args[0] << ": " << r.out.substr(0, 300) << r.err;
      EXPECT_TRUE(has(r.err, "dbtool: ")) << args[0] << ": " << r.err;
    }
  }
}

TEST_F(DbtoolTest, BadInput) {
  const std::string db = dir.file("good.db");
  ASSERT_EQ(run({"create", db, company()}).exit, 0);
  write_file(dir.file("bad.schema"), "file 2 GL\n  fixed kind u16 3\n");
  write_file(dir.file("text.txt"), std::string(5000, 'a'));
  write_file(dir.file("zeros"), std::string(4096, '\0'));
  // The zero byte is added as a char, because a string built from a literal would end at it and
  // lose the line behind it.
  write_file(dir.file("nul.schema"), std::string("file 2 GL\n  fixed kind u16 2\n") + '\0' + "file 3 AP\n");
  write_file(dir.file("binary.schema"), "file 2 GL\n\x01\x02\x7f\n");
  write_file(dir.file("nofile.schema"), "# no file\noneofakind 10 DEFAULTS\n");
  write_file(dir.file("empty.schema"), "");
  // On Linux a folder can be opened for reading and only the read fails, with EISDIR. The case
  // below thus needs the error of the read to be reported, not an empty schema.
  std::filesystem::create_directory(dir.file("folder.schema"));

  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;  // part of standard error
  };
  // Exit 2 stands for a command line that is wrong in itself, exit 1 for a proper one that cannot
  // be carried out. The twenty nines are more than 64 bits hold (at most 18446744073709551615), so
  // the number must be refused and not wrapped. Texts from strerror are built here, so they match
  // the system's own wording. The creates that must fail share x.db, which is looked for once
  // after the loop.
  const std::vector<Case> cases = {
      {{}, 2, "usage: dbtool create"},
      {{"frobnicate", db}, 2, "unknown command frobnicate"},
      {{"create", dir.file("x.db")}, 2, "usage:"},
      {{"create", dir.file("x.db"), dir.file("missing.schema")}, 1, "cannot read " + dir.file("missing.schema")},
      {{"create", dir.file("x.db"), dir.file("bad.schema")}, 1, "line 2: "},
      {{"create", dir.file("x.db"), dir.file("folder.schema")}, 1,
       "cannot read " + dir.file("folder.schema") + ": " + std::strerror(EISDIR)},
      {{"create", dir.file("x.db"), dir.file("zeros")}, 1, "zeros line 1: byte 0x00 is not text"},
      {{"create", dir.file("x.db"), dir.file("nul.schema")}, 1, "nul.schema line 3: byte 0x00 is not text"},
      {{"create", dir.file("x.db"), dir.file("binary.schema")}, 1, "binary.schema line 2: byte 0x01 is not text"},
      {{"create", dir.file("x.db"), dir.file("nofile.schema")}, 1, "nofile.schema defines no record file"},
      {{"create", dir.file("x.db"), dir.file("empty.schema")}, 1, "empty.schema defines no record file"},
      {{"create", dir.file("none/x.db"), company()}, 1,
       "cannot create " + dir.file("none/x.db") + ": " + std::strerror(ENOENT)},
      {{"create", db, company()}, 1, "cannot create " + db + ": " + std::strerror(EEXIST) + "\n"},
      {{"stress", db}, 2, "stress needs --seed and --ops"},
      {{"stress", db, "--seed", "1"}, 2, "stress needs --seed and --ops"},
      {{"stress", db, "--seed", "x1", "--ops", "5"}, 2, "--seed needs a number"},
      {{"stress", db, "--seed", "-1", "--ops", "5"}, 2, "--seed needs a number"},
      {{"stress", db, "--seed", "1", "--ops", "99999999999999999999"}, 2, "--ops needs a number"},
      {{"stress", db, "--seed", "1", "--ops", "5", "--ops", "6"}, 2, "--ops given twice"},
      {{"stress", db, "--seed", "1", "--speed", "5"}, 2, "unknown option --speed"},
      {{"stress", db, "--seed", "1", "--ops", "5", "--brackets", "many"}, 2, "--brackets needs a number"},
      {{"stress", dir.file("text.txt"), "--seed", "1", "--ops", "5"}, 1, "is not a database file"},
      {{"dump", dir.file("text.txt")}, 1, "is not a database file"},
      {{"dump", dir.file("zeros")}, 1, "is not a database file"},
      {{"dump", dir.file("missing.db")}, 1, "cannot open " + dir.file("missing.db")},
      {{"dump", dir.path().string()}, 1, "is not a regular file"},
      {{"dump"}, 2, "dump takes FILE"},
      {{"check"}, 2, "check takes FILE"},
      {{"check", db, db}, 2, "check takes FILE"},
      {{"check", dir.file("text.txt")}, 1, "is not a database file"},
      {{"stress", "--seed", "1", "--ops", "5"}, 2, "FILE is missing"},
      {{"stress", db, db, "--seed", "1", "--ops", "5"}, 2, "one FILE only"},
      {{"stress", db, "--seed", "1", "--ops", "5", "--processes", "0"}, 2, "--processes needs a number from 1"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_TRUE(has(r.err, c.err)) << r.err;
    // A refused command prints nothing on standard output, the usage text included.
    EXPECT_EQ(r.out, "");
  }
  // Nothing was made on the failed creates, and the good file is untouched.
  EXPECT_FALSE(std::ifstream(dir.file("x.db")).good());
  EXPECT_EQ(run({"stress", db, "--seed", "3", "--ops", "20"}).exit, 0);
  // Options before FILE.
  const Outcome first = run({"stress", "--seed", "1", "--ops", "5", db});
  EXPECT_EQ(first.exit, 0) << first.err;
  EXPECT_TRUE(has(first.out, "seed 1, 5 operations")) << first.out;
}

TEST_F(DbtoolTest, PutWritesOneElementOfAOneOfAKindRecord) {
  const std::string db = dir.file("company.db");
  ASSERT_EQ(run({"create", db, company()}).exit, 0);
  // DEFAULTS is one-of-a-kind record 10; element 18 first, then 3 before it,
  // then 18 replaced: the others stay.
  Outcome p = run({"put", db, "10", "2", "18", "Demo Farms"});
  ASSERT_EQ(p.exit, 0) << p.err;
  EXPECT_EQ(p.err, "");
  ASSERT_EQ(run({"put", db, "10", "2", "3", "12/01/2026"}).exit, 0);
  ASSERT_EQ(run({"put", db, "10", "2", "18", "Demo Farms & Co \"West\""}).exit, 0);
  ASSERT_EQ(run({"put", db, "10", "2", "24", ""}).exit, 0);
  const Outcome d = run({"dump", db});
  ASSERT_EQ(d.exit, 0) << d.err;
  const size_t at = d.out.find("oneofakind 10\n");
  ASSERT_NE(at, std::string::npos) << d.out.substr(0, 500);
  // Cuts out this record alone, up to the next index section, so that the checks below cannot
  // match text elsewhere in the dump. Without such a section the rest of the dump is taken.
  const std::string rec = d.out.substr(at, d.out.find("\nindex ", at) - at);
  EXPECT_TRUE(has(rec, "text 2.3 \"12/01/2026\"")) << rec;
  // The dump puts a backslash before a quote inside a text, so the text's end can be told.
  EXPECT_TRUE(has(rec, "text 2.18 \"Demo Farms & Co \\\"West\\\"\"")) << rec;
  // Element 17 was not put: writing 18 leaves the elements below it in the record as empty texts.
  EXPECT_TRUE(has(rec, "text 2.17 \"\"")) << rec;
  // The closing quote matters: the old text ended right after Farms, while the new one goes on
  // with " & Co".
  EXPECT_FALSE(has(rec, "Demo Farms\"")) << "replaced: " << rec;
  EXPECT_EQ(run({"check", db}).exit, 0);

  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;
  };
  // The bounds are tried from just outside: 0 and 128 for N, 0 and 65536 for ELEMENT. The literal
  // with \xFF is split in two because the b after it would otherwise be read as a further hex
  // digit. Record 5 has a valid number but is not in the file, so it gives exit 1 and not 2.
  const std::vector<Case> cases = {
      {{"put", db, "10", "2", "18"}, 2, "put takes FILE N FIELD ELEMENT TEXT"},
      {{"put", db, "0", "2", "18", "x"}, 2, "N needs a number from 1 to 127"},
      {{"put", db, "128", "2", "18", "x"}, 2, "N needs a number from 1 to 127"},
      {{"put", db, "10", "0", "18", "x"}, 2, "FIELD needs a number"},
      {{"put", db, "10", "-2", "18", "x"}, 2, "FIELD needs a number"},
      {{"put", db, "10", "2", "0", "x"}, 2, "ELEMENT needs a number"},
      {{"put", db, "10", "2", "65536", "x"}, 2, "ELEMENT needs a number"},
      {{"put", db, "10", "2", "18", "a\xFF" "b"}, 2, "0xFF"},
      {{"put", db, "5", "2", "18", "x"}, 1, "has no one-of-a-kind record 5"},
      {{"put", dir.file("missing.db"), "10", "2", "18", "x"}, 1, "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args[3] + " " + (c.args.size() > 4 ? c.args[4] : ""));
    const Outcome r = run(c.args);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_TRUE(has(r.err, c.err)) << r.err;
  }
  // Nothing of the refused ones was written.
  EXPECT_FALSE(has(run({"dump", db}).out, "\"x\""));
}

// put reads the header, a master list and the record it changes: on a
// damaged file it refuses, as stress does, and writes nothing.
TEST_F(DbtoolTest, PutRefusesADamagedFileAndLeavesItAsItWas) {
  const std::string sound = dir.file("sound.db");
  ASSERT_EQ(run({"create", sound, company()}).exit, 0);
  // Gives record 10 a text of its own, so the put on the damaged copy would have something to
  // replace.
  ASSERT_EQ(run({"put", sound, "10", "2", "18", "Demo Farms"}).exit, 0);
  const std::string bytes = read_file(sound);
  ASSERT_GT(bytes.size(), 4096u);
  auto u64 = [&](uint64_t at) {
    uint64_t v = 0;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  };
  const uint64_t entry = u64(1016 + 8 * 1);  // the dictionary's first master-list entry
  // The positions of one-of-a-kind records are eight bytes each from 2048 on: record 10 has its
  // own at 2048 + 80 = 2128.
  const uint64_t record = u64(2048 + 8 * 10);  // one-of-a-kind record 10's block
  ASSERT_NE(entry, 0u);
  ASSERT_NE(record, 0u);
  auto put = [](std::string& b, uint64_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); };
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  // The high-water mark at offset 8 is set to the record's own start, so the record lies beyond
  // the used part of the file. The count is off by 4, and the free chain at offset 24 leads eight
  // bytes into the record.
  const std::vector<Case> cases = {
      {"record count of the dictionary wrong", [](std::string& b) { b[3064 + 8 * 1] ^= 4; }},
      {"high-water mark below a record", [&](std::string& b) { put(b, 8, record); }},
      {"master list looping", [&](std::string& b) { put(b, entry, entry); }},
      {"free chain pointing into the record", [&](std::string& b) { put(b, 24, record + 8); }},
  };
  const std::string file = dir.file("damaged.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = bytes;
    c.damage(damaged);
    std::remove((file + "-journal").c_str());
    write_file(file, damaged);
    const Outcome r = run({"put", file, "10", "2", "18", "Other Farms"});
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "is damaged")) << r.err;
    EXPECT_EQ(r.out, "");
    // Compared with read_file and not contents(), so the change counter must not have moved
    // either.
    EXPECT_TRUE(read_file(file) == damaged) << "put wrote into the damaged file";
  }
}

// Help that was asked for is a success on standard output, while a run without arguments prints
// the usage on standard error and exits 2.
TEST_F(DbtoolTest, HelpPrintsTheUsageOnStandardOutput) {
  for (const std::string flag : {"--help", "-h"}) {
    const Outcome r = run({flag});
    EXPECT_EQ(r.exit, 0) << flag;
    EXPECT_TRUE(has(r.out, "usage: dbtool create")) << r.out;
    EXPECT_TRUE(has(r.out, "dbtool put FILE N FIELD ELEMENT TEXT")) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
