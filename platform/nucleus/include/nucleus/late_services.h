// Late imports of the kernel's diagnostic files and the open-screens tracker:
// routines of libraries that link the kernel themselves (the registry values
// of ledgerkit, the settings of userdefs, the field library). Like those of
// <nucleus/late.h> they record the call while the target is missing.
#pragma once
#include <cstdint>
#include <nucleus/late.h>

namespace late {

ZAN_API int16_t get_reg_value(const char* name, char* out, uint16_t max);                   // ledgerkit 75
ZAN_API int16_t put_reg_value(const char* name, const char* value);                          // ledgerkit 76
ZAN_API char* usr_setting_max(MMD* record, int16_t scope, const char* key, char* out, uint16_t max);  // userdefs 202
ZAN_API int16_t usr_setting_put(uint16_t database, int16_t scope, const char* key, const char* text);  // userdefs 200
ZAN_API uint16_t fld_count(MMD* record, int16_t field);                                     // field 6

}  // namespace late
