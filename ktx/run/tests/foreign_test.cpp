// Foreign calls end to end: stored programs call the fixture library
// ktxtest, registered by a tile record in an open library database.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <ktx/machine.h>
#include <ktx/run.h>
#include <ktx/run_block.h>
#include <nucleus/late.h>
#include <store/database.h>
#include <store/engine.h>
#include <store/format.h>
#include <testkit/debugger.h>
#include <testkit/dialogs.h>
#include <testkit/dictionary.h>
#include <testkit/ktxstore.h>
#include <testkit/standin.h>
#include <testkit/store.h>
#include "nucleus_exports.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "run_exports.h"
#include "peer.h"
#include "run_fixture.h"
#include "storehub_exports.h"
#include "field_exports.h"

namespace {

using ktxasm::Assembler;
using namespace ktx;
namespace sys = ktx::sys;

// Number under which SetUp registers ktxtest, and the index of its entry in g->dll_cache. The
// number 301 must stay unregistered in ForeignTest, because a failing case relies on it. The
// derived fixtures take it for the run library.
constexpr uint16_t kLib = 300;

// Shared ground for the tests of this program: a test assembles a small program, stores it in a
// database under a name, runs it by that name and then reads its variables back from the machine's
// data area. The offsets that Assembler returned while the program was built are the addresses for
// reading, so they belong to that one program and mean nothing once another program has run.
class ForeignTest : public testkit::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    g = env.gbl();
    p = env.pws();
    runtest::prepare(g, p, db, dir);
    standins = std::make_unique<testkit::StandIns>(late::library_folder());
    const std::string lib_path = dir.file("lib.apl");
    ASSERT_TRUE(store::create_file(lib_path.c_str()));
    // otherlib takes a non-const char*, hence the cast. The number it returns identifies the
    // library database in later record calls, and 0 means that it did not open.
    lib_db = nucleus::otherlib(const_cast<char*>(lib_path.c_str()), 0, 0);
    ASSERT_NE(lib_db, 0);
    // The name is stored in mixed case while the tests look the library up, and expect it in
    // messages, as "ktxtest". The id is kept so that a test can delete this very record.
    tile_id = testkit::add_dictionary_record(lib_db, store::format::KIND_LIBRARY, kLib, "KtxTest");
    // Ordinal 217 returns ktxtest's count of routine calls. Asking for it does not raise the
    // count: two reads around a run that makes two foreign calls differ by exactly 2. Tests
    // therefore compare with a value taken before the run, not with a fixed number.
    calls = standins->routine<int32_t()>("ktxtest", 217);
    ASSERT_NE(calls, nullptr);
  }
  // Run blocks go first, while the libraries and databases they may refer to are still there. The
  // process-wide state follows (interception, library database, cached tiles, test hooks), so that
  // nothing leaks into the next test, and the base class comes last.
  void TearDown() override {
    // Goes through the whole context list and not just p, since a test may have made further
    // contexts.
    for (PWS* q = g->pws_list; q; q = q->next) drop_blocks(q);
    late::set_intercept(false);
    nucleus::otherlib(nullptr, -1, 0);
    nucleus::release_tiles();
    standins.reset();
    run::test_hooks() = run::TestHooks{};
    StoreTest::TearDown();
  }
  static void drop_blocks(PWS* q) { runtest::drop_blocks(q); }
  void run_here(const std::string& command) { runtest::run_here(p, command); }
  // Needs a kept run block, since p->run_block is followed without a check. Tests assert that it
  // is not null before they read variables.
  Machine& machine() { return *p->run_block->machine; }
  // Copies the bytes instead of casting the pointer, because an offset in the data area need not
  // be aligned for the type. The same holds for dlword and word.
  int32_t lword(uint32_t off) {
    int32_t v;
    std::memcpy(&v, machine().data.data() + off, 4);
    return v;
  }
  // Reads up to the first zero byte. Where the bytes after a zero matter, a test has to build a
  // string with an explicit length from the data area instead.
  std::string text(uint32_t off) { return reinterpret_cast<char*>(machine().data.data() + off); }
  int64_t dlword(uint32_t off) {
    int64_t v;
    std::memcpy(&v, machine().data.data() + off, 8);
    return v;
  }
  int16_t word(uint32_t off) {
    int16_t v;
    std::memcpy(&v, machine().data.data() + off, 2);
    return v;
  }

  // Pushes the arguments and emits a call of ktxtest (or `lib`); the code
  // position of the instruction word.
  static uint32_t call(Assembler& a, uint32_t result, int ordinal, int rt,
                       const std::vector<std::pair<uint32_t, int>>& args, uint32_t lib = kLib,
                       uint32_t max = 0) {
    // Operands in the order the call instruction takes them: result variable, longest result, a
    // zero, library, ordinal, result type, then one type for each argument. For call(a, r, 204,
    // LWORD, {{x, LWORD}}) that is r, 0, 0, 300, 204, LWORD, LWORD. A result of 0 with type 0 is
    // used for routines that return nothing.
    std::vector<uint32_t> words{result, max, 0, lib, uint32_t(ordinal), uint32_t(rt)};
    for (auto& [ref, type] : args) {
      // Arguments are pushed in list order before the call instruction is emitted, and their types
      // are gathered in the same order, so that type n describes push n.
      a.op(OP_PUSH, 0, 3, {ref});
      words.push_back(uint32_t(type));
    }
    // The argument count travels in the instruction itself, which is how the number of type words
    // at the end of the operands is known.
    return a.op(OP_CALL, int(args.size()), 3, words);
  }
  // Tells whether the record library was asked to find or read a record. The answer covers what
  // was recorded since the last clear_recorded, so a test clears the list and switches
  // interception on before the run it wants to judge.
  bool looked_up() const {
    for (const auto& c : late::recorded())
      if (c.name == "rec_find_from" || c.name == "rec_read") return true;
    return false;
  }

  // g and p are borrowed from the test environment and not freed here.
  GBL* g = nullptr;
  PWS* p = nullptr;
  uint16_t lib_db = 0;
  uint64_t tile_id = 0;
  int32_t (*calls)() = nullptr;
  std::unique_ptr<testkit::StandIns> standins;
};

// The first run has to find the tile record, load the library and fill the cache. The second must
// manage from the cache alone, which is shown by the absence of record calls together with a call
// count that still rises.
TEST_F(ForeignTest, TheLibraryIsFoundLoadedAndCalledWithoutLookUpsAfterwards) {
  Assembler a;
  // r starts at 0 and x at 41, so a 41 in r can only come from the routine. w holds the 16 bits
  // 0xFFFF, which read as 65535 when widened without sign.
  const uint32_t x = a.lword(41), r = a.lword(0), w = a.word(-1), u = a.lword(0);
  const uint32_t at = call(a, r, 204, LWORD, {{x, LWORD}});
  call(a, u, 205, LWORD, {{w, WORD}});
  ktxasm::store_program(db, "CALLER", a);
  const int32_t before = calls();
  run_here("CALLER");
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_EQ(lword(r), 41);
  EXPECT_EQ(lword(u), 65535);  // WORD -1 arrives zero-extended
  EXPECT_EQ(calls(), before + 2);
  EXPECT_EQ(machine().code[at + 3], kLib);  // word +2 names the library
  EXPECT_NE(g->dll_cache[kLib], nullptr);
  // Stop state 2 is what a run that reaches its end leaves behind. The tests with run errors
  // expect 1, and a routine can set a state of its own.
  EXPECT_EQ(machine().stop, 2u);

  // The second execution: the record library is not asked (its calls are
  // intercepted and would be recorded).
  late::clear_recorded();
  // The record list is cleared before this and interception is switched off right after the run,
  // so that the list holds the second run's calls and none of the test's own.
  late::set_intercept(true);
  run_here("CALLER");
  late::set_intercept(false);
  EXPECT_FALSE(looked_up());
  // Two more calls prove that the second run did its work. Without this check the missing look-ups
  // could also mean that nothing ran.
  EXPECT_EQ(calls(), before + 4);
}

// Three runs of the same program: with the record, with the record deleted but the library cached,
// and with the cache emptied. The middle run still reaches the routine, so a change to a tile
// record shows up only after release_tiles.
TEST_F(ForeignTest, ADeletedTileRecordMattersOnlyAfterTheCacheIsEmptied) {
  Assembler a;
  const uint32_t x = a.lword(7), r = a.lword(0);
  call(a, r, 204, LWORD, {{x, LWORD}});
  ktxasm::store_program(db, "CALLER", a);
  run_here("CALLER");
  const int32_t after_first = calls();
  MMD* rec = record::rec_read(lib_db, tile_id);
  ASSERT_NE(rec, nullptr);
  record::rec_delete(lib_db, rec);
  run_here("CALLER");
  EXPECT_EQ(calls(), after_first + 1);
  // Drops the cached library, so the next run has to look for the tile record again and finds
  // none.
  nucleus::release_tiles();
  testkit::Dialogs dialogs;
  // The answer must be scripted before the run that shows the message. The brackets are empty
  // because the library's name would come from the record that is gone.
  dialogs.answer_message(1, "DLL library not found ().");
  run_here("CALLER");
  EXPECT_EQ(calls(), after_first + 1);
  EXPECT_EQ(machine().stop, 1u);
}

