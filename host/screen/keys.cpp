// The type-ahead queue of a screen. The GUI thread's window procedure and
// keyin's inp_push_key append, keyin's inp_purge_key removes, and the
// screen's own thread takes entries from the front. Every look at the queue,
// its modifiers and its count holds the spin word PWS.key_lock, so a removal
// on one side never races an append on the other.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <win/kernel.h>
#include <win/sync.h>
#include <zan/keys.h>
#include <zan/spin.h>
#include <screen/keys.h>
#include "globals_exports.h"

namespace screen {
namespace {

// Screens woken by release_input and not yet told so by take_key. A PWS has
// no word of its own for the mark; the list stays tiny (a screen is on it
// only between a release and its next take_key).
std::mutex released_mutex;
std::vector<const PWS*> released;

void mark_released(const PWS* pws) {
  std::lock_guard<std::mutex> lock(released_mutex);
  for (const PWS* p : released)
    if (p == pws) return;
  released.push_back(pws);
}

bool take_released(const PWS* pws) {
  std::lock_guard<std::mutex> lock(released_mutex);
  for (size_t i = 0; i < released.size(); ++i) {
    if (released[i] == pws) {
      released.erase(released.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

// Another thread (the session thread) reads these while the screen waits.
void set_waiting(PWS* pws, bool on) {
  std::atomic_ref<uint32_t>(pws->input_thread)
      .store(on ? win::GetCurrentThreadId() : 0, std::memory_order_relaxed);
  std::atomic_ref<uint32_t>(pws->input_wait).store(on ? 1 : 0, std::memory_order_release);
}

void wake(PWS* pws) {
  if (pws->run_event[0]) win::SetEvent(pws->run_event[0]);
}

// Removes entry i (the caller holds the lock).
void remove_at(PWS* pws, int i) {
  const int n = pws->key_count;
  for (int j = i; j + 1 < n; ++j) {
    pws->key_queue[j] = pws->key_queue[j + 1];
    pws->key_queue_mods[j] = pws->key_queue_mods[j + 1];
  }
  pws->key_count = static_cast<uint16_t>(n - 1);
}

}  // namespace

bool queue_key(PWS* pws, uint16_t code, uint16_t mods) {
  if (!pws) return false;
  bool queued = false;
  if (code != 0 && pws->key_state) {
    zan::SpinGuard lock(pws->key_lock, globals::gbl_get());
    int n = pws->key_count;
    if (n < kKeyQueueUsed) {
      // A plain move only matters as the latest one; wheel turns in the same
      // direction do not pile up.
      if (n > 0 && pws->key_queue[n - 1] == zan::kMouseMove) --n;
      if (n > 0 && pws->key_queue[n - 1] == code &&
          (code == zan::kWheelUp || code == zan::kWheelDown))
        --n;
      pws->key_queue[n] = code;
      pws->key_queue_mods[n] = mods;
      pws->key_count = static_cast<uint16_t>(n + 1);
      queued = true;
    }
  }
  wake(pws);
  return queued;
}

int purge_key(PWS* pws, uint16_t code) {
  if (!pws) return 0;
  zan::SpinGuard lock(pws->key_lock, globals::gbl_get());
  int removed = 0;
  for (int i = 0; i < pws->key_count;) {
    if (pws->key_queue[i] == code) {
      remove_at(pws, i);
      ++removed;
    } else {
      ++i;
    }
  }
  return removed;
}

void flush_keys(PWS* pws) {
  if (!pws) return;
  zan::SpinGuard lock(pws->key_lock, globals::gbl_get());
  pws->key_count = 0;
}

int queued_keys(PWS* pws) {
  if (!pws) return 0;
  zan::SpinGuard lock(pws->key_lock, globals::gbl_get());
  return pws->key_count;
}

bool take_key(PWS* pws, uint16_t* code, uint16_t* mods, uint32_t timeout_ms) {
  if (!pws) return false;
  GBL* g = globals::gbl_get();
  const bool forever = timeout_ms == win::INFINITE;
  const uint64_t start = win::GetTickCount64();
  bool waiting = false;
  for (;;) {
    {
      zan::SpinGuard lock(pws->key_lock, g);
      if (pws->key_count > 0) {
        if (code) *code = pws->key_queue[0];
        if (mods) *mods = pws->key_queue_mods[0];
        remove_at(pws, 0);
        if (waiting) set_waiting(pws, false);
        return true;
      }
    }
    if (take_released(pws)) break;
    uint32_t left = win::INFINITE;
    if (!forever) {
      const uint64_t spent = win::GetTickCount64() - start;
      if (spent >= timeout_ms) break;
      left = static_cast<uint32_t>(timeout_ms - spent);
    }
    if (!waiting) {
      set_waiting(pws, true);
      waiting = true;
    }
    // The event is auto-reset and set after every queueing attempt, so a key
    // queued between the look above and this wait still ends the wait. A
    // screen without an event polls in 1 ms steps.
    if (pws->run_event[0])
      win::WaitForSingleObject(pws->run_event[0], left);
    else
      win::Sleep(1);
  }
  if (waiting) set_waiting(pws, false);
  return false;
}

void release_input(PWS* pws) {
  if (!pws) return;
  mark_released(pws);
  wake(pws);
}

void forget_screen(const PWS* pws) {
  if (pws) take_released(pws);
}

bool input_released(const PWS* pws) {
  std::lock_guard<std::mutex> lock(released_mutex);
  return std::find(released.begin(), released.end(), pws) != released.end();
}

}  // namespace screen
