// The pick list of storehub, by ordinal.
#include "lists.h"
#include <string>
#include <nucleus/late.h>

namespace seedstock {

// Forwards the opening and filling of a pick list to storehub, handing over the PWS from
// list_flags on; without a target the call is recorded and answered with false.
bool list_open(PWS* p) {
  static late::Import<int16_t(uint16_t, void*)> imp("storehub", 205, "storehub_list_open");
  if (auto* f = imp.target()) return f(0, &p->list_flags) != 0;
  imp.record({"0"});
  return false;
}

bool list_add(PWS* p) {
  static late::Import<int16_t(void*)> imp("storehub", 7, "storehub_list_add");
  if (auto* f = imp.target()) return f(&p->list_flags) != 0;
  imp.record({std::to_string(p->list_record_id)});
  return false;
}

}  // namespace seedstock
