// Message queues: sending, posting, taking messages in the documented order,
// dispatching, waiting on objects and the queue, timers, and the pump of spin
// waits.
#include <algorithm>
#include <atomic>
#include "user.h"

namespace win {
namespace detail {
namespace {
// Each thread has a ThreadState with its sent, posted and input messages, timers and quit flag,
// guarded by the world() lock. SendMessageA calls the procedure directly for a window of its own
// thread; for another thread's window it queues a SentMessage and blocks until that is answered.
// take() serves PeekMessageA, GetMessageA and DispatchThreadMessages: it answers sent messages,
// then looks at posted ones, input, quit, paint and timers in that order. GetMessageA sleeps until
// available() sees something, then calls take() again. Window procedures run with the lock
// released, so queue and window state must be looked up afresh after each call.
const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
std::atomic<MessagePump> pump{nullptr};
// Shared by all threads, so ids of timers without a window do not repeat between them; changed
// under the world() lock.
UINT_PTR next_thread_timer = 1;

// A range of 0 to 0 means no filter; otherwise both ends are included.
bool in_range(UINT message, UINT lo, UINT hi) {
  return (lo == 0 && hi == 0) || (message >= lo && message <= hi);
}

// A null filter takes everything and kThreadOnly only messages without a window. A window filter
// also takes messages of its descendants.
bool window_matches(HWND hwnd, HWND filter) {
  if (!filter) return true;
  if (filter == kThreadOnly) return hwnd == nullptr;
  return hwnd && is_self_or_descendant(hwnd, filter);
}

// The WM_QUIT of PostQuitMessage comes through any message range; it has no
// window, so a window filter does not take it.
bool quit_pending(const ThreadState& t, HWND filter) { return t.quit && window_matches(nullptr, filter); }

bool is_mouse(UINT m) {
  return (m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK) || (m >= WM_NCMOUSEMOVE && m <= kLastNcMouseMessage);
}

// The timer overdue the longest wins, and the earlier entry on a tie: at time 100, due times 90
// and 70 give the one at 70. The pointer is good only until the timer list changes.
Timer* due_timer(ThreadState& t, HWND filter, uint64_t now) {
  Timer* best = nullptr;
  for (Timer& x : t.timers)
    if (x.due <= now && window_matches(x.hwnd, filter) && (!best || x.due < best->due)) best = &x;
  return best;
}

uint64_t next_timer_due(ThreadState& t, HWND filter) {
  uint64_t due = kNoDeadline;
  for (const Timer& x : t.timers)
    if (window_matches(x.hwnd, filter)) due = std::min(due, x.due);
  return due;
}

// The message take() would return, without handling sent messages.
bool available(ThreadState& t, HWND filter, UINT lo, UINT hi, bool paint) {
  // True whatever the filter, because the thread has to wake to answer the sender. take() may
  // still find nothing to return afterwards.
  if (!t.sent.empty()) return true;
  for (const MSG& m : t.posted)
    if (window_matches(m.hwnd, filter) && in_range(m.message, lo, hi)) return true;
  for (const InputMessage& m : t.input)
    if (window_matches(m.msg.hwnd, filter) && in_range(m.msg.message, lo, hi)) return true;
  if (quit_pending(t, filter)) return true;
  if (paint && in_range(WM_PAINT, lo, hi) && window_to_paint(t, filter)) return true;
  return in_range(WM_TIMER, lo, hi) && due_timer(t, filter, clock().tick_ms());
}

// Takes the next message by the documented order. Lock held in `lk`; it is
// released while sent messages and the hit-test of a mouse message run.
bool take(Lock& lk, ThreadState& t, MSG* out, HWND filter, UINT lo, UINT hi, bool remove,
          bool paint) {
  // Comes before the scans because it can release the lock, and the procedures it runs may change
  // the lists.
  handle_sent_messages(lk);
  // Resets what MsgWaitForMultipleObjects counts as new: messages already here at this look do not
  // end a later wait through these bits, even if the filter skipped them.
  t.changed = 0;
  t.looked = clock().tick_ms();
  for (auto it = t.posted.begin(); it != t.posted.end(); ++it) {
    if (!window_matches(it->hwnd, filter) || !in_range(it->message, lo, hi)) continue;
    *out = *it;
    if (remove) t.posted.erase(it);
    return true;
  }
  for (auto it = t.input.begin(); it != t.input.end(); ++it) {
    if (!window_matches(it->msg.hwnd, filter) || !in_range(it->msg.message, lo, hi)) continue;
    *out = it->msg;
    // A look without removal gets the message as queued; the key state and the hit-test are
    // handled only on removal.
    if (!remove) return true;
    // Keeps the key state recorded with this message, for TranslateMessage to use.
    std::copy(std::begin(it->keys), std::end(it->keys), t.keys);
    t.has_keys = true;
    // Read before the erase, which destroys the entry.
    bool routed = it->routed;
    t.input.erase(it);
    if (is_mouse(out->message)) {
      MSG m = *out;
      // SendMessageA takes the world() lock itself and may run a window procedure, so the lock
      // cannot be held here.
      lk.unlock();
      // Client messages learn their hit-test code; non-client ones carry it.
      LRESULT hit = static_cast<LRESULT>(m.wParam);
      if (m.message >= WM_MOUSEMOVE)
        hit = SendMessageA(m.hwnd, WM_NCHITTEST, 0,
                           MAKELPARAM(static_cast<WORD>(m.pt.x), static_cast<WORD>(m.pt.y)));
      if (routed && hit != HTCLIENT && m.message >= WM_MOUSEMOVE && m.message <= WM_MBUTTONDBLCLK) {
        // The frame's part of the window: the non-client form, screen coordinates.
        m.message = m.message - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
        m.wParam = static_cast<WPARAM>(hit);
        m.lParam = MAKELPARAM(static_cast<WORD>(m.pt.x), static_cast<WORD>(m.pt.y));
        *out = m;
      }
      SendMessageA(m.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(m.hwnd),
                   MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(m.message)));
      // Callers rely on getting the lock back held.
      lk.lock();
    }
    return true;
  }
  // Checked after posted messages and input, so those that pass the filter are delivered before
  // the loop is told to quit.
  if (quit_pending(t, filter)) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(t.quit_code), 0, GetTickCount(), cursor_pos()};
    if (remove) t.quit = false;
    return true;
  }
  if (paint && in_range(WM_PAINT, lo, hi)) {
    // Nothing is removed here: the message comes from the window's state and returns on each call
    // until window_to_paint stops naming the window.
    if (HWND h = window_to_paint(t, filter)) {
      *out = MSG{h, WM_PAINT, 0, 0, GetTickCount(), cursor_pos()};
      return true;
    }
  }
  if (in_range(WM_TIMER, lo, hi)) {
    uint64_t now = clock().tick_ms();
    if (Timer* x = due_timer(t, filter, now)) {
      *out = MSG{x->hwnd, WM_TIMER, x->id, reinterpret_cast<LPARAM>(x->proc),
                 static_cast<DWORD>(now), cursor_pos()};
      // Counted from now, so missed ticks merge into one: interval 100, due at 1000 and taken at
      // 1350 gives one message and the next at 1450.
      if (remove) x->due = now + x->interval;
      return true;
    }
  }
  return false;
}

