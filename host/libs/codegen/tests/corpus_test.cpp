// The corpus: every tests/ktx/corpus/NAME.ktx is compiled through the driver
// into a temporary company database and run; its transcript, the final stop
// state, the messages shown and what the compiler said equal NAME.out.
//
// Comment lines of NAME.ktx may say how: "! run: TEXT" the command text ({name}
// the program, {m} an element mark), "! switches: LETTERS" the compiler's
// switches, "! enter: N N ..." the screen entries entered after the run.
//
// NAME.out: the transcript with its line ends as "\n" ("== open line" when
// the last line is not ended), then "== stop N", then one "== message TEXT"
// per message shown (compile and run, in order), and one "== pane TEXT" per
// text the compiler's pane received, apart from the compile's own report.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <testkit/dialogs.h>
#include "harness.h"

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

class CorpusTest : public KtxTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CorpusTest, TranscriptStopStateAndMessagesAreTheExpectedOnes) {
  const std::string name = GetParam();
  const fs::path dir = KTX_CORPUS_DIR;
  const std::string source = read(dir / (name + ".ktx"));
  const std::string want = read(dir / (name + ".out"));
  testkit::Dialogs dialogs;
  for (const std::string& m : expected_messages(want)) dialogs.answer_message(1, m);
  std::string upper = name;
  for (char& c : upper) c = char(std::toupper(uint8_t(c)));
  ASSERT_NO_FATAL_FAILURE(compile(upper, source, directive(source, "switches")));
  const std::vector<std::string> said = pane;
  std::string command = upper;
  if (const std::string given = directive(source, "run"); !given.empty())
    command = replace_all(replace_all(given, "{name}", upper), "{m}", "\xFF");
  std::string got = run(command);
  std::istringstream entries(directive(source, "enter"));
  for (int n; entries >> n;) got = enter(n);
  got = replace_all(got, "\r\n", "\n");
  if (!got.empty() && got.back() != '\n') got += "\n== open line\n";
  got += "== stop " + std::to_string(stop_state()) + "\n";
  // A message's text, without the trace lines that follow it.
  for (const auto& d : dialogs.shown()) {
    const std::string text = replace_all(d.text, "\r\n", "\\n");
    got += "== message " + text.substr(0, text.find('\r')) + "\n";
  }
  for (const std::string& t : said)
    if (!own_report(t)) got += "== pane " + replace_all(t, "\r\n", "\\n") + "\n";
  if (std::getenv("KTX_CORPUS_WRITE")) std::ofstream(dir / (name + ".out"), std::ios::binary) << got;
  else EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
}  // namespace cgtest
