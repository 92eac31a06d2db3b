// The questions reach errmsg (error 1) by its ordinal: the renderer of this
// library, or a stand-in that tests put in the library folder; while late
// imports are intercepted the call is only recorded.
#include <string>
#include <nucleus/late.h>
#include "error_exports.h"
#include "error_internal.h"

namespace error {

uint64_t ask_errmsg(uint32_t flags, const char* text, uint16_t row, uint16_t column, char* answer,
                    const char* accepted) {
  static late::Import<uint64_t(uint32_t, const char*, uint16_t, uint16_t, char*, const char*)> slot("error", 1, "errmsg");
  if (auto* f = slot.target()) return f(flags, text, row, column, answer, accepted);
  if (!late::intercepted()) return errmsg(flags, text, row, column, answer, accepted);
  // Intercepted (tests): the call is recorded with the answer width of the
  // screen's message block, which a typed answer field takes.
  const PWS* p = current_pws();
  const auto* b = p ? reinterpret_cast<const MESSAGE_BLOCK*>(p->gblocks[zan::GB_ERROR]) : nullptr;
  slot.record({std::to_string(flags), text ? text : "(null)", std::to_string(row), std::to_string(column),
               std::to_string(b ? b->answer_width : 0)});
  return 0;
}

}  // namespace error
