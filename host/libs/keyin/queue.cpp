// Keys of the current screen: pushing, purging, flushing and taking them
// through the screen's type-ahead queue, releasing screens blocked in here,
// and the caret.
#include <atomic>
#include <win/input.h>
#include <win/kernel.h>
#include <win/sync.h>
#include <zan/keys.h>
#include <zan/spin.h>
#include <keyin/keyin.h>
#include <screen/keys.h>
#include <screen/run.h>
#include "blocking.h"
#include "globals_exports.h"
#include "keyin_exports.h"
#include "screen_exports.h"

namespace keyin {

PWS* current() {
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  return p;
}
namespace {


// The last key inp_get_key handed out, and the polls begun.
std::atomic<uint16_t> last_key{0};
std::atomic<int> polls_begun{0};

// The last queued code (0 when the queue is empty).
uint16_t last_queued(PWS* pws) {
  zan::SpinGuard lock(pws->key_lock, globals::gbl_get());
  return pws->key_count ? pws->key_queue[pws->key_count - 1] : 0;
}

}  // namespace

int32_t inp_key_waiting() {
  PWS* p = current();
  return p && screen::queued_keys(p) > 0 ? 1 : 0;
}

void inp_flush() {
  if (PWS* p = current()) screen::flush_keys(p);
}

// Every screen's key state lives in its PWS; nothing process-wide needs
// preparing.
void inp_start() {}

// Releases every screen that takes keys (has a KEY_STATE), waits in
// take_key or says it is inside a blocking input. The release is a mark the
// screen takes at its next take_key, so a screen about to wait (its waiting
// mark not set yet) is reached as well as one already waiting. Each takes
// the release once: inp_get_key then returns 0 while the program is exiting,
// and waits on otherwise.
void inp_release() {
  GBL* g = globals::gbl_get();
  zan::SpinGuard lock(g->screen_lock, g);
  for (PWS* p = g->pws_list; p; p = p->next) {
    const bool takes_keys = std::atomic_ref<KEY_STATE*>(p->key_state).load(std::memory_order_relaxed) != nullptr;
    const bool waiting = std::atomic_ref<uint32_t>(p->input_wait).load(std::memory_order_acquire) != 0;
    const bool blocked = zan::test_bits(p->flags[8], F8_BLOCKING_INPUT, std::memory_order_relaxed);
    if (takes_keys || waiting || blocked) screen::release_input(p);
  }
}

// Queues a key for the screen `pws` (null: the calling thread's). While the
// shell pushes a held F2 or F3 again (F11_REPEAT_PUSH), a code already last
// in the queue is not queued a second time, so a held key leaves one entry
// however often it repeats.
int32_t inp_push_key(PWS* pws, uint16_t code) {
  PWS* p = pws ? pws : current();
  if (!p) return 0;
  if ((code == zan::kF2 || code == zan::kF3) && zan::test_bits(p->flags[11], F11_REPEAT_PUSH) && last_queued(p) == code) {
    screen::queue_key(p, 0, 0);  // wakes the screen all the same
    return 0;
  }
  return screen::queue_key(p, code, 0) ? 1 : 0;
}

int32_t inp_purge_key(PWS* pws, uint16_t code, uint16_t) {
  return screen::purge_key(pws, code);
}

// On the screen's own thread the display requests of other threads are
// carried out while it waits here: a request wakes the wait (the screen
// library releases the screen's input), and every wake serves them before
// the wait goes on. A wake with nothing queued ends the wait with 0 only
// while the program is exiting.
uint16_t inp_get_key() {
  PWS* p = current();
  if (!p) return 0;
  GBL* g = globals::gbl_get();
  BlockingInput blocking(p);
  for (;;) {
    screen::serve_requests(p);
    uint16_t code = 0;
    if (screen::take_key(p, &code, nullptr, win::INFINITE)) {
      // A press on a question button answers with the button's key.
      if (code == zan::kLeftPress)
        if (const uint16_t key = screen::question_button_key(p)) code = key;
      last_key.store(code, std::memory_order_relaxed);
      return code;
    }
    if (std::atomic_ref<int16_t>(g->exit_state).load(std::memory_order_relaxed) != 0) return 0;
  }
}

// 1 shows the caret on the screen's window (made on first use, as high as
// PWS.caret_height, 16 when 0), 0 hides it. Either only changes a caret that
// is in the other state, so hides and shows stay balanced.
void inp_caret(int16_t show) {
  PWS* p = current();
  if (!p || !p->hwnd) return;
  win::CaretInfo info{};
  const bool have = win::caret_on(p->hwnd, &info);
  if (show) {
    if (!have) {
      if (!win::CreateCaret(p->hwnd, nullptr, 2, p->caret_height > 0 ? p->caret_height : 16)) return;
      info.visible = false;
    }
    if (!info.visible) win::ShowCaret(p->hwnd);
  } else if (have && info.visible) {
    win::HideCaret(p->hwnd);
  }
}

// A loop that polls for typed keys begins. Nothing is kept for it yet but
// the count.
void inp_begin_poll() { polls_begun.fetch_add(1, std::memory_order_relaxed); }

// The last key taken from a queue (0 before the first).
uint16_t inp_last_key() { return last_key.load(std::memory_order_relaxed); }

int begun_polls() { return polls_begun.load(std::memory_order_relaxed); }

}  // namespace keyin
