// The corpus: every tests/ktx/corpus/NAME.ktx is compiled through the driver
// into a temporary company database and run; its transcript, the final stop
// state, the messages shown and what the compiler said equal NAME.out.
//
// Comment lines of NAME.ktx may say how: "! run: TEXT" the command text ({name}
// the program, {m} an element mark), "! switches: LETTERS" the compiler's
// switches, "! enter: N N ..." the screen entries entered after the run,
// "! fixture: company" the company database of the harness (customers, kinds,
// groups) to compile and run in, "! screenrec: TEXT" a screen record whose
// field 1 holds TEXT, "! ask: TEXT" the answer when the run asks for the
// program's name ({name} the program).
//
// With KTX_FUZZ_SEEDS set to a folder, each compiled image is written there
// as a seed of the run-time's fuzz target (test.sh does so).
//
// NAME.out: the transcript with its line ends as "\n" ("== open line" when
// the last line is not ended), then "== stop N", then one "== message TEXT"
// per message shown (compile and run, in order), and one "== pane TEXT" per
// text the compiler's pane received, apart from the compile's own report.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <set>
#include <ktx/machine.h>
#include <ktx/program.h>
#include <ktx/run_block.h>
#include <testkit/dialogs.h>
#include "field_exports.h"
#include "harness.h"
#include "image.h"
#include "nucleus_exports.h"
#include "record_exports.h"

namespace cgtest {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The messages an .out file expects, in order.
std::vector<std::string> expected_messages(const std::string& out) {
  std::vector<std::string> list;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("== message ", 0) == 0) list.push_back(replace_all(line.substr(11), "\\n", "\r\n"));
  return list;
}

bool own_report(const std::string& t) {
  return t.rfind("\r\nCompiling ", 0) == 0 || t.find(" - Compile finished") != std::string::npos ||
         t.rfind("Code space ", 0) == 0 || t == "Press {[Enter]} to continue.";
}

// The text after "! KEY: " on its own comment line, empty when none.
std::string directive(const std::string& source, const std::string& key) {
  const std::string mark = "! " + key + ": ";
  const size_t at = source.find(mark);
  if (at == std::string::npos) return "";
  const size_t end = source.find('\n', at);
  return source.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size());
}

std::vector<std::string> corpus() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(KTX_CORPUS_DIR))
    if (e.path().extension() == ".ktx") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The instructions of the language note's table, which the corpus reaches.
const std::set<int> kNoteInstructions = {
    1,  2,  3,  4,  5,  6,  7,  10, 17, 84, 85, 87, 94, 21, 22, 23, 24, 27, 28, 29, 30, 32, 31, 86, 33,
    34, 35, 56, 57, 58, 59, 60, 61, 62, 115, 63, 64, 65, 66, 67, 68, 41, 43, 44, 78, 54, 55, 69, 70, 71,
    72, 73, 74, 75, 76, 77, 88, 89, 90, 91, 92, 93, 79, 80, 81, 82, 83, 99, 36, 116, 96, 97, 98, 100, 101,
    102, 103, 106, 107, 112, 113, 114};

struct Coverage {
  std::set<int> seen;
  size_t programs = 0;
};
Coverage& coverage() {
  static Coverage c;
  return c;
}

// After the whole corpus: every instruction of the note is in some
// program, and nothing else is.
class CoverageCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    if (coverage().programs != corpus().size()) return;  // a filtered run
    EXPECT_EQ(coverage().seen, kNoteInstructions);
  }
};
const auto* const coverage_check = ::testing::AddGlobalTestEnvironment(new CoverageCheck);

