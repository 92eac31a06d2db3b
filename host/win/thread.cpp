// Thread ids, key state and the message-pump hook of spin waits.
#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>
#include <win/kernel.h>

namespace win {
namespace {
std::atomic<MessagePump> pump{nullptr};
thread_local DWORD thread_id = 0;
}  // namespace

DWORD GetCurrentThreadId() {
  if (thread_id == 0) thread_id = static_cast<DWORD>(syscall(SYS_gettid));
  return thread_id;
}

SHORT GetAsyncKeyState(int) { return 0; }

void set_message_pump(MessagePump p) { pump.store(p); }

int DispatchThreadMessages() {
  MessagePump p = pump.load();
  return p ? p() : 0;
}

}  // namespace win