// Goes through the ways a call can fail before the routine is entered. Each must show one message,
// leave the result variable and the call count alone, and stop the program before its next
// instruction.
TEST_F(ForeignTest, CallsThatCannotBeMadeReportAndStop) {
  struct Case {
    uint32_t lib;
    int ordinal, rt;
    std::string message;
  };
  // The first two numbers have no tile record, so the message has no name to show. The other three
  // find the library and fail on the routine: ordinal 299 is not there, 204 is called with a
  // string result instead of LWORD, and 220 does not fit the call made here.
  const Case cases[] = {
      {301, 204, LWORD, "DLL library not found ()."},
      {1000, 204, LWORD, "DLL library not found ()."},
      {kLib, 299, LWORD, "DLL library not found (ktxtest)."},
      {kLib, 204, FLSTR, "KTX call does not match ktxtest ordinal 204."},
      {kLib, 220, LWORD, "KTX call does not match ktxtest ordinal 220."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " " + std::to_string(c.lib));
    Assembler a;
    // r starts at -3, so that a result written by mistake, even a zero, would show. The addition
    // after the call would turn `after` from 0 to 1 if the run went on.
    const uint32_t x = a.lword(7), r = a.lword(-3), after = a.lword(0), one = a.lword(1);
    call(a, r, c.ordinal, c.rt, {{x, LWORD}}, c.lib);
    a.op(OP_ADD, LWORD, 1, {after, one});
    // A name of its own for each case (BAD0, BAD1 and so on) keeps a case from running the program
    // of the one before.
    const std::string name = "BAD" + std::to_string(n++);
    ktxasm::store_program(db, name, a);
    const int32_t before = calls();
    testkit::Dialogs dialogs;
    dialogs.answer_message(1, c.message);
    run_here(name);
    ASSERT_NE(p->run_block, nullptr);
    EXPECT_EQ(calls(), before);
    EXPECT_EQ(machine().stop, 1u);
    EXPECT_EQ(lword(r), -3);
    EXPECT_EQ(lword(after), 0);
    ASSERT_EQ(dialogs.shown().size(), 1u);
  }
}

// What the resume test's probe does at each call while its program runs.
std::function<int32_t()> resume_probe;
// A plain function in front of the std::function: ktxtest takes a bare address through ordinal 223
// and calls it at ordinal 224, and a lambda with captures cannot be turned into such an address.
int32_t run_resume_probe() { return resume_probe(); }

