// The run-time library: programs stored in a database, found, loaded into
// run blocks and run through the exports, on the caller's thread and on
// workers.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <ktx/machine.h>
#include <ktx/run.h>
#include <ktx/run_block.h>
#include <nucleus/trace.h>
#include <testkit/asking.h>
#include <testkit/debugger.h>
#include <testkit/dialogs.h>
#include <testkit/gui.h>
#include <testkit/ktxstore.h>
#include <testkit/store.h>
#include <testkit/standin.h>
#include <testkit/wait.h>
#include <changed/calls.h>
#include <get/calls.h>
#include <record/calls.h>
#include <reportgen/calls.h>
#include <runout/calls.h>
#include <runstmt/calls.h>
#include <storehub/calls.h>
#include <textfiles/calls.h>
#include <keyin/keyin.h>
#include <store/buffer.h>
#include <store/database.h>
#include <store/engine.h>
#include <win/kernel.h>
#include <win/sync.h>
#include <zan/printers.h>
#include "keyin_exports.h"
#include "nucleus_exports.h"
#include "field_exports.h"
#include "record_exports.h"
#include "run_exports.h"
#include "screen_exports.h"
#include "run_fixture.h"

namespace {

using ktxasm::Assembler;
using namespace ktx;

// The element mark that separates the program name, its arguments and its options in a command
// text.
const std::string kMark = "\xFF";

// Names of the late-import calls recorded, in order.
std::vector<std::string> call_names() {
  std::vector<std::string> out;
  for (const auto& c : testkit::late_calls()) out.push_back(c.name);
  return out;
}
// Gives the size of the list for a name that is not there. A position below the size therefore
// proves a call, one equal to the size proves its absence, and two positions can be compared for
// order. An order check alone also passes when the later name is missing, so the later name needs
// a check of its own.
size_t position(const std::vector<std::string>& v, const std::string& name) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == name) return i;
  return v.size();
}

// Gives a test a database, a prepared context `p` and helpers that read a program's variables
// straight from the data space of its run block. The prompt for a program name is replaced by
// scripted answers, so a run that finds no program cannot wait for a user. The helpers take a
// context because a run may end up in a worker's block instead of that of `p`.
class RunTest : public testkit::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    g = env.gbl();
    p = env.pws();
    runtest::prepare(g, p, db, dir, "[RIGHTS CLERK]\nMODULES=0x1\n");
    // Set after prepare, which resets the hooks and would wipe these out.
    run::test_hooks().prompt = [](void* ctx, char* answer, size_t size) {
      auto* self = static_cast<RunTest*>(ctx);
      self->prompts++;
      // When the script has run out the answer is Q, which ends the prompting, so an unexpected
      // prompt shows up in the count instead of blocking the test.
      std::string a = self->answers.empty() ? "Q" : self->answers.front();
      if (!self->answers.empty()) self->answers.erase(self->answers.begin());
      std::strncpy(answer, a.c_str(), size - 1);
    };
    run::test_hooks().ctx = this;
  }
  void TearDown() override {
    // Run blocks kept by the contexts go with them.
    for (PWS* q = g->pws_list; q; q = q->next) drop_blocks(q);
    // The hook's context is this fixture, so the hooks must be cleared before the object goes
    // away.
    run::test_hooks() = run::TestHooks{};
    StoreTest::TearDown();
  }

  // Runs the command text on this thread through `run`.
  void run_here(const std::string& command) { runtest::run_here(p, command); }
  // Null until a program has been loaded into the context, and null again once its blocks are
  // dropped. The readers below go through it unchecked, so a test asserts it first wherever the
  // load may have failed.
  RUN_BLOCK* block(PWS* q = nullptr) { return (q ? q : p)->run_block; }
  uint8_t* data(PWS* q = nullptr) { return block(q)->machine->data.data(); }
  int32_t lword(uint32_t off, PWS* q = nullptr) {
    // Copied out byte by byte, because an offset in the data space need not be aligned for the
    // type.
    int32_t v;
    std::memcpy(&v, data(q) + off, 4);
    return v;
  }
  int16_t word(uint32_t off, PWS* q = nullptr) {
    int16_t v;
    std::memcpy(&v, data(q) + off, 2);
    return v;
  }
  std::string text(uint32_t off, PWS* q = nullptr) { return reinterpret_cast<char*>(data(q) + off); }
  // The arguments lie in slots of equal size, one behind the other, starting at sys::ARGS.
  std::string arg(int i) { return text(sys::ARGS + uint32_t(i) * sys::kArgSize); }

  // A program that adds `step` to an LWORD each run; its offset in `at`.
  static Assembler counter(int32_t step, uint32_t& at) {
    Assembler a;
    at = a.lword(0);
    uint32_t s = a.lword(step);
    // The program ends without resetting anything, so a kept program goes on counting from its
    // last value, while a fresh load starts from 0 again. Tests tell the two apart by this value.
    a.op(OP_ADD, LWORD, 1, {at, s});
    return a;
  }

  // An endless loop adding 1 to an LWORD (its offset in `v`).
  static Assembler spinner(uint32_t& v) {
    Assembler a;
    v = a.lword(0);
    const uint32_t one = a.lword(1);
    const int top = a.label();
    a.bind(top);
    a.op(OP_ADD, LWORD, 1, {v, one});
    // Drops the reference that ADD leaves. Without it the operand stack would overflow, and the
    // loop would end on an error instead of at a poll.
    a.op(OP_POP);
    a.op(OP_GOTO, 0, 3);
    a.ref(top);
    return a;
  }

  // Frees the run blocks a context keeps.
  static void drop_blocks(PWS* q) { runtest::drop_blocks(q); }

  // The worker context that `run` made from this one.
  PWS* worker() {
    // Gives the first child of `p` in the list. A test that starts several workers in turn relies
    // on the newest one standing first.
    for (PWS* q = g->pws_list; q; q = q->next)
      if (q != p && q->parent == p) return q;
    return nullptr;
  }
  bool worker_done(PWS* w) {
    // Both conditions are needed: while the start is still pending, a use count of 0 does not mean
    // that the run is over. The worker's own thread changes these values, hence the atomic reads.
    // A null context counts as not done, so the function can be polled before a worker exists.
    return w && std::atomic_ref<int16_t>(w->use_count).load() == 0 &&
           !(zan::load_word(w->flags[10]) & F10_START_PENDING);
  }

  GBL* g = nullptr;
  PWS* p = nullptr;
  // Taken from the front, one for each prompt. `prompts` counts the default Q answers too.
  std::vector<std::string> answers;
  int prompts = 0;
};

TEST_F(RunTest, StoredProgramRunsOnTheCallersThreadAndStaysLoaded) {
  uint32_t at;
  ktxasm::store_program(db, "ADDER", counter(42, at));
  // The name is given in lower case and found as ADDER. Afterwards the command text is emptied and
  // the use count and the run flags are back where they were, which leaves the context ready for
  // its next command.
  run_here("adder");
  ASSERT_NE(block(), nullptr);
  EXPECT_STREQ(block()->name, "ADDER");
  EXPECT_EQ(lword(at), 42);
  EXPECT_EQ(p->arg_text[0], 0);
  EXPECT_EQ(p->use_count, 0);
  EXPECT_EQ(p->flags[9] & F9_CALLER_THREAD, 0u);
  EXPECT_EQ(p->flags[3] & F3_PROGRAM_RUNS, 0u);
  EXPECT_EQ(prompts, 0);
  // The reset calls, then the printer frame around the loop.
  const auto names = call_names();
  for (const char* n : {"storehub_init", "ini_G_printers", "seq_init", "rec_init", "look_init",
                        "inp_begin_poll", "ptr_enter", "ptr_leave"})
    EXPECT_LT(position(names, n), names.size()) << n;
  // The loop above has shown that these names are present, so comparing their positions really
  // proves the order.
  EXPECT_LT(position(names, "ini_G_printers"), position(names, "ptr_enter"));
  EXPECT_LT(position(names, "ptr_enter"), position(names, "ptr_leave"));
}

TEST_F(RunTest, AKeptProgramIsReusedAndOptionLReloads) {
  uint32_t at;
  ktxasm::store_program(db, "COUNT", counter(1, at));
  run_here("COUNT");
  run_here("COUNT");
  // The second run found the data of the first: 1 + 1 = 2. Option -l loads a fresh copy, which
  // starts at 0 and ends at 1, and its letter may be in lower case. Option -Q reloads nothing, so
  // the last run reaches 2.
  EXPECT_EQ(lword(at), 2);
  run_here("COUNT" + kMark + "-l");
  EXPECT_EQ(lword(at), 1);
  run_here("COUNT\xFE-Q");  // a line mark counts as an element mark
  EXPECT_EQ(lword(at), 2);
}

TEST_F(RunTest, TheSlotUsedLongerAgoIsReplaced) {
  uint32_t at;
  for (const char* n : {"ONE", "TWO", "THREE"}) ktxasm::store_program(db, n, counter(1, at));
  run_here("ONE");
  run_here("TWO");
  // Lists the two slots in their own order, with an empty text for a free one, so the test sees
  // which slot was taken over and not just which programs remain.
  auto names = [&] {
    std::vector<std::string> out;
    for (MMD* t : p->run_tiles) out.push_back(t ? reinterpret_cast<RUN_BLOCK*>(t->data)->name : "");
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"ONE", "TWO"}));
  run_here("ONE");  // TWO is now the older one
  run_here("THREE");
  // THREE takes the second slot, since the repeated run made ONE the more recent of the two.
  EXPECT_EQ(names(), (std::vector<std::string>{"ONE", "THREE"}));
}

TEST_F(RunTest, TheCurrentDatabaseWinsOverTheSystemLibraries) {
  testkit::TempDir other;
  const std::string lib_path = other.file("lib.apl");
  ASSERT_TRUE(store::create_file(lib_path.c_str()));
  const uint16_t lib = store::open_database(lib_path.c_str());
  ASSERT_NE(lib, 0);
  // The library is searched after the current database. `at` is the same offset for all three
  // programs, because counter declares its variables in the same order, so one variable can serve
  // them all.
  g->search_libs[0] = lib;
  uint32_t at;
  ktxasm::store_program(db, "BOTH", counter(1, at));
  ktxasm::store_program(lib, "BOTH", counter(100, at));
  ktxasm::store_program(lib, "LIBONLY", counter(7, at));
  run_here("BOTH");
  EXPECT_EQ(lword(at), 1);
  run_here("LIBONLY");
  EXPECT_EQ(lword(at), 7);
  // The test opened this database itself and closes it; the fixture's own one is `db`.
  store::close_database(lib);
}

