// The kernel's guard checks: test_cookies checks the calling thread's PWS, its
// module blocks and screen records, the fonts and every live memory module;
// test_PWS checks the fifteen guard fields of every PWS. Spoilt guards of the
// records are cleared, so each overrun is reported once.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <win/kernel.h>
#include <zan/messages.h>
#include <zan/spin.h>
#include <zan/trace_ids.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>

namespace nucleus {
namespace {
constexpr win::SIZE_T kUnknown = win::SIZE_T(-1);
constexpr size_t kGuardBytes = 8;        // a module's trailing guard: the descriptor's address
constexpr size_t kModuleOverhead = 24;   // header (16) + trailing guard (8)
constexpr size_t kShownName = 19;        // screen name in the overflow report
constexpr size_t kShownData = 59;        // data bytes in the overflow report

std::atomic_ref<uint32_t> flag_word(PWS* p, int k) { return std::atomic_ref<uint32_t>(p->flags[k]); }

// Size of a module block: the screen's heap, the process heap, then the shared heap.
win::SIZE_T gblock_size(const PWS* pws, const GBG_unused_guard* = nullptr);
}  // namespace
}  // namespace nucleus
