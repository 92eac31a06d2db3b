// The compile thread: one-file runs, batches, switches, the program
// directory, mode 2, deletes, close_compil and a fault in the code generator.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <testkit/wait.h>
#include "field_exports.h"
#include "harness.h"
#include "nucleus_exports.h"
#include "record_exports.h"

namespace basictest {
namespace {

// Runs the whole compiler on small source files in a test directory and checks what it leaves
// behind: stored program records, pane text, the batch log and listing files. A test writes its
// sources, queues answers for the questions it expects, calls run and then inspects the results.
// The code generator is replaced by a callback that only records the statements it is given. Two
// further fixtures in the later part cover a compiler without a code generator and one that must
// ask the shell for its window.
class DriverTest : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    leave_to_driver();
    // The list is not emptied between runs, so a test that compiles twice sees the statements of
    // both.
    script([this](char* text, uint16_t) { statements.emplace_back(text); });
  }
  // Binary mode keeps the line ends exactly as the test wrote them.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir.file(name), std::ios::binary) << text; }
  // Runs the compiler on `arg` and waits for the thread to end.
  void run(const std::string& arg) {
    std::strncpy(p->arg_text, arg.c_str(), sizeof p->arg_text - 1);
    basic::compil();
    // compil() returns while its thread is still at work. The flag is written by that thread,
    // hence the atomic read, and results may be looked at only after it is 0.
    ASSERT_TRUE(testkit::wait_until([&] { return std::atomic_ref<uint16_t>(k->running).load() == 0; }));
  }
  // Sets *out only when the program exists; the record then belongs to the test, which frees it
  // with fremod.
  bool stored(const std::string& n, MMD** out = nullptr) {
    const uint64_t id = program_id(n);
    if (id && out) *out = record::rec_read(db, id);
    return id != 0;
  }
  std::string file(const std::string& name) {
    std::ifstream in(dir.file(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> statements;
};

TEST_F(DriverTest, QEndsAndLowerQIsAFileName) {
  run("Q");
  answers = {"Q"};
  run("");  // the prompt, answered Q
  // One question in all proves that the first run ended on its argument without a prompt.
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_TRUE(pane.empty());
  EXPECT_EQ(k->running, 0);
  run("q");
  EXPECT_NE(pane_text().find("\r\nq.KTX\r\n{File not found}"), std::string::npos);
}

// A name with a point is opened as given, and the program is stored under the part before the
// point.
TEST_F(DriverTest, ANameWithoutAPointGetsKtx) {
  write("PROG.KTX", "A = 1\n");
  write("OTHER.SRC", "B = 2\n");
  answers = {"Y", "Y"};
  run("PROG");
  // Checked before the second run, which adds its own statement to the list.
  EXPECT_EQ(statements, (std::vector<std::string>{"A = 1"}));
  EXPECT_TRUE(stored("PROG"));
  run("OTHER.SRC");
  EXPECT_TRUE(stored("OTHER"));
  EXPECT_NE(pane_text().find("\r\nCompiling OTHER\r\n"), std::string::npos);
}

TEST_F(DriverTest, ReportGeneratorProgramsSkipTheQuestion) {
  write("REP.R$G", "A = 1\n");
  // No answer is queued, so a question here would be met with No and nothing would be stored.
  run("REP.R$G");
  MMD* r = nullptr;
  ASSERT_TRUE(stored("REP", &r));
  EXPECT_STREQ(field::fld_get(r, 1, 4), "RG REPORT");
  nucleus::fremod(r);
}

TEST_F(DriverTest, DirectoryAndSwitches) {
  std::filesystem::create_directories(dir.file("src"));
  write("src/NAME.KTX", "X = 1\n");
  // The path has slashes of its own, so only the part behind the last one may be read as switches.
  run(dir.file("src") + "/NAME.KTX/DP");
  MMD* r = nullptr;
  ASSERT_TRUE(stored("NAME", &r));
  const char* marker = field::fld_get(r, 2, 9);
  // The element is followed by others, so the text is cut at the 0xFF mark before comparing.
  EXPECT_EQ(std::string(marker, std::strcspn(marker, "\xFF")), "DEBUG");
  nucleus::fremod(r);
  // The two elements prepare_source makes of a line, its number and its text, show up one after
  // the other.
  EXPECT_NE(pane_text().find("|!1|X = 1|"), std::string::npos);  // P lists every line
  // Lower-case switches do nothing.
  pane.clear();
  write("LOW.KTX", "Y = 1\n");
  answers = {"Y"};
  run("LOW/dpc");
  ASSERT_TRUE(stored("LOW", &r));
  EXPECT_STREQ(field::fld_get(r, 2, 9), "");
  nucleus::fremod(r);
  EXPECT_EQ(pane_text().find("|Y = 1|"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("vars.cod")));
}

TEST_F(DriverTest, AnUnknownSwitchIsLoggedAndTheCompileGoesOnWithTheOthers) {
  write("SQ.KTX", "A = 1\n");
  // Q among the switches must not be taken for the Q that quits.
  write("LIST.TXT", "SQ.KTX/QDZ\n");
  run("@LIST.TXT");
  MMD* r = nullptr;
  ASSERT_TRUE(stored("SQ", &r)) << "compiled all the same";
  const char* marker = field::fld_get(r, 2, 9);
  EXPECT_EQ(std::string(marker, std::strcspn(marker, "\xFF")), "DEBUG") << "the known switch D holds";
  nucleus::fremod(r);
  EXPECT_EQ(statements, (std::vector<std::string>{"A = 1"}));
  const std::string log = file("COMPIL.LOG");
  const size_t compiling = log.find("Compiling SQ");
  const size_t q = log.find("{Unknown switch:} Q"), z = log.find("{Unknown switch:} Z");
  ASSERT_NE(q, std::string::npos) << log;
  ASSERT_NE(z, std::string::npos) << log;
  // A missing "Compiling SQ" fails here too, since npos is larger than any position found.
  EXPECT_LT(compiling, q) << "under the program it belongs to";
  EXPECT_EQ(log.find("{Unknown switch:} D"), std::string::npos);
  // Outside a batch the pane shows it.
  pane.clear();
  run("SQ/q");
  EXPECT_NE(pane_text().find("|\r\n{Unknown switch:} q|"), std::string::npos) << pane_text();
}

TEST_F(DriverTest, ProgramDirectoryAndListing) {
  std::filesystem::create_directories(dir.file("progs"));
  // The source is found in the program directory, while the listing still lands in the test
  // directory itself.
  std::strcpy(g->program_dir, dir.file("progs").c_str());
  write("progs/FAR.KTX", "Z = 1\n");
  answers = {"Y"};
  run("FAR/C");
  EXPECT_TRUE(stored("FAR"));
  EXPECT_TRUE(std::filesystem::exists(dir.file("vars.cod")));
}

TEST_F(DriverTest, BatchOfNothing) {
  // Blank lines, lines with only a comment and REM lines name no program. The batch must still
  // finish and write its log.
  write("LIST.TXT", "\n   \n  ! note\nREM skip\n\t\n");
  run("@LIST.TXT");
  EXPECT_TRUE(statements.empty());
  EXPECT_NE(pane_text().find("Batch compile process is done.|Compile log file is 'COMPIL.LOG'.|"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir.file("COMPIL.LOG")));
}

TEST_F(DriverTest, BatchCompilesAndLogs) {
  write("ONE.KTX", "A = 1\n");
  // The second name has no file: the failure goes to the log and the batch still comes to its
  // normal end.
  write("LIST.TXT", "ONE/C\nMISSING\n");
  answers = {"Y"};
  run("@LIST.TXT");
  EXPECT_TRUE(stored("ONE"));
  const std::string log = file("COMPIL.LOG");
  EXPECT_NE(log.find("Compiling ONE"), std::string::npos);
  EXPECT_NE(log.find("{File not found}"), std::string::npos);
  EXPECT_NE(log.find("Batch compile process is done."), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir.file("vars.cod")));
}

TEST_F(DriverTest, AddItNowNoStoresNothing) {
  write("NEWP.KTX", "A = 1\n");
  run("NEWP");  // No
  EXPECT_FALSE(stored("NEWP"));
  // The question whether to add the program, then the filename prompt that No leads back to.
  ASSERT_EQ(asked.size(), 2u);  // No goes back to the prompt
  EXPECT_EQ(asked[0], "NEWP\rProgram has not been compiled into this\rlibrary before. Add it now");
  EXPECT_EQ(asked[1].rfind("Enter KTX filename or [Q]uit: ~", 0), 0u);
  // The file is looked for under the name as typed, so where case counts it needs a file of its
  // own, although the program is stored in capitals.
  write("newp.KTX", "A = 1\n");
  answers = {"Y"};
  run("newp");
  EXPECT_FALSE(stored("newp"));
  EXPECT_TRUE(stored("NEWP")) << "stored in capitals";
  answers = {};
  asked.clear();
  run("newp");  // known now, in any case: no question
  EXPECT_TRUE(asked.empty());
}

TEST_F(DriverTest, DeleteRequest) {
  // A report program is used because it is stored without a question.
  write("DEL.R$G", "A = 1\n");
  run("DEL.R$G");
  ASSERT_TRUE(stored("DEL"));
  // Leaves the delete message as the first pane entry for the check below.
  pane.clear();
  run("-DEL");
  EXPECT_FALSE(stored("DEL"));
  EXPECT_EQ(pane.front(), "\r\nProgram deleted");
  run("-DEL");
  EXPECT_NE(pane_text().find("\r\nNo program found to delete"), std::string::npos);
}

TEST_F(DriverTest, ModeTwoSetsUpOnlyAndCloseFrees) {
  // Unlike compil(), this call has finished its work when it returns, so the checks follow without
  // waiting.
  basic::compil_from_rg(2);
  EXPECT_EQ(k->mode, 3);
  EXPECT_TRUE(pane.empty());
  ASSERT_NE(k->code_space, nullptr);
  EXPECT_EQ(k->state->vardef_last, 41);
  EXPECT_EQ(k->line_buffer, nullptr);
  basic::close_compil();
  EXPECT_EQ(k->code_space, nullptr);
  EXPECT_EQ(k->label_space, nullptr);
  EXPECT_EQ(k->mode, 0);
  // close_compil leaves these three blocks allocated, so the test has to free them itself.
  for (MMD** m : {&k->var_space, &k->state_mem, &k->options_mem}) basic::free_space(*m);
}

}  // namespace
}  // namespace basictest