TEST_F(RunTest, MissingAndBadProgramsGoToThePrompt) {
  uint32_t at;
  ktxasm::store_program(db, "GOOD", counter(5, at));
  // A record without an image, unlike ABSENT below, for which there is no record at all.
  ktxasm::store_program(db, "NOIMAGE", nullptr);
  // The body is far shorter than the code end asks for, yet the message names the data end: the
  // limits of the header come before the length of the image.
  const auto too_big = ktxasm::raw_image(25'000'001, 25'000'004, 16);
  ktxasm::store_program(db, "TOOBIG", &too_big);
  const auto odd = ktxasm::raw_image(1781, 1785, 300);
  ktxasm::store_program(db, "ODD", &odd);
  auto good = Assembler().image();
  // Four bytes off the empty program's 280 leave the 276 that the message reports.
  good.resize(good.size() - 4);
  ktxasm::store_program(db, "SHORT", &good);
  // A program not found goes to the prompt without a word; one found but
  // refused says which limit of the image it broke.
  struct Case {
    std::string command;
    std::vector<std::string> answers;
    int prompts;
    bool ran;
    const char* said;
  } cases[] = {
      {"ABSENT", {"Q"}, 1, false, nullptr},
      {"   ", {"Q"}, 1, false, nullptr},
      {"NOIMAGE", {"Q"}, 1, false, "Program NOIMAGE cannot be loaded: its record holds no program image (field 3)."},
      {"TOOBIG", {"Q"}, 1, false,
       "Program TOOBIG cannot be loaded: its data space ends at 25,000,001, not an even offset from 1,520 to "
       "25,000,000."},
      {"ODD", {"Q"}, 1, false,
       "Program ODD cannot be loaded: its data space ends at 1,781, not an even offset from 1,520 to 25,000,000."},
      {"SHORT", {"Q"}, 1, false, "Program SHORT cannot be loaded: its image holds 276 bytes of the 280 its header gives."},
      {"ABSENT", {"GOOD"}, 1, true, nullptr},
      {"ABSENT", {"q", "Q"}, 2, false, nullptr},  // a lower-case q is a name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    answers = c.answers;
    prompts = 0;
    // Frees what the case before left loaded, so a block found afterwards proves that this case
    // ran a program.
    drop_blocks(p);
    testkit::Dialogs dialogs;
    // The dialog is scripted only where a message is expected; the count of dialogs shown below
    // then catches one that appears for a program that was simply not found.
    if (c.said) dialogs.answer_message(1, c.said);
    run_here(c.command);
    EXPECT_EQ(prompts, c.prompts);
    EXPECT_EQ(block() != nullptr, c.ran);
    if (c.ran) {
      EXPECT_EQ(lword(at), 5);
    }
    const auto shown = dialogs.shown();
    ASSERT_EQ(shown.size(), c.said ? 1u : 0u);
    if (c.said) {
      EXPECT_EQ(shown[0].text, c.said);
    }
  }
}

// The machine's record of a run error belongs to one run: a kept program
// that failed once and then ends well has none.
TEST_F(RunTest, ARunErrorIsThatOfTheLastRunOnly) {
  Assembler a;
  // The first run takes element 0 (an illegal subscript), the next element 1.
  const uint32_t n = a.word(-1), one = a.word(1), arr = a.var(WORD, 2);
  a.op(OP_ADD, WORD, 1, {n, one});
  a.op(OP_POP);
  a.op(OP_SUBSCRIPT, 2, 1, {n, arr, 2, 1});
  ktxasm::store_program(db, "SECOND", a);
  testkit::Dialogs dialogs;
  dialogs.answer_message(1, "Illegal subscript: 0");
  run_here("SECOND");
  ASSERT_NE(block(), nullptr);
  EXPECT_TRUE(block()->machine->run_error);
  EXPECT_EQ(block()->machine->stop, 2u) << "an illegal subscript ends the run as END does";
  run_here("SECOND");
  EXPECT_EQ(word(n), 1);
  EXPECT_FALSE(block()->machine->run_error);
  // The second run ended without a message, so the one dialog is still that of the first.
  EXPECT_EQ(dialogs.shown().size(), 1u);
}

TEST_F(RunTest, ArgumentsComeFromTheCommandTextAndTheOpener) {
  uint32_t at;
  ktxasm::store_program(db, "ARGS", counter(1, at));
  // The command's elements fill the six slots first, then the opener's number and name follow
  // where slots are left. An option of one letter such as -x takes no slot, but -long is an
  // argument. An argument is cut to 32 characters, the number to 20, and a seventh element is
  // dropped. HOTPRINT stays 0 when nothing of the opener's was passed, is 4 for return flag 4 and
  // 1 in the other cases with a number.
  struct Case {
    std::string command, ret_number, ret_name;
    uint16_t ret_flag;
    std::vector<std::string> want;
    uint8_t hot;
  } cases[] = {
      {"ARGS" + kMark + "a" + kMark + "-x" + kMark + "b", "", "", 0, {"a", "b", "", "", "", ""}, 0},
      {"ARGS" + kMark + "1" + kMark + "2" + kMark + "3" + kMark + "4" + kMark + "5" + kMark + "6" +
           kMark + "7",
       "N1", "", 0, {"1", "2", "3", "4", "5", "6"}, 0},
      {"ARGS" + kMark + "-long", "", "", 0, {"-long", "", "", "", "", ""}, 0},
      {"ARGS" + kMark + std::string(40, 'z'), "", "", 0,
       {std::string(32, 'z'), "", "", "", "", ""}, 0},
      {"ARGS" + kMark + "x", "0123456789012345678901", "NAME", 0,
       {"x", "01234567890123456789", "NAME", "", "", ""}, 1},
      {"ARGS", "N", "", 3, {"N", "", "", "", "", ""}, 1},
      {"ARGS", "N", "", 4, {"N", "", "", "", "", ""}, 4},
  };
  for (const auto& c : cases) {
    std::strcpy(p->ret_number, c.ret_number.c_str());
    std::strcpy(p->ret_name, c.ret_name.c_str());
    p->ret_flag = c.ret_flag;
    // The reload gives each case empty argument slots, and -L takes none of them itself.
    run_here(c.command + kMark + "-L");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(arg(i), c.want[size_t(i)]) << c.command << " " << i;
    EXPECT_EQ(data()[sys::HOTPRINT], c.hot) << c.command;
  }
}

TEST_F(RunTest, TheBarFormSplitsTheCommandText) {
  uint32_t at;
  ktxasm::store_program(db, "BAR", counter(1, at));
  // The text starts with a bar, so it names no program: the name comes from the prompt, while the
  // parts between the bars become the arguments.
  answers = {"BAR"};
  run_here("|one|two");
  ASSERT_NE(block(), nullptr);
  EXPECT_EQ(arg(0), "one");
  EXPECT_EQ(arg(1), "two");
}

TEST_F(RunTest, LoadOnlyLoadsWithSpareBytesAndRunsNothing) {
  uint32_t at;
  ktxasm::store_program(db, "LOADME", counter(1, at));
  // The flag serves one load and is cleared by it, so the command after it runs normally again.
  g->ktx_load_only = 1;
  run_here("LOADME" + kMark + "arg");
  ASSERT_NE(block(), nullptr);
  EXPECT_EQ(lword(at), 0);
  EXPECT_EQ(g->ktx_load_only, 0);
  EXPECT_EQ(arg(0), "");
  const Machine& m = *block()->machine;
  // A normal load adds 8 spare bytes behind the program's data; load-only mode adds another 500.
  EXPECT_EQ(m.data_size, m.data_end + 8 + 500);
  // The position equals the size of the list, so the printer frame was not entered and no code
  // ran.
  EXPECT_EQ(position(call_names(), "ptr_enter"), call_names().size());
}

TEST_F(RunTest, AProgramWhoseDataEndsBeforeTheSystemVariablesRuns) {
  // Data end 1520 (the least a program may have), then END as its only word.
  std::vector<uint8_t> image(12, 0);
  // The three words are the data end, the code end and the only instruction. The image is 1524 -
  // 1512 = 12 bytes long.
  const uint32_t words[] = {kRunHeader, kRunHeader + 4, kEndWord};
  std::memcpy(image.data(), words, sizeof words);
  ktxasm::store_program(db, "SHORT", &image);
  run_here("SHORT");
  ASSERT_NE(block(), nullptr);
  const Machine& m = *block()->machine;
  EXPECT_EQ(m.data_end, kRunHeader);
  EXPECT_EQ(m.stop, 2u);
  // The buffer reaches up to the first variable although the program's data end is lower. The run
  // writes system variables such as FONT there, so a buffer sized by the data end alone would be
  // too small.
  ASSERT_GE(m.data.size(), size_t(kFirstVariable));
  EXPECT_STREQ(reinterpret_cast<const char*>(&m.data[sys::FONT]), "ARIAL");
  EXPECT_EQ(prompts, 0);
}

TEST_F(RunTest, PrintDefaultsAndSystemVariables) {
  // With neither a length nor a width nothing is set and no printer is selected. Otherwise a
  // missing length becomes 66 and a missing body 56. The bottom margin is length - body - 2, here
  // 66 - 56 - 2 = 8, and the body lines are length - margin = 58. A body of 59 on a length of 60
  // would give -1, which becomes 0.
  struct Case {
    int16_t length, width, body;
    uint16_t page_length, body_lines, bottom;
    int16_t want_length, want_body;
    bool selects;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, false},
      {0, 80, 0, 66, 58, 8, 66, 56, true},
      {60, 0, 70, 60, 60, 0, 60, 70, true},
      {60, 100, 59, 60, 60, 0, 60, 59, true},  // the margin is never negative
  };
  int n = 0;
  for (const auto& c : cases) {
    Assembler a;
    a.poke16(sys::PAGELENGTH, c.length);
    a.poke16(sys::PAGEWIDTH, c.width);
    a.poke16(sys::BODYLENGTH, c.body);
    const std::string name = "PD" + std::to_string(n++);
    ktxasm::store_program(db, name, a);
    // Forgets the calls of the case before, so that the count of pout_select belongs to this run.
    late::clear_recorded();
    run_here(name);
    ASSERT_NE(block(), nullptr);
    EXPECT_EQ(block()->page_length, c.page_length) << name;
    EXPECT_EQ(block()->body_lines, c.body_lines) << name;
    EXPECT_EQ(block()->bottom_margin, c.bottom) << name;
    EXPECT_EQ(word(sys::PAGELENGTH), c.want_length) << name;
    EXPECT_EQ(word(sys::BODYLENGTH), c.want_body) << name;
    EXPECT_EQ(word(sys::PRINTWIDTH), c.width) << name;
    EXPECT_EQ(word(sys::CENTER), c.width / 2) << name;
    EXPECT_EQ(testkit::late_calls("pout_select").size(), c.selects ? 1u : 0u) << name;
  }
  // These values hold for a program that sets none of them, in a database without a defaults
  // record. They are read from the block of the last case.
  EXPECT_EQ(text(sys::FONT), "ARIAL");
  EXPECT_EQ(word(sys::FONT_SIZE), 12);
  EXPECT_EQ(data()[sys::PAGE], 1);
  EXPECT_EQ(word(sys::DBAPL), int16_t(db));
}