TEST_F(ForeignTest, ABlockMarkedToResumeGoesOnAfterTheEndOfTheLoop) {
  // The first probe marks the block to resume, the second takes the mark
  // away; each case ends the loop between them in its own way.
  struct Case {
    // Both cases build the same program apart from the way the first stretch ends: an END
    // instruction, or ordinal 219, which sets the stop state from its argument.
    const char* name;
    bool by_end;  // END, or a stop state the routine sets
  } cases[] = {{"an END", true}, {"a routine's stop", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int probes = 0;
    resume_probe = [&] {
      // Runs while the program is inside ordinal 224, when p->run_block is the running block.
      // Probe 1 sets the mark to 1 and probe 2 sets it back to 0.
      p->run_block->resume = ++probes == 1 ? 1 : 0;
      return probes;
    };
    // Has to happen before the run, as ordinal 224 calls whatever address was handed over here.
    standins->routine<void(void*)>("ktxtest", 223)(reinterpret_cast<void*>(&run_resume_probe));
    Assembler a;
    const uint32_t got = a.lword(0), v = a.lword(0), one = a.lword(1), ten = a.lword(10);
    const uint32_t stopped = a.word(1);
    call(a, got, 224, LWORD, {});
    if (c.by_end) a.op(OP_END);
    else call(a, 0, 219, 0, {{stopped, WORD}});
    // Reached only if the block resumes after the first end: v goes from 0 to 1. The addition of
    // ten behind the second END must not run, or v would be 11.
    a.op(OP_ADD, LWORD, 1, {v, one});
    a.op(OP_POP);
    call(a, got, 224, LWORD, {});
    a.op(OP_END);
    a.op(OP_ADD, LWORD, 1, {v, ten});
    const std::string name = "RESUME" + std::to_string(n++);
    ktxasm::store_program(db, name, a);
    run_here(name);
    // Takes the address back while `probes`, which the lambda refers to, still exists.
    standins->routine<void(void*)>("ktxtest", 223)(nullptr);
    ASSERT_NE(p->run_block, nullptr);
    EXPECT_EQ(lword(v), 1) << "the instruction after the first end runs, none after the second";
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(machine().stop, 2u);
    EXPECT_EQ(p->run_block->resume, 0) << "the run's final end clears the mark";
  }
}

// Ordinal 218 returns the context's flags as the routine sees them during the call, and ordinal
// 219 sets the stop state. The mark must be up inside the call and down after the run.
TEST_F(ForeignTest, TheRoutineSeesTheCallMarkAndItsStopStateIsKept) {
  Assembler a;
  // The value 3 differs from the 2 of a normal end and the 1 of a run error, so finding it
  // afterwards shows that the return from the routine did not overwrite the state.
  const uint32_t f = a.lword(0), three = a.word(3), after = a.lword(0), one = a.lword(1);
  call(a, f, 218, LWORD, {});
  call(a, 0, 219, 0, {{three, WORD}});
  a.op(OP_ADD, LWORD, 1, {after, one});
  ktxasm::store_program(db, "MARKS", a);
  run_here("MARKS");
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_EQ(lword(f) & 0x10, 0x10);
  EXPECT_EQ(p->flags[11] & F11_FOREIGN_CALL, 0u);
  EXPECT_EQ(machine().stop, 3u);
  EXPECT_EQ(lword(after), 0);
}

TEST_F(ForeignTest, AnElasticBufferIsFilledByTheRoutine) {
  Assembler a;
  // The buffer has 40 bytes and the routine is told 30. The expected text of 17 characters fits
  // both, so nothing is cut.
  const uint32_t buf = a.var(ELBUF, 40), size = a.lword(30);
  call(a, 0, 212, 0, {{buf, ELBUF}, {size, LWORD}});
  ktxasm::store_program(db, "FILL", a);
  run_here("FILL");
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_EQ(text(buf), "filled by ktxtest");
}

// Ordinal 216 runs the program named by its argument from inside the outer program's call. The two
// programs are laid out by separate assemblers, so their variables may sit at the same offsets.
// With a shared data area the inner 7 could land on the outer v, and the outer program would not
// end with 1 + 1 = 2.
TEST_F(ForeignTest, ANestedRunGetsItsOwnBlock) {
  Assembler inner;
  const uint32_t seven = inner.lword(7), r = inner.lword(0);
  call(inner, r, 204, LWORD, {{seven, LWORD}});
  ktxasm::store_program(db, "INNER", inner);
  Assembler outer;
  const uint32_t v = outer.lword(1), one = outer.lword(1), name = outer.text(10, "INNER");
  call(outer, 0, 216, 0, {{name, FLSTR}});
  outer.op(OP_ADD, LWORD, 1, {v, one});
  ktxasm::store_program(db, "OUTER", outer);
  const int32_t before = calls();
  run_here("OUTER");
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_EQ(calls(), before + 2);  // nested, and the inner program's call
  EXPECT_EQ(lword(v), 2);          // the caller went on with its own variables
  EXPECT_EQ(text(name), "INNER");
  EXPECT_EQ(std::string(p->run_block->name), "OUTER");
}

// Ordinal 215 faults inside the library. The fault has to be reported, the call mark and the
// context's use count have to come down although the routine never returned normally, and the same
// context must then run a good program.
TEST_F(ForeignTest, AFaultingRoutineIsReportedAndTheContextRunsAgain) {
  Assembler ok;
  const uint32_t x = ok.lword(5), r = ok.lword(0);
  call(ok, r, 204, LWORD, {{x, LWORD}});
  ktxasm::store_program(db, "OK", ok);
  Assembler bad;
  const uint32_t after = bad.lword(0), one = bad.lword(1);
  call(bad, 0, 215, 0, {});
  bad.op(OP_ADD, LWORD, 1, {after, one});
  ktxasm::store_program(db, "FAULT", bad);
  run_here("OK");  // loads the library while the record library answers
  late::clear_recorded();
  late::set_intercept(true);
  run_here("FAULT");
  late::set_intercept(false);
  bool reported = false;
  // The report goes through a call of exception_trap, which interception records by name, so the
  // test looks for that name and not for a dialog.
  for (const auto& c : late::recorded()) reported |= c.name == "exception_trap";
  EXPECT_TRUE(reported);
  EXPECT_EQ(p->flags[11] & F11_FOREIGN_CALL, 0u);
  EXPECT_EQ(p->use_count, 0);
  run_here("OK");
  ASSERT_NE(p->run_block, nullptr);
  // The offset r belongs to the program OK. It is valid here because OK ran last and p->run_block
  // is its block.
  EXPECT_EQ(lword(r), 5);
}

// Select handles over ITEM, whose index 1 holds the names A, B, B, B, C.
class SelectTest : public ForeignTest {
 protected:
  // Makes a second database with five ITEM records and makes it the context's current one, so that
  // programs stored in it are found by name and their handles open on it.
  void SetUp() override {
    ForeignTest::SetUp();
    const std::string path = dir.file("items.apl");
    items = storehub::storehub_create(path.c_str(),
                                      "file 2 ITEM\n"
                                      "  fixed code u16 2\n"
                                      "  elastic name\n"
                                      "  index by_name name:12\n"
                                      "  index by_code code\n"
                                      "  relation link 10\n");
    ASSERT_NE(items, 0);
    p->database = items;
    // Codes count up in writing order, not name order: B 1, A 2, B 3, C 4, B 5. ids keeps the same
    // order, so ids[1] is the A and ids[3] the C.
    uint16_t code = 1;
    for (const char* name : {"B", "A", "B", "C", "B"}) {
      MMD* r = record::rec_new(items, 2);
      // Field 1 is the elastic name. A negative number addresses a fixed field, here the two-byte
      // code, and the value is passed by address with its size.
      field::fld_put(r, 1, 0, name);
      field::fld_put(r, -2, 2, &code);
      ++code;
      ids.push_back(record::rec_write(items, r));
      nucleus::fremod(r);
    }
    // In index order: A, then the three Bs by id, then C.
    a = ids[1];
    b = {ids[0], ids[2], ids[4]};
    std::sort(b.begin(), b.end());
    c = ids[3];
    // Registers the run-time itself as library 301, so that programs can call its services by
    // ordinal just like routines of ktxtest.
    testkit::add_dictionary_record(lib_db, store::format::KIND_LIBRARY, kRun, "run");
  }
  // Run blocks can hold handles and record buffers of the items database, so they are dropped
  // before it is closed. The base TearDown goes through the contexts again, which then have none
  // left. items is 0 when SetUp could not create the file.
  void TearDown() override {
    for (PWS* q = g->pws_list; q; q = q->next) drop_blocks(q);
    if (items) record::rec_close_database(items);
    ForeignTest::TearDown();
  }
  // Opens a handle on ITEM (index selector `index`) into `hv`.
  static void open(Assembler& a, uint32_t hv, uint32_t file, uint32_t index = 1, uint32_t slot = 1) {
    // The index operand may be a number, or the offset of a text variable that holds the index's
    // name, as the database segment test passes it. The slot is the entry of the block's
    // record_slots that receives the records read through the handle.
    a.op(ktx::OP_SELECT, 0, 3, {hv, file, index, slot});
    a.op(OP_POP);
  }
  static void restart(Assembler& a, uint32_t hv, int match, uint32_t key) {
    // Without a match mode there is no key word.
    if (match == 0) a.op(ktx::OP_RESTART, 5, 3, {uint32_t(FLSTR) << 8, 0, hv});
    else a.op(ktx::OP_RESTART, 7, 3, {uint32_t(match) | uint32_t(FLSTR) << 8, 0, key, hv});
  }
  static void next(Assembler& a, uint32_t hv, uint32_t id) {
    // Steps the handle and puts the record's id into the DLWORD variable, or 0 when the selection
    // is at its end. Tests preset the variable to another value where they must tell an end from a
    // step that never ran.
    a.op(ktx::OP_NEXT, DLWORD, 1, {hv, id});
    a.op(OP_POP);
  }
  // 0 when context `other` gets record `id` locked (on a thread of its own),
  // else the error.
  int32_t read_locked_by(PWS* other, uint64_t id) {
    // -1 stands for neither outcome, and both branches of the thread replace it.
    int32_t error = -1;
    std::thread th([&] {
      screen::scrn_select_pws(other);
      MMD* m = record::rec_read_lock(items, id);
      // The error is fetched right after the failed read, on the same thread and before another
      // record call could replace it.
      error = m ? 0 : record::rec_last_error();
      // Gives the buffer back at once, and with it the lock, so that asking does not itself block
      // the next reader.
      if (m) nucleus::fremod(m);
      screen::scrn_select_pws(nullptr);
    });
    // The thread writes `error` and `other` by reference, so it has to be finished before the
    // value is read and the function returns.
    th.join();
    return error;
  }
  static constexpr uint16_t kRun = 301;
  uint16_t items = 0;
  std::vector<uint64_t> ids, b;
  uint64_t a = 0, c = 0;
};

// Runs the same walk once for each match mode with the key "b" over A, B, B, B, C. The lower-case
// key selects the upper-case names, so the comparison ignores case. Mode 2 gives all but the Bs, 4
// what lies below, 5 below or equal, 6 above, 7 above or equal.
TEST_F(SelectTest, MatchModesGiveTheirSelections) {
  const std::vector<uint64_t> all{a, b[0], b[1], b[2], c};
  const struct {
    int match;
    std::vector<uint64_t> expect;
  } cases[] = {
      {0, all},
      {1, b},
      {2, {a, c}},
      {3, b},
      {4, {a}},
      {5, {a, b[0], b[1], b[2]}},
      {6, {c}},
      {7, {b[0], b[1], b[2], c}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.match);
    Assembler as;
    const uint32_t hv = as.word(0), file = as.text(10, "ITEM"), key = as.text(5, "b");
    std::vector<uint32_t> out;
    // One variable more than records expected. The extra step must turn its -1 into 0, which
    // proves that the selection ends there and does not merely contain the right records first.
    for (size_t i = 0; i <= k.expect.size(); ++i) out.push_back(as.dlword(-1));
    open(as, hv, file);
    restart(as, hv, k.match, key);
    for (uint32_t o : out) next(as, hv, o);
    const std::string name = "MODE" + std::to_string(k.match);
    ktxasm::store_program(items, name, as);
    run_here(name);
    ASSERT_NE(p->run_block, nullptr);
    EXPECT_EQ(machine().stop, 2u);
    std::vector<uint64_t> got;
    for (uint32_t o : out) got.push_back(uint64_t(dlword(o)));
    std::vector<uint64_t> want = k.expect;
    want.push_back(0);
    EXPECT_EQ(got, want);
  }
}

// Opens 25 handles, one more than a run block has. The first 24 get the numbers 0 to 23 in order,
// and the last gets -1 together with the message.
TEST_F(SelectTest, HandlesRunOutAndShareSlotsByFileVariable) {
  Assembler as;
  const uint32_t file = as.text(10, "ITEM"), other = as.text(10, "ITEM");
  std::vector<uint32_t> hv;
  // Preset to 99, which is neither a handle number that can occur here nor the -1 of a failure.
  for (int i = 0; i < 25; ++i) hv.push_back(as.word(99));
  // The second handle uses another variable with the same text. It still takes a handle number of
  // its own, so numbering does not depend on the file variable.
  for (int i = 0; i < 25; ++i) open(as, hv[size_t(i)], i == 1 ? other : file, 1, uint32_t(i + 1));
  ktxasm::store_program(items, "MANY", as);
  testkit::Dialogs dialogs;
  dialogs.answer_message(1, "Out of select handles");
  run_here("MANY");
  ASSERT_NE(p->run_block, nullptr);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(word(hv[size_t(i)]), i);
  EXPECT_EQ(word(hv[24]), -1);
  EXPECT_EQ(dialogs.shown().size(), 1u);
}

TEST_F(SelectTest, TwoHandlesOnOneFileVariableShareTheirRecordSlot) {
  Assembler as;
  const uint32_t file = as.text(10, "ITEM"), h1 = as.word(0), h2 = as.word(0);
  const uint32_t id1 = as.dlword(0), id2 = as.dlword(0), s1 = as.lword(0), s2 = as.lword(0);
  // The two opens ask for slots 3 and 4 but name the same file variable, and that variable
  // decides: both end up with one slot. Their positions stay separate, so the first step of either
  // handle gives A.
  open(as, h1, file, 1, 3);
  open(as, h2, file, 1, 4);
  next(as, h1, id1);
  next(as, h2, id2);
  // last_sel_mmd of both handles, by foreign calls into run itself
  call(as, s1, 12, PMMD, {{h1, WORD}}, kRun);
  as.op(OP_POP);
  call(as, s2, 12, PMMD, {{h2, WORD}}, kRun);
  as.op(OP_POP);
  ktxasm::store_program(items, "SHARE", as);
  run_here("SHARE");
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_EQ(uint64_t(dlword(id1)), a);
  EXPECT_EQ(uint64_t(dlword(id2)), a);
  // s1 and s2 hold the tokens that ordinal 12 returned for the two handles. Being equal is not
  // enough, as two zeros would be equal too, hence the check that follows.
  EXPECT_EQ(lword(s1), lword(s2));  // the same slot, so the same buffer token
  EXPECT_NE(lword(s1), 0);
}

// restart_multi closes the handles with an index selector and empties the
// record slots: the handle then ends at once.
TEST_F(SelectTest, RestartMultiClosesHandlesAndEmptiesSlots) {
  Assembler as;
  const uint32_t file = as.text(10, "ITEM"), h = as.word(0), none = as.word(0);
  // The variables filled after the restart start at -1, so the expected zeros have to be written
  // by the run.
  const uint32_t first = as.dlword(0), after = as.dlword(-1), mmd = as.lword(-1), mmd_after = as.lword(-1);
  open(as, h, file, 1, 3);
  next(as, h, first);
  call(as, mmd, 12, PMMD, {{h, WORD}}, kRun);
  as.op(OP_POP);
  // Ordinal 34 is restart_multi. It takes no argument and returns nothing, so the result variable
  // stays unused.
  call(as, none, 34, 0, {}, kRun);
  call(as, mmd_after, 12, PMMD, {{h, WORD}}, kRun);
  as.op(OP_POP);
  next(as, h, after);
  ktxasm::store_program(items, "RESTARTM", as);
  run_here("RESTARTM");
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_EQ(machine().stop, 2u);
  // The values from before the restart show that the handle worked and its slot was filled.
  // Without them the zeros afterwards would prove nothing.
  EXPECT_EQ(uint64_t(dlword(first)), a);
  EXPECT_NE(lword(mmd), 0);
  EXPECT_EQ(lword(mmd_after), 0);
  EXPECT_EQ(dlword(after), 0);
  EXPECT_EQ(p->run_block->record_slots[3], nullptr);
}

// A 32-bit key is compared as a signed number, while the index keeps its
// bytes in unsigned order (3, 5, 7, then -1): a selection ends or skips where
// the signed comparison says, in index order.
TEST_F(SelectTest, ASignedKeyEndsWhereTheIndexOrderPutsIt) {
  const std::string path = dir.file("nums.apl");
  const uint16_t nums = storehub::storehub_create(path.c_str(),
                                                  "file 2 NUMS\n"
                                                  "  fixed n i32 4\n"
                                                  "  index by_n n\n");
  ASSERT_NE(nums, 0);
  std::map<int32_t, uint64_t> id;
  for (int32_t n : {7, -1, 3, 5}) {
    MMD* r = record::rec_new(nums, 2);
    field::fld_put(r, -4, 4, &n);
    id[n] = record::rec_write(nums, r);
    nucleus::fremod(r);
  }
  testkit::add_dictionary_record(nums, store::format::KIND_LIBRARY, kRun, "run");
  // The programs are stored in this database and their handles open on it, so it has to be the
  // current one for the length of the test.
  p->database = nums;
  const struct {
    int match;
    int32_t key;
    std::vector<int32_t> expect;
  } cases[] = {
      {7, 5, {5, 7}},      // at or above 5: -1 ends it
      {5, 5, {3, 5}},      // at or below 5, from the first entry
      {4, 0, {}},          // below 0: 3 ends it at once
      {6, 5, {7}},         // above 5: 5 and -1 are skipped
      {3, -1, {-1}},       // equal to -1
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.match);
    Assembler as;
    const uint32_t hv = as.word(0), file = as.text(10, "NUMS"), key = as.lword(k.key);
    std::vector<uint32_t> out;
    for (size_t i = 0; i <= k.expect.size(); ++i) out.push_back(as.dlword(-1));
    open(as, hv, file);
    // Built by hand because the restart helper packs a string key type. Here the type byte is
    // LWORD.
    as.op(ktx::OP_RESTART, 7, 3, {uint32_t(k.match) | uint32_t(LWORD) << 8, 0, key, hv});
    for (uint32_t o : out) next(as, hv, o);
    const std::string name = "SIGNED" + std::to_string(k.match);
    ktxasm::store_program(nums, name, as);
    run_here(name);
    ASSERT_NE(p->run_block, nullptr);
    std::vector<uint64_t> got, want;
    for (uint32_t o : out) got.push_back(uint64_t(dlword(o)));
    for (int32_t n : k.expect) want.push_back(id[n]);
    want.push_back(0);
    EXPECT_EQ(got, want);
  }
  // The kept blocks may still have handles on this database. They go first, the context returns to
  // items, which TearDown expects, and then the file can be closed.
  for (PWS* q = g->pws_list; q; q = q->next) drop_blocks(q);
  p->database = items;
  record::rec_close_database(nums);
}