namespace basictest {
namespace {

class NoCodegenTest : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    // No script is installed here, so cg_compile fails and cmpil reports the missing code
    // generator.
    leave_to_driver();
  }
};

TEST_F(NoCodegenTest, NothingIsStoredWithoutACodeGenerator) {
  std::ofstream(dir.file("NONE.R$G")) << "A = 1\nB = 2\n";
  std::strcpy(p->arg_text, "NONE.R$G");
  basic::compil_from_rg(1);
  EXPECT_NE(pane_text().find("\r\n{No code generator}|A = 1\r\n|Press {[Enter]} to continue, or {Q} to quit.|"),
            std::string::npos)
      << pane_text();
  EXPECT_EQ(pane_text().find("Compile finished"), std::string::npos);
  uint8_t key[60] = "NONE";
  const uint16_t kind = 32;
  // The search key holds the name from byte 0 and the kind as two bytes at offset 30; the rest
  // stays zero.
  std::memcpy(key + 30, &kind, 2);
  EXPECT_EQ(record::rec_find_from(db, g->dd_by_name[db], key), 0u);  // the dictionary stays empty
}

TEST_F(NoCodegenTest, QAtALineErrorStoresNothing) {
  // The unclosed quote makes split_at fail before the code generator is called, so the error shown
  // is that of the line itself.
  std::ofstream(dir.file("QUIT.R$G")) << "A = \"x\nB = 1\n";
  std::strcpy(p->arg_text, "QUIT.R$G");
  // Answers the pause after the error, so the second line is not reached.
  keys = {'Q'};
  basic::compil_from_rg(1);
  EXPECT_EQ(pane_text().find("Compile finished"), std::string::npos);
  EXPECT_EQ(k->running, 0);
}

}  // namespace
}  // namespace basictest