class CorpusTest : public KtxTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // Compiles and runs a program as the corpus says; what the .out compares.
  std::string outcome(const std::string& name, const std::string& source, const std::string& switches) {
    if (::testing::Test::HasFatalFailure()) return "";
    if (directive(source, "fixture") == "company") use_company();
    if (::testing::Test::HasFatalFailure()) return "";
    if (const std::string text = directive(source, "screenrec"); !text.empty()) screen_record(text);
    program_name = replace_all(directive(source, "ask"), "{name}", name);
    compile(name, source, switches);
    const std::vector<std::string> said = pane;
    std::string command = name;
    if (const std::string given = directive(source, "run"); !given.empty())
      command = replace_all(replace_all(given, "{name}", name), "{m}", "\xFF");
    std::string got = run(command);
    std::istringstream entries(directive(source, "enter"));
    for (int n; entries >> n;) got = enter(n);
    got = replace_all(got, "\r\n", "\n");
    if (!got.empty() && got.back() != '\n') got += "\n== open line\n";
    got += "== stop " + std::to_string(stop_state()) + "\n";
    for (const std::string& t : said)
      if (!own_report(t)) pane_lines += "== pane " + replace_all(t, "\r\n", "\\n") + "\n";
    return got;
  }
  // The constants of the debug compile `name`, and every variable that the
  // source never assigns, still hold their initial bytes.
  void constants_unchanged(const std::string& name, const std::string& source) {
    MMD* r = record(name);
    ASSERT_NE(r, nullptr);
    const uint32_t image_length = uint32_t(std::atol(field::fld_get(r, 2, 2)));
    const uint32_t def_bytes = uint32_t(std::atol(field::fld_get(r, 2, 3)));
    nucleus::fremod(r);
    const std::vector<uint8_t> value = image(name);
    const std::vector<uint8_t> start = initial_data(value);
    const auto defs = definitions(value, image_length, def_bytes);
    ASSERT_NE(p->run_block, nullptr);
    const std::vector<uint8_t>& now = p->run_block->machine->data;
    size_t checked = 0;
    for (const ktx::VARDEF& d : defs) {
      const std::string var = d.name;
      const bool constant = d.rest[0] == 2;  // the code generator's literal mark
      const bool source_var = d.rest[0] == 1 && !assigned(source, var);
      if ((!constant && !source_var) || d.address < ktx::kRunHeader) continue;
      const uint32_t size = d.size + (ktx::is_text(d.type & 0x1F) ? d.elements : 0);
      ASSERT_LE(d.address + size, start.size()) << var;
      EXPECT_EQ(std::memcmp(now.data() + d.address, start.data() + d.address, size), 0) << name << ": " << var;
      ++checked;
    }
    EXPECT_GT(checked, 0u) << "every corpus program has constants";
  }
  // A name that stands before "=", after FOR or OPEN (a handle), or in a
  // CALL's arguments (which may fill it): taken as assigned.
  static bool assigned(const std::string& source, const std::string& var) {
    for (size_t at = source.find(var); at != std::string::npos; at = source.find(var, at + 1)) {
      const bool starts = at == 0 || !(std::isalnum(uint8_t(source[at - 1])) || source[at - 1] == '_');
      size_t after = at + var.size();
      if (!starts || (after < source.size() && (std::isalnum(uint8_t(source[after])) || source[after] == '_' ||
                                                source[after] == '$' || source[after] == '#')))
        continue;
      if (after < source.size() && source[after] == '(') after = source.find(')', after) + 1;
      while (after < source.size() && source[after] == ' ') ++after;
      if (after < source.size() && source[after] == '=') return true;
      const size_t line = source.rfind('\n', at) + 1;
      const std::string head = source.substr(line, at - line);
      if (head.find("FOR ") != std::string::npos || head.find("CALL(") != std::string::npos ||
          head.find("OPEN ") != std::string::npos)
        return true;
    }
    return false;
  }
  MMD* record(const std::string& name) {
    uint8_t key[60] = {};
    std::memcpy(key, name.data(), std::min<size_t>(name.size(), 30));
    const uint16_t kind = 32;
    std::memcpy(key + 30, &kind, 2);
    const uint64_t id = record::rec_find_from(db, g->dd_by_name[db], key);
    return id ? record::rec_read(db, id) : nullptr;
  }
  // The program of the test's parameter: its source, its .out, and the
  // messages the .out expects scripted.
  void load(testkit::Dialogs& dialogs) {
    name = GetParam();
    source = read(fs::path(KTX_CORPUS_DIR) / (name + ".ktx"));
    want = read(fs::path(KTX_CORPUS_DIR) / (name + ".out"));
    for (const std::string& m : expected_messages(want)) dialogs.answer_message(1, m);
    upper = name;
    for (char& c : upper) c = char(std::toupper(uint8_t(c)));
  }
  std::string pane_lines, name, source, want, upper;
};

TEST_P(CorpusTest, TranscriptStopStateAndMessagesAreTheExpectedOnes) {
  testkit::Dialogs dialogs;
  load(dialogs);
  const fs::path dir = KTX_CORPUS_DIR;
  const std::string switches = directive(source, "switches");
  std::string got = outcome(upper, source, switches);
  // A message's text, without the trace lines that follow it.
  for (const auto& d : dialogs.shown()) {
    const std::string text = replace_all(d.text, "\r\n", "\\n");
    got += "== message " + text.substr(0, text.find('\r')) + "\n";
  }
  got += pane_lines;
  if (std::getenv("KTX_CORPUS_WRITE")) std::ofstream(dir / (name + ".out"), std::ios::binary) << got;
  else EXPECT_EQ(got, want);
  const std::vector<uint8_t> value = image(upper);
  EXPECT_TRUE(opcodes(value, &coverage().seen)) << "a word the walk does not know";
  ++coverage().programs;
  // The compiled images join the seed corpus of the run-time's fuzz target.
  if (const char* seeds = std::getenv("KTX_FUZZ_SEEDS"))
    std::ofstream(fs::path(seeds) / ("corpus_" + name), std::ios::binary)
        .write(reinterpret_cast<const char*>(value.data()), std::streamsize(value.size()));
}

// The same program compiled with switch D: the same transcript, and its
// debug tail names the constants and variables that must be unchanged.
TEST_P(CorpusTest, ADebugCompileRunsAlikeAndLeavesWhatTheSourceDoesNotAssign) {
  testkit::Dialogs dialogs;
  load(dialogs);
  upper = "D" + upper;
  std::string switches = directive(source, "switches");
  if (switches.find('D') == std::string::npos) switches += "D";
  const std::string got = outcome(upper.substr(0, 30), source, switches);
  const size_t stop = want.find("== stop");
  EXPECT_EQ(got, want.substr(0, want.find('\n', stop) + 1));
  if (p->run_block && p->run_block->machine) constants_unchanged(upper.substr(0, 30), source);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
}  // namespace cgtest
