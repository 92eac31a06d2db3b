// The library's frame: attach, the printer state of each screen
// (ini_G_printers), the small exports and the print setup of a screen.
#include <atomic>
#include <cstring>
#include <string>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <win/kernel.h>
#include <zan/library.h>
#include <zan/messages.h>
#include <nucleus/late.h>
#include "globals_exports.h"
#include "internal.h"
#include "printers_exports.h"
#include "record_exports.h"
#include "runout_exports.h"
#include "screen_exports.h"
#include "userdefs_exports.h"

namespace printers {

// Takes the shared GBL once at load and gives each screen its own printer state, created on demand
// in the screen's heap and kept in one of its block slots. The chosen printer number travels
// between GBL and that state on enter and leave. Print setup builds on both: it checks rights,
// makes sure a printer is selected, runs the definition screen on the state and passes the result
// to the page output.
GBL* gbl = nullptr;

namespace {

constexpr const char* kVersion = "15.0(B)";
constexpr const char* kModule = "PRINTERS";
constexpr size_t kSetupTextMax = 79;

// Runs when the library is loaded, before its exports are called; a GBL that is already set makes
// it do nothing.
__attribute__((constructor)) void attach() {
  if (gbl) return;
  gbl = globals::gbl_get();
  zan::register_module(gbl, zan::MOD_PRINTERS, reinterpret_cast<const void*>(&attach));
}

}  // namespace

PWS* current_pws() { return nucleus::current_pws(); }

PRINTER_STATE* state_of(PWS* p) { return zan::printers::printer_state(p); }

namespace {
std::atomic<PRINTER_STATE*> setup_owner{nullptr};
}  // namespace

PRINTER_STATE* setup_state() { return setup_owner.load(); }

// Can still return null, when the screen has no heap or the allocation fails, so callers test the
// result.
PRINTER_STATE* ensure_state() {
  PWS* p = current_pws();
  if (p && !state_of(p)) ini_G_printers();
  return state_of(p);
}

// Writes at most size - 1 characters and the closing zero: 40 characters into 32 bytes keep 31. A
// size of 0 writes nothing.
void copy_text(char* out, size_t size, const std::string& text) {
  if (!size) return;
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

void ini_G_printers() {
  PWS* p = current_pws();
  if (!p || state_of(p) || !p->heap) return;
  // Zeroed memory matters: an empty device_name is what ptr_setup takes as no printer chosen.
  auto* s = static_cast<PRINTER_STATE*>(
      win::HeapAlloc(p->heap, win::HEAP_ZERO_MEMORY, sizeof(PRINTER_STATE)));
  if (!s) return;
  p->gblocks[zan::GB_PRINTERS] = reinterpret_cast<GBLOCK*>(s);
  late::version_error(kVersion, kModule);
  // The pool's free chain is read under its own lock: a pool with no free
  // descriptor gives no buffer.
  if (gbl) s->work_record = record::rec_new_buffer();
}

void ptr_enter() {
  PWS* p = current_pws();
  if (PRINTER_STATE* s = state_of(p)) s->printer_no = std::atomic_ref<uint16_t>(gbl->printer_no).load();
}

void ptr_leave() {
  PWS* p = current_pws();
  if (PRINTER_STATE* s = state_of(p)) std::atomic_ref<uint16_t>(gbl->printer_no).store(s->printer_no);
}

uint16_t is_laser() {
  PRINTER_STATE* s = state_of(current_pws());
  return s && (s->device_bits & zan::printers::DEV_HIGH_RES) ? 1 : 0;
}

uint16_t is_landscape() {
  PRINTER_STATE* s = state_of(current_pws());
  return s && (s->device_bits & zan::printers::DEV_LANDSCAPE) ? 1 : 0;
}

void version_info() {
  nucleus::entrypoint(kModule, "", "");
  copy_text(gbl->version_text, sizeof gbl->version_text, "NONE");
  gbl->version_flags |= VERSION_GIVEN;
}

void check_port() {}

void ptr_setup(uint32_t) {
  zan::Trace t(zan::TraceId::PTR_SETUP);
  PWS* p = current_pws();
  PRINTER_STATE* s = ensure_state();
  if (!p || !s) return;
  using namespace zan::printers;
  t.at(2);
  if (!userdefs::usr_module_access(kPrintSetupModule) ||
      !userdefs::usr_right(kPrintSetupModule, kPrintSetupItem, kPrintSetupBits))
    return;
  // Saved before the definition screen opens, because that screen works on this same state; they
  // are put back if no device name results.
  const uint32_t attributes = s->attributes;
  const uint16_t lpi = s->lines_per_inch, pitch = s->pitch;
  t.at(4);
  if (!gbl->printer_no) runout::pout_select("D");
  // Tested again because the selection just tried may have set a number.
  if (!gbl->printer_no) {
    late::message(zan::MSG_PLAIN,
                   "No printers are set up. You must\nuse Windows Print Manager to\n"
                   "define printers before you can print.");
    return;
  }
  t.at(5);
  const uint16_t command = p->command;
  // The previous owner is kept and put back after the screen closes, so a setup run inside another
  // returns the state to the outer one.
  PRINTER_STATE* before = setup_owner.exchange(s);
  screen::scrn_open(0x81, 0, 0, "printers");
  setup_owner.store(before);
  p->command = command;
  t.at(6);
  ensure_list();
  t.at(7);
  if (!s->device_name[0]) {
    s->attributes = attributes;
    s->lines_per_inch = lpi;
    s->pitch = pitch;
  } else {
    const std::string description = text_of(s->description);
    // Description "Front desk" and device "Laser2" give "Front desk, Laser2"; without a
    // description the device name stands alone.
    std::string setup = description;
    if (!description.empty()) setup += ", ";
    setup += text_of(s->device_name);
    if (setup.size() > kSetupTextMax) setup.resize(kSetupTextMax);
    // The busy mark covers just the page size call and is cleared before the setup text goes out.
    s->busy = 1;
    runout::pout_page_size(s->lines_x100, s->chars_x100);
    s->busy = 0;
    runout::pout_setup_text(setup.c_str());
  }
  s->screen_loaded = 0;
  p->input_mode = 1;
}

}  // namespace printers
