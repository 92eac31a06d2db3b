// A stand-in storehub.so holding only the pick list: rows are kept in the
// test's script and the list answers with the scripted pick.
#include <atomic>
#include <cstdint>
#include <nucleus/nucleus.h>
#include <screen/list.h>
#include <zan/exports.h>
#include "list_standin.h"

namespace {

// Answers the list calls from a script that the test owns and hands over through set_script.
// Opening copies the column layout and then runs on_open; rows are copied with their record ids;
// the closing call, marked LF_COMPLETE, delivers the pick. With no script or no current PWS, open
// and add return 0, so the list counts as not opened.
ptest::ListScript* script = nullptr;

int16_t list_open(uint16_t, void*) {
  PWS* p = nucleus::current_pws();
  if (!script || !p) return 0;
  script->flags_at_open = p->list_flags;
  script->size_at_open = p->list_size;
  for (uint16_t i = 0; i < p->list_columns; ++i) {
    script->titles.emplace_back(p->list_titles ? p->list_titles[i] : "");
    script->widths.push_back(p->list_widths[i]);
    script->kinds.push_back(p->list_kinds[i]);
  }
  if (script->on_open) script->on_open(p);
  return 1;
}

int16_t list_add(void*) {
  PWS* p = nucleus::current_pws();
  if (!script || !p) return 0;
  // This call brings no row. on_complete runs first, so a test can still choose the pick from the
  // rows seen, and the id is stored before LS_ANSWERED is raised for whoever waits on that bit.
  if (p->list_flags & screen::LF_COMPLETE) {
    script->completed = true;
    if (script->on_complete) script->on_complete(p);
    p->list_record_id = script->pick;
    std::atomic_ref<uint16_t>(p->list_state).fetch_or(screen::LS_ANSWERED);
    return 1;
  }
  std::vector<std::string> row;
  for (uint16_t i = 0; i < p->list_columns; ++i) row.emplace_back(p->list_cells[i]);
  script->rows.push_back(row);
  script->ids.push_back(p->list_record_id);
  // The row is kept before the check, so stop_after 2 keeps two rows.
  if (script->stop_after >= 0 && script->rows.size() >= size_t(script->stop_after)) {
    std::atomic_ref<uint16_t>(p->list_state).fetch_or(screen::LS_STOP_ASKED);
    p->list_record_id = 0;
    std::atomic_ref<uint16_t>(p->list_state).fetch_or(screen::LS_ANSWERED);
  }
  if (script->on_add) script->on_add(p, script->rows.size());
  return 1;
}

void set_script(void* s) { script = static_cast<ptest::ListScript*>(s); }

const zan::ExportEntry entries[] = {
    zan::make_entry<int16_t(void*)>(7, "storehub_list_add", &list_add),
    zan::make_entry<void(void*)>(200, "set_script", &set_script),
    zan::make_entry<int16_t(uint16_t, void*)>(205, "storehub_list_open", &list_open),
};

}  // namespace

extern "C" ZAN_API const zan::ExportTable storehub_exports = {"storehub", 3, entries};
