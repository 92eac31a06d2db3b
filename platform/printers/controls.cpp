// The printer controls of report programs: page size, margins, landscape and
// portrait, copies, and closing the printer handle.
#include <atomic>
#include <cstring>
#include <ktx/run_block.h>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <win/gdi.h>
#include <win/printers.h>
#include "internal.h"
#include "printers_exports.h"
#include "runout_exports.h"

namespace printers {

using namespace zan::printers;

namespace {

constexpr uint32_t SEL_KEEP = 0x10;

// The print run-time's words in the run block of a report. Without a run
// block (a screen handler, not a report) nothing is open and nothing waits.
class RunWords {
 public:
  // A null p gives a null block, and the readers then answer 0, so callers need no test of their
  // own before asking.
  explicit RunWords(PWS* p) : rb_(p ? p->run_block : nullptr) {}
  bool present() const { return rb_ != nullptr; }
  // These readers load afresh at each call, so a polling loop sees what the print run-time has
  // changed meanwhile. The words are loaded one by one and are not a joint snapshot.
  uint8_t doc_open() const { return rb_ ? std::atomic_ref<uint8_t>(rb_->doc_open).load() : 0; }
  uint8_t page_open() const { return rb_ ? std::atomic_ref<uint8_t>(rb_->page_open).load() : 0; }
  uint32_t busy() const { return rb_ ? std::atomic_ref<uint32_t>(rb_->output_busy).load() : 0; }
  uint16_t mode() const { return rb_ ? std::atomic_ref<uint16_t>(rb_->output_mode).load() : 0; }
  // Ends the document open on the printer's context.
  void end_doc(PWS* p) {
    // A block that is present implies a non-null p, so this test also guards the lines below.
    // doc_open is cleared even without a printer context, which lets a loop waiting on it finish.
    if (!rb_) return;
    if (p->printer_dc) win::EndDoc(p->printer_dc);
    std::atomic_ref<uint8_t>(rb_->doc_open).store(0);
  }
  void abort_doc(PWS* p) {
    if (rb_ && p->printer_dc) win::AbortDoc(p->printer_dc);
  }

