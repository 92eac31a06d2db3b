// Thread-local slots. Each slot carries a generation: a slot freed and handed
// out again reads as null on every thread until that thread stores into it.
#include <atomic>
#include <mutex>
#include <win/kernel.h>

namespace win {
namespace {
constexpr DWORD kSlots = 1088;

std::mutex slot_mutex;
bool slot_taken[kSlots];
std::atomic<uint32_t> slot_generation[kSlots];

struct ThreadSlots {
  void* value[kSlots];
  uint32_t generation[kSlots];
};
// The general model: at 13 KB the slots do not fit the static thread-local
// room that a library opened with dlopen (a plug-in's dependency, a test
// loading a library) may take.
thread_local ThreadSlots thread_slots{};

bool valid(DWORD index) {
  return index > 0 && index < kSlots && slot_taken[index];
}
}  // namespace

DWORD TlsAlloc() {
  std::lock_guard lock(slot_mutex);
  for (DWORD i = 1; i < kSlots; ++i) {
    if (!slot_taken[i]) {
      slot_taken[i] = true;
      slot_generation[i].fetch_add(1);
      return i;
    }
  }
  return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
  std::lock_guard lock(slot_mutex);
  if (!valid(index)) return FALSE;
  slot_taken[index] = false;
  slot_generation[index].fetch_add(1);
  return TRUE;
}

void* TlsGetValue(DWORD index) {
  if (index == 0 || index >= kSlots) return nullptr;
  ThreadSlots& t = thread_slots;
  if (t.generation[index] != slot_generation[index].load(std::memory_order_relaxed)) return nullptr;
  return t.value[index];
}

BOOL TlsSetValue(DWORD index, void* value) {
  if (index == 0 || index >= kSlots) return FALSE;
  ThreadSlots& t = thread_slots;
  t.generation[index] = slot_generation[index].load(std::memory_order_relaxed);
  t.value[index] = value;
  return TRUE;
}

}  // namespace win
