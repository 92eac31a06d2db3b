// A stand-in error.so holding only errmsg, for the question tests: errmsg
// answers as scripted and notes the screen's state at the moment it is asked.
#include <cstdint>
#include <iterator>
#include <nucleus/nucleus.h>
#include <zan/exports.h>
#include <zan/records.h>
#include "fake_errmsg.h"
#include "nucleus_exports.h"

namespace fake {
Script script{};
Seen seen{};

uint64_t errmsg(uint32_t, const char*, uint16_t, uint16_t, char*, const char*) {
  if (PWS* p = nucleus::current_pws()) {
    seen = Seen{p->modal_depth, p->event, p->input_mode, p->question_thread, p->flags[0], p->flags[2], p->flags[12],
                p->button_proc != nullptr};
    if (script.set_event) p->event = script.set_event;
  }
  return script.result;
}

void set_script(void* s) { script = *static_cast<Script*>(s); }
void get_seen(void* out) { *static_cast<Seen*>(out) = seen; }
}  // namespace fake

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<uint64_t(uint32_t, const char*, uint16_t, uint16_t, char*, const char*)>(1, "errmsg", &fake::errmsg),
    zan::make_entry<void(void*)>(200, "set_script", &fake::set_script),
    zan::make_entry<void(void*)>(201, "get_seen", &fake::get_seen),
};
}  // namespace

extern "C" ZAN_API const zan::ExportTable error_exports = {"error", std::size(entries), entries};
