/*
 * Compiles KTX source and runs the result inside the test process, with canned answers where a
 * person would type. SetUp prepares the workspace p and the hooks, compile hands a source file to
 * the compiler through p->arg_text, and run or enter executes the program and returns the
 * transcript as one string. The hooks capture nothing and reach the fixture through ctx. TearDown
 * keeps an order: compile threads end before the compiler's spaces are freed, and the company
 * database closes before the base teardown.
 */
#include "harness.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <debug/transcript.h>
#include <ktx/run_block.h>
#include <nucleus/late.h>
#include <store/database.h>
#include <testkit/dialogs.h>
#include <testkit/dictionary.h>
#include <testkit/wait.h>
#include <win/dialogs.h>
#include "field_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "run_exports.h"
#include "run_fixture.h"
#include <storehub/schema.h>
#include "storehub_exports.h"
#include "string_exports.h"

namespace cgtest {

void KtxTest::SetUp() {
  StoreTest::SetUp();
  g = env.gbl();
  p = env.pws();
  runtest::prepare(g, p, db, dir);
  clock.clock().set_local(2026, 3, 14, 13, 5);
  g->session_date = string::str_to_day("03142026");
  late::set_intercept(false);
  late::reset();
  basic::test_hooks().pane = [](void* ctx, const char* text) {
    static_cast<KtxTest*>(ctx)->pane.emplace_back(text);
  };
  basic::test_hooks().key = [](void*) -> uint16_t { return 13; };
  basic::test_hooks().ask = [](void*, const char*, char* answer, size_t size) {
    std::strncpy(answer, "Y", size - 1);
  };
  basic::test_hooks().thread_began = [](void* ctx, uint32_t id) {
    // The ids are kept because a finished compile does not mean a finished thread; TearDown waits
    // for each one. The lock guards the list, which the test's thread reads there.
    auto* self = static_cast<KtxTest*>(ctx);
    std::lock_guard lock(self->threads_lock);
    self->threads.push_back(id);
  };
  basic::test_hooks().ctx = this;
  run::test_hooks().ctx = this;
  run::test_hooks().prompt = [](void* ctx, char* answer, size_t size) {
    const std::string& name = static_cast<KtxTest*>(ctx)->program_name;
    std::snprintf(answer, size, "%s", name.empty() ? "Q" : name.c_str());
  };
  k = basic::compiler_of(p);
  ASSERT_NE(k, nullptr);
  // The test library ktxtest, called by programs as library 300, named by
  // an open library database.
  const std::string lib_path = dir.file("lib.apl");
  ASSERT_TRUE(store::create_file(lib_path.c_str()));
  const uint16_t lib_db = nucleus::otherlib(const_cast<char*>(lib_path.c_str()), 0, 0);
  ASSERT_NE(lib_db, 0);
  testkit::add_dictionary_record(lib_db, store::format::KIND_LIBRARY, kKtxtest, "KtxTest");
}

void KtxTest::TearDown() {
  if (screen) {
    p->data_record = nullptr;
    nucleus::fremod(screen);
  }
  {
    std::lock_guard lock(threads_lock);
    // A thread's directory under /proc/self/task goes away once the kernel has ended it, which can
    // be later than running dropping to 0. Waiting keeps a thread on its way out from touching the
    // spaces freed below.
    for (uint32_t id : threads)
      EXPECT_TRUE(testkit::wait_until([&] { return !std::filesystem::exists("/proc/self/task/" + std::to_string(id)); }));
  }
  for (PWS* q = g->pws_list; q; q = q->next) runtest::drop_blocks(q);
  basic::test_hooks() = basic::TestHooks{};
  for (MMD** m : {&k->code_space, &k->vardef_space, &k->var_space, &k->label_space, &k->labelref_space, &k->image,
                  &k->line_buffer, &k->program, &k->debug_source, &k->source, &k->state_mem, &k->options_mem})
    basic::free_space(*m);
  k->state = nullptr;
  k->options = nullptr;
  nucleus::otherlib(nullptr, -1, 0);
  nucleus::release_tiles();
  run::test_hooks() = run::TestHooks{};
  // With db set back to the handle saved in own_db, the base teardown works on the database it
  // started with.
  if (company) {
    record::rec_close_database(company);
    db = own_db;
  }
  StoreTest::TearDown();
}

namespace {

// Customers by name (index BYNAME, names in capitals as keys are) and code
// (BYCODE), each of a kind that may belong to a group: ADAMS (wholesale, no
// group), BAKER and BELL (retail, in farm supplies), BROWN (a kind relation
// holding the id 1) and CARTER (none).
constexpr const char* kCompany =
    "file 2 CUSTOMER\n"
    "  fixed code u16 2\n"
    "  elastic name 1\n"
    "  elastic phones 3\n"
    "  relation kind 2\n"
    "  index BYNAME name:20\n"
    "  index BYCODE code\n"
    "file 3 KIND\n"
    "  elastic title 1\n"
    "  relation group 5\n"
    "file 4 GROUP\n"
    "  elastic label 1\n";

// Writes one record and returns its id, which can be passed as `to` for a later record. Zero for
// code or to leaves that field unset. The relation takes the id in two halves: 0x100000002 goes in
// as 2 (low) and 1 (high). Field -2 is the fixed code, while plain 2 is the relation kind.
uint64_t add(uint16_t db, uint16_t file, const char* text, uint16_t code, int16_t rel, uint64_t to) {
  MMD* r = record::rec_new(db, file);
  field::fld_put(r, 1, 0, text);
  if (code) field::fld_put(r, -2, 2, &code);
  if (to) field::fld_put_rel(r, rel, 1, uint32_t(to), uint32_t(to >> 32));
  const uint64_t id = record::rec_write(db, r);
  nucleus::fremod(r);
  return id;
}

}  // namespace

void KtxTest::use_company() {
  // A second call must stop here: it would save the company's handle in own_db and lose that of
  // the test's own database.
  if (company) return;
  company = storehub::storehub_create(dir.file("company.apl").c_str(), kCompany);
  ASSERT_NE(company, 0) << storehub::last_create_error();
  own_db = db;
  db = company;
  p->database = company;
  // Groups come first, then kinds, then customers, because a relation is filled with the id that
  // an earlier write returned. The customers go in with codes 4, 1, 2, 5 and 3, so the order of
  // writing matches neither index.
  const uint64_t farm = add(db, 4, "farm supplies", 0, 0, 0);
  const uint64_t retail = add(db, 3, "retail", 0, 5, farm);
  const uint64_t wholesale = add(db, 3, "wholesale", 0, 0, 0);
  add(db, 2, "CARTER", 4, 0, 0);
  add(db, 2, "ADAMS", 1, 2, wholesale);
  add(db, 2, "BROWN", 2, 2, 1);
  add(db, 2, "BELL", 5, 2, retail);
  MMD* r = record::rec_new(db, 2);
  field::fld_put(r, 1, 0, "BAKER");
  const uint16_t code = 3;
  field::fld_put(r, -2, 2, &code);
  // The byte FF parts the three phones. The literal is split after it because a hex escape takes
  // every hex digit that follows, so the 555 would become part of the escape.
  field::fld_put(r, 3, 0, "555-0101\xFF" "555-0102\xFF" "555-0103");
  field::fld_put_rel(r, 2, 1, uint32_t(retail), uint32_t(retail >> 32));
  EXPECT_NE(record::rec_write(db, r), 0u);
  nucleus::fremod(r);
}

void KtxTest::screen_record(const std::string& text) {
  if (!screen) screen = record::rec_new_buffer();
  field::fld_put(screen, 1, 0, text.c_str());
  p->data_record = screen;
}

void KtxTest::compile(const std::string& name, const std::string& source, const std::string& switches) {
  pane.clear();
  const std::string file = dir.file(name + ".KTX");
  std::ofstream(file, std::ios::binary) << source;
  const std::string arg = file + (switches.empty() ? "" : "/" + switches);
  // Clearing first and copying at most size - 1 bytes leaves a zero at the end. With switches "D"
  // the text is the file's path followed by "/D".
  std::memset(p->arg_text, 0, sizeof p->arg_text);
  std::strncpy(p->arg_text, arg.c_str(), sizeof p->arg_text - 1);
  basic::compil();
  // A deadline, not a wait: long programs under ThreadSanitizer take a while.
  ASSERT_TRUE(testkit::wait_until([&] { return std::atomic_ref<uint16_t>(k->running).load() == 0; },
                                  std::chrono::minutes(3)));
}

std::string KtxTest::run(const std::string& command) {
  debug::clear_transcript();
  runtest::run_here(p, command);
  std::string out;
  for (const std::string& line : debug::transcript()) out += line;
  return out;
}

// Unlike run, this does not clear the transcript, so the result still begins with the lines
// printed before the program stopped.
std::string KtxTest::enter(int n) {
  std::memset(p->arg_text, 0, sizeof p->arg_text);
  std::snprintf(p->arg_text, sizeof p->arg_text, "%d", n);
  run::basic();
  std::string out;
  for (const std::string& line : debug::transcript()) out += line;
  return out;
}

uint32_t KtxTest::stop_state() const {
  return p->run_block && p->run_block->machine ? p->run_block->machine->stop : 0;
}

std::vector<uint8_t> KtxTest::image(const std::string& name) const {
  // The key is the name in 30 bytes, padded with zeros or cut, then the kind 32 as a 16-bit number
  // at offset 30.
  uint8_t key[60] = {};
  std::memcpy(key, name.data(), std::min<size_t>(name.size(), 30));
  const uint16_t kind = 32;
  std::memcpy(key + 30, &kind, 2);
  const uint64_t id = record::rec_find_from(db, g->dd_by_name[db], key);
  if (!id) return {};
  MMD* r = record::rec_read(db, id);
  if (!r) return {};
  uint32_t length = 0;
  const auto* v = static_cast<const uint8_t*>(field::fld_get_bytes(r, 3, 1, &length));
  std::vector<uint8_t> out(v, v + (v ? length : 0));
  nucleus::fremod(r);
  return out;
}

std::string KtxTest::pane_text() const {
  std::string all;
  for (const std::string& t : pane) all += t + "|";
  return all;
}

void SayingTest::SetUp() {
  KtxTest::SetUp();
  win::set_unexpected_dialog_handler([](const win::DialogShown&, const std::string&) {});
}

void SayingTest::TearDown() {
  testkit::install_dialog_guard();
  KtxTest::TearDown();
}

}  // namespace cgtest
