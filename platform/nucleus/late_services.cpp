/*
 * Forwards calls through a static slot in each function. When a slot has no target, the function
 * records its arguments and returns an empty or zero result, so callers carry on.
 */
#include <nucleus/late_services.h>

#include <string>

namespace late {

int16_t get_reg_value(const char* name, char* out, uint16_t max) {
  // Built on the first call and reused by later ones; the language makes that first construction
  // thread-safe.
  static Import<int16_t(const char*, char*, uint16_t)> slot("ledgerkit", 75, "get_reg_value");
  if (auto* f = slot.target()) return f(name, out, max);
  slot.record({logged_text(name), std::to_string(max)});
  // A max of 0 leaves no room even for the end mark, so nothing is written then.
  if (out && max) out[0] = '\0';
  return 0;
}

int16_t put_reg_value(const char* name, const char* value) {
  static Import<int16_t(const char*, const char*)> slot("ledgerkit", 76, "put_reg_value");
  if (auto* f = slot.target()) return f(name, value);
  slot.record({logged_text(name), logged_text(value)});
  // The value is only recorded, so get_reg_value's own fallback still gives an empty string
  // afterwards.
  return 0;
}

char* usr_setting_max(MMD* record, int16_t scope, const char* key, char* out, uint16_t max) {
  static Import<char*(MMD*, int16_t, const char*, char*, uint16_t)> slot("userdefs", 202, "usr_setting_max");
  if (auto* f = slot.target()) return f(record, scope, key, out, max);
  slot.record({std::to_string(scope), logged_text(key), std::to_string(max)});
  if (out) out[0] = '\0';
  // The caller's own pointer comes back, so a null out returns null.
  return out;
}

int16_t usr_setting_put(uint16_t database, int16_t scope, const char* key, const char* value) {
  static Import<int16_t(uint16_t, int16_t, const char*, const char*)> slot("userdefs", 200, "usr_setting_put");
  if (auto* f = slot.target()) return f(database, scope, key, value);
  slot.record({std::to_string(database), std::to_string(scope), logged_text(key), logged_text(value)});
  return 0;
}

uint16_t fld_count(MMD* record, int16_t field) {
  static Import<uint16_t(MMD*, int16_t)> slot("field", 6, "fld_count");
  if (auto* f = slot.target()) return f(record, field);
  slot.record({std::to_string(field)});
  return 0;
}

}  // namespace late
