// Routines this library calls before they exist, through late imports that
// record the call while the target is missing: outtrm (terminal output of the
// kernel).
#include <string>
#include <nucleus/late.h>
#include "error_internal.h"

namespace error {

void outtrm(int16_t column, int16_t row, const char* text) {
  static late::Import<void(int16_t, int16_t, const char*)> slot("nucleus", 6, "outtrm");
  if (auto* f = slot.target()) return f(column, row, text);
  slot.record({std::to_string(column), std::to_string(row), text ? text : "(null)"});
}

}  // namespace error
