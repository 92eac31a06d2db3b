// The kernel's guard checks: test_cookies checks the calling thread's PWS, its
// module blocks and screen records, the fonts and every live memory module;
// test_PWS checks the fifteen guard fields of every PWS. Spoilt guards of the
// records are cleared, so each overrun is reported once.
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <string>
#include <win/kernel.h>
#include <zan/messages.h>
#include <zan/spin.h>
#include <zan/trace_ids.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include "mmd_internal.h"

namespace nucleus {
namespace {
using mmd_internal::kUnknownSize;

// Size of a heap block as the first of the heaps that knows it answers.
win::SIZE_T block_size(const void* block, std::initializer_list<win::HANDLE> heaps) {
  for (win::HANDLE h : heaps) {
    if (!h) continue;
    win::SIZE_T n = win::HeapSize(h, 0, block);
    if (n != kUnknownSize) return n;
  }
  return kUnknownSize;
}

// Clears a non-zero 32-bit guard word; true when it was spoilt.
bool clear_guard(void* word) {
  uint32_t v;
  std::memcpy(&v, word, sizeof v);
  if (!v) return false;
  std::memset(word, 0, sizeof v);
  return true;
}

// Checks the cookies of a zero-ended record list; the culprit becomes `name`
// when one was spoilt.
template <typename R>
void check_records(R** list, const char* name, const char*& culprit) {
  if (!list) return;
  for (; *list; ++list)
    if (clear_guard(&(*list)->cookie)) culprit = name;
}

// GBL.screen_lock for a scope; release() and take() let it go and take it
// again around a message.
class ScreenLock {
 public:
  explicit ScreenLock(GBL* g) : g_(g) { take(); }
  ~ScreenLock() { release(); }
  ScreenLock(const ScreenLock&) = delete;
  ScreenLock& operator=(const ScreenLock&) = delete;

  void take() {
    if (!held_) {
      zan::spin_take(g_->screen_lock, g_);
      held_ = true;
    }
  }
  void release() {
    if (held_) {
      held_ = false;
      zan::spin_release(g_->screen_lock);
    }
  }

 private:
  GBL* g_;
  bool held_ = false;
};

// Counts the caller as a user of a PWS (PWS.use_count, under the screen
// lock), so that no other thread frees it meanwhile. The count is dropped by
// release() or, on any other way out, by the destructor.
class UseHold {
 public:
  struct LockHeld {};
  // Takes the screen lock for the count.
  UseHold(GBL* g, PWS* p) : g_(g) {
    if (!p) return;
    ScreenLock lock(g);
    hold(p);
  }
  // The caller holds the screen lock.
  UseHold(GBL* g, PWS* p, LockHeld) : g_(g) { hold(p); }
  ~UseHold() { release(); }
  UseHold(const UseHold&) = delete;
  UseHold& operator=(const UseHold&) = delete;

  // Takes the screen lock to drop the count.
  void release() {
    if (p_) {
      ScreenLock lock(g_);
      release(LockHeld{});
    }
  }
  // The caller holds the screen lock.
  void release(LockHeld) {
    if (p_) --p_->use_count;
    p_ = nullptr;
  }

 private:
  void hold(PWS* p) {
    if (p) ++p->use_count;
    p_ = p;
  }
  GBL* g_;
  PWS* p_ = nullptr;
};

// A spin word taken once without waiting, held for the scope when it was free.
class TryOnce {
 public:
  explicit TryOnce(uint32_t& word) : word_(word), held_(zan::spin_try(word)) {}
  ~TryOnce() {
    if (held_) zan::spin_release(word_);
  }
  TryOnce(const TryOnce&) = delete;
  TryOnce& operator=(const TryOnce&) = delete;
  bool held() const { return held_; }

 private:
  uint32_t& word_;
  bool held_;
};

// A bit of a PWS flag word set for a scope.
class FlagScope {
 public:
  FlagScope(uint32_t* word, uint32_t bit) : word_(word), bit_(bit) {
    if (word_) zan::set_bits(*word_, bit_);
  }
  ~FlagScope() {
    if (word_) zan::clear_bits(*word_, bit_);
  }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  uint32_t* word_;
  uint32_t bit_;
};

// The 8 kept bytes of a PWS guard field as text: each byte, in memory order,
// as two upper-case hex digits, the pairs separated by blanks
// ("41 42 00 00 00 00 00 00").
std::string guard_bytes_text(const uint8_t (&kept)[8]) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < sizeof kept; ++i) {
    if (i) out += ' ';
    out += digits[kept[i] >> 4];
    out += digits[kept[i] & 0xF];
  }
  return out;
}
}  // namespace

