// Library attach, the per-context initialiser and the empty exports.
#include <ktx/run.h>
#include <zan/library.h>
#include <zan/spin.h>
#include "error_exports.h"
#include "globals_exports.h"
#include "outside.h"
#include "run_exports.h"
#include "run_internal.h"
#include "screen_exports.h"

namespace run {
namespace {
GBL* attached_gbl = nullptr;

__attribute__((constructor)) void attach() {
  // Makes a repeated call harmless: the module is registered once, with the address of this
  // function.
  if (attached_gbl) return;
  attached_gbl = globals::gbl_get();
  zan::register_module(attached_gbl, zan::MOD_RUN, reinterpret_cast<const void*>(&attach));
}

template <class W>
void add_locked(W& word, int delta) {
  // Writers exclude each other through the screen lock, so the plain read of word is not lost
  // between two of them. The atomic store lets readers without the lock see a whole value, and the
  // sum wraps to the word's width.
  GBL* g = gbl();
  zan::SpinGuard lock(g->screen_lock, g);
  std::atomic_ref<W>(word).store(W(word + delta), std::memory_order_release);
}
}  // namespace

// Falls back to a direct lookup for calls that arrive before the constructor has run.
GBL* gbl() { return attached_gbl ? attached_gbl : globals::gbl_get(); }

void add_under_lock(int16_t& word, int delta) { add_locked(word, delta); }
void add_under_lock(uint16_t& word, int delta) { add_locked(word, delta); }

TestHooks& test_hooks() {
  static TestHooks hooks;
  return hooks;
}

void spare1() {}
void run_remove() {}

void ini_G_run() {
  error::version_error("15.0(B)", "RUN");
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  // Without a PWS the per-context fields are skipped, but the global steps below still run.
  if (p) {
    set_run_block(p, nullptr);
    p->run_tile_uses[0] = p->run_tile_uses[1] = 0;
    p->run_word = 0;
    p->run_tiles[0] = p->run_tiles[1] = nullptr;
  }
  std::atomic_ref<uint16_t>(gbl()->ktx_load_only).store(0);
  outside::rt_init();
  outside::pout_init();
}

}  // namespace run