// Finds one entry by key. "c" meets C without regard to case, "?" stands for any one character and
// so meets A first, "Z" lies behind the last key and lands on the last entry, and the blanks
// around "a" do not count.
TEST_F(SelectTest, FindExactlyByPatternAndPastTheLastKey) {
  const struct {
    const char* key;
    // Points at the fixture's members, which SetUp has filled by the time the table is built.
    uint64_t* expect;
  } cases[] = {{"c", &c}, {"?", &a}, {"Z", &c}, {" a ", &a}};
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.key);
    Assembler as;
    const uint32_t hv = as.word(0), file = as.text(10, "ITEM"), key = as.text(5, k.key);
    const uint32_t dest = as.dlword(-1);
    open(as, hv, file);
    as.op(ktx::OP_FIND, 3, 3, {dest, uint32_t(FLSTR), key, hv});
    as.op(OP_POP);
    const std::string name = "FIND" + std::to_string(n++);
    ktxasm::store_program(items, name, as);
    run_here(name);
    ASSERT_NE(p->run_block, nullptr);
    EXPECT_EQ(uint64_t(dlword(dest)), *k.expect);
  }
}

// Steps forward over two Bs, reverses the handle and steps once more. With ordinal 44 called
// before it, the reversal keeps the match mode; otherwise it resets the mode to 0. The record
// found is the same either way, so the mode itself is checked in the handle.
TEST_F(SelectTest, ReversingDropsTheMatchModeUnlessKept) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    Assembler as;
    const uint32_t hv = as.word(0), file = as.text(10, "ITEM"), key = as.text(5, "B");
    const uint32_t first = as.dlword(-1), second = as.dlword(-1), third = as.dlword(-1);
    open(as, hv, file);
    restart(as, hv, 1, key);
    next(as, hv, first);
    next(as, hv, second);
    if (keep) call(as, 0, 44, 0, {}, kRun);
    // reverse: X the handle on top; the word the decode took is given back
    as.op(OP_PUSH, 0, 3, {hv});
    as.op(ktx::OP_REVERSE, WORD, 0);
    next(as, hv, third);
    const std::string name = keep ? "REVKEEP" : "REV";
    ktxasm::store_program(items, name, as);
    run_here(name);
    ASSERT_NE(p->run_block, nullptr);
    EXPECT_EQ(uint64_t(dlword(first)), b[0]);
    EXPECT_EQ(uint64_t(dlword(second)), b[1]);
    // Backwards from the second B: the first B either way; matching is off
    // while stepping backwards, so both modes give it.
    EXPECT_EQ(uint64_t(dlword(third)), b[0]);
    // The program opens a single handle in a fresh block, and numbering starts at 0, so it is
    // selects[0].
    EXPECT_EQ(p->run_block->selects[0].match, keep ? 1 : 0);
  }
}

// Ordinal 26 moves a handle by a number of entries and returns the id it lands on. From a fresh
// handle 3 steps pass A and the first B and land on the second B. A jump of 0 stays there, and
// ordinal 11 reports the same id as the last one.
TEST_F(SelectTest, JumpAndTheLastIds) {
  Assembler as;
  const uint32_t hv = as.word(0), file = as.text(10, "ITEM"), three = as.lword(3), zero = as.lword(0);
  const uint32_t j3 = as.dlword(-1), j0 = as.dlword(-1), last = as.dlword(-1), ix = as.lword(0);
  open(as, hv, file);
  call(as, j3, 26, DLWORD, {{hv, WORD}, {three, LWORD}}, kRun);
  as.op(OP_POP);
  call(as, j0, 26, DLWORD, {{hv, WORD}, {zero, LWORD}}, kRun);
  as.op(OP_POP);
  call(as, last, 11, DLWORD, {{hv, WORD}}, kRun);
  as.op(OP_POP);
  call(as, ix, 30, POINTER, {{hv, WORD}}, kRun);
  as.op(OP_POP);
  ktxasm::store_program(items, "JUMP", as);
  run_here("JUMP");
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_EQ(uint64_t(dlword(j3)), b[1]);  // the third entry from a fresh handle
  EXPECT_EQ(uint64_t(dlword(j0)), b[1]);  // 0 takes the entry at the position key again
  EXPECT_EQ(uint64_t(dlword(last)), b[1]);
  EXPECT_NE(lword(ix), 0);
}

// Jumps 100,000 entries in one call, over a database filled for the purpose. The zero-padded
// numbers make the index order of the names the same as their counting order, so d can be indexed
// by position.
TEST_F(SelectTest, AJumpPastTheLongestStepLandsOnItsEntry) {
  // 100,000 more names after A, B, B, B and C: "D000001" on.
  std::vector<uint64_t> d;
  record::rec_batch_begin();
  for (int i = 1; i <= 100000; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "D%06d", i);
    MMD* r = record::rec_new(items, 2);
    field::fld_put(r, 1, 0, name);
    d.push_back(record::rec_write(items, r));
    nucleus::fremod(r);
    // Saves in batches of 1000 and checks the error after each, because a failure to save shows at
    // the end of the batch. After the last full batch one more is opened, and the call behind the
    // loop closes it.
    if (i % 1000 == 0) {
      record::rec_batch_end();
      EXPECT_EQ(record::rec_last_error(), store::ERR_NONE) << "names up to " << i << " not saved";
      record::rec_batch_begin();
    }
  }
  record::rec_batch_end();
  ASSERT_EQ(record::rec_last_error(), store::ERR_NONE) << "the last names not saved";
  Assembler as;
  const uint32_t hv = as.word(0), file = as.text(10, "ITEM"), far = as.lword(100000);
  const uint32_t landed = as.dlword(-1);
  open(as, hv, file);
  call(as, landed, 26, DLWORD, {{hv, WORD}, {far, LWORD}}, kRun);
  as.op(OP_POP);
  ktxasm::store_program(items, "FAR", as);
  run_here("FAR");
  ASSERT_NE(p->run_block, nullptr);
  // The first five entries are A, B, B, B and C, so entry 100,000 is the 99,995th D name, which is
  // d[99994].
  EXPECT_EQ(uint64_t(dlword(landed)), d[100000 - 5 - 1]);
}

// What the probe of the locked-buffer test checks while its program runs.
std::function<int32_t()> lock_probe;
// Plain function whose address can be handed to ktxtest, in front of a std::function that can
// capture the test's locals.
int32_t run_lock_probe() { return lock_probe(); }