TEST_F(RunTest, TheDefaultsRecordFillsCompanyNameAndFont) {
  // The font name is stored in capitals. A size that is empty or 0 becomes 12, and bit 0x40 of
  // ENVIRONMENT is set when the record names a font, even if its size is missing.
  struct Case { const char* font; const char* size; const char* want_font; int16_t want_size; bool bit; } cases[] = {
      {"courier new", "10", "COURIER NEW", 10, true},
      {"", "", "ARIAL", 12, false},
      {"Arial Narrow", "0", "ARIAL NARROW", 12, true},
  };
  for (const auto& c : cases) {
    MMD* d = store::buffer_new(uint16_t(store::format::kOneOfAKindFileBase + 10), 0);
    store::header(d)->id = 10;
    field::fld_put(d, 2, 18, "Acme Seed Company");
    // Longer than a name line can hold: 49 of the 60 letters arrive. Subfield 20 is left out on
    // purpose, and its line must stay empty without moving the fourth line up.
    field::fld_put(d, 2, 19, std::string(60, 'x').c_str());
    field::fld_put(d, 2, 21, "Line four");
    field::fld_put(d, 2, 50, c.font);
    field::fld_put(d, 2, 51, c.size);
    ASSERT_EQ(record::rec_write(db, d), 10u);
    nucleus::fremod(d);
    Assembler a;
    // A name of its own makes each case a fresh load, which reads the record just written.
    ktxasm::store_program(db, std::string("DEF") + c.want_font, a);
    run_here(std::string("DEF") + c.want_font);
    ASSERT_NE(block(), nullptr);
    EXPECT_EQ(text(sys::CONAME), "Acme Seed Company");
    EXPECT_EQ(text(sys::CONAME + sys::kConameSize), std::string(49, 'x'));
    EXPECT_EQ(text(sys::CONAME + 2 * sys::kConameSize), "");
    EXPECT_EQ(text(sys::CONAME + 3 * sys::kConameSize), "Line four");
    EXPECT_EQ(text(sys::FONT), c.want_font);
    EXPECT_EQ(word(sys::FONT_SIZE), c.want_size);
    EXPECT_EQ((lword(sys::ENVIRONMENT) & 0x40) != 0, c.bit) << c.font;
  }
}

// Writes the DEFAULTS record (one-of-a-kind record 10) with `font` as the
// company's print font.
void write_defaults_font(uint16_t db, const char* font) {
  MMD* d = store::buffer_new(uint16_t(store::format::kOneOfAKindFileBase + 10), 0);
  store::header(d)->id = 10;
  field::fld_put(d, 2, 50, font);
  // A failed ASSERT leaves this helper but not the test that called it, so the caller wraps the
  // call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(record::rec_write(db, d), 10u);
  nucleus::fremod(d);
}

TEST_F(RunTest, TheFontCourierNewAloneMarksTheContextFixedPitch) {
  // The whole name must match, in either case of letters: Courier alone and COURIER NEW BOLD do
  // not count.
  struct Case { const char* font; bool fixed; } cases[] = {
      {"courier new", true}, {"COURIER NEW", true}, {"Courier", false},
      {"COURIER NEW BOLD", false}, {"", false},
  };
  Assembler a;
  ktxasm::store_program(db, "PITCH", a);
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(write_defaults_font(db, c.font));
    // The printer's own bits stay as they are, whatever the bit was before.
    for (const uint32_t before : {ATTR_LANDSCAPE, ATTR_LANDSCAPE | PRINT_FIXED_PITCH}) {
      SCOPED_TRACE(std::string(c.font) + (before & PRINT_FIXED_PITCH ? ", marked before" : ", unmarked before"));
      p->print_flags = before;
      // The mark is set or cleared at a load, so the kept program has to be loaded anew for each
      // case.
      run_here("PITCH" + kMark + "-L");
      ASSERT_NE(block(), nullptr);
      EXPECT_EQ((p->print_flags & PRINT_FIXED_PITCH) != 0, c.fixed);
      EXPECT_EQ(p->print_flags & ~PRINT_FIXED_PITCH, ATTR_LANDSCAPE);
    }
  }
}

TEST_F(RunTest, EachLoadStartsThePrinterWorkRecordEmpty) {
  zan::printers::PRINTER_STATE state{};
  // The state lives on the test's stack, and the context points to it for as long as the test
  // lasts.
  p->gblocks[zan::GB_PRINTERS] = reinterpret_cast<GBLOCK*>(&state);
  // A destructor does the clean-up, so the context lets go of the state and the work record is
  // freed even when an ASSERT leaves the test early.
  struct Restore {
    PWS* p;
    zan::printers::PRINTER_STATE& s;
    ~Restore() {
      p->gblocks[zan::GB_PRINTERS] = nullptr;
      if (s.work_record) nucleus::fremod(s.work_record);
    }
  } restore{p, state};
  Assembler a;
  ktxasm::store_program(db, "WORKREC", a);
  run_here("WORKREC");
  ASSERT_NE(state.work_record, nullptr) << "a printer state without a work record gets one";
  MMD* const work = state.work_record;
  // Two values are planted so that the next two runs can be told apart: running the kept program
  // must leave them, and a reload must empty them.
  field::fld_put(work, 1, 1, "PRN");
  field::fld_put(work, 5, 1, "6600");
  run_here("WORKREC");  // the kept program: no load
  EXPECT_STREQ(field::fld_get(work, 5, 1), "6600");
  run_here("WORKREC" + kMark + "-L");
  EXPECT_EQ(state.work_record, work) << "the work record there is cleared, not replaced";
  EXPECT_STREQ(field::fld_get(work, 1, 1), "");
  EXPECT_STREQ(field::fld_get(work, 5, 1), "");
}

TEST_F(RunTest, ThePrinterListsPageLengthReplacesALengthOf66) {
  // The margin is worked out with 66 before the list's length replaces it, and the body is then
  // fitted to the new length. With no body given, 66 - 56 - 2 = 8 and 60 - 8 = 52. With a body of
  // 60, 66 - 60 - 2 = 4 and 60 - 4 = 56. A length other than 66 is the program's own choice and
  // stays: 70 - 56 - 2 = 12.
  struct Case {
    const char* name;
    const char* held;  // field 5 of the printer list; null: no list
    int16_t length, body;
    int16_t want_length, want_body;
    uint16_t bottom;
  } cases[] = {
      {"a held 60 replaces the default length", "60\xFF" "77", 0, 0, 60, 52, 8},
      {"a given 66 is replaced too", "60", 66, 60, 60, 56, 4},
      {"another length stays", "60", 70, 0, 70, 56, 12},
      {"an empty element gives no length", "", 0, 0, 66, 56, 8},
      {"without a list the default stays", nullptr, 0, 0, 66, 56, 8},
  };
  MMD* const saved = g->printer_defs;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MMD* list = nullptr;
    if (c.held) {
      list = record::rec_new_buffer();
      ASSERT_NE(list, nullptr);
      // The field may hold several elements; the length comes from the first, so 60 counts and 77
      // does not.
      field::fld_put(list, 5, 0, c.held);
    }
    g->printer_defs = list;
    Assembler a;
    a.poke16(sys::PAGELENGTH, c.length);
    a.poke16(sys::PAGEWIDTH, 80);
    a.poke16(sys::BODYLENGTH, c.body);
    const std::string name = "PL" + std::to_string(n++);
    ktxasm::store_program(db, name, a);
    run_here(name);
    // Put back before the first check, so that an ASSERT cannot leave the global list pointing at
    // a freed record.
    g->printer_defs = saved;
    if (list) nucleus::fremod(list);
    ASSERT_NE(block(), nullptr);
    EXPECT_EQ(word(sys::PAGELENGTH), c.want_length);
    EXPECT_EQ(word(sys::BODYLENGTH), c.want_body);
    EXPECT_EQ(block()->bottom_margin, c.bottom);
    EXPECT_EQ(block()->page_length, uint16_t(c.want_length));
    EXPECT_EQ(block()->body_lines, uint16_t(c.want_length - c.bottom));
    EXPECT_EQ(block()->out_page_length, uint16_t(c.want_length));
    EXPECT_EQ(block()->out_body_lines, uint16_t(c.want_length - c.bottom));
  }
}

TEST_F(RunTest, PrintLinesReachTheTranscript) {
  Assembler a;
  const uint32_t t = a.text(10, "hello");
  a.op(OP_PRINT, 0 | 4, 3, {t});
  a.op(OP_PRINT, 2 | 4, 3, {t});
  ktxasm::store_program(db, "HELLO", a);
  run_here("HELLO");
  // Both lines reach the transcript as printed, with the line end of form 0 and the five spaces of
  // form 2.
  const auto lines = testkit::late_calls("dbg_print");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].args[0], "hello\r\n");
  EXPECT_EQ(lines[1].args[0], "hello     ");
}

TEST_F(RunTest, NumbersGoThroughTheStringLibraryAndTheKernel) {
  Assembler a;
  const uint32_t q = a.dlword(7), d = a.dlword(2), n = a.dlword(-15), ten = a.dlword(10);
  const uint32_t x = a.text(20, "1.5"), y = a.text(20, "0.25");
  a.op(OP_DIV, DLWORD, 1, {q, d});
  a.op(OP_POP);
  a.op(OP_DIV, DLWORD, 1, {n, ten});
  a.op(OP_POP);
  a.op(OP_SUB, FLSTR, 1, {x, y, 20});
  a.op(OP_POP);
  ktxasm::store_program(db, "NUMS", a);
  run_here("NUMS");
  ASSERT_NE(block(), nullptr);
  int64_t v;
  // The same rounding as in the bare machine: 7 / 2 = 3.5 becomes 4 and -15 / 10 = -1.5 becomes
  // -2.
  std::memcpy(&v, data() + q, 8);
  EXPECT_EQ(v, 4);
  std::memcpy(&v, data() + n, 8);
  EXPECT_EQ(v, -2);
  EXPECT_EQ(text(x), "1.25");
}

TEST_F(RunTest, ExitStateAndCloseRequestEndTheRunAtThePoll) {
  uint32_t v;
  ktxasm::store_program(db, "SPIN", spinner(v));
  g->exit_state = 1;
  run_here("SPIN");
  ASSERT_NE(block(), nullptr);
  EXPECT_EQ(block()->machine->stop, 2u);
  // The loop got through one addition before the first poll saw the exit state. DONE stays 0,
  // because the run was cut short and did not reach its own end.
  EXPECT_EQ(lword(v), 1);
  EXPECT_EQ(word(sys::DONE), 0);
  g->exit_state = 0;
  p->flags[2] |= F2_CLOSE_REQUEST;
  // The reload sets the counter back to 0, so a value of 1 again shows a stop at the first poll.
  run_here("SPIN" + kMark + "-L");
  EXPECT_EQ(block()->machine->stop, 2u);
  EXPECT_EQ(lword(v), 1);
  p->flags[2] &= ~F2_CLOSE_REQUEST;
}

