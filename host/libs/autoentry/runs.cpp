// The exerciser's runs: the queue of runs, the worker thread that types them
// and the menu's commands. The rules a run keeps are numbered in
// autoentry/autoentry.h.
//
// Locks: `state` guards the queue, `serving` and `worker`, and is held only
// for a few field updates (never across a wait, a push or a message).
// `life` orders the starts and ends of the worker: start_run and stop hold it
// while they join a worker, so a run queued during a stop is never dropped
// by the worker that stop is ending.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <nucleus/guard.h>
#include <nucleus/late.h>
#include <screen/keys.h>
#include <win/input.h>
#include <win/kernel.h>
#include <win/sync.h>
#include <win/system.h>
#include <zan/messages.h>
#include <zan/spin.h>
#include <zan/thread_trace.h>
#include <autoentry/autoentry.h>
#include "autoentry_exports.h"
#include "globals_exports.h"
#include "keyin_exports.h"
#include "screen_exports.h"

namespace autoentry {
namespace {

constexpr const char* kSeedVariable = "ZAN_AUTOENTRY_SEED";

struct Run {
  PWS* target = nullptr;
  uint8_t kind = kRandomKind;
  uint32_t seed = 0;
  uint32_t entries = 0;  // 0: until ended
};

struct Exerciser {
  std::mutex life;

  std::mutex state;
  // Under `state`:
  std::deque<Run> runs;          // the front one is typing
  bool serving = false;          // the worker takes runs from the queue
  win::HANDLE worker = nullptr;  // the last worker started, joined by the next start or stop

  std::atomic<bool> stop{false};  // set by a stop for its worker's next look
};

// Never destroyed: a worker still typing at the program's exit must not meet
// a destroyed queue.
Exerciser& exerciser() {
  static Exerciser* e = new Exerciser;
  return *e;
}

bool listed(const GBL* g, const PWS* p) {
  for (const PWS* q = g->pws_list; q; q = q->next)
    if (q == p) return true;
  return false;
}

enum class Offer { Taken, Busy, Gone };
enum class End { Done, Ended, Gone };

// One run being typed: its screen, its keys and what may end it.
class Typing {
 public:
  Typing(GBL* g, const Run& run) : g_(g), run_(run), typist_(run.seed) {}

  End type() {
    win::GetAsyncKeyState(win::VK_ESCAPE);  // forgets a press from before the run
    for (uint32_t n = 0; run_.entries == 0 || n < run_.entries; ++n)
      for (uint16_t key : typist_.entry())
        if (End end = push(key); end != End::Done) return end;
    return End::Done;
  }

 private:
  // Offers `key` every kStepMs until the screen's queue takes it.
  End push(uint16_t key) {
    for (;;) {
      win::Sleep(kStepMs);
      if (ended()) return End::Ended;
      switch (offer(key)) {
        case Offer::Taken: return End::Done;
        case Offer::Gone: return End::Gone;
        case Offer::Busy: break;
      }
    }
  }

  bool ended() {
    if (exerciser().stop.load()) return true;
    if (std::atomic_ref<int16_t>(g_->exit_state).load() != 0) return true;
    return (win::GetAsyncKeyState(win::VK_ESCAPE) & 0x8001) != 0;  // held, or pressed since the last look
  }

  // The key goes into an empty queue only, under a use of the PWS.
  Offer offer(uint16_t key) {
    {
      zan::SpinGuard lock(g_->screen_lock, g_);
      if (!listed(g_, run_.target)) return Offer::Gone;
      ++run_.target->use_count;
    }
    const bool taken = screen::queued_keys(run_.target) == 0 && keyin::inp_push_key(run_.target, key) != 0;
    zan::SpinGuard lock(g_->screen_lock, g_);
    --run_.target->use_count;
    return taken ? Offer::Taken : Offer::Busy;
  }