// Looks at a record's lock from outside at two moments of one run: after a plain step has read it
// into the handle's slot, and after ordinal 49 has asked for it locked. A second context in this
// process and a second process must both be admitted the first time and refused the second.
TEST_F(SelectTest, ALockedSlotBufferIsRefusedToAnotherContextAndProcess) {
  PWS* other = screen::scrn_new_pws(nullptr);
  auto other_reads_locked = [&] { return read_locked_by(other, a); };
  rectest::Peer peer;
  ASSERT_TRUE(peer.running());
  // The peer opens the same file for itself. Only the start of its answer is compared, as more may
  // follow the "ok".
  ASSERT_EQ(peer.ask("open " + dir.file("items.apl")).substr(0, 2), "ok");
  // Each probe: the other context's answer, then the second process's one
  // ("ok", or "none" and its error) as 1 or 0.
  std::vector<std::pair<int32_t, std::string>> seen;
  lock_probe = [&] {
    const int32_t here = other_reads_locked();  // first: the peer keeps what it gets
    seen.emplace_back(here, peer.ask("readlock " + std::to_string(a)));
    // The peer holds on to a record it got locked, so it has to free it. Otherwise its own lock
    // would stand in the way of the program's later request.
    if (seen.back().second == "ok") peer.ask("free " + std::to_string(a));
    // The number of the probe becomes the routine's result. The test reads `seen` instead of that
    // number.
    return int32_t(seen.size());
  };
  standins->routine<void(void*)>("ktxtest", 223)(reinterpret_cast<void*>(&run_lock_probe));

  Assembler as;
  const uint32_t hv = as.word(0), file = as.text(10, "ITEM"), id = as.dlword(0);
  const uint32_t locked = as.var(PMMD), again = as.var(PMMD), n = as.lword(0);
  open(as, hv, file);
  next(as, hv, id);                 // record A into the handle's slot, unlocked
  call(as, n, 224, LWORD, {});      // probe 1
  // From here the slot's buffer carries the lock. The second call of the same ordinal must return
  // the same token, not read the record anew.
  call(as, locked, 49, PMMD, {{hv, WORD}}, kRun);
  as.op(OP_POP);
  call(as, n, 224, LWORD, {});      // probe 2
  call(as, again, 49, PMMD, {{hv, WORD}}, kRun);
  as.op(OP_POP);
  ktxasm::store_program(items, "LOCKED", as);
  run_here("LOCKED");
  // lock_probe refers to locals of this test, so the library must forget the address before they
  // go.
  standins->routine<void(void*)>("ktxtest", 223)(nullptr);
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_EQ(uint64_t(dlword(id)), a);
  EXPECT_NE(lword(locked), 0);
  EXPECT_EQ(lword(again), lword(locked)) << "a locked buffer stays in its slot";
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, 0) << "the slot's buffer held no lock";
  EXPECT_EQ(seen[0].second, "ok");
  EXPECT_EQ(seen[1].first, store::ERR_LOCKED);
  EXPECT_EQ(seen[1].second.substr(0, 4), "none");
  // The run's end frees its slots and so the lock.
  EXPECT_EQ(other_reads_locked(), 0);
  // Asked after the second context, which has freed its buffer by then. The peer's success shows
  // that the lock between processes is gone too, not just the one between contexts.
  EXPECT_EQ(peer.ask("readlock " + std::to_string(a)), "ok");
  peer.quit();
  screen::scrn_free_pws(other, 0);
}

// Carries a record between a buffer variable and a handle in both directions. Record c goes by id
// into buf and the slot, then buf goes back to the handle and yields its id. The third transfer
// uses a variable that was never set and is refused.
TEST_F(SelectTest, RecordBuffersIntoHandles) {
  Assembler as;
  const uint32_t hv = as.word(0), file = as.text(10, "ITEM"), id = as.dlword(int64_t(c));
  const uint32_t buf = as.var(PMMD), back = as.dlword(-1), empty = as.var(PMMD), none = as.dlword(-1);
  open(as, hv, file);
  as.op(ktx::OP_RELEASE99, 3, 3, {id, hv, buf});  // read record c into buf and the handle's slot
  as.op(OP_POP);
  as.op(ktx::OP_RELEASE, 3, 3, {buf, hv, back});  // the buffer's id back
  as.op(OP_POP);
  as.op(ktx::OP_RELEASE, 3, 3, {empty, hv, none});
  as.op(OP_POP);
  ktxasm::store_program(items, "BUFFERS", as);
  testkit::Dialogs dialogs;
  dialogs.answer_message(1, "?MMD was invalid in rm_mmd");
  run_here("BUFFERS");
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_NE(lword(buf), 0);
  EXPECT_EQ(uint64_t(dlword(back)), c);
  // Still the preset -1: the refused transfer wrote no id.
  EXPECT_EQ(dlword(none), -1);
}

// A buffer variable never set, or one holding a buffer that holds no stored
// record (read by id 0), has no record to put into a handle: a run error,
// and the run stops there.
TEST_F(SelectTest, AnEmptyRecordBufferIntoAHandleIsARunErrorThatStops) {
  for (const bool loaded_by_zero : {false, true}) {
    SCOPED_TRACE(loaded_by_zero ? "a buffer read by id 0" : "a buffer variable never set");
    Assembler as;
    const uint32_t hv = as.word(0), file = as.text(10, "ITEM"), zero = as.dlword(0);
    const uint32_t buf = as.var(PMMD), back = as.dlword(-1), after = as.lword(0), one = as.lword(1);
    open(as, hv, file);
    if (loaded_by_zero) {
      // Id 0 leaves a real buffer in buf, so the variable is no longer 0. The refusal below
      // therefore has to look at the record the buffer holds, not just at the token.
      as.op(ktx::OP_RELEASE99, 3, 3, {zero, hv, buf});  // a new empty buffer into buf
      as.op(OP_POP);
    }
    as.op(ktx::OP_RELEASE, 3, 3, {buf, hv, back});
    as.op(OP_POP);
    as.op(OP_ADD, LWORD, 1, {after, one});
    ktxasm::store_program(items, loaded_by_zero ? "ZEROBUF" : "NOBUF", as);
    testkit::Dialogs dialogs;
    dialogs.answer_message(1, "?MMD was invalid in rm_mmd");
    run_here(loaded_by_zero ? "ZEROBUF" : "NOBUF");
    ASSERT_NE(p->run_block, nullptr);
    // Confirms that the two cases differ as intended: a token in buf after the read by id 0, none
    // when the variable was never set.
    EXPECT_EQ(loaded_by_zero, lword(buf) != 0);
    EXPECT_EQ(dlword(back), -1);
    EXPECT_EQ(lword(after), 0) << "nothing runs after the refusal";
    EXPECT_EQ(machine().stop, 1u);
    EXPECT_TRUE(machine().run_error);
    EXPECT_EQ(dialogs.shown().size(), 1u);
  }
}

// Data access: X1 links to Y1, Y1 to Z1; X2's link holds the id 1.
class DataTest : public SelectTest {
 protected:
  // Writes an ITEM and returns its id. A link of 0 leaves the relation field out altogether. Any
  // other id is split into its low and high 32 bits, as fld_put_rel takes them.
  uint64_t add(const char* name, uint16_t code, uint64_t link) {
    MMD* r = record::rec_new(items, 2);
    field::fld_put(r, 1, 0, name);
    field::fld_put(r, -2, 2, &code);
    if (link) field::fld_put_rel(r, 10, 1, uint32_t(link), uint32_t(link >> 32));
    const uint64_t id = record::rec_write(items, r);
    nucleus::fremod(r);
    return id;
  }
  // The record named `key` into record slot `slot` by a find.
  static void load(Assembler& as, uint32_t slot, uint32_t key) {
    // Makes a file variable of its own for each call. Handles on one file variable share a record
    // slot, so a common variable would put the records meant for slots 1, 4 and 6 into the same
    // one.
    const uint32_t hv = as.word(0), file = as.text(10, "ITEM"), dest = as.dlword(0);
    open(as, hv, file, 1, slot);
    as.op(ktx::OP_FIND, 3, 3, {dest, uint32_t(FLSTR), key, hv});
    as.op(OP_POP);
  }
};

TEST_F(DataTest, RelationChainsReadTheFinalField) {
  const uint64_t z = add("Z1", 77, 0), y = add("Y1", 0, z);
  add("X1", 0, y);
  add("X2", 0, 1);
  MMD* screen = record::rec_new(items, 2);
  field::fld_put(screen, 1, 0, "ON SCREEN");
  // The context only borrows this record. The pointer is taken back before the buffer is freed
  // below.
  p->data_record = screen;

  Assembler as;
  const uint32_t kx = as.text(5, "X1"), kx2 = as.text(5, "X2"), kz = as.text(5, "Z1");
  // Texts that must come out empty start as "zzz", so an access that did nothing would be noticed.
  // len starts at -1 for the same reason.
  const uint32_t name = as.text(20, "zzz"), rel = as.dlword(0), ones = as.dlword(0);
  const uint32_t none = as.text(20, "zzz"), zero_sub = as.text(20, "zzz"), sub = as.word(0);
  const uint32_t shown = as.text(20, ""), code = as.lword(0), len = as.word(-1);
  load(as, 1, kx);
  load(as, 4, kx2);
  load(as, 6, kz);
  const int copy = conversion_code(FLSTR, FLSTR);
  // 0xFFFF ends a chain, and in the place of a slot number it means the screen record. A relation
  // read as the final field is coded as its number times 256, here 2560, and gives the linked id
  // instead of a text.
  const uint32_t end = 0xFFFF, rel_field = 10 * 256;
  // Follows two links: field 10 of slot 1 (X1) leads to Y1 in slot 2, whose field 10 leads to Z1
  // in slot 3, and field 1 there is the result. The 20 at the end is the length of the
  // destination.
  as.op(OP_DATA, copy, 3, {name, 1, 10, 0, 2, 10, 0, 3, 1, 0, end, 20});
  // Asks for the length of the access just made, so it has to come directly behind it. "Z1" gives
  // 2. Two pops follow because both instructions leave a value.
  as.op(ktx::OP_DATALEN, WORD, 1, {len, len});
  as.op(OP_POP);
  as.op(OP_POP);
  as.op(OP_DATA, 0, 3, {rel, 1, rel_field, 0, end});
  as.op(OP_POP);
  // X2's link holds the id 1, which this access reports as -1.
  as.op(OP_DATA, 0, 3, {ones, 4, rel_field, 0, end});
  as.op(OP_POP);
  as.op(OP_DATA, copy, 3, {none, 9, 1, 0, end, 20});  // slot 9 holds nothing
  as.op(OP_POP);
  // The 1 in the subfield place of the next access means that the subfield comes from a pushed
  // variable. That variable holds 0, and the text comes out empty.
  as.op(OP_PUSH, 0, 3, {sub});  // a subfield variable holding 0
  as.op(OP_DATA, copy, 3, {zero_sub, 6, 1, 1, end, 20});
  as.op(OP_POP);
  as.op(OP_DATA, copy, 3, {shown, end, 1, 0, end, 20});  // slot 71: the screen record
  as.op(OP_POP);
  // Field -2 is the unsigned two-byte code. The conversion widens it into the LWORD variable.
  as.op(OP_DATA, conversion_code(UNSIGNED, LWORD), 3, {code, 6, uint32_t(-2), 0, end});
  as.op(OP_POP);
  ktxasm::store_program(items, "DATA", as);
  run_here("DATA");
  p->data_record = nullptr;
  nucleus::fremod(screen);
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_EQ(machine().stop, 2u);
  EXPECT_EQ(text(name), "Z1");
  EXPECT_EQ(word(len), 2);
  EXPECT_EQ(uint64_t(dlword(rel)), y);
  EXPECT_EQ(dlword(ones), -1);
  EXPECT_EQ(text(none), "");
  EXPECT_EQ(text(zero_sub), "");
  EXPECT_EQ(text(shown), "ON SCREEN");
  EXPECT_EQ(lword(code), 77);
}