TEST_F(RunTest, TheEndOfARunWaitsForItsEndWaiterUnlessThatIsItsOwnThread) {
  uint32_t at;
  ktxasm::store_program(db, "AWAITED", counter(1, at));
  run_here("AWAITED");  // loaded and kept: the runs below reuse the block
  RUN_BLOCK* b = block();
  ASSERT_NE(b, nullptr);
  // An auto-reset event that starts unsignalled: a successful wait takes the signal back, so the
  // second part of the test begins with a clear event.
  b->events[1] = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
  ASSERT_NE(b->events[1], nullptr);
  std::atomic_ref<uint16_t> waiter(b->end_waiter);
  // Runs the kept program on a thread of its own, its end waited for by the
  // thread that runs it or by this one.
  auto run_awaited = [&](bool by_itself, std::atomic<bool>& ended) {
    const uint32_t test_thread = win::GetCurrentThreadId();
    // The thread works on locals of the test by reference, so it must be joined before they go.
    // The two plain values are copied, as they belong to a call that returns while the thread is
    // still starting.
    return std::thread([&, by_itself, test_thread] {
      // The current context is set for each thread, so the new thread must choose `p` before it
      // can run a command on it.
      screen::scrn_select_pws(p);
      std::atomic_ref<uint32_t>(b->end_waiter_thread)
          .store(by_itself ? win::GetCurrentThreadId() : test_thread);
      // Stored after the thread id, so that a run that sees a waiter also finds out who it is.
      waiter.store(1);
      run_here("AWAITED");
      screen::scrn_select_pws(nullptr);
      ended = true;
    });
  };
  {
    SCOPED_TRACE("the waiter is the running thread");
    std::atomic<bool> ended{false};
    std::thread runner = run_awaited(true, ended);
    const bool in_time = testkit::wait_until([&] { return ended.load(); });
    waiter.store(0);  // lets a run that waits for itself go, so the thread ends either way
    runner.join();
    EXPECT_TRUE(in_time) << "the run waited for its own end";
    EXPECT_EQ(win::WaitForSingleObject(b->events[1], 0), win::WAIT_OBJECT_0) << "the end is signalled";
    EXPECT_EQ(word(sys::DONE), 1);
    EXPECT_EQ(lword(at), 2);
  }
  {
    SCOPED_TRACE("the waiter is another thread");
    std::atomic<bool> ended{false};
    std::thread runner = run_awaited(false, ended);
    // This wait takes the signal but does not release the run: end_waiter is still 1, so the run
    // has to be waiting when `ended` is checked.
    EXPECT_TRUE(testkit::wait_until(
        [&] { return win::WaitForSingleObject(b->events[1], 0) == win::WAIT_OBJECT_0; }))
        << "the end is signalled";
    EXPECT_FALSE(ended.load()) << "the run ended while its waiter still waited";
    // The waiter says that it is done with the block, and with that the run may return.
    waiter.store(0);
    EXPECT_TRUE(testkit::wait_until([&] { return ended.load(); }));
    runner.join();
    EXPECT_EQ(lword(at), 3);
  }
  win::CloseHandle(b->events[1]);
  // Cleared so that the block, which outlives the test body, does not keep a closed handle.
  b->events[1] = nullptr;
}

TEST_F(RunTest, ARestrictedUserRunsOnlyRunIni) {
  // The fixture's settings give this user module rights of 0x1, where RUNNER has 0x70000. The
  // refusal comes without a prompt, since a prompt would offer another way to name a program.
  std::strcpy(g->user_id, "CLERK");
  uint32_t at;
  ktxasm::store_program(db, "OTHER", counter(1, at));
  run_here("OTHER");
  EXPECT_EQ(block(), nullptr);
  EXPECT_EQ(prompts, 0);
  run::run_ini();  // not there: no prompt either
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(block(), nullptr);
  ktxasm::store_program(db, "RUN_INI", counter(3, at));
  run::run_ini();
  ASSERT_NE(block(), nullptr);
  EXPECT_EQ(lword(at), 3);
  EXPECT_EQ(p->flags[9] & F9_CALLER_THREAD, 0u);
}

TEST_F(RunTest, TheDebugMarkerMakesADebugRun) {
  // The marker must be exactly DEBUG, in capitals and with nothing behind it.
  struct Case { const char* marker; bool debug; } cases[] = {
      {"DEBUG", true}, {"DEBUGX", false}, {"debug", false}, {nullptr, false}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "DBG" + std::to_string(n++);
    Assembler a;
    const auto image = a.image();
    ktxasm::store_program(db, name, &image, c.marker);
    g->ktx_load_only = 1;  // the flags stay as the load set them
    run_here(name);
    ASSERT_NE(block(), nullptr);
    EXPECT_EQ(block()->debug_run, c.debug ? 1 : 0) << name;
    EXPECT_EQ(block()->stop_at_line, c.debug ? 1 : 0) << name;
    EXPECT_EQ(block()->program_record, nullptr);  // the debugger is not active
  }
}

TEST_F(RunTest, TheContextInitialiserClearsTheRunState) {
  // Values other than 0 are planted first, so that the checks see a real clearing.
  p->run_tile_uses[0] = 3;
  p->run_tile_uses[1] = 4;
  p->run_word = 7;
  g->ktx_load_only = 1;
  run::ini_G_run();
  EXPECT_EQ(p->run_block, nullptr);
  EXPECT_EQ(p->run_tile_uses[0], 0);
  EXPECT_EQ(p->run_tile_uses[1], 0);
  EXPECT_EQ(p->run_word, 0u);
  EXPECT_EQ(g->ktx_load_only, 0);
  const auto names = call_names();
  EXPECT_LT(position(names, "rt_init"), position(names, "pout_init"));
  // Shows that pout_init was called at all; the order check before it would also pass if the name
  // were missing.
  EXPECT_LT(position(names, "pout_init"), names.size());
}

TEST_F(RunTest, EmptyExportsChangeNothing) {
  // A copy of the whole context is compared byte for byte, so a change in a field that no other
  // test looks at would show too.
  std::vector<uint8_t> before(sizeof(PWS));
  std::memcpy(before.data(), p, sizeof(PWS));
  run::spare1();
  run::run_remove();
  EXPECT_EQ(std::memcmp(before.data(), p, sizeof(PWS)), 0);
}

TEST_F(RunTest, StatementOpcodesStopTheRun) {
  Assembler a;
  const uint32_t v = a.lword(0);
  const uint32_t one = a.lword(1);
  a.op(ktx::OP_STMT37, 0, 3);
  a.op(OP_ADD, LWORD, 1, {v, one});
  ktxasm::store_program(db, "STMT", a);
  testkit::Dialogs dialogs;
  dialogs.answer_message(1, "KTX statement not supported");
  run_here("STMT");
  ASSERT_NE(block(), nullptr);
  EXPECT_EQ(lword(v), 0);
  EXPECT_EQ(block()->machine->stop, 1u);
  // The statement was handed on to the library, and the recorded fallback stood in for it. The ADD
  // behind it did not run, which is why the variable is still 0.
  EXPECT_EQ(testkit::late_calls("rt_op37").size(), 1u);
}

TEST_F(RunTest, AWaitingEscapeStopsTheRunAtThePoll) {
  uint32_t v;
  ktxasm::store_program(db, "LOOP", spinner(v));
  KEY_STATE keys{};
  p->key_state = &keys;
  ASSERT_EQ(keyin::inp_push_key(p, 'x'), 1);  // other keys are dropped
  // Ends the first run, which no key stops. The loop has three instructions, so 5000 of them make
  // over 1600 rounds, well above the 1000 checked below.
  run::test_hooks().budget = 5000;
  run_here("LOOP");
  ASSERT_NE(block(), nullptr);
  EXPECT_GT(lword(v), 1000);
  EXPECT_EQ(block()->machine->stop, 2u);  // the budget ended it
  EXPECT_EQ(keyin::inp_key_waiting(), 0);
  ASSERT_EQ(keyin::inp_push_key(p, 27), 1);
  run_here("LOOP" + kMark + "-L");
  EXPECT_EQ(block()->machine->stop, 1u);
  EXPECT_EQ(lword(v), 1);  // the first poll comes after two instructions
  EXPECT_EQ(keyin::inp_key_waiting(), 0);
  // The key state is a local of this test, so the context must let go of it before the test
  // returns.
  p->key_state = nullptr;
}

TEST_F(RunTest, NowaitRunsOnAWorkerThatReleasesItsProgram) {
  uint32_t at;
  ktxasm::store_program(db, "PROG", counter(1, at));
  // The release turns exit state 2 into 1 and leaves the others alone.
  const std::pair<int16_t, int16_t> exits[] = {{2, 1}, {3, 3}, {999, 999}, {0, 0}};
  for (const auto& [before, after] : exits) {
    // Set before the command, because the worker may release its program at any time after it
    // starts.
    g->exit_state = before;
    late::clear_recorded();
    run_here("PROG" + kMark + "NOWAIT");
    PWS* w = worker();  // the newest
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(p->arg_text[0], 0);
    ASSERT_TRUE(testkit::wait_until([&] { return worker_done(w); }));
    EXPECT_EQ(g->exit_state, after) << before;
    // The worker's command text was the name alone (its first byte is cleared by the run).
    EXPECT_STREQ(w->arg_text + 1, "ROG");
    // NOWAIT is for a single run: the worker gives its program back, so both slots and the current
    // block are empty. The caller's use count is untouched, as the run was not its own.
    EXPECT_EQ(w->run_block, nullptr);
    EXPECT_EQ(w->run_tiles[0], nullptr);
    EXPECT_EQ(w->run_tiles[1], nullptr);
    EXPECT_NE(w->flags[7] & F7_WORKER, 0u);
    EXPECT_EQ(p->use_count, 0);
    // The call belongs to the release of a program; a run whose program stays loaded makes none.
    EXPECT_LT(position(call_names(), "storehub_end_run"), call_names().size());
  }
}

TEST_F(RunTest, RunWorkerSendsEveryRunToAWorkerThatKeepsItsProgram) {
  uint32_t at;
  ktxasm::store_program(db, "KEPT", counter(9, at));
  // Sends a plain command to a worker although it does not say NOWAIT. Such a worker keeps its
  // block after the run, which is why the test can still read the counter and the argument from
  // it.
  g->run_worker = 1;
  run_here("KEPT" + kMark + "arg1");
  PWS* w = worker();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(testkit::wait_until([&] { return worker_done(w); }));
  ASSERT_NE(w->run_block, nullptr);
  EXPECT_EQ(w->run_block->run_count, 0);
  EXPECT_EQ(w->run_block->active_runs, 0);
  EXPECT_EQ(lword(at, w), 9);
  EXPECT_EQ(text(sys::ARGS, w), "arg1");
  EXPECT_TRUE(block(w)->machine->worker);
}

