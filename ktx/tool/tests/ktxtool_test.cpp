// ktxtool from the outside: the language note's examples compiled into a
// database and run, their transcripts printed; errors and exit codes.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <store/database.h>
#include <store/format.h>
#include <storehub/schema.h>
#include <testkit/dictionary.h>
#include <testkit/env.h>
#include "field_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "storehub_exports.h"

namespace {

struct Result {
  int code = -1;
  std::string out, err;
};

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
  // `env` goes before the command: "env -u USER" runs it without a user.
  Result tool(const std::vector<std::string>& args, const std::string& env = "") {
    std::string command = env + (env.empty() ? "" : " ") + "'" + KTXTOOL + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >'" + dir.file("out") + "' 2>'" + dir.file("err") + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(dir.file("out")), read(dir.file("err"))};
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
  EXPECT_NE(r.out.find("{Unknown statement}\nFROBNICATE\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{Label not found:} NOWHERE"), std::string::npos) << r.out;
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

}  // namespace
