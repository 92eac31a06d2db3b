// The repaint thread: lays a screen out again once its window has a new
// size. The paint path of the GUI thread hands it the screen (repaint_target,
// F9_RELAYOUT, repaint_event) and never lays a screen out itself.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <deque>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <string>
#include <win/gdi.h>
#include <win/kernel.h>
#include <win/sync.h>
#include <win/window.h>
#include <nucleus/trace.h>
#include <zan/keys.h>
#include <zan/thread_trace.h>
#include "keyin_exports.h"
#include "nucleus_exports.h"
#include "screen_exports.h"
#include "state.h"
#include "storehub_exports.h"

namespace zantor {
namespace {
constexpr int kSettleMs = 10;
constexpr uint32_t kShowEdited = 4;

bool same(const win::RECT& a, const win::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The size the layout is for: the window's client area; "DIRECTORY" without a
// menu tree takes the MDI client's and its window is moved to fill it.
win::RECT layout_size(PWS* p, bool move) {
  win::RECT r{};
  win::HWND h = shared_word(p->hwnd).load();  // the GUI thread clears it with the window
  if (named(p, "DIRECTORY") && !shared_word(shell.tree_width).load()) {
    r = mdi_client_size();
    if (move && h) win::MoveWindow(h, 0, 0, r.right, r.bottom, win::TRUE);
  } else if (h) {
    win::GetClientRect(h, &r);
  }
  return r;
}

// Step 4: the bounding box of the window's update region, else its client
// area.
win::RECT changed_area(PWS* p) {
  win::RECT r{};
  win::HWND h = shared_word(p->hwnd).load();
  if (h && !win::GetUpdateRect(h, &r, win::FALSE)) win::GetClientRect(h, &r);
  return r;
}

bool overlaps(const int32_t* a, const win::RECT& b) {
  return a[0] < b.right && b.left < a[2] && a[1] < b.bottom && b.top < a[3];
}

// Steps 2 to 7 for one screen; true when it is to be laid out once more.
bool lay_out(GBL* g, PWS* p, zan::Trace& trace) {
  // 2.
  set_flag(p, 8, F8_REPAINTING);
  screen::scrn_select_pws(p);
  shared_word(p->repaint_thread).store(win::GetCurrentThreadId());
  const win::RECT before = layout_size(p, true);
  // 3.
  trace.at(3);
  while (has_flag(p, 7, F7_BUSY) || screen::scrn_pending(p) > 0) nucleus::pause_ms(1);
  nucleus::pause_ms(kSettleMs);
  // 4.
  const uint16_t field = shared_word(p->field).load(), row = shared_word(p->row).load();
  std::string edit;
  // Other threads set and clear the screen's key state.
  KEY_STATE* const ks = std::atomic_ref<KEY_STATE*>(p->key_state).load();
  if (ks) edit.assign(ks->edit_text, strnlen(ks->edit_text, kEditText));
  const uint32_t layout_word = shared_word(p->layout_word).load();
  const bool kept2 = has_flag(p, 2, F2_BOX_CALL), kept8 = has_flag(p, 8, F8_BOX_UP);
  clear_flag(p, 8, F8_BOX_UP);
  const win::RECT changed = changed_area(p);
  // 5.
  if (!shared_word(g->exit_state).load()) {
    set_flag(p, 9, F9_LAYING_OUT);
    if (shared_word(p->paint_state).load() == 1)
      screen::scrn_redraw(p);
    else
      screen::scrn_relayout();
    clear_flag(p, 9, F9_LAYING_OUT);
    if (field) {
      int32_t box[4] = {}, whole[4] = {};
      if (screen::scrn_prompt_area(box, whole) && (overlaps(box, changed) || overlaps(whole, changed)))
        screen::scrn_show_field(kShowEdited, field);
    }
    keyin::inp_release();
    clear_flag(p, 0, F0_STAY);
  }
  // 6.
  trace.at(10);
  if (kept2) set_flag(p, 2, F2_BOX_CALL);
  if (kept8) set_flag(p, 8, F8_BOX_UP);
  storehub::storehub_end_run();
  shared_word(p->field).store(field);
  shared_word(p->row).store(row);
  if (ks && !edit.empty()) {
    std::memcpy(ks->edit_text, edit.data(), edit.size());
    ks->edit_text[edit.size()] = 0;
  }
  shared_word(p->layout_word).store(layout_word);
  shared_word(p->repaint_thread).store(0);
  shared_word(p->input_wait).store(0);
  shared_word(p->paint_state).store(0);
  clear_flag(p, 8, F8_REPAINTING | F8_PAINT_DUE);
  clear_flag(p, 9, F9_RELAYOUT);
  if (has_flag(p, 9, F9_EVENT_WANTED)) {
    set_flag(p, 9, F9_EVENT_GIVEN);
    shared_word(p->event).store(zan::kEventRelaid);
  }
  win::GdiFlush();
  // 7.
  trace.at(11);
  const win::RECT after = layout_size(p, false);
  if (same(before, after)) return false;
  const int dw = p->design_size[0] ? p->design_size[0] : kDesignWidth;
  const int dh = p->design_size[1] ? p->design_size[1] : kDesignHeight;
  shared_word(p->scale_x).store(static_cast<int16_t>(after.right * 100 / dw));
  shared_word(p->scale_y).store(static_cast<int16_t>(after.bottom * 100 / dh));
  shared_word(p->resized).store(1);
  shared_word(p->paint_state).store(1);
  return true;
}
}  // namespace

namespace {
// Screens handed over and not yet taken: a second screen handed meanwhile
// does not push the first out.
std::mutex waiting_lock;
std::deque<PWS*> waiting;
std::atomic<bool> repaint_busy{false};

PWS* take_waiting() {
  std::lock_guard lock(waiting_lock);
  if (waiting.empty()) return nullptr;
  PWS* p = waiting.front();
  waiting.pop_front();
  return p;
}
}  // namespace

void hand_to_repaint(PWS* p) {
  {
    std::lock_guard lock(waiting_lock);
    if (std::find(waiting.begin(), waiting.end(), p) == waiting.end()) waiting.push_back(p);
  }
  shared_word(repaint_target).store(p);
  set_flag(p, 9, F9_RELAYOUT);
  win::SetEvent(repaint_event);
}

void forget_repaint(PWS* p) {
  std::lock_guard lock(waiting_lock);
  waiting.erase(std::remove(waiting.begin(), waiting.end(), p), waiting.end());
  PWS* expected = p;
  shared_word(repaint_target).compare_exchange_strong(expected, nullptr);
}

void end_repaints() {
  {
    std::lock_guard lock(waiting_lock);
    waiting.clear();
  }
  shared_word(repaint_target).store(nullptr);
  // The screen laid out now may be freed once the loop has ended.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (repaint_busy.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
}

win::DWORD repaint_thread(void* param) {
  GBL* g = gbl();
  auto* start = static_cast<RepaintStart*>(param);
  win::HANDLE wake = start->event;
  zan::ThreadTraceSlot slot(g);
  zan::Trace trace(zan::TraceId::THREAD_RESIZE_REPAINT);
  shared_word(g->repaint_thread).store(win::GetCurrentThreadId());
  win::SetEvent(start->ready);  // start-up goes on once the thread is registered
  for (;;) {
    trace.at(0xFFFF);
    win::WaitForSingleObject(wake, win::INFINITE);
    trace.at(2);
    repaint_busy = true;
    while (PWS* p = take_waiting()) {
      shared_word(repaint_target).store(p);
      if (lay_out(g, p, trace)) hand_to_repaint(p);
    }
    repaint_busy = false;
  }
}

}  // namespace zantor