// The list form: a list subfield takes its elements in turn, one an access;
// a final field comes with the elements after its element, marks as '|'.
TEST_F(DataTest, TheListFormTakesElementsInTurn) {
  const uint64_t z = add("ZL", 0, 0);
  {
    MMD* r = record::rec_read(items, z);
    // 0xFF separates the elements of a field. The literals are split because a hex escape takes in
    // all hex digits that follow, and b and c are such digits.
    field::fld_put(r, 1, 0, "a\xFF" "b\xFF" "c");
    record::rec_write(items, r);
    nucleus::fremod(r);
  }
  const uint64_t y = add("YL", 0, z);
  add("XL", 0, y);
  const uint64_t t1 = add("T1", 0, 0), t2 = add("T2", 0, 0);
  {
    const uint64_t s_id = add("SL", 0, 0);
    MMD* r = record::rec_read(items, s_id);
    // Writes elements 1 and 3 of the relation, which leaves a gap between them that the walk has
    // to pass over.
    field::fld_put_rel(r, 10, 1, uint32_t(t1), uint32_t(t1 >> 32));
    field::fld_put_rel(r, 10, 3, uint32_t(t2), uint32_t(t2 >> 32));  // element 2 stays 0
    record::rec_write(items, r);
    nucleus::fremod(r);
  }

  Assembler as;
  // -1 in the pushed subfield variable selects the list form. A 0 there gave an empty text in the
  // test before.
  const uint32_t kx = as.text(5, "XL"), ks = as.text(5, "SL"), list = as.word(-1);
  const int copy = conversion_code(FLSTR, FLSTR);
  const uint32_t end = 0xFFFF;
  std::vector<uint32_t> names, eols;
  // Emits one access with its own destination and end-of-list variable, so that the results of all
  // eight can be compared after a single run. The list variable is pushed anew for each access.
  // eol starts at 7, which is neither of the two values EOL gives.
  auto access = [&](std::initializer_list<uint32_t> chain) {
    const uint32_t name = as.text(20, "zzz"), eol = as.word(7);
    as.op(OP_PUSH, 0, 3, {list});
    std::vector<uint32_t> words{name};
    words.insert(words.end(), chain);
    words.push_back(20);
    as.op(OP_DATA, copy, 3, {});
    for (uint32_t w : words) as.emit(w);
    as.op(ktx::OP_EOL, WORD, 1, {eol, eol});
    as.op(OP_POP);
    as.op(OP_POP);
    names.push_back(name);
    eols.push_back(eol);
  };
  load(as, 1, kx);
  load(as, 4, ks);
  // X -> Y -> Z, the final field in the list form: five accesses.
  for (int i = 0; i < 5; ++i) access({1, 10, 0, 2, 10, 0, 3, 1, 1, end});
  // The relation list of S into slot 0: the gap at element 2 is passed over.
  for (int i = 0; i < 3; ++i) access({4, 10, 1, 0, 1, 0, end});
  ktxasm::store_program(items, "LISTS", as);
  run_here("LISTS");
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_EQ(machine().stop, 2u);
  const std::vector<std::string> want{"a|b|c", "b|c", "c", "", "a|b|c", "T1", "T2", ""};
  // Entries 0 to 4 belong to the field list and 5 to 7 to the relation list. The 1 stands exactly
  // where the text is empty.
  const std::vector<int16_t> want_eol{0, 0, 0, 1, 0, 0, 0, 1};
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(text(names[i]), want[i]) << i;
    EXPECT_EQ(word(eols[i]), want_eol[i]) << i;
  }
}

// The debugger's data trace describes each access.
TEST_F(DataTest, TheDataTraceDescribesEachAccess) {
  // The code 0xFFFE is chosen because its signed and unsigned readings differ, -2 and 65534, and
  // the trace shows both.
  const uint64_t z = add("ZT", 0xFFFE, 0);
  add("XT", 0, z);
  char trace[400] = "untouched";
  // The run-time writes into this local array while programs run, so the pointer must be cleared
  // before the test returns.
  g->ktx_data_trace = trace;
  const uint32_t end = 0xFFFF;
  const struct {
    const char* name;
    int code;
    std::vector<uint32_t> chain;  // after the destination
    const char* want;
  } cases[] = {
      {"elastic", conversion_code(FLSTR, FLSTR), {1, 10, 0, 2, 1, 0, end, 20}, "ZT"},
      {"fixed", conversion_code(UNSIGNED, LWORD), {2, uint32_t(-2), 0, end}, "-2 or 65534"},
      {"relation", 0, {1, 10 * 256, 0, end}, nullptr},
      {"no data", conversion_code(FLSTR, FLSTR), {9, 1, 0, end, 20}, "Bad Data"},
  };
  for (const auto& c : cases) {
    Assembler as;
    const uint32_t kx = as.text(5, "XT"), kz = as.text(5, "ZT"), dest = as.text(20, "");
    load(as, 1, kx);
    load(as, 2, kz);
    as.op(OP_DATA, c.code, 3, {dest});
    for (uint32_t w : c.chain) as.emit(w);
    // The first two letters of the case names differ (el, fi, re, no), so each case gets a program
    // of its own.
    const std::string program = std::string("TRACE") + c.name[0] + c.name[1];
    ktxasm::store_program(items, program, as);
    run_here(program);
    const std::string want = c.want ? c.want : "DMA: " + std::to_string(z);
    EXPECT_STREQ(trace, want.c_str()) << c.name;
  }
  g->ktx_data_trace = nullptr;
}

// A found entry whose database-number segment names another open database
// makes that database current. The fixture's indexes have no such segment:
// the scripted debugger, at a stop before the find, marks the handle's code
// segment (key offset 0) as the database number.
TEST_F(DataTest, ADatabaseSegmentOfTheFoundKeyChangesTheDatabase) {
  add("INLIB", lib_db, 0);  // the fixture's records may have that code too
  const uint64_t nowhere = add("NOWHERE", 99, 0);
  const struct {
    bool marked;
    uint16_t code;
    uint64_t id;  // 0: any record found
    uint16_t database;
  } cases[] = {
      {true, lib_db, 0, lib_db},
      {true, 99, nowhere, items},    // not an open database
      {false, lib_db, 0, items},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    Assembler as;
    const uint32_t hv = as.word(0), file = as.text(10, "ITEM"), by_code = as.text(10, "by_code");
    const uint32_t dest = as.dlword(0), key = as.unsigned16(c.code);
    // by_code is the offset of a text, so this handle selects its index by name. The key of the
    // find is then a number of type UNSIGNED.
    open(as, hv, file, by_code, 5);
    as.op(OP_LINE, 0, 3, {7});
    as.op(ktx::OP_FIND, 3, 3, {dest, uint32_t(UNSIGNED), key, hv});
    as.op(OP_POP);
    const std::string name = "DBSEG" + std::to_string(n++);
    ktxasm::store_program(items, name, as);
    // The case before may have left lib_db as the current database, while the program and its ITEM
    // records are in items.
    p->database = items;
    g->sys_flags |= SYS_LOGGED_SERIOUS;  // stops at the LINE
    {
      testkit::ScriptedDebugger debugger(g, p, {4}, [&](RUN_BLOCK* b, uint32_t) {
        int16_t h;
        std::memcpy(&h, b->machine->data.data() + hv, 2);
        if (c.marked && h >= 0 && h < kRunSelects) b->selects[h].database_offset = 0;
      });
      run_here(name);
      // Shows that the stop really happened, once. Otherwise the cases would run without the mark
      // and say nothing.
      EXPECT_EQ(debugger.stops(), std::vector<uint32_t>{7});
    }
    ASSERT_NE(p->run_block, nullptr);
    if (c.id) EXPECT_EQ(uint64_t(dlword(dest)), c.id);
    else EXPECT_NE(dlword(dest), 0);
    EXPECT_EQ(p->database, c.database);
    EXPECT_EQ(machine().data[sys::DATABASE_ID], uint8_t(c.database));
  }
  p->database = items;
}

