// ktxtool from the outside: the language note's examples compiled into a
// database and run, their transcripts printed; errors and exit codes.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <store/database.h>
#include <store/format.h>
#include <storehub/schema.h>
#include <testkit/dictionary.h>
#include <testkit/env.h>
#include <testkit/ktxstore.h>
#include <testkit/wait.h>
#include "field_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "storehub_exports.h"

namespace {

struct Result {
  int code = -1;
  std::string out, err;
};

// The user that only the files' mode bits grant anything: the tests may run
// as root, whom no mode bit stops writing.
constexpr uid_t kNobody = 65534;

// Starts `command` in the shell, as kNobody when `unprivileged` and this
// process runs as root; its process id.
pid_t start_shell(const std::string& command, bool unprivileged) {
  const bool drop = unprivileged && geteuid() == 0;
  const char* text = command.c_str();
  const pid_t child = fork();
  if (child == 0) {
    // Only what is safe between fork and exec.
    if (drop && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
    execl("/bin/sh", "sh", "-c", text, static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

int exit_code(pid_t child) {
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KtxtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = dir.file("company.apl");
    ASSERT_TRUE(store::create_file(db.c_str()));
    setenv("USER", "ktxuser", 1);
    std::ofstream(dir.file("USERDEFS.INI")) << "[RIGHTS KTXUSER]\nMODULES=0x70000\n";
  }
  std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Changes the database `path` in this process, as the program's own
  // screens would, before ktxtool works on it.
  template <class Change>
  void change(const std::string& path, Change what) {
    testkit::Environment env;
    const uint16_t d = record::rec_open_database(path.c_str());
    ASSERT_NE(d, 0) << path;
    what(d);
    record::rec_close_database(d);
  }
  // `env` goes before the command: "env -u USER" runs it without a user,
  // "timeout 60" ends one that would not end. Standard input is `input`.
  // `exec`: the shell becomes the command, so that its process id is the tool's.
  std::string command(const std::vector<std::string>& args, const std::string& env, const std::string& input,
                      bool exec = false) {
    for (const char* f : {"in", "out", "err"}) {
      std::ofstream(dir.file(f), std::ios::binary) << (f == std::string("in") ? input : "");
      ::chmod(dir.file(f).c_str(), 0666);  // an unprivileged run writes them too
    }
    // In the test's folder: a compile leaves its log in the current one.
    std::string c = "cd '" + dir.path().string() + "' && " + (exec ? "exec " : "") + env + (env.empty() ? "" : " ") + "'" + KTXTOOL + "'";
    for (const std::string& a : args) c += " '" + a + "'";
    return c + " <'" + dir.file("in") + "' >'" + dir.file("out") + "' 2>'" + dir.file("err") + "'";
  }
  Result tool(const std::vector<std::string>& args, const std::string& env = "", const std::string& input = "",
              bool unprivileged = false) {
    const int code = exit_code(start_shell(command(args, env, input), unprivileged));
    return {code, read(dir.file("out")), read(dir.file("err"))};
  }
  std::string source(const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  testkit::TempDir dir;
  std::string db;
};

TEST_F(KtxtoolTest, TheNotesExamplesCompileAndRun) {
  struct Case {
    const char* name;
    const char* text;
    const char* transcript;
  } cases[] = {
      {"TOTALS.KTX",
       "! totals by type\nWORD W\nDLWORD D\nW = 32767\nW = W + 1\nPRINT \"wrapped: \"; W\nD = 7\n"
       "PRINT \"7/2 as DLWORD: \"; D / 2\nL = 7\nPRINT \"7/2 as LWORD: \"; L / 2\nX# = 2.99995\nL = X#\n"
       "PRINT L; \",\"; LWORD(X#)\nPRINT SEG$(\"ABCDEF\", 5, 2)\nEND\n",
       "wrapped: -32768\n7/2 as DLWORD: 4\n7/2 as LWORD: 3\n3,2\nBCDE\n"},
      {"SQUARES.KTX",
       "! a subroutine and a counted loop\nFOR I = 1 TO 5\n  GOSUB SQUARE\nNEXT I\nEND\n"
       "SQUARE: PRINT I; \" squared is \"; I * I\nRETURN\n",
       "1 squared is 1\n2 squared is 4\n3 squared is 9\n4 squared is 16\n5 squared is 25\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result compiled = tool({"compile", db, source(c.name, c.text)});
    EXPECT_EQ(compiled.code, 0) << compiled.err;
    const std::string name = std::string(c.name).substr(0, std::string(c.name).find('.'));
    EXPECT_NE(compiled.out.find("Compiling " + name + "\n"), std::string::npos) << compiled.out;
    EXPECT_NE(compiled.out.find(name + " - Compile finished"), std::string::npos) << compiled.out;
    const Result ran = tool({"run", db, name});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, c.transcript);
  }
}

// The note's third example over a company whose customers have kinds.
TEST_F(KtxtoolTest, TheCustomersExampleWalksTheNameIndex) {
  const std::string company = dir.file("customers.apl");
  {
    testkit::Environment env;
    const uint16_t d = storehub::storehub_create(company.c_str(),
                                                 "file 2 CUSTOMER\n"
                                                 "  elastic name 1\n"
                                                 "  relation kind 2\n"
                                                 "  index BYNAME name:20\n"
                                                 "file 3 KIND\n"
                                                 "  elastic title 1\n");
    ASSERT_NE(d, 0);
    auto add = [&](uint16_t file, const char* text, uint64_t to) {
      MMD* r = record::rec_new(d, file);
      field::fld_put(r, 1, 0, text);
      if (to) field::fld_put_rel(r, 2, 1, uint32_t(to), uint32_t(to >> 32));
      const uint64_t id = record::rec_write(d, r);
      nucleus::fremod(r);
      return id;
    };
    const uint64_t retail = add(3, "retail", 0), wholesale = add(3, "wholesale", 0);
    for (auto [name, kind] : {std::pair{"CARTER", retail}, {"BROWN", wholesale}, {"ADAMS", retail},
                              {"BELL", uint64_t(0)}, {"BAKER", retail}})
      ASSERT_NE(add(2, name, kind), 0u) << name;
    record::rec_close_database(d);
  }
  const std::string text =
      "! customers whose names begin with B, through the index BYNAME\nWORD H\nDLWORD ID\n"
      "OPEN H, \"CUSTOMER\", \"BYNAME\"\nIF H < 0 THEN PRINT \"no customer file\" : END\n"
      "START(H, \"=\", \"B\", 1)\nNEXTONE: ID = FETCH(H)\nIF ID = 0 THEN GOTO DONE\n"
      "PRINT FIELD(H, 1); \", \"; FIELD(REL(H, 2), 1)\nGOTO NEXTONE\nDONE: CLOSE H\nEND\n";
  const Result compiled = tool({"compile", company, source("BNAMES.KTX", text)});
  EXPECT_EQ(compiled.code, 0) << compiled.out << compiled.err;
  const Result ran = tool({"run", company, "BNAMES"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "BAKER, retail\nBELL, \nBROWN, wholesale\n");
  // Without the customer file the program says so.
  const Result empty = tool({"compile", db, source("BNAMES.KTX", text)});
  EXPECT_EQ(empty.code, 0) << empty.out;
  EXPECT_EQ(tool({"run", db, "BNAMES"}).out, "no customer file\n");
}

TEST_F(KtxtoolTest, ArgumentsReachTheProgramAndSwitchesTheCompiler) {
  const std::string path = source("ARGS.KTX", "PRINT _ARGS(1); \"+\"; _ARGS(2)\nPRINT _LINE_NUMBER\n");
  const Result compiled = tool({"compile", db, path + "/L"});
  EXPECT_EQ(compiled.code, 0) << compiled.err;
  const Result ran = tool({"run", db, "ARGS", "one", "two"});
  EXPECT_EQ(ran.out, "one+two\n4\n");  // the line counter counts the line markers too
}

TEST_F(KtxtoolTest, ACompileErrorIsReportedAndFails) {
  const Result r = tool({"compile", db, source("BAD.KTX", "PRINT \"fine\"\nFROBNICATE\nGOTO NOWHERE\n")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("{Unknown statement}\nLine 2: FROBNICATE\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{Label not found:} NOWHERE"), std::string::npos) << r.out;
}

// The log stays in the folder the compile was asked in, its error lines
// numbered as in the source file; the program is stored all the same, each
// erroneous line compiled to nothing, and the compile fails.
TEST_F(KtxtoolTest, ACompileWithErrorsLeavesANumberedLogHereStoresTheRestAndFails) {
  const std::string text = "! two lines in error\nPRINT \"first\"\nFROBNICATE\n\nPRINT \"second\nPRINT \"last\"\nEND\n";
  const Result r = tool({"compile", db, source("SOME.KTX", text)});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  const std::string log = read(dir.file("COMPIL.LOG"));
  EXPECT_NE(log.find("{Unknown statement}"), std::string::npos) << log;
  EXPECT_NE(log.find("Line 3: FROBNICATE"), std::string::npos) << log;
  EXPECT_NE(log.find("{Missing ending quote}"), std::string::npos) << log;
  EXPECT_NE(log.find("Line 5: PRINT \"second"), std::string::npos) << log;
  const Result ran = tool({"run", db, "SOME"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "first\nlast\n");
}

// A jump to a label whose line did not compile (or that was never defined)
// ends the run on a run error that says so.
TEST_F(KtxtoolTest, AJumpToALabelThatDidNotCompileEndsTheRunOnARunError) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"JUMP", "PRINT \"before\"\nGOTO THERE\nPRINT \"skipped\"\nTHERE: PRINT \"unended\nPRINT \"after\"\nEND\n"},
      {"CALLSUB", "PRINT \"before\"\nGOSUB SUB\nPRINT \"after\"\nEND\nSUB: PRINT \"unended\nRETURN\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result compiled = tool({"compile", db, source(std::string(c.name) + ".KTX", c.text)});
    EXPECT_EQ(compiled.code, 1) << compiled.out;
    const Result ran = tool({"run", db, c.name}, "timeout 120");
    EXPECT_EQ(ran.code, 1) << ran.err;
    EXPECT_EQ(ran.out, "before\n");
    EXPECT_EQ(ran.err.find("Invalid address"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("message: Jump to a label that was not found when the program was compiled"),
              std::string::npos)
        << ran.err;
  }
}

// The company registers seedstock and ledgerkit by library number (tile
// records), as a company does for the program; CALL reaches them by number
// and ordinal.
TEST_F(KtxtoolTest, AProgramCallsTheLibrariesItsCompanyRegistersByNumber) {
  change(db, [](uint16_t d) {
    testkit::add_dictionary_record(d, store::format::KIND_LIBRARY, 105, "seedstock");
    testkit::add_dictionary_record(d, store::format::KIND_LIBRARY, 60, "ledgerkit");
  });
  const std::string text =
      "! a seed unit converted by seedstock, flag letters read by ledgerkit\n"
      "STRING U$[8]\nSTRING R$[8]\nLWORD L\n"
      "R$ = CALL(105, 24, 256, U$)\nPRINT \"unit of 256: \"; R$\n"
      "R$ = CALL(105, 24, 512, U$)\nPRINT \"unit of 512: \"; R$\n"
      "L = CALL(60, 2, \"0,3,A\")\nPRINT \"flags: \"; L\nEND\n";
  const Result compiled = tool({"compile", db, source("UNITS.KTX", text)});
  ASSERT_EQ(compiled.code, 0) << compiled.out << compiled.err;
  const Result ran = tool({"run", db, "UNITS"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out, "unit of 256: U\nunit of 512: B\nflags: 1033\n");
}

TEST_F(KtxtoolTest, ARunThatEndsOnAnErrorFailsWithItsMessage) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
      // The run ends as at END, after the message.
      {"SUBSCRIPT", "WORD A(3)\nI = 0\nPRINT \"before\"\nA(I) = 1\nPRINT \"after\"\nEND\n",
       "message: Illegal subscript: 0\n"},
      // The machine stops.
      {"NOLIBRARY", "PRINT \"before\"\nCALL(77, 1)\nPRINT \"after\"\nEND\n",
       "message: DLL library not found ()."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result compiled = tool({"compile", db, source(std::string(c.name) + ".KTX", c.text)});
    ASSERT_EQ(compiled.code, 0) << compiled.out << compiled.err;
    const Result ran = tool({"run", db, c.name});
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "before\n");
    EXPECT_EQ(ran.err.find(c.message), 0u) << ran.err;
  }
}

// Why a program did not start, in one line: the user, the settings file and
// what grants the right.
TEST_F(KtxtoolTest, AProgramRefusedForWantOfRightsSaysWhoWhereAndWhatGrantsIt) {
  ASSERT_EQ(tool({"compile", db, source("HELLO.KTX", "PRINT \"hello\"\nEND\n")}).code, 0);
  const std::string file = dir.file("USERDEFS.INI");
  struct Case {
    const char* name;
    const char* settings;  // null: no settings file
    const char* env;
    std::string said;
  } cases[] = {
      {"no settings file", nullptr, "",
       "ktxtool: the program did not start: user KTXUSER has no right to run programs: no " + file +
           " was found (MODULES=0x70000 in its section [RIGHTS KTXUSER] grants it)\n"},
      {"no rights for the user", "[RIGHTS OTHER]\nMODULES=0x70000\n[RIGHTS KTXUSER]\nMODULES=0x8\n", "",
       "ktxtool: the program did not start: user KTXUSER has no right to run programs in " + file +
           " (MODULES=0x70000 in its section [RIGHTS KTXUSER] grants it)\n"},
      {"no user", "[RIGHTS KTXUSER]\nMODULES=0x70000\n", "env -u USER",
       "ktxtool: the program did not start: USER is not set, so no user's rights are read from " + file +
           " (set USER to a user whose section [RIGHTS <user>] there holds MODULES=0x70000)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(file.c_str());
    if (c.settings) std::ofstream(file) << c.settings;
    const Result ran = tool({"run", db, "HELLO"}, c.env);
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, c.said);
  }
}

// Nobody answers the working-date question: the run works on the company's
// system date (DEFAULTS, field 2 element 3).
TEST_F(KtxtoolTest, TodayIsTheCompanysSystemDate) {
  const std::string company = dir.file("dated.apl");
  {
    testkit::Environment env;
    const uint16_t d = storehub::storehub_create(company.c_str(), "file 2 ITEM\n  elastic name 1\noneofakind 10 DEFAULTS\n");
    ASSERT_NE(d, 0) << storehub::last_create_error();
    MMD* r = record::rec_read_oneofakind_lock(d, 10);
    ASSERT_NE(r, nullptr);
    field::fld_put(r, 2, 3, "07042025");
    EXPECT_NE(record::rec_write(d, r), 0u);
    nucleus::fremod(r);
    record::rec_close_database(d);
  }
  ASSERT_EQ(tool({"compile", company, source("TODAY.KTX", "PRINT TODAY$\nEND\n")}).code, 0);
  const Result ran = tool({"run", company, "TODAY"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "070425\n");
}

TEST_F(KtxtoolTest, BadArgumentsAndMissingThings) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  } cases[] = {
      {{}, 2, "a command is needed"},
      {{"frob"}, 2, "unknown command frob"},
      {{"compile", "x"}, 2, "compile takes DB and FILE"},
      {{"run", "x"}, 2, "run takes DB and NAME"},
      {{"run", "DB", "NOPROGRAM"}, 1, "no program NOPROGRAM"},
      {{"compile", "DB", "missing.ktx"}, 1, "cannot read missing.ktx"},
      {{"run", "nodb.apl", "X"}, 1, "cannot open database nodb.apl"},
  };
  for (Case& c : cases) {
    for (std::string& a : c.args)
      if (a == "DB") a = db;
    const Result r = tool(c.args);
    EXPECT_EQ(r.code, c.code) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  const Result help = tool({"run", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("docs/ktx.md"), std::string::npos);
}

// Options come before the program's name; what follows it is the program's.
TEST_F(KtxtoolTest, WhatFollowsTheProgramsNameIsTheProgramsOwn) {
  ASSERT_EQ(tool({"compile", db, source("ARGS.KTX", "PRINT _ARGS(1); \"+\"; _ARGS(2)\nEND\n")}).code, 0);
  const Result ran = tool({"run", db, "ARGS", "--help", "two"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "--help+two\n");
  for (const std::vector<std::string>& before : {std::vector<std::string>{"run", db, "--help"},
                                                 std::vector<std::string>{"--help", "run", db, "ARGS"}}) {
    const Result help = tool(before);
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.find("usage: ktxtool"), 0u) << help.out;
  }
}

// Tests may run as root, who may write any file whatever its mode: the
// compile then runs as a user whom only the mode bits grant anything.
TEST_F(KtxtoolTest, ACompileIntoADatabaseItCannotWriteStoresNothingAndFails) {
  ASSERT_EQ(tool({"compile", db, source("AGAIN.KTX", "PRINT \"first\"\nEND\n")}).code, 0);
  const std::string hello = source("HELLO.KTX", "PRINT \"hello\"\nEND\n");
  const std::string again = source("AGAIN.KTX", "PRINT \"again\"\nEND\n");
  // The unprivileged user reads the sources through the test's folder.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  for (const std::string& f : {hello, again}) ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
  if (exit_code(start_shell("test -r '" + hello + "'", true)) != 0)
    GTEST_SKIP() << "the unprivileged user cannot reach " << dir.path() << " (a private temporary folder)";
  struct Case {
    const char* name;
    mode_t file, folder;
    std::string source, program, before;  // the program's output before the compile; empty: none
  } cases[] = {
      {"a read-only file", 0444, 0777, hello, "HELLO", ""},
      {"a writable file in a read-only folder", 0666, 0555, hello, "HELLO", ""},
      {"a read-only file that holds the program", 0444, 0777, again, "AGAIN", "first\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = dir.path() / "locked";
    std::filesystem::create_directory(folder);
    const std::string locked = (folder / "company.apl").string();
    std::filesystem::copy_file(db, locked, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(dir.file("USERDEFS.INI"), folder / "USERDEFS.INI");
    ASSERT_EQ(::chmod(locked.c_str(), c.file), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    const Result r = tool({"compile", locked, c.source}, "", "", true);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("{Program not stored:} the database file could not be written\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("ktxtool: " + c.program + ".KTX: Program not stored: the database file could not be written\n"),
              std::string::npos)
        << r.err;
    ::chmod(folder.c_str(), 0755);
    const Result ran = tool({"run", locked, c.program});
    if (c.before.empty()) {
      EXPECT_EQ(ran.code, 1);
      EXPECT_NE(ran.err.find("no program " + c.program), std::string::npos) << ran.err;
    } else {
      EXPECT_EQ(ran.out, c.before) << "the older program stays";
    }
    std::filesystem::remove_all(folder);
  }
}

// The output of a run reaches standard output line by line as the program
// prints, none of it held back or dropped, however long the run.
TEST_F(KtxtoolTest, EveryLineALongRunPrintsReachesStandardOutput) {
  ASSERT_EQ(tool({"compile", db, source("MANY.KTX", "FOR I = 1 TO 12000\n  PRINT I\nNEXT I\nEND\n")}).code, 0);
  const Result ran = tool({"run", db, "MANY"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  std::string want;
  for (int i = 1; i <= 12000; ++i) want += std::to_string(i) + "\n";
  EXPECT_EQ(ran.out.size(), want.size());
  EXPECT_TRUE(ran.out == want) << "the output begins " << ran.out.substr(0, 40);
}

TEST_F(KtxtoolTest, APrintedLineReachesStandardOutputWhileTheRunGoesOn) {
  ASSERT_EQ(tool({"compile", db, source("ENDLESS.KTX", "PRINT \"started\"\nLOOP: GOTO LOOP\n")}).code, 0);
  const pid_t child = start_shell(command({"run", db, "ENDLESS"}, "", "", true), false);
  ASSERT_GT(child, 0);
  const bool shown = testkit::wait_until([&] { return read(dir.file("out")) == "started\n"; });
  ::kill(child, SIGKILL);
  exit_code(child);
  EXPECT_TRUE(shown) << "standard output holds: " << read(dir.file("out"));
}

// HOLD of a buffer that holds no stored record stops the run with a run
// error, and ktxtool fails.
TEST_F(KtxtoolTest, HoldingABufferThatHoldsNoRecordIsARunError) {
  const std::string company = dir.file("items.apl");
  {
    testkit::Environment env;
    const uint16_t d = storehub::storehub_create(company.c_str(), "file 2 ITEM\n  elastic name 1\n  index BYNAME name:20\n");
    ASSERT_NE(d, 0) << storehub::last_create_error();
    record::rec_close_database(d);
  }
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"NEVERSET", "WORD H\nMMD* R\nDLWORD ID\nOPEN H, \"ITEM\"\nPRINT \"before\"\nID = HOLD(H, R)\nPRINT \"after\"\nEND\n"},
      {"LOADZERO",
       "WORD H\nWORD G\nMMD* R\nDLWORD ID\nOPEN H, \"ITEM\"\nOPEN G, \"ITEM\"\nR = LOAD(G, 0)\nPRINT \"before\"\n"
       "ID = HOLD(H, R)\nPRINT \"after\"\nEND\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result compiled = tool({"compile", company, source(std::string(c.name) + ".KTX", c.text)});
    ASSERT_EQ(compiled.code, 0) << compiled.out;
    const Result ran = tool({"run", company, c.name});
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "before\n");
    EXPECT_EQ(ran.err, "message: ?MMD was invalid in rm_mmd\n");
  }
}

// A routine the program calls may show a notice of its own: the run goes on
// and ends well.
TEST_F(KtxtoolTest, ANoticeThatACalledRoutineShowsIsNoRunError) {
  change(db, [](uint16_t d) { testkit::add_dictionary_record(d, store::format::KIND_LIBRARY, 3, "error"); });
  const std::string text = "PRINT \"before\"\nN = CALL(3, 9, 0, \"Saved.\")\nPRINT \"after\"\nEND\n";
  ASSERT_EQ(tool({"compile", db, source("NOTICE.KTX", text)}).code, 0);
  const Result ran = tool({"run", db, "NOTICE"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "before\nafter\n");
  EXPECT_EQ(ran.err, "message: Saved.\n");
}

// What the compiler stores the loader loads: a program whose record would
// pass the store's limit is not stored, and the log names the limit.
TEST_F(KtxtoolTest, AProgramTooLargeForItsRecordIsRefusedByTheCompilerWithTheLimit) {
  auto prints = [](int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "PRINT \"line " + std::to_string(i) + "\"\n";
    return text + "END\n";
  };
  const Result big = tool({"compile", db, source("BIG.KTX", prints(2000)) + "/D"});
  EXPECT_EQ(big.code, 1);
  EXPECT_NE(big.out.find("{Program not stored:} its record would pass 1,000,000 bytes\n"), std::string::npos)
      << big.out;
  EXPECT_NE(big.err.find("ktxtool: BIG.KTX: Program not stored: its record would pass 1,000,000 bytes\n"),
            std::string::npos)
      << big.err;
  // A program stored without its image would wait at the prompt: `timeout` ends it.
  EXPECT_NE(tool({"run", db, "BIG"}, "timeout 120").err.find("no program BIG"), std::string::npos);
  const Result smaller = tool({"compile", db, source("SMALLER.KTX", prints(1000)) + "/D"});
  EXPECT_EQ(smaller.code, 0) << smaller.out;
  const Result ran = tool({"run", db, "SMALLER"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out.substr(ran.out.size() - 9), "line 999\n");
}

// A program record whose image the loader refuses: the loader says which
// limit it broke and asks for another name, which standard input answers;
// the end of the input answers Q and ends the run.
TEST_F(KtxtoolTest, AnImageTheLoaderRefusesIsExplainedAndTheEndOfInputEndsThePrompt) {
  ASSERT_EQ(tool({"compile", db, source("HELLO.KTX", "PRINT \"hello\"\nEND\n")}).code, 0);
  change(db, [](uint16_t d) {
    ktxasm::store_program(d, "NOIMAGE", nullptr);
    const std::vector<uint8_t> too_big = ktxasm::raw_image(25'000'002, 25'000'006, 16);
    ktxasm::store_program(d, "TOOBIG", &too_big);
  });
  struct Case {
    const char* program;
    std::string input;
    int code;
    std::string out, err;
  } cases[] = {
      {"NOIMAGE", "", 1, "",
       "message: Program NOIMAGE cannot be loaded: its record holds no program image (field 3).\n"
       "Enter program name or [Q]uit: Q\nktxtool: the program did not start\n"},
      {"TOOBIG", "", 1, "",
       "message: Program TOOBIG cannot be loaded: its data space ends at 25,000,002, not an even offset from 1,520 "
       "to 25,000,000.\nEnter program name or [Q]uit: Q\nktxtool: the program did not start\n"},
      {"NOIMAGE", "HELLO\n", 0, "hello\n",
       "message: Program NOIMAGE cannot be loaded: its record holds no program image (field 3).\n"
       "Enter program name or [Q]uit: HELLO\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.input.empty() ? " without input" : " answered"));
    // Without an end to its prompt a run would wait for ever: `timeout` ends it (exit 124).
    const Result ran = tool({"run", db, c.program}, "timeout 120", c.input);
    EXPECT_EQ(ran.code, c.code);
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, c.err);
  }
}

}  // namespace
