// The questions (as error.so) or the registry values (as ledgerkit.so) of the
// definition screen's tests, kept in the test's Dialogs.
#include <cstring>
#include <zan/exports.h>
#include "dialog_standin.h"

namespace {

ptest::Dialogs* dialogs = nullptr;

void set_dialogs(void* d) { dialogs = static_cast<ptest::Dialogs*>(d); }

#ifdef STANDIN_ERROR
uint8_t answer(uint32_t, char* text, uint16_t, uint16_t) {
  if (!dialogs) return 0;
  dialogs->asked.emplace_back(text ? text : "");
  return dialogs->yes ? 1 : 0;
}
char* query(uint32_t, char* text, uint16_t, uint16_t, char* out, char*) {
  if (!dialogs) return out;
  dialogs->asked.emplace_back(text ? text : "");
  if (out) std::strcpy(out, dialogs->typed.c_str());
  return out;
}
const zan::ExportEntry entries[] = {
    zan::make_entry<uint8_t(uint32_t, char*, uint16_t, uint16_t)>(2, "yesno", &answer),
    zan::make_entry<uint8_t(uint32_t, char*, uint16_t, uint16_t)>(3, "noyes", &answer),
    zan::make_entry<char*(uint32_t, char*, uint16_t, uint16_t, char*, char*)>(4, "query", &query),
    zan::make_entry<void(void*)>(200, "set_dialogs", &set_dialogs),
};
}  // namespace
extern "C" ZAN_API const zan::ExportTable error_exports = {"error", 4, entries};
#else
uint16_t zan_time() { return 720; }
uint16_t zan_date() { return 9000; }
int16_t get_reg_value(const char* name, char* out, uint16_t max) {
  if (!out || !max) return 0;
  out[0] = 0;
  if (!dialogs || !name) return 0;
  const std::string v = dialogs->registry[name].substr(0, max);
  std::memcpy(out, v.c_str(), v.size() + 1);
  return 1;
}
int16_t put_reg_value(const char* name, const char* value) {
  if (dialogs && name) dialogs->registry[name] = value ? value : "";
  return 1;
}
const zan::ExportEntry entries[] = {
    zan::make_entry<uint16_t()>(17, "zan_time", &zan_time),
    zan::make_entry<uint16_t()>(18, "zan_date", &zan_date),
    zan::make_entry<int16_t(const char*, char*, uint16_t)>(75, "get_reg_value", &get_reg_value),
    zan::make_entry<int16_t(const char*, const char*)>(76, "put_reg_value", &put_reg_value),
    zan::make_entry<void(void*)>(200, "set_dialogs", &set_dialogs),
};
}  // namespace
extern "C" ZAN_API const zan::ExportTable ledgerkit_exports = {"ledgerkit", 5, entries};
#endif