TEST_F(RunTest, AStopRequestFromAnotherThreadEndsAWorkerRun) {
  uint32_t v;
  ktxasm::store_program(db, "SPIN", spinner(v));
  // No instruction limit: the loop must go on until the stop request reaches it.
  run::test_hooks().budget = 0;
  g->run_worker = 1;
  run_here("SPIN");
  PWS* w = worker();
  ASSERT_NE(w, nullptr);
  // While it runs, its trace record is listed.
  ASSERT_TRUE(testkit::wait_until([&] {
    RUN_BLOCK* b = std::atomic_ref<RUN_BLOCK*>(w->run_block).load();
    return b && std::atomic_ref<uint16_t>(b->active_runs).load() != 0;
  }));
  bool listed = false;
  for (TRACE_REC*& r : g->threads) {
    TRACE_REC* rec = std::atomic_ref<TRACE_REC*>(r).load();
    // A running program shows as a record at least two levels deep whose lowest entry is 227. The
    // pointer, the depth and the entry are read atomically, because the worker changes them
    // meanwhile.
    listed |= rec && std::atomic_ref<uint16_t>(rec->depth).load() >= 2 &&
              std::atomic_ref<uint16_t>(trace_stack(rec)[0]).load() == 227;
  }
  EXPECT_TRUE(listed);
  // This pointer stays good after the run, since a worker made through run_worker keeps its block.
  RUN_BLOCK* b = w->run_block;
  std::atomic_ref<uint8_t>(b->stop_request).store(1);
  // Waits for the block's own count as well as for the context, so the machine is at rest when its
  // fields are read.
  ASSERT_TRUE(testkit::wait_until([&] { return worker_done(w) && std::atomic_ref<uint16_t>(b->active_runs).load() == 0; }));
  EXPECT_EQ(b->machine->stop, 2u);
  EXPECT_EQ(word(sys::DONE, w), 0);
  // The records go with the run: no thread may still be listed once it has ended.
  for (TRACE_REC*& r : g->threads) EXPECT_EQ(std::atomic_ref<TRACE_REC*>(r).load(), nullptr);
}

TEST_F(RunTest, TheGuiThreadRunsOnItselfOnlyInLoadOnlyMode) {
  uint32_t at;
  ktxasm::store_program(db, "GUIPROG", counter(1, at));
  testkit::GuiThread gui;
  // Loading runs no program code, so it may happen on the window thread itself. The plain command
  // further down must go to a worker instead.
  g->ktx_load_only = 1;
  ASSERT_TRUE(gui.run([&] {
    // The selected context belongs to a thread, so it is chosen inside the work handed to the
    // window thread.
    screen::scrn_select_pws(p);
    run_here("GUIPROG");
  }));
  EXPECT_EQ(worker(), nullptr);
  ASSERT_NE(block(), nullptr);
  EXPECT_EQ(lword(at), 0);
  // Removes the copy loaded above; a block found on `p` at the end could otherwise be the old one.
  drop_blocks(p);
  ASSERT_TRUE(gui.run([&] {
    screen::scrn_select_pws(p);
    run_here("GUIPROG");
  }));
  PWS* w = worker();
  ASSERT_NE(w, nullptr);
  // Done is not enough here: the worker's program must have been released too, which shows in its
  // empty slot.
  ASSERT_TRUE(testkit::wait_until([&] { return worker_done(w) && w->run_tiles[0] == nullptr; }));
  EXPECT_EQ(block(), nullptr);
}

TEST_F(RunTest, AChildWindowContextBecomesTheWorkersChild) {
  uint32_t at;
  ktxasm::store_program(db, "CHILD", counter(1, at));
  PWS* opener = screen::scrn_new_pws(nullptr);
  opener->database = db;
  p->parent = opener;
  p->kind = PWS_KIND_CHILD_WINDOW;
  run_here("CHILD");
  // The run made no window: run returned once it had ended.
  PWS* w = p->parent;
  ASSERT_NE(w, opener);
  EXPECT_EQ(w->parent, opener);
  EXPECT_TRUE(testkit::wait_until([&] { return worker_done(w); }));
  // Gives the child its former parent back before the fixture takes the contexts apart.
  p->parent = opener;
}

// With the stand-in libraries there instead of the recorded fallbacks.
class HostRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    for (auto clear : {runstmt::clear_calls, runout::clear_calls, changed::clear_calls,
                       storehub::clear_calls, record::clear_calls, get::clear_calls,
                       textfiles::clear_calls})
      clear();
    standins = std::make_unique<testkit::StandIns>(late::library_folder());
  }
  void TearDown() override {
    standins.reset();
    p->key_state = nullptr;
    RunTest::TearDown();
  }
  std::unique_ptr<testkit::StandIns> standins;
};

TEST_F(HostRunTest, TheRunCallsTheResetsAndEndsOutput) {
  uint32_t at;
  ktxasm::store_program(db, "COUNT", counter(1, at));
  // The count goes on across tests, so the test looks at its growth.
  const int polls = keyin::begun_polls();
  run_here("COUNT");
  EXPECT_EQ(lword(at), 1);
  // The program stays loaded: no release, so no storehub_end_run.
  EXPECT_EQ(storehub::calls(), std::vector<std::string>{"storehub_init"});
  EXPECT_EQ(record::calls(), std::vector<std::string>{"rec_init"});
  EXPECT_EQ(get::calls(), std::vector<std::string>{"look_init"});
  EXPECT_EQ(textfiles::calls(), std::vector<std::string>{"seq_init"});
  EXPECT_EQ(keyin::begun_polls(), polls + 1);
  const auto out = runout::calls();
  // Searched for rather than compared as a list, because the output library gets other calls
  // during a run as well.
  EXPECT_NE(std::find(out.begin(), out.end(), "pout_end_run"), out.end());
  drop_blocks(p);  // the initialiser starts a fresh context: it forgets the slots
  run::ini_G_run();
  EXPECT_EQ(runstmt::calls(), std::vector<std::string>{"rt_init"});
  EXPECT_EQ(runout::calls().back(), "pout_init");
}

TEST_F(HostRunTest, StatementsAndOutputStopTheRunThroughTheStandIns) {
  for (int opcode : {37, 47, 95, 104, 105, 108, 109, 110, 111}) {
    Assembler a;
    const uint32_t v = a.lword(0);
    const uint32_t one = a.lword(1);
    a.op(opcode, 0, 3);
    a.op(OP_ADD, LWORD, 1, {v, one});
    // One program for each opcode, as a kept program would otherwise be run again in place of the
    // new one.
    const std::string name = "STMT" + std::to_string(opcode);
    ktxasm::store_program(db, name, a);
    // Made anew for each opcode, so that the count of one dialog below belongs to this run.
    testkit::Dialogs dialogs;
    dialogs.answer_message(1, "KTX statement not supported");
    run_here(name);
    ASSERT_NE(block(), nullptr) << opcode;
    EXPECT_EQ(lword(v), 0) << opcode;
    EXPECT_EQ(block()->machine->stop, 1u) << opcode;
    EXPECT_EQ(dialogs.shown().size(), 1u) << opcode;
  }
  // Nine opcodes give eight names here: 104 goes to the output library and is looked up there.
  EXPECT_EQ(runstmt::calls(),
            (std::vector<std::string>{"rt_op37", "rt_op47", "rt_op95", "rt_op105", "rt_op108",
                                      "rt_op109", "rt_op110", "rt_op111"}));
  const auto out = runout::calls();
  EXPECT_NE(std::find(out.begin(), out.end(), "pout_op104"), out.end());
  EXPECT_TRUE(testkit::late_calls("rt_op37").empty());
}

TEST_F(HostRunTest, TheBreakTakesTheKeyAndTheCancelButtonReadsIt) {
  uint32_t v;
  ktxasm::store_program(db, "LOOP", spinner(v));
  KEY_STATE keys{};
  p->key_state = &keys;
  run::test_hooks().budget = 5000;
  ASSERT_EQ(keyin::inp_push_key(p, 'x'), 1);  // dropped
  run_here("LOOP");
  EXPECT_EQ(block()->machine->stop, 2u);       // the budget ended it
  EXPECT_EQ(keyin::inp_key_waiting(), 0);
  ASSERT_EQ(keyin::inp_push_key(p, 27), 1);
  run_here("LOOP" + kMark + "-L");
  EXPECT_EQ(block()->machine->stop, 1u);
  EXPECT_EQ(lword(v), 1);  // stopped at the first poll
  // With a cancel button shown, C taken by the break stops the run too.
  block()->cancel_button = 1;
  ASSERT_EQ(keyin::inp_push_key(p, 'C'), 1);
  // Runs the kept program without -L, so the counter goes from 1 to 2, one round up to the first
  // poll.
  run_here("LOOP");
  EXPECT_EQ(block()->machine->stop, 1u);
  EXPECT_EQ(block()->break_reason, 2);
  EXPECT_EQ(lword(v), 2);
  const auto calls = runstmt::calls();
  // Three runs with one waiting key each: the x, the Escape and the C.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "rt_break"), 3);
}

// Screen entries: a kept program whose entry table at _SCREEN sends entry k
// to a routine adding k + 1 to an LWORD (its offset in `v`). `per` words an
// entry (NOPs pad the GOTO); with `stop` routine 2 runs a statement opcode,
// which stops the run here.
class EntryTest : public RunTest {
 protected:
  // Entry k starts k * per words behind the table's beginning, so all entries must have the same
  // size. The GOTO and its target take 2 words, and NOPs in front fill up the rest. The table
  // begins behind an END, so the first run inside this helper ends before it and leaves the sum at
  // 0.
  void store(const std::string& name, uint32_t per, bool lines, const char* marker, bool stop = false) {
    Assembler a;
    v = a.lword(0);
    uint32_t ks[5];
    for (int k = 0; k < 5; ++k) ks[k] = a.lword(k + 1);
    a.op(OP_END);
    const uint32_t screen = a.pc();
    int routines[5];
    for (int k = 0; k < 5; ++k) {
      routines[k] = a.label();
      for (uint32_t i = 2; i < per; ++i) a.op(OP_NOP);
      a.op(OP_GOTO, 0, 3);
      a.ref(routines[k]);
    }
    for (int k = 0; k < 5; ++k) {
      a.bind(routines[k]);
      // Stands before the ADD, so a stopped entry leaves the sum unchanged.
      if (stop && k == 2) a.op(ktx::OP_STMT37, 0, 3);
      a.op(OP_ADD, LWORD, 1, {v, ks[k]});
      a.op(OP_POP);
      a.op(OP_RETURN);
    }
    // Tells the run-time library where the table begins; without it an entry number could not be
    // turned into a place in the code.
    a.poke32(sys::SCREEN, int32_t(screen));
    if (lines) a.poke32(sys::LINE_NUMBER, 1);
    const auto image = a.image();
    ktxasm::store_program(db, name, &image, marker);
    run_here(name);
    ASSERT_NE(block(), nullptr);
  }
  // Puts the entry number where a command text would be and starts the entry in the loaded
  // program, without looking for a program.
  void enter(const std::string& text) {
    std::memset(p->arg_text, 0, sizeof p->arg_text);
    std::strcpy(p->arg_text, text.c_str());
    run::basic();
  }
  uint32_t v = 0;
};

