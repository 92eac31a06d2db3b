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
constexpr win::SIZE_T kUnknown = win::SIZE_T(-1);
constexpr size_t kHeaderBytes = sizeof(MMD_HEADER);
constexpr size_t kGuardBytes = sizeof(MMD*);  // a module's trailing guard: its descriptor's address
constexpr size_t kModuleOverhead = kHeaderBytes + kGuardBytes;

// Size of a heap block as the first of the heaps that knows it answers.
win::SIZE_T block_size(const void* block, std::initializer_list<win::HANDLE> heaps) {
  for (win::HANDLE h : heaps) {
    if (!h) continue;
    win::SIZE_T n = win::HeapSize(h, 0, block);
    if (n != kUnknown) return n;
  }
  return kUnknown;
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

enum class ModuleFault { none, header, too_big, overflow };

// Checks one module with the pool lock held: its header, then its trailing
// guard. A damaged header leaves no size to find the guard by; a block no heap
// knows, or one too small for its size, has no guard that can be read.
ModuleFault inspect_module(GBL* g, const MMD* d, mmd_internal::OverflowFacts* facts) {
  const uint8_t* block = d->block;
  if (!block) return ModuleFault::none;
  win::SIZE_T bytes = block_size(block, {g->heap, win::GetProcessHeap()});
  uint32_t s = 0;
  if (bytes == kUnknown || bytes >= kHeaderBytes) {
    MMD_HEADER h;
    std::memcpy(&h, block, sizeof h);
    if (h.owner == d && h.size) s = h.size;
  }
  if (!s) return ModuleFault::header;
  if (bytes == kUnknown || uint64_t(s) + kModuleOverhead > bytes) return ModuleFault::too_big;
  const MMD* guard;
  std::memcpy(&guard, block + kHeaderBytes + s, sizeof guard);
  if (guard == d) return ModuleFault::none;
  *facts = mmd_internal::overflow_facts(d, s, bytes);
  return ModuleFault::overflow;
}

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

  if (pws) {
    // Counted as a user, the PWS cannot be freed under the checks.
    t.at(1);
    zan::spin_take(g->screen_lock, g);
    ++pws->use_count;
    zan::spin_release(g->screen_lock);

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
      if (bytes == kUnknown || bytes < from_end) continue;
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
      mmd_internal::OverflowFacts facts;
      mmd_internal::pool_take(false);
      ModuleFault fault = inspect_module(g, &pool[i], &facts);
      mmd_internal::pool_release();
      switch (fault) {
        case ModuleFault::none:
          break;
        case ModuleFault::header:
          late::message(zan::MSG_TRACE, "MMD header is damaged");
          break;
        case ModuleFault::too_big:
          late::message(zan::MSG_TRACE, "MMD->MOD size too big");
          break;
        case ModuleFault::overflow:
          late::message(zan::MSG_TRACE, mmd_internal::overflow_report(g, facts).c_str());
          break;
      }
    }
  }

  if (pws) {
    t.at(6);
    zan::spin_take(g->screen_lock, g);
    --pws->use_count;
    zan::spin_release(g->screen_lock);
  }

  if (culprit) {
    t.at(7);
    std::string text = std::string("Buffer overrun in ") + culprit + " struct";
    late::message(zan::MSG_IMPORTANT, text.c_str());
  }
}

void test_PWS(uint32_t value) {
  GBL* g = gbl();
  if (std::atomic_ref<uint32_t>(g->test_pws_lock).fetch_or(1) & 1) return;
  PWS* me = current_pws();

  // The list is read under the screen lock; a PWS being reported on is held
  // through its use count while the lock is let go for the message.
  zan::spin_take(g->screen_lock, g);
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
      if (me && (std::atomic_ref<uint32_t>(me->flags[10]).load() & F10_GUARD_REPORT)) {
        stop = true;
        break;
      }
      std::memset(field, 0, sizeof kept);
      ++p->use_count;
      zan::spin_release(g->screen_lock);

      std::string text = "Buffer overrun in PWS at check " + std::to_string(check) +
                         ". Test=" + std::to_string(value) + ", Data=" + guard_bytes_text(kept);
      if (me) std::atomic_ref<uint32_t>(me->flags[10]).fetch_or(F10_GUARD_REPORT);
      late::message(zan::MSG_INFO, text.c_str());
      if (me) std::atomic_ref<uint32_t>(me->flags[10]).fetch_and(~F10_GUARD_REPORT);

      zan::spin_take(g->screen_lock, g);
      --p->use_count;
    }
  }
  zan::spin_release(g->screen_lock);

  std::atomic_ref<uint32_t>(g->test_pws_lock).store(0);
}
}  // namespace nucleus