  GBL* g_;
  Run run_;
  Typist typist_;
};

// The next run to type, or false once the worker is to end: then it no
// longer serves (decided under the same lock, so a run queued afterwards
// starts a new worker).
bool take_run(Run* run) {
  Exerciser& e = exerciser();
  std::lock_guard lock(e.state);
  if (e.stop.load() || e.runs.empty()) {
    e.runs.clear();
    e.serving = false;
    return false;
  }
  *run = e.runs.front();
  return true;
}

// A run done, or ended with its screen gone, lets the next one type; an
// ended one drops them all.
void finish_run(End end) {
  Exerciser& e = exerciser();
  std::lock_guard lock(e.state);
  if (end == End::Ended)
    e.runs.clear();
  else if (!e.runs.empty())
    e.runs.pop_front();
}

win::DWORD serve(void*) {
  GBL* g = globals::gbl_get();
  zan::ThreadTraceSlot trace(g);
  const bool sound = zan::guarded([&] {
    for (Run run; take_run(&run);) finish_run(Typing(g, run).type());
  });
  if (!sound) {  // a fault abandoned the run: the queue goes with it
    std::lock_guard lock(exerciser().state);
    exerciser().runs.clear();
    exerciser().serving = false;
  }
  return 0;
}

void join(win::HANDLE worker) {
  if (!worker) return;
  win::WaitForSingleObject(worker, win::INFINITE);
  win::CloseHandle(worker);
}

std::string screen_name(const PWS* p) {
  return std::string(p->screen_name, strnlen(p->screen_name, sizeof p->screen_name));
}

PWS* current_screen() {
  GBL* g = globals::gbl_get();
  return std::atomic_ref<PWS*>(g->current_screen).load();
}

}  // namespace

bool start_run(PWS* target, uint8_t kind, uint32_t seed, uint32_t entries) {
  if (!target) return false;
  GBL* g = globals::gbl_get();
  std::string name;
  {
    zan::SpinGuard lock(g->screen_lock, g);
    if (!listed(g, target)) return false;
    name = screen_name(target);
  }
  const std::string what = kind == kRandomKind ? "random" : "kind " + std::to_string(kind);
  late::message(zan::MSG_INFO | zan::MSG_NOTRACE,
                ("Exerciser seed " + std::to_string(seed) + " (" + what + ") on " + name).c_str());

  Exerciser& e = exerciser();
  std::lock_guard life(e.life);
  win::HANDLE ended = nullptr;
  {
    std::lock_guard lock(e.state);
    e.runs.push_back(Run{target, kind, seed, entries});
    if (e.serving) return true;
    ended = e.worker;  // has left its loop; only its return is still due
    e.worker = nullptr;
  }
  join(ended);
  std::lock_guard lock(e.state);
  e.worker = win::CreateThread(nullptr, 0, serve, nullptr, 0, nullptr);
  e.serving = e.worker != nullptr;
  if (!e.serving) e.runs.clear();
  return e.serving;
}

bool exercising() {
  std::lock_guard lock(exerciser().state);
  return exerciser().serving;
}

uint32_t next_seed() {
  char text[16] = {};
  const win::DWORD n = win::GetEnvironmentVariableA(kSeedVariable, text, sizeof text);
  if (n > 0 && n < sizeof text) {
    char* end = nullptr;
    const unsigned long seed = std::strtoul(text, &end, 10);
    if (text[0] >= '0' && text[0] <= '9' && *end == 0 && seed <= UINT32_MAX) return static_cast<uint32_t>(seed);
  }
  return std::random_device{}();
}

void auto_exercise() {
  PWS* frame = nullptr;
  screen::scrn_get_pws(&frame);
  start_run(current_screen(), frame ? frame->exercise_kind : kRandomKind, next_seed(), kDocumentEntries);
}

void auto_exercise_random() { start_run(current_screen(), kRandomKind, next_seed(), 0); }

void auto_exercise_stop() {
  Exerciser& e = exerciser();
  std::lock_guard life(e.life);
  win::HANDLE worker = nullptr;
  {
    std::lock_guard lock(e.state);
    e.runs.clear();
    worker = e.worker;
    e.worker = nullptr;
    e.stop.store(true);
  }
  join(worker);
  e.stop.store(false);
}

}  // namespace autoentry
