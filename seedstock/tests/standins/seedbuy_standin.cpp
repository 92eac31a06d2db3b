// A stand-in seedbuy.so, the purchase module's plug-in, for the seed tests:
// it describes the "RFQ" screen, and its entry "ini", called on that screen,
// readies the screen's record with no lines.
#include <iterator>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <screen/run.h>
#include <zan/exports.h>
#include <zan/rfq.h>
#include "field_exports.h"
#include "record_exports.h"
#include "screen_exports.h"

namespace standin {
namespace {

PWS* current() {
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  return p;
}

void ini() {
  PWS* p = current();
  late::record_call(late::Call{"seedbuy", 1, "ini", {p ? p->screen_name : "(none)"}});
  if (!p) return;
  if (!p->data_record) p->data_record = record::rec_new_buffer();
  for (int16_t f : zan::rfq::kLineTexts)
    while (field::fld_count(p->data_record, f)) field::fld_del(p->data_record, f, 1);
}

// The screen's record goes with it.
void quit(PWS* p) {
  if (p->data_record) nucleus::fremod(p->data_record);
  p->data_record = nullptr;
}

void define_rfq() {
  screen::ScreenDefinition def;
  auto prompt = [&](const char* label, const char* caption, int y) {
    screen::PromptDef d;
    d.label = label;
    d.caption = caption;
    d.x = 120;
    d.y = y;
    d.width = 300;
    def.prompts.push_back(d);
  };
  const char* vendor[4] = {"V1", "V2", "V3", "V4"};
  for (int k = 0; k < 4; ++k) prompt(vendor[k], k ? "" : "Vendor", 20 + 22 * k);
  prompt("NOTE", "Note", 120);
  prompt("KIND", "Kind", 144);
  const char* line[4] = {"L1", "L2", "L3", "L4"};
  for (int k = 0; k < 4; ++k) prompt(line[k], k ? "" : "Lines", 180 + 22 * k);
  def.on_quit = &quit;
  screen::define_screen(zan::rfq::kScreen, def);
}

}  // namespace
}  // namespace standin

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<void()>(1, "ini", &standin::ini),
    zan::make_entry<void()>(200, "define_rfq", &standin::define_rfq),
};
}  // namespace

extern "C" ZAN_API const zan::ExportTable seedbuy_exports = {"seedbuy", uint32_t(std::size(entries)), entries};
