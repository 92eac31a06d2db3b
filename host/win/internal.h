// What the parts of host/win share: the one lock over kernel objects, queues
// and windows, the per-thread state, and the blocking core that moves a manual
// clock (see <win/kernel.h>).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <win/win.h>

namespace win::detail {

using Lock = std::unique_lock<std::mutex>;

// Guards every kernel object, handle, queue and window. Never held while a
// window procedure, a timer procedure or a thread routine runs.
std::mutex& world();

Clock& clock();

struct ThreadState;

// Something threads block on; signalling it wakes them to look again.
struct Waitable {
  std::vector<ThreadState*> waiters;
  void wake_waiters();
};

// --- kernel objects behind handles ------------------------------------------

struct KObject : Waitable {
  enum class Kind { event, thread, process, file, printer, port };
  explicit KObject(Kind k) : kind(k) {}
  virtual ~KObject() = default;
  virtual bool signalled() const { return true; }
  virtual void consume() {}  // what a satisfied wait does to the object
  const Kind kind;
};

struct EventObject final : KObject {
  EventObject(bool manual_reset, bool state) : KObject(Kind::event), manual(manual_reset), set(state) {}
  bool signalled() const override { return set; }
  void consume() override {
    if (!manual) set = false;
  }
  bool manual;
  bool set;
};

struct ThreadObject final : KObject {
  ThreadObject() : KObject(Kind::thread) {}
  bool signalled() const override { return ended; }
  DWORD id = 0;
  bool ended = false;
  bool suspended = false;
  DWORD exit_code = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
  bool made_here = false;  // by CreateThread
  LPTHREAD_START_ROUTINE start = nullptr;
  void* parameter = nullptr;
};

// Adds a handle for `object`; lock held.
HANDLE add_handle(std::shared_ptr<KObject> object);
// The object of a handle (pseudo handles included), or null; lock held.
std::shared_ptr<KObject> object_of(HANDLE handle);
template <class T>
std::shared_ptr<T> object_as(HANDLE handle, KObject::Kind kind) {
  auto o = object_of(handle);
  if (!o || o->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(o);
}
// The current process's object; lock held.
std::shared_ptr<KObject> current_process_object();

// Serial ports (serial.cpp): CreateFileA of port n (1 to 9), and ReadFile and
// WriteFile on a port's handle. No lock held.
HANDLE open_port(int n, DWORD disposition);
bool is_port(HANDLE h);
BOOL port_read(HANDLE h, void* buffer, DWORD bytes, DWORD* done);
BOOL port_write(HANDLE h, const void* buffer, DWORD bytes, DWORD* done);

// The registry's folder (ZAN_REGISTRY_DIR, else $HOME/.zantor/registry), and
// a folder made with its parents; registry.cpp.
std::string registry_dir();
bool make_folders(const std::string& dir);
// Starts an outside program (looked up on PATH) with these arguments, without
// a shell and without waiting; logged as started. A program that cannot start
// or fails is named once on standard error; process.cpp.
void start_helper(const std::vector<std::string>& argv);

// --- per-thread state ---------------------------------------------------------

struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  LRESULT result = 0;
  bool done = false;
  ThreadState* sender = nullptr;
};

struct InputMessage {
  MSG msg;
  BYTE keys[256];
  // A client mouse message of the pointer: it becomes the non-client one when
  // the window's hit test, made as it is taken, answers other than HTCLIENT.
  bool routed = false;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  uint64_t due;
  TIMERPROC proc;
};

struct Caret {
  HWND hwnd = nullptr;
  int width = 0;
  int height = 0;
  POINT pos{};
  int hidden = 1;  // hide count: visible at 0
};

// A thread's state: its message queue (the Waitable part), its timers, caret
// and key state, and what the clock rules need.
struct ThreadState : Waitable {
  DWORD id = 0;
  std::condition_variable cv;
  bool counted = false;   // counted among the threads that hold a manual clock still
  bool blocked = false;   // blocked in block()
  bool timed = false;     // ... with a deadline
  uint64_t deadline = 0;
  bool dead = false;