TEST_F(EntryTest, EntriesStartWhereTheirLayoutPutsThem) {
  // An entry takes 2 words in a plain program. The debug marker makes it 4, line numbers make it
  // 5, and both together 7, which is 2 + 2 + 3. A wrong step would land in another entry and add a
  // different number.
  struct Case { const char* name; uint32_t per; bool lines; const char* marker; } cases[] = {
      {"PLAIN", 2, false, nullptr}, {"DBGE", 4, false, "DEBUG"}, {"LINES", 5, true, nullptr},
      {"BOTH", 7, true, "DEBUG"}};
  for (const auto& c : cases) {
    store(c.name, c.per, c.lines, c.marker);
    enter("3");
    EXPECT_EQ(lword(v), 4) << c.name;  // entry 3 adds 4
    EXPECT_EQ(p->arg_text[0], 0) << c.name;
    // An empty text stands for entry 0.
    enter("");  // entry 0 adds 1
    EXPECT_EQ(lword(v), 5) << c.name;
    enter("4");
    EXPECT_EQ(lword(v), 10) << c.name;
    EXPECT_EQ(block()->run_count, 0) << c.name;
    EXPECT_EQ(block()->entry_mode, 0) << c.name;
    EXPECT_EQ(block()->stop_state, 0) << c.name;
    // The entry's RETURN must leave the GOSUB stack as it was, or repeated entries would fill it
    // up.
    EXPECT_EQ(block()->machine->gsp, ktx::Machine::kGosub) << c.name;
    EXPECT_EQ(block()->nesting, 0) << c.name;
    EXPECT_EQ(word(sys::DONE), 0) << c.name;
  }
}

TEST_F(EntryTest, AnEntryKeepsSlotsAndCallsNothingAfterANormalEnd) {
  store("KEEP", 2, false, nullptr);
  // A record slot and page 2 stand for what an open screen holds between its entries. A normal end
  // must leave both alone.
  MMD* slot = nucleus::getmod(16);
  block()->record_slots[5] = slot;
  p->page = 2;
  enter("1");
  EXPECT_EQ(lword(v), 2);
  EXPECT_EQ(block()->record_slots[5], slot);
  // Taken out of the block before it is freed, or the block's own clean-up would free it a second
  // time.
  block()->record_slots[5] = nullptr;
  nucleus::fremod(slot);
  EXPECT_EQ(p->page, 2);
  EXPECT_TRUE(testkit::late_calls("storehub_call21").empty());
}

TEST_F(EntryTest, FreeingAKeptBlockGivesBackWhatItsEntriesHold) {
  auto in_use = [&] { return std::atomic_ref<uint32_t>(g->mmd_in_use).load(); };
  store("HOLD", 2, false, nullptr);
  run::free_kept_blocks(p);  // the first run's one-time allocations stay
  const uint32_t base = in_use();
  store("HOLD", 2, false, nullptr);
  // These checks make sure that the places are empty, so that the modules put there below do not
  // push out others and spoil the count.
  ASSERT_EQ(block()->record_slots[5], nullptr);
  ASSERT_EQ(block()->walk_record, nullptr);
  ASSERT_NE(block()->result_mmd, nullptr) << "the run's result is kept with the block";
  ASSERT_EQ(block()->program_record, nullptr);
  block()->record_slots[5] = nucleus::getmod(16);
  block()->walk_record = nucleus::getmod(16);
  block()->program_record = nucleus::getmod(16);
  run::free_kept_blocks(p);
  EXPECT_EQ(p->run_tiles[0], nullptr);
  EXPECT_EQ(p->run_tiles[1], nullptr);
  EXPECT_EQ(p->run_block, nullptr);
  // The count is back at its value from before the second load, so the three modules added by hand
  // were freed along with all that the load itself took.
  EXPECT_EQ(in_use(), base) << "slots, walk record, result and program record are freed with the block";
}

TEST_F(EntryTest, AStoppedEntryRemovesTheCancelButtonAndShowsPageOne) {
  store("STOPS", 2, false, nullptr, true);
  testkit::Dialogs dialogs;
  dialogs.answer_message(1, "KTX statement not supported");
  // Sets the block and the context as they are while a cancel button is shown on page 2; a stop
  // has to undo each part. After a normal end the page would stay as it is.
  block()->cancel_button = 7;
  p->modal_depth = 1;
  p->flags[3] |= F3_CANCEL_SHOWN;
  p->page = 2;
  enter("2");
  EXPECT_EQ(lword(v), 0);
  EXPECT_EQ(testkit::late_calls("storehub_call21").size(), 1u);
  EXPECT_EQ(p->page, 1);
  EXPECT_EQ(block()->cancel_button, 0);
  EXPECT_EQ(p->modal_depth, 0);
  EXPECT_EQ(p->flags[3] & F3_CANCEL_SHOWN, 0u);
  EXPECT_EQ(block()->stop_state, 0);
  EXPECT_EQ(block()->entry_mode, 0);
  // The program takes entries again.
  enter("1");
  // The sum is 2, so the stopped entry added nothing and left no stop behind that would end this
  // one.
  EXPECT_EQ(lword(v), 2);
}

TEST_F(EntryTest, TheReportGeneratorTakesOverAndEventCommandsMarkTheContext) {
  store("EVENTS", 2, false, nullptr);
  g->sys_flags |= SYS_REPORT_GENERATOR;
  enter("1");
  EXPECT_EQ(testkit::late_calls("rg_run").size(), 1u);
  EXPECT_EQ(lword(v), 0);
  // The entry was handed to the report generator: the program did not run, and the text is left
  // for the generator to read.
  EXPECT_STREQ(p->arg_text, "1");
  g->sys_flags &= ~SYS_REPORT_GENERATOR;
  // The mark needs both event 14 and a fitting command: 311 is not one, and event 13 does not
  // count.
  struct Case { uint16_t event, command; bool marked; } cases[] = {
      {14, 312, true}, {14, 314, true}, {14, 311, false}, {13, 313, false}};
  for (const auto& c : cases) {
    p->flags[6] = 0;
    p->event = c.event;
    p->command = c.command;
    enter("0");
    EXPECT_EQ((p->flags[6] & F6_ENTRY_COMMAND) != 0, c.marked) << c.event << " " << c.command;
  }
  // Four runs of entry 0 add 1 each, whether marked or not, so the mark does not keep the entry
  // from running.
  EXPECT_EQ(lword(v), 4);
}

TEST_F(EntryTest, NoLoadedProgramTakesNoEntry) {
  enter("1");
  EXPECT_EQ(block(), nullptr);
  // The text stays as it was, because nothing took the entry.
  EXPECT_STREQ(p->arg_text, "1");
}

TEST_F(EntryTest, AnAutorunScreenEndsWithTheEntryThatEndsItsProgram) {
  // Entry 0 adds 1 and returns; entry 1 adds 2 and ends the program.
  Assembler a;
  v = a.lword(0);
  const uint32_t one = a.lword(1), two = a.lword(2);
  a.op(OP_END);
  const uint32_t screen_at = a.pc();
  // Each GOTO with its target takes 2 words, the entry size of a plain program, so the two stand
  // right behind each other as entries 0 and 1.
  const int returns = a.label(), ends = a.label();
  a.op(OP_GOTO, 0, 3);
  a.ref(returns);
  a.op(OP_GOTO, 0, 3);
  a.ref(ends);
  a.bind(returns);
  a.op(OP_ADD, LWORD, 1, {v, one});
  a.op(OP_POP);
  a.op(OP_RETURN);
  a.bind(ends);
  a.op(OP_ADD, LWORD, 1, {v, two});
  a.op(OP_POP);
  a.op(OP_END);
  a.poke32(sys::SCREEN, int32_t(screen_at));
  ktxasm::store_program(db, "AUTORUN", a);

  // The program runs in a screen of its own, on the screen's thread.
  testkit::GuiThread gui;
  testkit::AskingScreen asking;
  ASSERT_NE(asking.open({}), nullptr);
  const uint16_t database = db;
  const uint32_t at = v;
  // Runs on the screen's thread, so it captures the offset by value and works on the context
  // handed to it, not on the fixture's own.
  auto enter = [at](PWS* q, const char* entry) {
    std::memset(q->arg_text, 0, sizeof q->arg_text);
    std::strcpy(q->arg_text, entry);
    run::basic();
    int32_t value;
    std::memcpy(&value, q->run_block->machine->data.data() + at, 4);
    return value;
  };
  // Stays -1 if the program was not loaded, so the checks fail instead of reading a block that is
  // not there.
  int32_t after_return = -1, after_end = -1;
  ASSERT_TRUE(asking.ask([&](PWS* q) {
    q->database = database;
    runtest::run_here(q, "AUTORUN");
    if (!q->run_block) return;
    q->run_block->autorun = 1;  // as is_autorun marks it
    after_return = enter(q, "0");
  }));
  ASSERT_TRUE(asking.wait_done());
  ASSERT_EQ(after_return, 1);
  // An entry's RETURN leaves the screen up: it takes the next work.
  ASSERT_TRUE(asking.ask([&](PWS* q) {
    if (!q->run_block) return;
    after_end = enter(q, "1");
    run::free_kept_blocks(q);  // the screen's context goes with it
  }));
  ASSERT_TRUE(asking.wait_done()) << "the screen ended after an entry's RETURN";
  // The counter goes from 1 to 3, so the second entry ran in the same loaded program as the first.
  EXPECT_EQ(after_end, 3);
  const bool ended = testkit::wait_until([] { return screen::running_screens() == 0; });
  EXPECT_TRUE(ended) << "the screen stayed up after its program ended";
  // Takes down a screen that is still up, so that a failure here does not leave its thread running
  // into later tests.
  if (!ended) asking.close();
}

// Entries with the stand-in libraries there instead of the recorded fallbacks.
class HostEntryTest : public EntryTest {
 protected:
  void SetUp() override {
    EntryTest::SetUp();
    // The lists may still hold calls from earlier tests, and the tests here compare counts and
    // whole lists.
    storehub::clear_calls();
    reportgen::clear_calls();
    standins = std::make_unique<testkit::StandIns>(late::library_folder());
  }
  void TearDown() override {
    standins.reset();
    EntryTest::TearDown();
  }
  std::unique_ptr<testkit::StandIns> standins;
};

TEST_F(HostEntryTest, AStoppedEntryAndTheReportGeneratorReachTheirLibraries) {
  store("STOPS", 2, false, nullptr, true);
  {
    testkit::Dialogs dialogs;
    dialogs.answer_message(1, "KTX statement not supported");
    enter("2");
  }
  const auto hub = storehub::calls();
  EXPECT_EQ(std::count(hub.begin(), hub.end(), "storehub_call21"), 1);
  g->sys_flags |= SYS_REPORT_GENERATOR;
  enter("1");
  g->sys_flags &= ~SYS_REPORT_GENERATOR;
  EXPECT_EQ(reportgen::calls(), std::vector<std::string>{"rg_run"});
  EXPECT_EQ(lword(v), 0);
  EXPECT_TRUE(testkit::late_calls("rg_run").empty());
}