void post_to(ThreadState& t, const MSG& m) {
  t.posted.push_back(m);
  t.changed |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  t.wake_waiters();
}

// Answers a sent message even when its procedure throws.
struct Answer {
  Lock& lk;
  SentMessage* sm;
  LRESULT result = 0;
  ~Answer() {
    if (!lk.owns_lock()) lk.lock();
    sm->result = result;
    sm->done = true;
    if (sm->sender) wake(sm->sender);
  }
};
}  // namespace

LRESULT call_proc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return proc ? proc(hwnd, message, wparam, lparam) : 0;
}

int handle_sent_messages(Lock& lk) {
  ThreadState& me = self();
  int n = 0;
  while (!me.sent.empty()) {
    SentMessage* sm = me.sent.front();
    // Removed before the procedure runs, since that may send messages itself and enter this loop
    // again.
    me.sent.pop_front();
    // Destroyed at the end of each round, which retakes the lock before the list is tested again.
    // A window without a procedure answers 0.
    Answer answer{lk, sm};
    if (WNDPROC proc = window_proc(sm->hwnd)) {
      lk.unlock();
      answer.result = call_proc(proc, sm->hwnd, sm->message, sm->wparam, sm->lparam);
    }
    ++n;
  }
  return n;
}

// Releases threads blocked in SendMessageA with result 0. The records belong to those senders, so
// they are only unlinked, not deleted. The lock must be held.
void end_queue(ThreadState& t) {
  for (SentMessage* sm : t.sent) {
    sm->done = true;
    sm->result = 0;
    if (sm->sender) wake(sm->sender);
  }
  t.sent.clear();
  t.posted.clear();
  t.input.clear();
  t.timers.clear();
}

}  // namespace detail

