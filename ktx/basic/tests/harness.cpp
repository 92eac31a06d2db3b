/*
 * Gives each compiler test its surroundings and takes them down again. SetUp points the compiler's
 * test hooks at the fixture, so that pane texts are recorded, keys and answers come from queues
 * and compile thread ids are collected, and then builds fresh state and spaces. Tests that run the
 * real compile thread call leave_to_driver after that to drop them. TearDown waits for those
 * threads to end before it lets go of the hooks and memory they use.
 */
#include "harness.h"

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <testkit/wait.h>
#include "nucleus_exports.h"
#include "record_exports.h"

namespace basictest {

void CompilerTest::SetUp() {
  StoreTest::SetUp();
  g = env.gbl();
  p = env.pws();
  p->database = db;
  std::strcpy(g->data_dir, dir.path().c_str());
  basic::test_hooks().pane = [](void* ctx, const char* text) {
    auto* self = static_cast<CompilerTest*>(ctx);
    self->pane.emplace_back(text);
    if (std::strncmp(text, "Press {[Enter]}", 15) == 0) ++self->waits;
  };
  basic::test_hooks().key = [](void* ctx) -> uint16_t {
    auto* self = static_cast<CompilerTest*>(ctx);
    // With no key scripted the answer is Enter, so a test that expects no question never hangs at
    // a wait.
    if (self->keys.empty()) return 13;
    const uint16_t key = self->keys.front();
    self->keys.pop_front();
    return key;
  };
  basic::test_hooks().ask = [](void* ctx, const char* text, char* answer, size_t size) {
    auto* self = static_cast<CompilerTest*>(ctx);
    const std::string t = text;
    self->asked.push_back(t);
    std::string a = t.rfind("Enter", 0) == 0 ? "Q" : "N";
    if (!self->answers.empty()) {
      a = self->answers.front();
      self->answers.pop_front();
    }
    std::strncpy(answer, a.c_str(), size - 1);
  };
  basic::test_hooks().thread_began = [](void* ctx, uint32_t id) {
    auto* self = static_cast<CompilerTest*>(ctx);
    // Compile threads run this hook themselves, so the list needs the lock that TearDown also
    // takes.
    std::lock_guard lock(self->threads_lock);
    self->threads.push_back(id);
  };
  basic::test_hooks().ctx = this;
  k = basic::compiler_of(p);
  ASSERT_NE(k, nullptr);
  fresh();
}

void CompilerTest::fresh(bool in_memory) {
  for (MMD** m : {&k->state_mem, &k->options_mem}) basic::free_space(*m);
  k->state_mem = nucleus::getmod(int32_t(sizeof(ktx::COMPILE_STATE)));
  k->options_mem = nucleus::getmod(int32_t(sizeof(ktx::COMPILE_OPTIONS)));
  // Both pointers lead into the blocks just taken, so they must be set again whenever the blocks
  // are replaced.
  k->state = reinterpret_cast<ktx::COMPILE_STATE*>(k->state_mem->data);
  k->options = reinterpret_cast<ktx::COMPILE_OPTIONS*>(k->options_mem->data);
  basic::reset_compile(k);
  ASSERT_TRUE(basic::setup_spaces(k, in_memory));
}

void CompilerTest::leave_to_driver() {
  for (MMD** m : {&k->code_space, &k->vardef_space, &k->var_space, &k->label_space, &k->labelref_space,
                  &k->state_mem, &k->options_mem})
    basic::free_space(*m);
  k->state = nullptr;
  k->options = nullptr;
}

// The key is the name in 30 zero-padded bytes, then the two-byte kind 32. The search writes the
// key it landed on back into the buffer, and that may be another entry, so kind and name are both
// compared before the id counts.
uint64_t CompilerTest::program_id(const std::string& name) const {
  uint8_t key[60] = {};
  std::memcpy(key, name.data(), std::min<size_t>(name.size(), 30));
  const uint16_t kind = 32;
  std::memcpy(key + 30, &kind, 2);
  const uint64_t id = record::rec_find_from(db, g->dd_by_name[db], key);
  uint16_t found;
  std::memcpy(&found, key + 30, 2);
  return id && found == kind && std::strcmp(reinterpret_cast<char*>(key), name.c_str()) == 0 ? id : 0;
}

void CompilerTest::TearDown() {
  // Every compile thread is gone, its thread-local cache given back too,
  // before the next test makes a fresh GBL: then the pool word is taken once
  // so that what those threads wrote is seen to come first.
  {
    std::lock_guard lock(threads_lock);
    for (uint32_t id : threads)
      EXPECT_TRUE(testkit::wait_until([&] { return !std::filesystem::exists("/proc/self/task/" + std::to_string(id)); }));
  }
  if (MMD* big = nucleus::getmod(1 << 20)) nucleus::fremod(big);
  standins.reset();
  basic::test_hooks() = basic::TestHooks{};
  for (MMD** m : {&k->code_space, &k->vardef_space, &k->var_space, &k->label_space, &k->labelref_space, &k->image,
                  &k->line_buffer, &k->program, &k->debug_source, &k->source, &k->state_mem, &k->options_mem})
    basic::free_space(*m);
  StoreTest::TearDown();
}

void CompilerTest::script(std::function<void(char*, uint16_t)> fn) {
  on_statement = std::move(fn);
  if (!standins) {
    standins = std::make_unique<testkit::StandIns>(CODEGEN_STANDIN_DIR);
    auto* set = standins->routine<void(void*, void*)>("codegen", 200);
    ASSERT_NE(set, nullptr);
    // It captures nothing, so the unary plus can turn it into a plain function pointer; the
    // fixture travels as ctx. Later calls of script only swap on_statement.
    auto trampoline = [](void* ctx, char* text, uint16_t flags) {
      auto* self = static_cast<CompilerTest*>(ctx);
      if (self->on_statement) self->on_statement(text, flags);
    };
    set(reinterpret_cast<void*>(+trampoline), this);
  }
}

// Each text is followed by a bar, so "a" and "b" give "a|b|" and a test can check where one text
// ends.
std::string CompilerTest::pane_text() const {
  std::string all;
  for (const std::string& t : pane) all += t + "|";
  return all;
}

}  // namespace basictest
