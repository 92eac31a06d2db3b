// The pick list of storehub over the PWS list block, reached by ordinal.
#pragma once
#include <cstdint>
#include <zan/records.h>

namespace seedstock {

// PWS.list_state bits: the user asked to stop the filling, the caller
// stopped filling, the list answered (list_record_id holds the pick).
constexpr uint16_t LS_STOP_ASKED = 0x2, LS_FILLED = 0x4, LS_ANSWERED = 0x8;
// PWS.list_flags: the list is complete (with the last add), a pick list.
constexpr uint32_t LF_COMPLETE = 0x100, LF_PICK = 0x20000;

// storehub_list_open and storehub_list_add; false when storehub has no list
// for the PWS (or cannot be reached).
bool list_open(PWS* p);
bool list_add(PWS* p);

}  // namespace seedstock
