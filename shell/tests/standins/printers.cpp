// A stand-in printer library holding only ptr_setup, for the printer-setup
// thread's tests: it notes how it was called and what the calling thread's
// trace record is (its first trace id, its slot in GBL.threads, its size on
// GBL.heap) and which PWS is current on it. Asked to, it gives GBL a new heap, so that the record cannot go
// back to the one it came from.
#include <atomic>
#include <cstdint>
#include <win/kernel.h>
#include <zan/exports.h>
#include <zan/records.h>
#include "globals_exports.h"
#include "screen_exports.h"

namespace standin {
namespace {
std::atomic<uint32_t> calls{0}, mode_seen{0};
std::atomic<int32_t> slot_seen{-1};
std::atomic<uint16_t> first_id{0};
std::atomic<uint64_t> size_seen{0};
std::atomic<bool> swap_heap{false};
std::atomic<win::HANDLE> old_heap{nullptr};
std::atomic<PWS*> pws_seen{nullptr};
}  // namespace

void ptr_setup(uint32_t mode) {
  GBL* g = globals::gbl_get();
  mode_seen = mode;
  PWS* current = nullptr;
  screen::scrn_get_pws(&current);
  pws_seen = current;
  auto* rec = static_cast<TRACE_REC*>(g->tls_trace ? win::TlsGetValue(g->tls_trace) : nullptr);
  if (rec) {
    first_id = std::atomic_ref<uint16_t>(trace_stack(rec)[0]).load();
    size_seen = win::HeapSize(g->heap, 0, rec);
    for (int i = 0; i < kThreadSlots; ++i)
      if (std::atomic_ref<TRACE_REC*>(g->threads[i]).load() == rec) slot_seen = i;
  }
  if (swap_heap) {
    old_heap = g->heap;
    g->heap = win::HeapCreate(0, 0, 0);
  }
  ++calls;
}

uint32_t setup_calls() { return calls.load(); }
uint32_t setup_mode() { return mode_seen.load(); }
int32_t setup_slot() { return slot_seen.load(); }
uint16_t setup_trace_id() { return first_id.load(); }
uint64_t setup_record_size() { return size_seen.load(); }
PWS* setup_pws() { return pws_seen.load(); }
// Forgets the calls so far, as at the start of a new process.
void setup_reset() {
  calls = 0;
  mode_seen = 0;
  slot_seen = -1;
  first_id = 0;
  size_seen = 0;
  swap_heap = false;
  old_heap = nullptr;
  pws_seen = nullptr;
}
// 1: the next ptr_setup gives GBL a new heap; the old one is handed back.
win::HANDLE setup_swap_heap(uint16_t on) {
  swap_heap = on != 0;
  return old_heap.load();
}
}  // namespace standin

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<void(uint32_t)>(3, "ptr_setup", &standin::ptr_setup),
    zan::make_entry<uint32_t()>(210, "setup_calls", &standin::setup_calls),
    zan::make_entry<uint32_t()>(211, "setup_mode", &standin::setup_mode),
    zan::make_entry<int32_t()>(212, "setup_slot", &standin::setup_slot),
    zan::make_entry<uint16_t()>(213, "setup_trace_id", &standin::setup_trace_id),
    zan::make_entry<uint64_t()>(214, "setup_record_size", &standin::setup_record_size),
    zan::make_entry<win::HANDLE(uint16_t)>(215, "setup_swap_heap", &standin::setup_swap_heap),
    zan::make_entry<PWS*()>(216, "setup_pws", &standin::setup_pws),
    zan::make_entry<void()>(217, "setup_reset", &standin::setup_reset),
};
}  // namespace

extern "C" ZAN_API const zan::ExportTable printers_exports = {"printers", 9, entries};
