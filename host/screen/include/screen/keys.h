// The type-ahead queue of a screen (PWS.key_queue, key_queue_mods,
// key_count): written by the GUI thread's window procedure and by keyin's
// inp_push_key, read on the screen's own thread. Every access holds the
// queue's spin word PWS.key_lock. Host helpers for the keyboard library and
// the screen's run loop (not in the export table).
#pragma once
#include <cstdint>
#include <zan/exports.h>
#include <zan/keys.h>
#include <zan/records.h>

namespace screen {

// Appends a code with its modifier bits, as the window procedure's last
// steps do: nothing while PWS.key_state is null or the code is 0; a trailing
// plain mouse move (zan::kMouseMove) is replaced; a wheel turn
// (zan::kWheelUp, kWheelDown) equal to the last entry replaces it; a full
// queue (kKeyQueueUsed entries) drops the code. PWS.run_event[0] is set in
// every case. True when the code was queued.
ZAN_API bool queue_key(PWS* pws, uint16_t code, uint16_t mods);

// Removes every queued entry of `code` with its modifiers; returns how many.
ZAN_API int purge_key(PWS* pws, uint16_t code);

// Empties the queue.
ZAN_API void flush_keys(PWS* pws);

// Entries now queued.
ZAN_API int queued_keys(PWS* pws);

// Takes the oldest entry. While the queue is empty the calling thread marks
// itself waiting (PWS.input_wait = 1, PWS.input_thread = its id) and waits on
// PWS.run_event[0], up to `timeout_ms` (0xFFFFFFFF: no limit); without an
// event it looks again every 1 ms (win::Sleep). Returns false on a time-out or
// when release_input woke it with nothing queued.
ZAN_API bool take_key(PWS* pws, uint16_t* code, uint16_t* mods, uint32_t timeout_ms);

// Wakes the screen's thread out of take_key (inp_release). The release is a
// one-shot mark kept until the screen's next take_key, which returns false
// once for it (also when it was not waiting yet).
ZAN_API void release_input(PWS* pws);

// Drops a release mark still kept for `pws`; called when a PWS is freed, so
// that a later PWS at the same address is not woken by it.
ZAN_API void forget_screen(const PWS* pws);

// True while a release mark waits for the screen's next take_key.
ZAN_API bool input_released(const PWS* pws);

}  // namespace screen
