// The blocking core: per-thread states, the one lock, and the rule that moves
// a manual clock when every counted thread is blocked (see <win/kernel.h>).
#include <algorithm>
#include <chrono>
#include <unordered_map>
#include "internal.h"

namespace win::detail {
namespace {

// Never destroyed: threads may still end while the process exits.
struct World {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<ThreadState>> threads;
  int counted = 0;  // threads that hold a manual clock still unless blocked
  int blocked = 0;  // counted threads blocked in block()
};
World& w() {
  static World* instance = new World;
  return *instance;
}

void thread_ended(const std::shared_ptr<ThreadState>& t);
void advance_if_idle();

// Ends the thread's state when the thread ends.
struct Holder {
  std::shared_ptr<ThreadState> state;
  ~Holder() {
    if (state) thread_ended(state);
  }
};
thread_local Holder holder;

// When every counted thread is blocked and some wait has a deadline, the
// manual clock jumps to the earliest deadline and its waiters wake.
void advance_if_idle() {
  World& g = w();
  if (g.blocked < g.counted) return;
  uint64_t earliest = kNoDeadline;
  for (auto& [id, t] : g.threads)
    if (t->blocked && t->timed) earliest = std::min(earliest, t->deadline);
  if (earliest == kNoDeadline) return;
  Clock& c = clock();
  uint64_t now = c.tick_ms();
  if (earliest > now) c.advance(earliest - now);
  now = c.tick_ms();
  for (auto& [id, t] : g.threads)
    if (t->blocked && t->timed && t->deadline <= now) wake(t.get());
}

void thread_ended(const std::shared_ptr<ThreadState>& t) {
  Lock lk(world());
  end_thread_locked(t);
}
}  // namespace

// Ends a thread's state: its queue, its windows, its count; lock held.
void end_thread_locked(const std::shared_ptr<ThreadState>& t) {
  World& g = w();
  t->dead = true;
  end_queue(*t);
  drop_thread_windows(*t);
  if (t->object && !t->object->ended) {
    t->object->ended = true;
    if (t->object->exit_code == STILL_ACTIVE) t->object->exit_code = 0;
    t->object->wake_waiters();
  }
  auto it = g.threads.find(t->id);
  if (it != g.threads.end() && it->second == t) g.threads.erase(it);
  if (t->counted) {
    t->counted = false;
    --g.counted;
    if (clock().manual()) advance_if_idle();
  }
}

void end_own_thread_locked() {
  if (!holder.state) return;
  auto state = std::move(holder.state);
  end_thread_locked(state);
}

std::mutex& world() { return w().mutex; }

void Waitable::wake_waiters() {
  for (ThreadState* t : waiters) wake(t);
}

ThreadState& self() {
  if (!holder.state) {
    auto t = std::make_shared<ThreadState>();
    t->id = GetCurrentThreadId();
    w().threads[t->id] = t;
    holder.state = t;
  }
  return *holder.state;
}

ThreadState* self_if_any() { return holder.state.get(); }

ThreadState* thread_by_id(DWORD id) {
  auto it = w().threads.find(id);
  return it == w().threads.end() ? nullptr : it->second.get();
}

void for_each_thread(const std::function<void(ThreadState&)>& f) {
  for (auto& [id, t] : w().threads) f(*t);
}

void wake(ThreadState* t) {
  if (t->blocked) {
    t->blocked = false;
    --w().blocked;
  }
  t->cv.notify_one();
}

void count_new_thread() { ++w().counted; }

void uncount_new_thread() {
  --w().counted;
  if (clock().manual()) advance_if_idle();
}

void adopt_count(ThreadState& t) { t.counted = true; }

uint64_t deadline_after(DWORD ms) {
  if (ms == INFINITE) return kNoDeadline;
  return clock().tick_ms() + ms;
}

void count_self() {
  ThreadState& me = self();
  if (!me.counted) {
    me.counted = true;
    ++w().counted;
  }
}

bool block(Lock& lk, const std::function<bool()>& ready, uint64_t deadline,
           const std::vector<Waitable*>& on) {
  World& g = w();
  ThreadState& me = self();
  count_self();
  for (Waitable* o : on) o->waiters.push_back(&me);
  bool ok = false;
  for (;;) {
    if (ready()) {
      ok = true;
      break;
    }
    Clock& c = clock();
    bool manual = c.manual();
    uint64_t now = c.tick_ms();
    if (deadline != kNoDeadline && now >= deadline) break;
    me.blocked = true;
    ++g.blocked;
    me.timed = deadline != kNoDeadline;
    me.deadline = deadline;
    if (manual) advance_if_idle();
    if (me.blocked) {
      if (!me.timed) {
        me.cv.wait(lk);
      } else if (manual) {
        // A test may move the clock by hand: look again shortly.
        me.cv.wait_for(lk, std::chrono::milliseconds(2));
      } else {
        me.cv.wait_for(lk, std::chrono::milliseconds(deadline - now));
      }
    }
    if (me.blocked) {
      me.blocked = false;
      --g.blocked;
    }
  }
  me.timed = false;
  for (Waitable* o : on) std::erase(o->waiters, &me);
  return ok;
}

}  // namespace win::detail