 private:
  RUN_BLOCK* rb_;
};

// Applies the current printer again in the orientation asked for and hands
// the page to the print run-time.
void apply_again(PRINTER_STATE* s) {
  char text[200] = {};
  // ptr_select may write the selected text back into its buffer, hence the writable array; the
  // text is dropped here. The page size is read after this call, so it belongs to the state the
  // selection left behind.
  ptr_select(text, SEL_KEEP, 0, 0);
  runout::pout_page_size(s->lines_x100, s->chars_x100);
  runout::pout_apply();
}

}  // namespace

void release_printer_driver() {
  PRINTER_STATE* s = state_of(current_pws());
  if (!s || !s->printer_handle) return;
  win::ClosePrinter(s->printer_handle);
  s->printer_handle = nullptr;
}

// The list entry's paper size is the starting point, and the arguments replace it only when large.
// A length of 66 becomes 6600, not above 30000, so the listed length stays; 110000 gives 1100. A
// width of 900000 gives 9000.
void ptr_set_pagesize(uint32_t length, uint32_t width) {
  zan::Trace t(zan::TraceId::PTR_SET_PAGESIZE);
  PWS* p = current_pws();
  PRINTER_STATE* s = ensure_state();
  if (!s) return;
  SelectionLock lock(p);
  if (!list_live(gbl->printer_defs)) return;
  const uint16_t n = std::atomic_ref<uint16_t>(gbl->printer_no).load();
  s->paper_length = uint16_t(number(gbl->printer_defs, PL_LENGTH, n));
  s->paper_width = uint16_t(number(gbl->printer_defs, PL_WIDTH, n));
  uint64_t l = length, w = width;
  if (l < 100) l *= 100;
  if (l > 30000) s->paper_length = uint16_t(l / 100);
  if (w < 300) w *= 100;
  if (w > 800000) s->paper_width = uint16_t(w / 100);
  s->screen_lines = 0;
}

void set_printer_margins(int32_t top, int32_t left) {
  zan::Trace t(zan::TraceId::SET_PRINTER_MARGINS);
  PWS* p = current_pws();
  PRINTER_STATE* s = ensure_state();
  if (!s) return;
  // The caller's margins count from the printer's own offset: offset_y 25 and top 50 give 75.
  // Bottom and right margins stay as they were.
  p->margin_top = int16_t(s->offset_y + top);
  p->margin_left = int16_t(s->offset_x + left);
}

void set_landscape() {
  zan::Trace t(zan::TraceId::SET_LANDSCAPE);
  PWS* p = current_pws();
  RunWords run(p);
  if (run.present()) {
    const bool doc = run.doc_open(), busy = run.busy();
    const uint16_t mode = run.mode();
    // One pass with at most one 10 ms pause, unlike the loop in reset_landscape; the switch goes
    // ahead afterwards whatever the state is.
    if (!doc && busy) {
      nucleus::pause_ms(10);
    } else if (doc || mode == 1) {
      if (!busy && !mode) run.end_doc(p);
      nucleus::pause_ms(10);
    }
  }
  PRINTER_STATE* s = ensure_state();
  if (!s) return;
  // The request is stored before apply_again, so the selection made there already runs with it
  // set.
  s->landscape_request = 1;
  run.abort_doc(p);
  s->screen_lines = 0;
  apply_again(s);
}

void reset_landscape() {
  zan::Trace t(zan::TraceId::RESET_LANDSCAPE);
  PWS* p = current_pws();
  PRINTER_STATE* s = ensure_state();
  if (!s || !p->printer_dc || !(s->landscape_request || (s->device_bits & DEV_LANDSCAPE))) return;
  RunWords run(p);
  // Loops until no document is open, the output is idle and the mode is not 1. An open document
  // with idle output and mode 0 is ended in the first round, and the second round leaves the loop.
  // There is no limit on the rounds.
  while (run.present()) {
    const bool doc = run.doc_open(), busy = run.busy();
    const uint16_t mode = run.mode();
    if (!doc && !busy && mode != 1) break;
    if (!busy && !mode) run.end_doc(p);  // busy: the run-time is writing, wait
    nucleus::pause_ms(10);
  }
  s->landscape_request = 0;
  run.abort_doc(p);
  s->screen_lines = 0;
  apply_again(s);
}

void set_copies(int32_t copies) {
  if (PWS* p = current_pws()) p->copies = uint16_t(copies);
}

// Lets the driver make the copies by creating a new printer context with the count in its device
// mode. Returns 0 when that context exists and 1 otherwise.
uint16_t set_printer_copies(int32_t copies) {
  zan::Trace t(zan::TraceId::SET_PRINTER_COPIES);
  PWS* p = current_pws();
  PRINTER_STATE* s = state_of(p);
  RunWords run(p);
  // Waits up to 999 rounds of 1 ms for an open document to close, then ends it if no page is open
  // and the output is idle. A document still open after that makes the call fail.
  for (int i = 0; i < 999 && run.doc_open(); ++i) nucleus::pause_ms(1);
  if (run.doc_open() && !run.page_open() && !run.mode() && !run.busy()) run.end_doc(p);
  if (!s || !s->printer_info || run.doc_open()) return 1;
  const win::DEVMODEA* defaults = static_cast<win::PRINTER_INFO_2A*>(s->printer_info)->pDevMode;
  if (!defaults || !(defaults->dmFields & win::DM_COPIES)) return 1;
  const std::string dev = text_of(s->device_name);
  // The handle stays in the state for later calls, until release_printer_driver closes it.
  if (!s->printer_handle && !win::OpenPrinterA(dev.c_str(), &s->printer_handle, nullptr)) {
    s->printer_handle = nullptr;
    return 1;
  }
  const win::DEVMODEA kept = *defaults;
  // With mode 0 the call returns the bytes needed, the driver's private part included, which is
  // more than sizeof(DEVMODEA).
  const long size = win::DocumentPropertiesA(nullptr, s->printer_handle, dev.c_str(), nullptr, nullptr, 0);
  if (size <= 0) return 1;
  MMD* m = nucleus::getmod(int32_t(size + 10));
  if (!m) return 1;
  auto* dm = reinterpret_cast<win::DEVMODEA*>(m->data);
  uint16_t result = 1;
  if (win::DocumentPropertiesA(nullptr, s->printer_handle, dev.c_str(), dm, nullptr, win::DM_OUT_BUFFER) >= 0) {
    dm->dmCopies = win::SHORT(copies);
    // The count now sits in the device mode, so the PWS goes back to 1; 3 in both places would ask
    // for 3 times 3.
    p->copies = 1;
    dm->dmOrientation = kept.dmOrientation;
    dm->dmPaperLength = kept.dmPaperLength;
    dm->dmPaperSize = kept.dmPaperSize;
    dm->dmPaperWidth = kept.dmPaperWidth;
    dm->dmPrintQuality = kept.dmPrintQuality;
    dm->dmYResolution = kept.dmYResolution;
    dm->dmCollate = kept.dmCollate;
    dm->dmDefaultSource = kept.dmDefaultSource;
    dm->dmFields = kept.dmFields;
    // Passing the same buffer in and out lets the driver merge the edited public fields with its
    // private data before the context is made.
    win::DocumentPropertiesA(nullptr, s->printer_handle, dev.c_str(), dm, dm, win::DM_IN_BUFFER | win::DM_OUT_BUFFER);
    // The old context goes first. If CreateDCA fails, printer_dc is left null rather than pointing
    // at a deleted context.
    if (p->printer_dc) win::DeleteDC(p->printer_dc);
    p->printer_dc = win::CreateDCA("WINSPOOL", dev.c_str(), nullptr, dm);
    result = p->printer_dc ? 0 : 1;
  }
  nucleus::fremod(m);
  return result;
}

}  // namespace printers
