// Events and the waits on kernel objects.
#include "internal.h"

namespace win {
namespace detail {

// Waits on kernel objects, and the events that threads set and reset. The public calls take the
// world lock first, so an object's state changes and gets tested under one lock. Both wait calls
// end in wait_objects, which turns handles into objects and then tests a readiness condition, once
// for a zero timeout or through block until the deadline. A satisfied wait consumes what it was
// waiting for; a setter changes the flag and wakes the waiters.
DWORD wait_objects(Lock& lk, const HANDLE* handles, DWORD count, bool all, DWORD ms,
                   const std::function<bool()>* queue_ready) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Shared ownership keeps each object alive through the wait, since the list in "on" holds raw
  // pointers only.
  std::vector<std::shared_ptr<KObject>> objects;
  std::vector<Waitable*> on;
  for (DWORD i = 0; i < count; ++i) {
    auto o = object_of(handles[i]);
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(o);
    on.push_back(o.get());
  }
  if (queue_ready) on.push_back(&self());

  DWORD result = WAIT_TIMEOUT;
  auto ready = [&]() {
    // Nothing is consumed until all objects are signalled at once, so an incomplete wait takes no
    // signal from the others.
    if (all && count > 0) {
      bool every = true;
      for (auto& o : objects) every = every && o->signalled();
      if (every) {
        for (auto& o : objects) o->consume();
        result = WAIT_OBJECT_0;
        return true;
      }
    } else {
      // The lowest signalled index wins: if the second and third of three are signalled, the
      // result is WAIT_OBJECT_0 + 1 and the third keeps its signal.
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->signalled()) {
          objects[i]->consume();
          result = WAIT_OBJECT_0 + i;
          return true;
        }
      }
    }
    // The queue counts as one entry after the handles: with two handles its result is
    // WAIT_OBJECT_0 + 2.
    if (queue_ready && (*queue_ready)()) {
      result = WAIT_OBJECT_0 + count;
      return true;
    }
    return false;
  };
  if (ms == 0) return ready() ? result : WAIT_TIMEOUT;
  return block(lk, ready, deadline_after(ms), on) ? result : WAIT_TIMEOUT;
}

}  // namespace detail

using namespace detail;

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manual_reset, BOOL initial_state, const char*) {
  Lock lk(world());
  return add_handle(std::make_shared<EventObject>(manual_reset != FALSE, initial_state != FALSE));
}

BOOL SetEvent(HANDLE event) {
  Lock lk(world());
  auto e = object_as<EventObject>(event, KObject::Kind::event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  e->set = true;
  e->wake_waiters();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  Lock lk(world());
  auto e = object_as<EventObject>(event, KObject::Kind::event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  e->set = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  Lock lk(world());
  return wait_objects(lk, &object, 1, false, milliseconds, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all,
                             DWORD milliseconds) {
  // Checked here because wait_objects itself accepts zero handles.
  if (count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  Lock lk(world());
  return wait_objects(lk, objects, count, wait_all != FALSE, milliseconds, nullptr);
}

}  // namespace win