// The debugger's store: the context acts as its own debugger (PWS.linked).
class DebugStoreTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    Assembler a;
    ktxasm::store_program(db, "DEBUGGED", a);
    run_here("DEBUGGED");
    ASSERT_NE(block(), nullptr);
    // Linked after the program has been run and kept, because the tables the tests look at belong
    // to that block.
    p->linked = p;
  }
  void TearDown() override {
    p->linked = nullptr;
    RunTest::TearDown();
  }
  // The breakpoint and watch modules start with a table of 16-bit words, and tests read it in
  // place.
  uint16_t* table(MMD* t) { return reinterpret_cast<uint16_t*>(t->data); }
  // The first argument is the length of the data behind the pointer, and it also tells the kind: 2
  // is a plain line, 4 a temporary one, and other lengths are a condition's bytes.
  static void add_line(uint16_t kind, uint16_t line) { run::set_breakpoint(kind, &line); }
};

TEST_F(DebugStoreTest, PlainBreakpointsFillAHundredPlacesAndMoveDown) {
  testkit::Dialogs dialogs;
  dialogs.answer_message(win::IDOK, "No breakpoints are set.")
      .answer_message(win::IDOK, "Only 100 breakpoints may be set.")
      .answer_message(win::IDOK, "No watchpoints are set.");
  run::clear_breakpoint(1);
  EXPECT_EQ(block()->breakpoints, nullptr);
  // Fills the places with 10 to 1000; the line added next finds no place and brings the second
  // message.
  for (uint16_t line = 1; line <= 100; ++line) add_line(2, line * 10);
  add_line(2, 5000);
  uint16_t* t = table(block()->breakpoints);
  EXPECT_EQ(t[99], 1000);
  add_line(4, 77);
  // The temporary breakpoint has a place of its own behind the hundred plain ones, so it is
  // accepted although those are full.
  EXPECT_EQ(t[101], 77);
  run::clear_breakpoint(1);
  // Plain breakpoints are numbered from 1. With the first one gone the others move down a place:
  // 20 comes to the front, 1000 to place 98, and the last place is 0.
  EXPECT_EQ(t[0], 20);
  EXPECT_EQ(t[98], 1000);
  EXPECT_EQ(t[99], 0);
  run::clear_breakpoint(99);  // the last one
  EXPECT_EQ(t[97], 990);
  EXPECT_EQ(t[98], 0);
  // Number 0 stands for the temporary breakpoint; the plain ones stay as they are.
  run::clear_breakpoint(0);
  EXPECT_EQ(t[101], 0);
  EXPECT_EQ(t[0], 20);
  run::clear_watchpoint(0);
}

TEST_F(DebugStoreTest, ConditionsAndWatchesKeepTheirBytesPacked) {
  // `per` is the number of table words for an entry, and `from` is the byte offset where the
  // entries' bytes begin.
  struct Case { const char* name; bool watch; uint16_t per, from; } cases[] = {
      {"conditions", false, 3, 860}, {"watches", true, 2, 420}};
  for (const auto& c : cases) {
    auto add = [&](const std::string& s) {
      if (c.watch) run::set_watchpoint(uint16_t(s.size()), s.data());
      else run::set_breakpoint(uint16_t(s.size()), s.data());
    };
    auto remove = [&](uint16_t i) {
      if (c.watch) run::clear_watchpoint(i);
      else run::clear_breakpoint(uint16_t(i + 101));
    };
    auto module = [&] { return c.watch ? block()->watches : block()->conditions; };
    // Each entry's bytes follow the previous entry's offset plus its stored
    // length (bytes + 2). Lengths 2 and 4 are the plain and temporary kinds.
    add("abc");
    add("defgh");
    add("ijklmn");
    uint16_t* t = table(module());
    const char* bytes = module()->data;
    EXPECT_EQ(t[0], 5) << c.name;
    EXPECT_EQ(t[1], c.from) << c.name;
    EXPECT_EQ(t[c.per], 7) << c.name;
    // The stored length of abc is 3 + 2 = 5, so defgh starts 5 bytes further on. Its own 5 + 2 = 7
    // puts ijklmn at 5 + 7 = 12.
    EXPECT_EQ(t[c.per + 1], c.from + 5) << c.name;
    EXPECT_EQ(t[2 * c.per + 1], c.from + 12) << c.name;
    EXPECT_EQ(std::string(bytes + c.from, 3), "abc") << c.name;
    EXPECT_EQ(std::string(bytes + c.from + 5, 5), "defgh") << c.name;
    EXPECT_EQ(std::string(bytes + c.from + 12, 6), "ijklmn") << c.name;
    remove(1);  // "defgh"
    // The last entry takes the freed place in the table and its bytes move down as well, so no gap
    // is left between the entries.
    EXPECT_EQ(t[c.per], 8) << c.name;
    EXPECT_EQ(t[c.per + 1], c.from + 5) << c.name;
    EXPECT_EQ(t[2 * c.per], 0) << c.name;
    EXPECT_EQ(std::string(bytes + c.from + 5, 6), "ijklmn") << c.name;
    remove(0);
    EXPECT_EQ(t[0], 8) << c.name;
    EXPECT_EQ(t[1], c.from) << c.name;
    EXPECT_EQ(std::string(bytes + c.from, 6), "ijklmn") << c.name;
    if (c.watch) { EXPECT_EQ(block()->watch_count, 1) << c.name; }
    remove(0);
    EXPECT_EQ(t[0], 0) << c.name;

    // Full by count, then by bytes.
    const std::string refusal = c.watch ? "Only \r100 watchpoints" : "Only \r100 conditional";
    {
      testkit::Dialogs dialogs;
      dialogs.answer_message(win::IDOK, refusal);
      // The hundredth x still gets a place, with length 1 + 2 = 3, and the next one brings the
      // refusal.
      for (int i = 0; i < 101; ++i) add("x");
      EXPECT_EQ(t[99 * c.per], 3) << c.name;
    }
    for (int i = 0; i < 100; ++i) remove(0);
    EXPECT_EQ(t[0], 0) << c.name;
    {
      testkit::Dialogs dialogs;
      dialogs.answer_message(win::IDOK, refusal);
      // For conditions this is 10000 - 860 - 3 = 9137 bytes. Stored with 2 more they end at 9,999,
      // where the single z still fits. The w would start at 10,002 and is refused although the
      // table has places left.
      add(std::string(10000 - c.from - 3, 'y'));  // the next entry at 9,999
      add("z");
      add("w");
      EXPECT_EQ(t[c.per], 3) << c.name;
      EXPECT_EQ(t[2 * c.per], 0) << c.name;
      EXPECT_EQ(bytes[9999], 'z') << c.name;
    }
  }
}

TEST_F(DebugStoreTest, SaveWritesTheSizesAndTheBytes) {
  MMD* rec = record::rec_new_buffer();
  MMD* screen_rec = record::rec_new_buffer();
  ASSERT_NE(rec, nullptr);
  ASSERT_NE(screen_rec, nullptr);
  field::fld_put(rec, 1, 0, "DEBUGGED");
  field::fld_put(rec, 9, 0, "old");
  // Field 14 of the screen's record holds the conditions and field 16 the watches, as texts; the
  // save gathers them from there.
  const std::string conditions = "A=1" + kMark + "B>2";
  field::fld_put(screen_rec, 14, 0, conditions.c_str());
  field::fld_put(screen_rec, 16, 0, "TOTAL");
  MMD* saved_screen = p->data_record;
  p->data_record = screen_rec;
  block()->debug_record = rec;
  // Adding a breakpoint also saves, since a debug record is now attached. The bytes of the line
  // differ, so the check can see that the low one is written first.
  add_line(2, 0x0102);
  add_line(2, 0x0304);
  EXPECT_STREQ(field::fld_get(rec, 1, 0), "DEBUGGED");
  const char* old = field::fld_get(rec, 9, 0);
  EXPECT_TRUE(!old || !*old);
  // Total, plain-breakpoint bytes, field 16 bytes, field 14 bytes.
  EXPECT_EQ(std::string(field::fld_get(rec, 6, 1)), "16" + kMark + "4" + kMark + "5" + kMark + "7");
  uint32_t length = 0;
  const void* v = field::fld_get_bytes(rec, 7, 0, &length);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(v), length),
            std::string("\x02\x01\x04\x03", 4) + "TOTAL" + conditions);
  EXPECT_NE(p->flags[0] & F0_DEBUG_SAVED, 0u);
  // The block and the context let go of the two records before these are freed.
  block()->debug_record = nullptr;
  p->data_record = saved_screen;
  nucleus::fremod(rec);
  nucleus::fremod(screen_rec);
}

// The code words of an assembled program (what a snippet module holds).
std::vector<uint32_t> code_words(const Assembler& a) {
  const auto image = a.image();
  // Skips the 8 header bytes and the stored data. For the empty program that is 1780 - 1512 = 268
  // of 280 bytes, which leaves 12 bytes or three words of code.
  const uint32_t from = a.data_end() - ktx::kStoredFrom;
  std::vector<uint32_t> w((image.size() - from) / 4);
  std::memcpy(w.data(), image.data() + from, w.size() * 4);
  return w;
}

TEST_F(DebugStoreTest, ASnippetAssignsAProgramVariableAndPrintsToTheWatchOutput) {
  // The program and the snippet declare the same variables.
  auto declare = [](Assembler& a, uint32_t& v, uint32_t& k, uint32_t& t) {
    v = a.lword(40);
    k = a.lword(2);
    t = a.text(10, "seen");
  };
  Assembler prog;
  uint32_t v, k, t;
  declare(prog, v, k, t);
  prog.op(OP_END);
  ktxasm::store_program(db, "WATCHED", prog);
  run_here("WATCHED");
  ASSERT_NE(block(), nullptr);
  // Kept to show below that the snippet does not count as a run of the program.
  const uint8_t runs = block()->run_count;
  Assembler snip;
  declare(snip, v, k, t);
  snip.op(OP_NOP);  // word 0: the snippet starts at word 1
  snip.op(OP_ADD, LWORD, 1, {v, k});
  snip.op(OP_POP);
  snip.op(OP_PRINT, 2 | 4, 3, {t});
  snip.op(OP_RETURN);
  const auto words = code_words(snip);
  MMD* module = nucleus::getmod(int32_t(words.size() * 4));
  ASSERT_NE(module, nullptr);
  std::memcpy(module->data, words.data(), words.size() * 4);
  // Chooses the subfield of field 2 that takes the output, which is read back from there further
  // down.
  block()->watch_subfield = 3;
  run::run_debug(module);
  nucleus::fremod(module);
  // The snippet added 2 to the program's 40, so it worked on the loaded data and not on a copy.
  EXPECT_EQ(lword(v), 42);
  ASSERT_NE(block()->watch_output, nullptr);
  const char* out = field::fld_get(block()->watch_output, 2, 3);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out).substr(0, 4), "seen");
  // The debugger's transcript has the line too; nothing reached the terminal.
  const auto prints = testkit::late_calls("dbg_print");
  ASSERT_EQ(prints.size(), 1u);
  EXPECT_EQ(prints[0].args, (std::vector<std::string>{"seen     "}));
  // The program is as it was: its code, counter, run count and stop state.
  EXPECT_EQ(block()->snippet_mode, 0);
  EXPECT_EQ(block()->stop_state, 0);
  EXPECT_EQ(block()->run_count, runs);
  EXPECT_EQ(block()->machine->gsp, ktx::Machine::kGosub);
  // The program must still run with its own code. It holds nothing but END, so the value stays at
  // 42.
  run_here("WATCHED");
  EXPECT_EQ(lword(v), 42);
}