TEST_F(DataTest, BadSlotsInTheCodeStopTheRun) {
  Assembler as;
  const uint32_t name = as.text(20, "zzz"), after = as.lword(0), one = as.lword(1);
  // Slot 72 lies one beyond 71, the slot of the screen record, so the operand is refused and the
  // run stops before the addition.
  as.op(OP_DATA, conversion_code(FLSTR, FLSTR), 3, {name, 72, 1, 0, 0xFFFF, 20});
  as.op(OP_ADD, LWORD, 1, {after, one});
  ktxasm::store_program(items, "BADSLOT", as);
  testkit::Dialogs dialogs;
  dialogs.answer_message(1, "Invalid address in ZANTOR KTX");
  run_here("BADSLOT");
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_EQ(machine().stop, 1u);
  EXPECT_EQ(lword(after), 0);
}

// The run-time's services, called directly and by programs.
class ServiceTest : public ForeignTest {
 protected:
  // Adds a screen record with known lists in fields 3 and 5, the prompts that the services read
  // and write. The context gets a borrowed pointer, which TearDown clears before it frees the
  // buffer.
  void SetUp() override {
    ForeignTest::SetUp();
    testkit::add_dictionary_record(lib_db, store::format::KIND_LIBRARY, kRun, "run");
    screen = record::rec_new(db, 2);
    field::fld_put(screen, 3, 0, "first\xFFsecond\xFFthird");
    field::fld_put(screen, 5, 0, "five-1\xFF" "five-2");
    p->screen_rec = screen;
  }
  void TearDown() override {
    p->screen_rec = nullptr;
    nucleus::fremod(screen);
    ForeignTest::TearDown();
  }
  // A kept program, so that the context has a run block.
  void loaded() {
    // The single variable gives the program a data area. No instruction is added, as the tests
    // need the block that stays after the run and not any result.
    Assembler as;
    as.lword(0);
    ktxasm::store_program(db, "KEPT", as);
    run_here("KEPT");
    ASSERT_NE(p->run_block, nullptr);
  }
  static constexpr uint16_t kRun = 301;
  MMD* screen = nullptr;
};

TEST_F(ServiceTest, PromptLineAndKeyOutText) {
  p->field = 7;
  p->row = 2;
  p->flags[0] = 0x1;
  std::strcpy(p->gkout, "kept");
  run::set_prompt(0);
  EXPECT_EQ(p->field, 7);
  EXPECT_STREQ(p->gkout, "kept");
  EXPECT_EQ(p->flags[0], 0x1u);
  run::set_prompt(3);
  EXPECT_EQ(p->field, 3);
  EXPECT_STREQ(p->gkout, "second");
  EXPECT_EQ(p->flags[0], F0_STAY | 0x1);
  run::set_line(3);
  EXPECT_EQ(p->row, 3);
  EXPECT_STREQ(p->gkout, "third");
  EXPECT_EQ(p->flags[0], F0_LINE_SET | F0_STAY | 0x1);
  run::set_line(0);
  EXPECT_EQ(p->row, 3);
  EXPECT_EQ(p->flags[0], 0x1u);
  EXPECT_EQ(run::gprompt(), 3);
  EXPECT_EQ(run::gline(), 3);
  p->mouse_field = 4;
  p->mouse_row = 9;
  EXPECT_EQ(run::mouseprompt(), 4);
  EXPECT_EQ(run::mouseline(), 9);
  EXPECT_EQ(run::gkout(), p->gkout);
  EXPECT_EQ(run::gkout_old(), p->gkout_old);

  const std::string long_text(3000, 'x');
  EXPECT_EQ(run::set_gkout(long_text.c_str()), p->gkout);
  // 3000 characters go in and 2048 remain, so longer texts are cut without an error.
  EXPECT_EQ(std::strlen(p->gkout), 2048u);
  run::set_gkout("short");
  EXPECT_STREQ(p->gkout, "short");
}

// Writes single elements of the screen record. Replacing the first element of field 5 leaves
// "five-2" in place, and a scroll value goes into element 2 of field 36 with -1 beside it in field
// 37.
TEST_F(ServiceTest, ScreenRecordPrompts) {
  p->flags[0] = 0;
  run::put_prompt(5, "new");
  EXPECT_STREQ(field::fld_get(screen, 5, 1), "new\xFF" "five-2");
  EXPECT_EQ(p->flags[0], F0_NOT_CHANGED);
  run::put_subprompt(5, 2, "two");
  EXPECT_STREQ(field::fld_get(screen, 5, 2), "two");
  run::set_vscroll(2, 17);
  EXPECT_STREQ(field::fld_get(screen, 36, 2), "17");
  EXPECT_STREQ(field::fld_get(screen, 37, 2), "-1");
}

TEST_F(ServiceTest, RunVariablesAndRunWords) {
  // Without a run block nothing changes and get_runvars gives 0.
  EXPECT_EQ(p->run_block, nullptr);
  run::set_runvars(5, 66);
  EXPECT_EQ(run::get_runvars(1), 0);
  run::set_illegal();
  loaded();
  uint8_t* d = machine().data.data();
  const struct {
    uint16_t number;
    int32_t value;
    uint32_t offset;
    // 70000 does not fit 16 bits and arrives as 70000 - 65536 = 4464. Number 4 is four bytes wide
    // and keeps 0x12345 whole.
    int32_t expect;
  } cases[] = {{2, 132, sys::PRINTWIDTH, 132}, {3, 70000, sys::PAGE, int16_t(70000)},
               {4, 0x12345, sys::ENVIRONMENT, 0x12345}, {5, 66, sys::PAGELENGTH, 66},
               {6, 56, sys::BODYLENGTH, 56}, {7, 80, sys::PAGEWIDTH, 80}, {8, 10, sys::FONT_SIZE, 10}};
  for (const auto& c : cases) {
    run::set_runvars(c.number, c.value);
    int32_t v = 0;
    std::memcpy(&v, d + c.offset, c.number == 4 ? 4 : 2);
    if (c.number != 4) v = int16_t(v);
    EXPECT_EQ(v, c.expect) << c.number;
  }
  EXPECT_EQ(p->run_block->out_page_length, 66);
  EXPECT_EQ(p->run_block->font_size, 10);
  EXPECT_EQ(run::get_runvars(4), 0);  // number 4 is set but not given back
  // Number 1 gives back the low 16 bits of the value stored under number 4: 0x12345 becomes
  // 0x2345.
  EXPECT_EQ(run::get_runvars(1), 0x2345);
  run::set_rowcol(4, 9);
  EXPECT_EQ(word(sys::ROW), 4);
  EXPECT_EQ(word(sys::COL), 9);
  run::set_font("a font name longer than thirty-one characters");
  EXPECT_EQ(text(sys::FONT), std::string("a font name longer than thirty-one characters").substr(0, 31));
  int x = 0;
  EXPECT_EQ(run::GetAddress(&x), &x);
  void* data_at = nullptr;
  // Starts as an address that cannot be right, so that the comparison below shows that get_vaddr
  // filled in both pointers.
  void* work = reinterpret_cast<void*>(1);
  run::get_vaddr(&data_at, &work);
  EXPECT_EQ(data_at, d);
  EXPECT_EQ(work, p->run_block->work[0]);
  p->run_block->report_dest = 3;
  p->run_block->report_flags = 1;
  // Destination 3 with report flag 1 comes back as 3 + 0x4000.
  EXPECT_EQ(run::rpt_dest(), 0x4003);
  int action = 0;
  run::set_iaction(&action);
  EXPECT_EQ(p->run_block->input_action, &action);
  EXPECT_EQ(run::is_autorun(), 0);  // no opener
  EXPECT_EQ(p->run_block->autorun, 0);
}

