// What the run-time tests share: a context made ready for runs over a test
// database, programs run on this thread through `run`, and the run blocks a
// context keeps freed at the end.
#pragma once
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <ktx/machine.h>
#include <ktx/run.h>
#include <ktx/run_block.h>
#include <testkit/env.h>
#include "nucleus_exports.h"
#include "run_exports.h"

namespace runtest {

// The data folder, user RUNNER with the system areas (and `more` settings
// lines), the current database and an instruction budget per run.
inline void prepare(GBL* g, PWS* p, uint16_t db, const testkit::TempDir& dir, const std::string& more = "") {
  p->database = db;
  std::strcpy(g->data_dir, dir.path().c_str());
  std::strcpy(g->user_id, "RUNNER");
  std::ofstream(dir.file("USERDEFS.INI")) << "[RIGHTS RUNNER]\nMODULES=0x70000\n" << more;
  run::test_hooks() = run::TestHooks{};
  run::test_hooks().budget = 1'000'000;
}

// Runs the command text on this thread.
inline void run_here(PWS* p, const std::string& command) {
  std::memset(p->arg_text, 0, sizeof p->arg_text);
  std::memcpy(p->arg_text, command.data(), std::min(command.size(), sizeof p->arg_text - 1));
  run::run();
}

// Frees the run blocks a context keeps.
inline void drop_blocks(PWS* q) { run::free_kept_blocks(q); }

}  // namespace runtest