// LINE under the scripted debugger. The program passes lines 10 to 50 in
// that order (20 and 30 in a subroutine), adding 1 to `v` after each; the
// flag word `f` is 1 at lines 20 and 30, 0 at 40 and 1 again at 50.
class LineTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    Assembler a;
    declare(a);
    const int sub = a.label();
    // Each line adds 1 behind its LINE instruction, so a run that ends while stopped at a line has
    // not counted that line. The sum therefore tells how far the run came.
    auto line = [&](uint32_t n) {
      a.op(OP_LINE);
      a.emit(n);
      a.op(OP_ADD, LWORD, 1, {v, one});
      a.op(OP_POP);
    };
    auto flag = [&](uint32_t by) {
      a.op(OP_ADD, WORD, 1, {f, by});
      a.op(OP_POP);
    };
    line(10);
    flag(w1);
    a.op(OP_GOSUB, 0, 3);
    a.ref(sub);
    line(40);
    flag(w1);
    line(50);
    a.op(OP_END);
    a.bind(sub);
    line(20);
    line(30);
    flag(wm1);
    a.op(OP_RETURN);
    ktxasm::store_program(db, "LINES", a);
    run_here("LINES");  // loads it: the tables hang in its kept block
    ASSERT_NE(block(), nullptr);
    ASSERT_EQ(lword(v), 5);
    // The debugger is linked after the first run, so that run passes its five lines without a
    // stop.
    p->linked = p;
  }
  void TearDown() override {
    p->linked = nullptr;
    RunTest::TearDown();
  }
  // The program's variables; a snippet declares them the same way.
  void declare(Assembler& a) {
    v = a.lword(0);
    one = a.lword(1);
    f = a.word(0);
    w1 = a.word(1);
    wm1 = a.word(-1);
    t = a.text(20, "watched");
  }
  // A snippet's code words (word 0 unused) after the variables.
  template <class Body>
  std::vector<uint32_t> snippet(Body body) {
    Assembler a;
    declare(a);
    // Fills word 0, as a snippet starts at word 1.
    a.op(OP_NOP);
    body(a);
    a.op(OP_RETURN);
    return code_words(a);
  }
  // Runs the program again; `v` counted from 0.
  void again() {
    // Forgets the calls of earlier runs. The variables have to be cleared by hand, because the
    // kept program goes on with its old data.
    late::clear_recorded();
    std::memset(data() + v, 0, 4);
    std::memset(data() + f, 0, 2);
    run_here("LINES");
  }
  uint32_t v = 0, one = 0, f = 0, w1 = 0, wm1 = 0, t = 0;
};

TEST_F(LineTest, WithoutTheDebuggerLinesAreSkipped) {
  // A linked context alone does not make an active debugger, so neither this breakpoint nor the
  // flag for a serious message may stop the run, and the flag stays set.
  uint16_t line = 20;
  run::set_breakpoint(2, &line);
  g->sys_flags |= SYS_LOGGED_SERIOUS;
  again();
  EXPECT_EQ(lword(v), 5);
  EXPECT_TRUE(testkit::ScriptedDebugger::calls("dbg_line").empty());
  EXPECT_NE(g->sys_flags & SYS_LOGGED_SERIOUS, 0u);
  g->sys_flags &= ~SYS_LOGGED_SERIOUS;
}

TEST_F(LineTest, EachCommandActsAfterAStop) {
  constexpr uint16_t kOff = testkit::ScriptedDebugger::kSwitchOff;
  // `clear`: the debugger clears the stop-at-next-line flag at each stop, so
  // that only the single-step counter stops the run again.
  struct Case {
    uint16_t at;
    std::vector<uint16_t> script;
    bool clear;
    std::vector<uint32_t> stops;
    int32_t v;
  } cases[] = {
      {10, {4}, false, {10}, 5},
      {10, {5}, false, {10}, 5},
      {10, {2, 2, 2, 2, 4}, false, {10, 20, 30, 40, 50}, 5},
      {10, {9, 4}, false, {10, 20}, 5},           // other values go on stopping
      {10, {3, 3, 4}, true, {10, 40, 50}, 5},     // a step passes over the GOSUB
      {20, {6, 4}, true, {20, 40}, 5},            // out of the subroutine
      {20, {3, 6, 4}, true, {20, 30, 40}, 5},
      {30, {7}, false, {30}, 2},                  // leaves the loop at once
      {20, {kOff}, false, {20}, 1},               // the debugger went away
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.script));
    // Removes the breakpoint of the case before, so that a single one is set.
    if (block()->breakpoints) run::clear_breakpoint(1);
    run::set_breakpoint(2, &c.at);
    {
      testkit::ScriptedDebugger debugger(g, p, c.script, [&](RUN_BLOCK* b, uint32_t) {
        if (c.clear) b->stop_at_line = 0;
      });
      again();
      EXPECT_EQ(debugger.stops(), c.stops);
    }
    EXPECT_EQ(lword(v), c.v);
    std::vector<std::string> lines;
    for (uint32_t l : c.stops) lines.push_back(std::to_string(l));
    EXPECT_EQ(testkit::ScriptedDebugger::calls("dbg_line"), lines);
    EXPECT_EQ(block()->debug_wait_line, 0u);
    EXPECT_EQ(block()->single_step, 0);
    block()->stop_at_line = 0;
  }
}

TEST_F(LineTest, ACountedStepShowsInTheBlockWhileStopped) {
  const uint16_t at = 20;
  run::set_breakpoint(2, &at);
  std::vector<uint16_t> steps;
  {
    testkit::ScriptedDebugger debugger(g, p, {6, 4}, [&](RUN_BLOCK* b, uint32_t) {
      steps.push_back(b->single_step);
    });
    again();
    EXPECT_EQ(debugger.stops(), (std::vector<uint32_t>{20, 30}));
  }
  // Stopped at 30 (the flag still set) with the counter of command 6.
  EXPECT_EQ(steps, (std::vector<uint16_t>{0, 2}));
}

TEST_F(LineTest, AStopShowsTheLinePositionInTheThreadsTrace) {
  TRACE_REC* rec;
  {
    // Made just to get at the record. The record belongs to the thread and not to the probe, so it
    // can be read after the probe is gone, while the program runs on this same thread.
    zan::Trace probe(zan::TraceId::RUNCODE);  // this thread's record
    rec = probe.record();
  }
  const uint16_t at = 30;
  run::set_breakpoint(2, &at);
  std::vector<uint16_t> seen;
  {
    testkit::ScriptedDebugger debugger(g, p, {4}, [&](RUN_BLOCK*, uint32_t) {
      seen.push_back(std::atomic_ref<uint16_t>(rec->step).load());
    });
    again();
  }
  EXPECT_EQ(seen, (std::vector<uint16_t>{23}));
}

TEST_F(LineTest, AConditionStopsOnceWhileItHolds) {
  const auto code = snippet([&](Assembler& a) {
    // The condition holds when the snippet leaves a value other than 0 in sys::BREAKPOINT; here it
    // adds the flag word to it.
    a.op(OP_ADD, WORD, 1, {sys::BREAKPOINT, f});
    a.op(OP_POP);
  });
  // The length is given in bytes, four for each code word, and is neither 2 nor 4, so the code is
  // stored as a condition.
  run::set_breakpoint(uint16_t(code.size() * 4), code.data());
  ASSERT_NE(block()->conditions, nullptr);
  {
    testkit::ScriptedDebugger debugger(g, p, {4, 4});
    again();
    EXPECT_EQ(debugger.stops(), (std::vector<uint32_t>{20, 50}));
  }
  EXPECT_EQ(testkit::ScriptedDebugger::calls("dbg_watch_hit"), (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(lword(v), 5);
  // The snippet's result and its stack use are cleared away, so the program's own run and the next
  // test of the condition start clean.
  EXPECT_EQ(word(sys::BREAKPOINT), 0);
  EXPECT_EQ(block()->machine->sp, ktx::Machine::kStack);
}

TEST_F(LineTest, WatchesPrintIntoTheirElementsAtAStop) {
  const auto first = snippet([&](Assembler& a) { a.op(OP_PRINT, 0 | 4, 3, {t}); });
  const auto second = snippet([&](Assembler& a) {
    a.op(OP_PRINT, 1 | 4, 3, {t});
    a.op(OP_PRINT, 3);  // a bare line end while stopping goes to the watch too
  });
  run::set_watchpoint(uint16_t(first.size() * 4), first.data());
  run::set_watchpoint(uint16_t(second.size() * 4), second.data());
  const uint16_t at = 40;
  run::set_breakpoint(2, &at);
  std::vector<std::string> seen;
  {
    testkit::ScriptedDebugger debugger(g, p, {4}, [&](RUN_BLOCK* b, uint32_t) {
      for (uint16_t i = 1; i <= 2; ++i) {
        const char* out = b->watch_output ? field::fld_get(b->watch_output, 2, i) : nullptr;
        // A subfield is read up to the next mark, as the text that follows it may belong to the
        // other watch.
        seen.push_back(out ? std::string(out, std::strcspn(out, "\xFF")) : "(none)");
      }
    });
    again();
  }
  // Form 0 has lost its line end, as in other snippets. The second watch gets the line end from
  // its own form 3.
  EXPECT_EQ(seen, (std::vector<std::string>{"watched", "watched\r\n"}));
  // Print lines of snippets reach the debugger's transcript as well.
  EXPECT_EQ(testkit::ScriptedDebugger::calls("dbg_print"), (std::vector<std::string>{"watched", "watched"}));
  EXPECT_EQ(block()->watch_subfield, 0);
}

TEST_F(LineTest, ASevereMessageStopsAtTheNextLineOnce) {
  g->sys_flags |= SYS_LOGGED_SERIOUS;
  {
    testkit::ScriptedDebugger debugger(g, p, {4});
    again();
    EXPECT_EQ(debugger.stops(), (std::vector<uint32_t>{10}));
  }
  EXPECT_EQ(g->sys_flags & SYS_LOGGED_SERIOUS, 0u);
  EXPECT_EQ(lword(v), 5);
}

TEST_F(LineTest, AStopRequestEndsAWaitThatIsNeverAnswered) {
  const uint16_t at = 30;
  run::set_breakpoint(2, &at);
  {
    // The script has no command, so the wait for one would last for ever. The callback asks for a
    // stop at the moment the run begins to wait.
    testkit::ScriptedDebugger debugger(g, p, {}, [](RUN_BLOCK* b, uint32_t) {
      std::atomic_ref<uint8_t>(b->stop_request).store(1);
    });
    again();
    EXPECT_EQ(debugger.stops(), (std::vector<uint32_t>{30}));
  }
  EXPECT_EQ(lword(v), 2);  // the poll right after the wait ends the run
  EXPECT_EQ(block()->debug_wait_line, 0u);
  // The request is used up by the run it ended and does not carry over to the next one.
  EXPECT_EQ(block()->stop_request, 0);
}

}  // namespace