  std::deque<SentMessage*> sent;
  std::deque<MSG> posted;
  std::deque<InputMessage> input;
  bool quit = false;
  bool waiting = false;  // blocked in a wait for messages (GetMessage, MsgWaitForMultipleObjects)
  int quit_code = 0;
  DWORD changed = 0;  // QS_* bits of what arrived since the thread last looked
  uint64_t looked = 0;  // clock tick of that look
  std::vector<Timer> timers;
  bool has_keys = false;
  BYTE keys[256] = {};
  Caret caret;
  std::shared_ptr<ThreadObject> object;  // its thread object, made on demand
};

// The calling thread's state, made on first use; lock held.
ThreadState& self();
// The calling thread's state if it has one; lock held.
ThreadState* self_if_any();
// A live thread's state by id; lock held.
ThreadState* thread_by_id(DWORD id);
// Calls `f` for every live thread state; lock held.
void for_each_thread(const std::function<void(ThreadState&)>& f);

// Ends the calling thread's state now rather than when the thread ends (a
// thread made by CreateThread does so before its handle is signalled, so that
// nothing of host/win runs on it once a waiter has seen it end); lock held.
void end_own_thread_locked();
void end_thread_locked(const std::shared_ptr<ThreadState>& t);

// Wakes a blocked thread to look again; lock held.
void wake(ThreadState* t);

// CreateThread counts a thread before it runs (lock held); the new thread
// then adopts the count.
void count_new_thread();
// Counts the calling thread from now until it ends; lock held.
void count_self();
void uncount_new_thread();  // the thread could not be started
void adopt_count(ThreadState& t);

// Blocks the calling thread (lock held in `lk`) until `ready()` holds or the
// clock reaches `deadline` (kNoDeadline: never). `on` are the objects whose
// signals wake it. Returns whether `ready()` held.
constexpr uint64_t kNoDeadline = UINT64_MAX;
bool block(Lock& lk, const std::function<bool()>& ready, uint64_t deadline,
           const std::vector<Waitable*>& on);
// The deadline `ms` from now (INFINITE: kNoDeadline).
uint64_t deadline_after(DWORD ms);

// Waits on kernel objects (all of them, or any: the lowest signalled index
// wins) and, when `queue_ready` is given, on the calling thread's queue, which
// then answers WAIT_OBJECT_0 + objects.size(). Lock held in `lk`.
DWORD wait_objects(Lock& lk, const HANDLE* handles, DWORD count, bool all, DWORD ms,
                   const std::function<bool()>* queue_ready);

// --- hooks between the parts ------------------------------------------------

// Messages (queue.cpp): handles every sent message waiting for the calling
// thread; lock held in `lk`, released while procedures run. Returns how many.
int handle_sent_messages(Lock& lk);
// Ends a thread's queue: pending sends to it are answered with 0.
void end_queue(ThreadState& t);

// Windows (window.cpp): destroys what a thread that ended still owned,
// without messages; lock held.
void drop_thread_windows(ThreadState& t);
// The owner thread of a window, or null; lock held.
ThreadState* window_owner(HWND hwnd);
// Whether `hwnd` is `ancestor` or one of its descendants; lock held.
bool is_self_or_descendant(HWND hwnd, HWND ancestor);
// A visible window of `t` with a non-empty update region matching the filter,
// or null; lock held.
HWND window_to_paint(ThreadState& t, HWND filter);
// The window procedure of a window, or null; lock held.
WNDPROC window_proc(HWND hwnd);

// GDI (gdi_dc.cpp): a window went away: its surface and own DC go, its other
// DCs draw nothing more; world lock held.
void gdi_window_gone(HWND hwnd);
// The DC of BeginPaint, clipped to `paint` (client coordinates), and its
// return in EndPaint; no lock held.
HDC begin_paint_dc(HWND hwnd, const RECT& paint);
void end_paint_dc(HWND hwnd, HDC hdc);

// Calls a window procedure without the lock; every procedure call of host/win
// goes through here.
LRESULT call_proc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Keyboard state (input.cpp): the asynchronous key state; lock held.
void copy_async_keys(BYTE out[256]);
POINT cursor_pos();

// Guards the C library's environment (system.cpp).
std::mutex& env_mutex();

// Errors.
DWORD error_from_errno(int e);

// Names: a backslash is a path separator.
std::string posix_path(const char* name);

}  // namespace win::detail