void test_cookies() {
  zan::Trace t(zan::TraceId::TEST_COOKIES);
  GBL* g = gbl();
  PWS* pws = current_pws();
  const char* culprit = nullptr;

  // Counted as a user, the PWS cannot be freed under the checks.
  if (pws) t.at(1);
  UseHold use(g, pws);
  if (pws) {
    t.at(2);
    if (pws->cookie) {
      pws->cookie = 0;
      culprit = "PWS";
    }

    t.at(3);
    for (int slot = 0; slot < zan::kGblockSlots; ++slot) {
      auto* block = reinterpret_cast<uint8_t*>(pws->gblocks[slot]);
      if (!block) continue;
      win::SIZE_T bytes = block_size(block, {pws->heap, win::GetProcessHeap(), g->heap});
      auto from_end = static_cast<win::SIZE_T>(zan::gblock_guard_from_end(slot));
      if (bytes == kUnknownSize || bytes < from_end) continue;
      if (clear_guard(block + bytes - from_end)) culprit = zan::gblock_slot_name(slot);
    }

    t.at(4);
    check_records(pws->prompts, "PROMPT", culprit);
    check_records(pws->bitmaps, "BITMAP", culprit);
    check_records(pws->buttons, "BUTTON", culprit);
  }
  check_records(g->fonts, "FONT", culprit);

  // The memory modules: each descriptor and its block are read under the
  // pool lock, which is let go before any message.
  t.at(5);
  if (MMD* pool = g->mmd_table) {
    for (int i = 0; i < kMmdPool; ++i) {
      mmd_internal::PoolLock lock;
      const mmd_internal::ModuleCheck c = mmd_internal::check_module(g, &pool[i]);
      lock.release();
      switch (c.fault) {
        case mmd_internal::ModuleFault::none:
          break;
        case mmd_internal::ModuleFault::header:
          late::message(zan::MSG_TRACE, "MMD header is damaged");
          break;
        case mmd_internal::ModuleFault::too_big:
          late::message(zan::MSG_TRACE, "MMD->MOD size too big");
          break;
        case mmd_internal::ModuleFault::overflow:
          late::message(zan::MSG_TRACE, mmd_internal::overflow_report(g, c.facts).c_str());
          break;
      }
    }
  }

  if (pws) t.at(6);
  use.release();

  if (culprit) {
    t.at(7);
    std::string text = std::string("Buffer overrun in ") + culprit + " struct";
    late::message(zan::MSG_IMPORTANT, text.c_str());
  }
}

void test_PWS(uint32_t value) {
  GBL* g = gbl();
  TryOnce running(g->test_pws_lock);
  if (!running.held()) return;
  PWS* me = current_pws();

  // The list is read under the screen lock; a PWS being reported on is held
  // through its use count while the lock is let go for the message.
  ScreenLock lock(g);
  bool stop = false;
  for (PWS* p = g->pws_list; p && !stop; p = p->next) {
    for (int check = 0; check < kPwsGuards; ++check) {
      uint8_t* field = reinterpret_cast<uint8_t*>(p) + kPwsGuardOffset[check];
      uint8_t kept[8];
      std::memcpy(kept, field, sizeof kept);
      static constexpr uint8_t zero[8] = {};
      if (!std::memcmp(kept, zero, sizeof kept)) continue;
      // Another guard report is in progress on this screen: the walk ends,
      // and this guard stays as it is for the next one.
      if (me && zan::test_bits(me->flags[10], F10_GUARD_REPORT)) {
        stop = true;
        break;
      }
      std::memset(field, 0, sizeof kept);
      UseHold use(g, p, UseHold::LockHeld{});
      lock.release();

      std::string text = "Buffer overrun in PWS at check " + std::to_string(check) +
                         ". Test=" + std::to_string(value) + ", Data=" + guard_bytes_text(kept);
      {
        FlagScope reporting(me ? &me->flags[10] : nullptr, F10_GUARD_REPORT);
        late::message(zan::MSG_INFO, text.c_str());
      }

      lock.take();
      use.release(UseHold::LockHeld{});
    }
  }
}
}  // namespace nucleus