using namespace detail;

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  ThreadState& me = self();
  ThreadState* owner = w->owner;
  if (owner == &me) {
    // Copied under the lock, since the window may be gone once it is released.
    WNDPROC proc = w->proc;
    lk.unlock();
    return call_proc(proc, hwnd, message, wparam, lparam);
  }
  if (owner->dead) return 0;
  // Can live on the stack because the loop below goes on until the owner has marked it done.
  SentMessage sm{hwnd, message, wparam, lparam};
  sm.sender = &me;
  owner->sent.push_back(&sm);  // QS_SENDMESSAGE is its presence, not a bit kept
  owner->wake_waiters();
  for (;;) {
    // Also wakes for messages sent to this thread; two threads sending to each other would
    // otherwise wait forever.
    block(lk, [&] { return sm.done || !me.sent.empty(); }, kNoDeadline, {&me});
    if (sm.done) break;
    handle_sent_messages(lk);
  }
  return sm.result;
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Lock lk(world());
  ThreadState* target;
  if (!hwnd) {
    // Without a window the message goes to the calling thread's own queue.
    target = &self();
  } else {
    Window* w = find_window(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    target = w->owner;
  }
  if (target->dead) return FALSE;
  post_to(*target, MSG{hwnd, message, wparam, lparam, GetTickCount(), cursor_pos()});
  return TRUE;
}

void PostQuitMessage(int exit_code) {
  Lock lk(world());
  ThreadState& me = self();
  // Only a flag, not a queued message, so take() can hold it back behind posted messages. It
  // concerns the calling thread, which is running, so nobody needs waking.
  me.quit = true;
  me.quit_code = exit_code;
  me.changed |= QS_POSTMESSAGE;
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  if (!msg) return FALSE;
  Lock lk(world());
  return take(lk, self(), msg, hwnd, filter_min, filter_max, (remove & PM_REMOVE) != 0, true);
}