namespace basictest {
namespace {

// Without the test's pane: the compile thread asks the shell for a window
// (window command 200), opens its status pane and gives both back at the end.
class WindowTest : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    leave_to_driver();
    // Comes after the base SetUp, which would otherwise leave the test's pane in place and keep
    // the window code from running.
    basic::test_hooks().pane = nullptr;
    // An empty callback is enough: a code generator is present and accepts each statement.
    script([](char*, uint16_t) {});
  }
};

TEST_F(WindowTest, AskedForAndGivenBack) {
  std::ofstream(dir.file("WIN.R$G")) << "A = 1\n";
  std::strcpy(p->arg_text, "WIN.R$G");
  basic::compil_from_rg(1);
  std::vector<std::string> commands;
  for (const late::Call& c : testkit::late_calls("send_message")) commands.push_back(c.args.at(1));
  // The order counts: 200 asks for the window and 202 gives it back, each exactly once.
  EXPECT_EQ(commands, (std::vector<std::string>{"200", "202"}));
  EXPECT_EQ(k->own_window, 0);
  EXPECT_EQ(k->pane, 0);  // closed at the end
  EXPECT_EQ(p->hwnd, nullptr);
  EXPECT_TRUE(program_id("WIN") != 0);
}

}  // namespace
}  // namespace basictest
