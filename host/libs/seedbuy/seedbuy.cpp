// The seed purchase module's request for quotes, a stand-in until the module
// exists: the "RFQ" screen described in code, and its entry "ini", which the
// seed directory calls on that screen before filling it: the screen's record
// is made when it has none, and its quote lines are emptied.
#include <string>
#include <nucleus/nucleus.h>
#include <screen/run.h>
#include <zan/rfq.h>
#include "field_exports.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "seedbuy_exports.h"

namespace seedbuy {
namespace {

PWS* current() {
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  return p;
}

// The screen's record goes with it.
void release_record(PWS* p) {
  if (p->data_record) nucleus::fremod(p->data_record);
  p->data_record = nullptr;
}

}  // namespace

void ini() {
  PWS* p = current();
  if (!p) return;
  if (!p->data_record) p->data_record = record::rec_new_buffer();
  for (int16_t f : zan::rfq::kLineTexts)
    while (p->data_record && field::fld_count(p->data_record, f)) field::fld_del(p->data_record, f, 1);
}

void seedbuy_describe_rfq() {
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
  // Prompt n shows field n.
  const char* vendor[4] = {"V1", "V2", "V3", "V4"};
  for (int k = 0; k < 4; ++k) prompt(vendor[k], k ? "" : "Vendor", 20 + 22 * k);
  prompt("NOTE", "Note", 120);
  prompt("KIND", "Kind", 144);
  const char* line[zan::rfq::kLineTextCount] = {"L1", "L2", "L3", "L4"};
  for (int k = 0; k < zan::rfq::kLineTextCount; ++k) prompt(line[k], k ? "" : "Lines", 180 + 22 * k);
  def.on_quit = &release_record;
  screen::define_screen(zan::rfq::kScreen, def);
}

}  // namespace seedbuy