BOOL GetMessageA(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  if (!msg) return -1;
  Lock lk(world());
  // Checked once before waiting; kThreadOnly is a filter value and not a window, so it is let
  // through.
  if (hwnd && hwnd != kThreadOnly && !find_window(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  ThreadState& me = self();
  for (;;) {
    if (take(lk, me, msg, hwnd, filter_min, filter_max, true, true))
      return msg->message == WM_QUIT ? FALSE : TRUE;
    // Nobody wakes the thread when a timer falls due, so the wait ends at the next matching due
    // time. If the range leaves out WM_TIMER, timers set no limit.
    uint64_t due = in_range(WM_TIMER, filter_min, filter_max) ? next_timer_due(me, hwnd) : kNoDeadline;
    // Lets queue_idle tell a thread asleep here from one still working.
    me.waiting = true;
    block(lk, [&] { return available(me, hwnd, filter_min, filter_max, true); }, due, {&me});
    me.waiting = false;
  }
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  UINT m = msg->message;
  if (m == WM_KEYUP || m == WM_SYSKEYUP) return TRUE;
  if (m != WM_KEYDOWN && m != WM_SYSKEYDOWN) return FALSE;
  Lock lk(world());
  ThreadState& me = self();
  BYTE keys[256];
  // Uses the keys as they were at the last input message taken, so a Shift released since then
  // still counts for this key.
  if (me.has_keys) std::copy(std::begin(me.keys), std::end(me.keys), keys);
  else copy_async_keys(keys);
  int ch = char_of_key(static_cast<int>(msg->wParam), keys);
  // A negative value means the key makes no character. Posted messages are taken before input, so
  // the character arrives ahead of the next key.
  if (ch >= 0)
    post_to(me, MSG{msg->hwnd, m == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, static_cast<WPARAM>(ch),
                    msg->lParam, msg->time, msg->pt});
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  // A timer with a callback carries it in lParam; it is called directly and the window procedure
  // is passed over.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  Lock lk(world());
  Window* w = find_window(msg->hwnd);
  if (!w || w->owner != &self()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  WNDPROC proc = w->proc;
  lk.unlock();
  return call_proc(proc, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all,
                                DWORD milliseconds, DWORD wake_mask) {
  Lock lk(world());
  ThreadState& me = self();
  // Timers due up to the last look do not count as new: with looked at 500, one due at 480 does
  // not end the wait, while one due at 520 does.
  const uint64_t looked = me.looked;
  std::function<bool()> queue_ready = [&] {
    if (me.changed & wake_mask) return true;
    if ((wake_mask & QS_SENDMESSAGE) && !me.sent.empty()) return true;
    if (wake_mask & QS_TIMER) {
      uint64_t now = clock().tick_ms();
      for (const Timer& x : me.timers)
        if (x.due <= now && x.due > looked) return true;
    }
    return false;
  };
  // Clears the flag on every way out, including an exception.
  struct Waiting {
    ThreadState& t;
    explicit Waiting(ThreadState& s, bool on) : t(s) { t.waiting = on; }
    ~Waiting() { t.waiting = false; }  // the lock is held again by then
  } waiting(me, wake_mask != 0);
  // Without timers to watch, a single wait is enough; only this thread can add timers to its list.
  if (!(wake_mask & QS_TIMER) || me.timers.empty())
    return wait_objects(lk, objects, count, wait_all != FALSE, milliseconds, &queue_ready);
  // A timer that falls due before the time-out ends the wait too.
  uint64_t deadline = deadline_after(milliseconds);
  for (;;) {
    uint64_t now = clock().tick_ms();
    uint64_t until = deadline;
    for (const Timer& x : me.timers)
      if (x.due > looked) until = std::min(until, x.due);
    // A due time already reached gives a step of 0, a check without sleeping.
    DWORD step = until == kNoDeadline ? INFINITE
                                      : static_cast<DWORD>(until > now ? until - now : 0);
    DWORD r = wait_objects(lk, objects, count, wait_all != FALSE, step, &queue_ready);
    // A time-out before the deadline only means a timer came due, so the loop goes round and
    // queue_ready is asked again. With deadline 1000 and a timer at 700, a step begun at 600 lasts
    // 100.
    if (r != WAIT_TIMEOUT || clock().tick_ms() >= deadline) return r;
  }
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT milliseconds, TIMERPROC proc) {
  Lock lk(world());
  ThreadState* t = &self();
  if (hwnd) {
    Window* w = find_window(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Only the window's own thread sets its timers.
    if (w->owner != t) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  // Intervals below 10 ms are raised to 10, so a timer of 0 cannot be due at every look.
  UINT interval = std::max<UINT>(milliseconds, 10);
  uint64_t due = clock().tick_ms() + interval;
  // Setting a timer that exists restarts it with the new interval and callback instead of adding a
  // second one.
  for (Timer& x : t->timers) {
    if (x.hwnd == hwnd && x.id == id) {
      x.interval = interval;
      x.due = due;
      x.proc = proc;
      return hwnd ? id : x.id;
    }
  }
  // Without a window the id asked for is replaced by a fresh one, so the caller must keep the
  // result for KillTimer.
  if (!hwnd) id = next_thread_timer++;
  t->timers.push_back(Timer{hwnd, id, interval, due, proc});
  return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  Lock lk(world());
  ThreadState* t = hwnd ? window_owner(hwnd) : &self();
  if (!t) return FALSE;
  // Timer messages are made in take() and not queued, so dropping the entry also drops a tick that
  // is due but not yet taken.
  auto n = std::erase_if(t->timers, [&](const Timer& x) { return x.hwnd == hwnd && x.id == id; });
  return n > 0;
}

void set_message_pump(MessagePump p) { pump.store(p); }

int DispatchThreadMessages() {
  int n = 0;
  bool has_queue;
  {
    Lock lk(world());
    // self_if_any tells whether the thread has queue state; without it the loop is skipped and
    // only the pump runs.
    has_queue = self_if_any() != nullptr;
  }
  // The limit ends the loop even if each message handled posts another one.
  for (int guard = 0; has_queue && guard < 10000; ++guard) {
    MSG m;
    {
      Lock lk(world());
      ThreadState& me = self();
      n += handle_sent_messages(lk);
      // Paint is off here: WM_PAINT stays with the window until an ordinary message loop takes it.
      if (!take(lk, me, &m, nullptr, 0, 0, true, false)) break;
      if (m.message == WM_QUIT) {
        // take() cleared the flag, so it is set again for the program's own message loop to see.
        me.quit = true;
        me.quit_code = static_cast<int>(m.wParam);
        break;
      }
    }
    // The lock is released by now, as the calls below take it themselves and run window
    // procedures.
    TranslateMessage(&m);
    DispatchMessageA(&m);
    ++n;
  }
  MessagePump p = pump.load();
  return n + (p ? p() : 0);
}

// An unknown thread counts as idle. Timers are not considered, so a thread waiting only for its
// next tick is idle too.
bool queue_idle(DWORD thread_id) {
  Lock lk(world());
  ThreadState* t = thread_by_id(thread_id);
  return !t || (t->waiting && t->sent.empty() && t->posted.empty() && t->input.empty() &&
                !window_to_paint(*t, nullptr));
}

}  // namespace win