// PAGE is four bytes wide although the value is taken as 16 bits. The number has to be widened
// with its sign over all four, or 7 over 0x12340000 would leave 0x12340007. The block's
// page_number must agree.
TEST_F(ServiceTest, ThePageNumberFillsAllOfPageAndItsCopy) {
  loaded();
  struct Case {
    const char* name;
    int32_t before, value, want;
  } cases[] = {
      {"a small number over a large page", 0x12340000, 7, 7},
      {"a negative number keeps its sign", 0, -2, -2},
      {"the value is taken as 16 bits", 0, 70000, int16_t(70000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the old value into both places, the variable and the block's copy, so that each of them
    // has to be overwritten.
    std::memcpy(machine().data.data() + sys::PAGE, &c.before, 4);
    p->run_block->page_number = c.before;
    run::set_runvars(3, c.value);
    EXPECT_EQ(lword(sys::PAGE), c.want);
    EXPECT_EQ(p->run_block->page_number, c.want);
  }
}

// Ordinal 36 ends the running program from inside. The loop behind the call has no way out of its
// own, so the test finishes only because the run notices the end, and `spins` shows that it did so
// early.
TEST_F(ServiceTest, EndingARunningProgramKeepsDone) {
  Assembler as;
  const uint32_t one_w = as.word(1), zero = as.lword(0), spins = as.lword(0), step = as.lword(1);
  call(as, 0, 36, 0, {{one_w, WORD}, {zero, LWORD}}, kRun);
  const int top = as.label();
  as.bind(top);
  as.op(OP_ADD, LWORD, 1, {spins, step});
  as.op(OP_POP);
  as.op(OP_GOTO, 0, 3);
  as.ref(top);
  ktxasm::store_program(db, "ENDS", as);
  run_here("ENDS");
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_EQ(machine().stop, 2u);
  EXPECT_EQ(word(sys::DONE), 1);
  EXPECT_LT(lword(spins), 1000);  // ended at the first poll after the call
}

// A title goes to the asked level, but at most one above the current one: "Two" at level 2 lands
// on 1, and "Five" at 5 lands on 3 after 2. An empty text at the current level removes it, and
// level 0 clears them all.
TEST_F(ServiceTest, TitleLevels) {
  loaded();
  RUN_BLOCK* b = p->run_block;
  // Level 0 means that no title is shown, so title_text is not read for it.
  auto shown = [&] { return b->title_level ? std::string(b->title_text[b->title_level]) : std::string(); };
  run::lock_title("Two", 2);  // nothing below: level 1
  EXPECT_EQ(b->title_level, 1);
  EXPECT_EQ(shown(), "Two");
  run::lock_title("Second", 2);
  EXPECT_EQ(b->title_level, 2);
  run::lock_title("Five", 5);  // over level 2: level 3
  EXPECT_EQ(b->title_level, 3);
  EXPECT_EQ(shown(), "Five");
  run::lock_title("", 5);  // an empty text above the current level does nothing
  EXPECT_EQ(b->title_level, 3);
  run::lock_title("Ten", 10);  // refused: nine levels
  EXPECT_EQ(b->title_level, 3);
  run::lock_title("", 3);  // un-lock level 3
  EXPECT_EQ(b->title_level, 2);
  EXPECT_STREQ(b->title_text[3], "");
  run::lock_title("whatever", 0);
  EXPECT_EQ(b->title_level, 0);
}

TEST_F(ServiceTest, SystemOperatorOfAModule) {
  // The temporary stream is destroyed at the end of the statement, which closes the file, so it is
  // complete on disk before the first case reads it.
  std::ofstream(dir.file("USERDEFS.INI")) << "[RIGHTS RUNNER]\nMODULES=0x70000\nALL RIGHTS=0x10000000\n";
  const struct {
    const char* command;
    bool sysop;
  } cases[] = {{"", true}, {"  ", true}, {"XYZ", true}, {"GL", false}, {" RCV 12", false}, {"gl", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::strcpy(p->arg_text, c.command);
    // Cleared for each case, as the mark of an earlier case that granted the right would otherwise
    // stay set.
    p->flags[4] = 0;
    p->flags[0] = 0x3;
    run::SysopThisModule();
    EXPECT_EQ((p->flags[4] & F4_SYSOP) != 0, c.sysop);
    EXPECT_EQ(p->flags[0], 0x3u);  // word 0 restored, and no refusal shown
  }
}

TEST_F(ServiceTest, LaunchRunsTheProgramOfTheScreenRecord) {
  Assembler as;
  const uint32_t v = as.lword(0), one = as.lword(1);
  as.op(OP_ADD, LWORD, 1, {v, one});
  ktxasm::store_program(db, "LAUNCHED", as);
  // Field 9 is a list, and its first element names the program to run. The second element shows
  // that the rest of the list is left out of the name.
  field::fld_put(screen, 9, 0, "LAUNCHED\xFFother");
  run::launch_ktx_screen();
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_EQ(std::string(p->run_block->name), "LAUNCHED");
  EXPECT_EQ(lword(v), 1);
}

TEST_F(ServiceTest, ElasticResultsAsListsAfterSetBufferIsRecord) {
  Assembler as;
  const uint32_t one = as.word(1), exact = as.text(20, "zzzzzzzzzz"), list = as.text(20, "zzzzzzzzzz");
  // The same routine is called before and after ordinal 32 switches the mode, with the same limit
  // of 7 bytes, so the two results differ by the mode alone.
  call(as, exact, 221, ELBUF, {}, kLib, 7);
  call(as, 0, 32, 0, {{one, WORD}}, kRun);
  call(as, list, 221, ELBUF, {}, kLib, 7);
  ktxasm::store_program(db, "LISTS", as);
  run_here("LISTS");
  ASSERT_NE(p->run_block, nullptr);
  // The length 9 is given because the result contains a zero byte: the 7 bytes a, b, 0xFF, c, d,
  // 0, e and two of the preset z behind them. In the second mode the text ends at that zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(machine().data.data() + exact), 9),
            std::string("ab\xFF" "cd\0ezz", 9));
  EXPECT_EQ(text(list), "ab\xFF" "cd");
  EXPECT_NE(p->flags[5] & F5_BUFFER_IS_RECORD, 0u);
  run::set_buffer_is_record(0);
  EXPECT_EQ(p->flags[5] & F5_BUFFER_IS_RECORD, 0u);
}

TEST_F(ServiceTest, KeyCopiesPairsThatFitItsLength) {
  const struct {
    int32_t length;
    // The pairs are "abc" with 3 bytes and "defgh" with 5. A length of 10 takes both and fills 2
    // bytes with zeros. A length of 6 takes the first alone, since 3 + 5 exceeds it, and fills 3.
    // A length of 0 leaves the buffer as it was.
    std::string expect;  // the 12 buffer bytes afterwards
  } cases[] = {{10, std::string("abcdefgh\0\0zz", 12)},
               {6, std::string("abc\0\0\0zzzzzz", 12)},
               {0, std::string("zzzzzzzzzzzz", 12)}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Assembler as;
    const uint32_t buf = as.text(12, "zzzzzzzzzzzz"), len = as.lword(c.length);
    const uint32_t a = as.text(5, "abc"), la = as.lword(3), b = as.text(5, "defgh"), lb = as.word(5);
    // A pointer variable that was never set closes the list of pairs.
    const uint32_t end = as.var(POINTER);
    call(as, 0, 5, 0, {{buf, ELBUF}, {len, LWORD}, {a, FLSTR}, {la, LWORD}, {b, FLSTR}, {lb, WORD}, {end, POINTER}},
         kRun);
    const std::string name = "KEY" + std::to_string(n++);
    ktxasm::store_program(db, name, as);
    run_here(name);
    ASSERT_NE(p->run_block, nullptr);
    EXPECT_EQ(machine().stop, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(machine().data.data() + buf), 12), c.expect);
  }
}

// A handle that walks several databases: ITEM of the company database, then
// of the databases that DEFAULTS field 24 lists.
TEST_F(SelectTest, AWalkGoesThroughTheListedDatabasesAndBack) {
  const char* schema = "file 2 ITEM\n  fixed code u16 2\n  elastic name\n  index by_name name:12\n";
  std::vector<uint16_t> others;
  for (const char* file : {"second.apl", "third.apl"}) {
    const uint16_t n = storehub::storehub_create(dir.file(file).c_str(), schema);
    ASSERT_NE(n, 0);
    MMD* r = record::rec_new(n, 2);
    field::fld_put(r, 1, 0, file);
    EXPECT_NE(record::rec_write(n, r), 0u);
    nucleus::fremod(r);
    // Closed again, so that the walk has to open the listed databases by itself.
    record::rec_close_database(n);
  }
  const struct {
    std::string list;
    bool walks;
  } cases[] = {{"second.apl\xFFthird.apl[x]", true}, {"../second.apl\xFFthird.apl", false}};
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // The record has a fixed id, set by hand in the buffer's header, and the write must keep it.
    // The second case writes the same id 10 again and so replaces the list.
    MMD* d = store::buffer_new(uint16_t(store::format::kOneOfAKindFileBase + 10), 0);
    store::header(d)->id = 10;
    field::fld_put(d, 24, 0, c.list.c_str());
    ASSERT_EQ(record::rec_write(items, d), 10u);
    nucleus::fremod(d);

    Assembler as;
    const uint32_t hv = as.word(0), file = as.text(10, "ITEM"), id = as.dlword(0);
    const uint32_t db1 = as.word(0), db2 = as.word(0), db3 = as.word(0);
    const uint32_t name2 = as.text(20, ""), ids2 = as.dlword(0), ids3 = as.dlword(0);
    open(as, hv, file);
    // The sixth step finds no further item, and it is that step which moves to the next database.
    for (int i = 0; i < 6; ++i) next(as, hv, id);  // five items, then the end: the next database
    // Copies the number of the current database into db1, which starts at 0, by adding it. The
    // program has to do this during the run, as the walk is back at the start by its end.
    as.op(OP_ADD, WORD, 1, {db1, sys::DBAPL});
    as.op(OP_POP);
    // The file is opened again after each change of database before the program steps on.
    open(as, hv, file);
    next(as, hv, ids2);
    call(as, name2, 210, FLSTR, {{sys::DATABASE_NAME, FLSTR}}, kLib, 20);  // ktxtest echoes it
    as.op(OP_POP);
    next(as, hv, id);
    as.op(OP_ADD, WORD, 1, {db2, sys::DBAPL});
    as.op(OP_POP);
    open(as, hv, file);
    next(as, hv, ids3);
    next(as, hv, id);  // the end of the list: back to the company database
    as.op(OP_ADD, WORD, 1, {db3, sys::DBAPL});
    as.op(OP_POP);
    const std::string name = "WALK" + std::to_string(k++);
    ktxasm::store_program(items, name, as);
    // Set for this run only. The flag belongs to the context and would otherwise be seen by the
    // next case.
    p->flags[5] |= F5_WALK;
    run_here(name);
    p->flags[5] &= ~F5_WALK;
    ASSERT_NE(p->run_block, nullptr);
    EXPECT_EQ(p->database, items);
    if (c.walks) {
      // The numbers are compared with each other and not with fixed values, because the databases
      // get theirs when the walk opens them.
      EXPECT_NE(word(db1), int16_t(items));
      EXPECT_NE(word(db1), 0);
      EXPECT_NE(word(db2), word(db1));
      EXPECT_EQ(word(db3), int16_t(items));
      EXPECT_NE(dlword(ids2), 0);
      EXPECT_NE(dlword(ids3), 0);
      EXPECT_EQ(text(name2), "second");
    } else {
      EXPECT_EQ(word(db1), int16_t(items));
      // Without a walk the second open starts over on the same database, so its first step gives A
      // again.
      EXPECT_EQ(dlword(ids2), int64_t(a));  // the walk ended: the company database again
    }
  }
}

}  // namespace
