// Critical sections: a recursive lock with an uncontended path on atomics; a
// thread that has to wait blocks in the core, so that it counts as waiting.
#include <atomic>
#include "internal.h"

namespace win {
namespace {
using namespace detail;

struct Section : Waitable {
  std::atomic<DWORD> owner{0};
  std::atomic<int> waiting{0};
  int depth = 0;  // touched by the owner only
};

Section* section_of(CRITICAL_SECTION* cs) { return static_cast<Section*>(cs->impl); }
}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) { cs->impl = new Section; }

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  delete section_of(cs);
  cs->impl = nullptr;
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  Section* s = section_of(cs);
  DWORD me = GetCurrentThreadId();
  DWORD free = 0;
  if (s->owner.compare_exchange_strong(free, me)) {
    s->depth = 1;
    return TRUE;
  }
  if (free == me) {
    ++s->depth;
    return TRUE;
  }
  return FALSE;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
  if (TryEnterCriticalSection(cs)) return;
  Section* s = section_of(cs);
  DWORD me = GetCurrentThreadId();
  Lock lk(world());
  s->waiting.fetch_add(1);
  block(lk, [&] {
    DWORD free = 0;
    return s->owner.compare_exchange_strong(free, me);
  }, kNoDeadline, {s});
  s->waiting.fetch_sub(1);
  s->depth = 1;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  Section* s = section_of(cs);
  if (s->owner.load() != GetCurrentThreadId()) return;
  if (--s->depth > 0) return;
  s->owner.store(0);
  if (s->waiting.load() > 0) {
    Lock lk(world());
    s->wake_waiters();
  }
}

}  // namespace win
