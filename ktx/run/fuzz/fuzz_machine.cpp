// libFuzzer target: the input is field 3 of a program record. It is loaded
// with the loader's checks and run with an instruction budget
//  - on a bare machine on this thread, whose LINE, line ends and
//    single-step counter go to a small host (the run-time's own opcodes stay
//    illegal there);
//  - with KTX_FUZZ_RUNTIME set, then also through the run-time, as a stored
//    program of a fixture company database: select handles and record slots
//    over its ITEM file, data access through its relations and the screen
//    record, and foreign calls of the fixture library ktxtest, registered by
//    a tile record in an open library database (a run there costs about a
//    hundred bare ones).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <ktx/machine.h>
#include <ktx/run.h>
#include <ktx/run_block.h>
#include <nucleus/late.h>
#include <store/database.h>
#include <store/format.h>
#include <testkit/dictionary.h>
#include <testkit/env.h>
#include <testkit/ktxstore.h>
#include <win/dialogs.h>
#include "field_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "run_exports.h"
#include "storehub_exports.h"

namespace {

// False when the image does not load.
bool run_bare(const uint8_t* data, size_t size) {
  static ktx::Machine* m = new ktx::Machine;
  static uint16_t step = 0;
  if (m->load(data, size) != ktx::LoadError::none) return false;
  m->budget = 20'000;
  m->worker = size & 1;
  m->snippet = size & 2;
  step = 0;
  m->host = ktx::Host{};
  m->host.single_step = &step;
  m->host.line_end = [](void*) {};
  // Some lines set the counter, every seventh ends the run.
  m->host.line = [](void*, ktx::Machine&, uint32_t line) {
    if (line % 5 == 0) step = uint16_t(line % 3);
    return line % 7 != 0;
  };
  m->run();
  return true;
}

// The fixture world of the run-time runs, made once.
struct World {
  testkit::Environment env;
  testkit::TempDir dir;
  GBL* g = env.gbl();
  PWS* p = env.pws();
  uint16_t items = 0, lib = 0;
  MMD* screen_record = nullptr;

  World() {
    static const std::string folder = dir.path().string();
    std::atexit([] { std::filesystem::remove_all(folder); });
    // Its files are thrown away: no waiting for the disk.
    setenv("ZAN_STORE_SYNC", "normal", 0);
    // Messages are shown as message boxes: nobody answers them here.
    win::set_unexpected_dialog_handler([](const win::DialogShown&, const std::string&) {});
    // Late imports reach the libraries beside the program, as in a session.
    late::set_intercept(false);
    late::reset();
    std::strcpy(g->data_dir, dir.path().c_str());
    std::strcpy(g->user_id, "RUNNER");
    std::ofstream(dir.file("USERDEFS.INI")) << "[RIGHTS RUNNER]\nMODULES=0x70000\n";
    run::test_hooks() = run::TestHooks{};
    run::test_hooks().budget = 20'000;
    // A program that is not there is answered with Quit.
    run::test_hooks().prompt = [](void*, char* answer, size_t size) {
      if (size > 1) std::strcpy(answer, "Q");
    };

    const std::string lib_path = dir.file("lib.apl");
    if (!store::create_file(lib_path.c_str())) std::abort();
    lib = nucleus::otherlib(const_cast<char*>(lib_path.c_str()), 0, 0);
    if (!lib) std::abort();
    testkit::add_dictionary_record(lib, store::format::KIND_LIBRARY, 300, "KtxTest");

    // ITEM: index 1 by name holds A, B, B, B, C; index 2 by code; each
    // record's relation 10 names the one before it, the first names id 1.
    items = storehub::storehub_create(dir.file("items.apl").c_str(),
                                      "file 2 ITEM\n"
                                      "  fixed code u16 2\n"
                                      "  elastic name\n"
                                      "  index by_name name:12\n"
                                      "  index by_code code\n"
                                      "  relation link 10\n");
    if (!items) std::abort();
    p->database = items;
    uint16_t code = 1;
    uint64_t link = 1;
    for (const char* name : {"B", "A", "B", "C", "B"}) {
      MMD* r = record::rec_new(items, 2);
      field::fld_put(r, 1, 0, name);
      field::fld_put(r, -2, 2, &code);
      field::fld_put_rel(r, 10, 1, uint32_t(link), uint32_t(link >> 32));
      ++code;
      link = record::rec_write(items, r);
      nucleus::fremod(r);
      if (!link) std::abort();
    }
    screen_record = record::rec_new(items, 2);
    field::fld_put(screen_record, 1, 0, "ON SCREEN");
    p->data_record = screen_record;
  }
};

void run_stored(const uint8_t* data, size_t size) {
  static World* w = new World;
  const std::vector<uint8_t> image(data, data + size);
  const uint64_t id = ktxasm::store_program(w->items, "FUZZ", &image);
  if (!id) std::abort();
  std::memset(w->p->arg_text, 0, sizeof w->p->arg_text);
  std::strcpy(w->p->arg_text, "FUZZ");
  run::run();
  // Nothing is kept from one input to the next: the run blocks, the
  // program record, the libraries' cache and the logs.
  run::free_kept_blocks(w->p);
  w->p->run_block = nullptr;
  w->p->database = w->items;
  w->p->data_record = w->screen_record;
  if (MMD* r = record::rec_read(w->items, id)) record::rec_delete(w->items, r);
  nucleus::release_tiles();
  late::clear_recorded();
  win::clear_dialog_log();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool with_runtime = std::getenv("KTX_FUZZ_RUNTIME") != nullptr;
  if (run_bare(data, size) && with_runtime) run_stored(data, size);
  return 0;
}
