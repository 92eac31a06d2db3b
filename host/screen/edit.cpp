// Field editing of a screen with a data record: prompt n shows field n of
// PWS.data_record, typed characters go back into it, Enter and Tab leave the
// prompt through its check, a left press moves to a prompt and clicks it.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <zan/keys.h>
#include "run_internal.h"
#include "screen_exports.h"

namespace screen {
namespace {

constexpr uint16_t kEditingText = 2;     // PWS.edit_state: the prompt holds typed text
constexpr uint32_t kPassOver = 0x2;  // prompt flag: keys do not stop on it

bool edits_record(const PWS* p, const ScreenState* st) { return st && st->def.data_record && p->data_record; }

std::string record_element(const RecordCalls& calls, MMD* rec, uint16_t field, uint16_t element) {
  const char* t = calls.get && rec ? calls.get(rec, static_cast<int16_t>(field), element) : nullptr;
  return t ? std::string(t, std::strcspn(t, "\xFF")) : std::string();
}

std::string record_value(PWS* p, uint16_t field) { return record_element(record_calls_now(), p->data_record, field, 1); }

void store_value(PWS* p, uint16_t field, const std::string& value) {
  const RecordCalls calls = record_calls_now();
  if (calls.put) calls.put(p->data_record, static_cast<int16_t>(field), 1, value.c_str());
  scrn_show_field(kModeValue, field);
}

const PromptRec* edit_prompt(const ScreenState* st, uint16_t n) {
  return n >= 1 && n <= st->prompts.size() ? st->prompts[n - 1].get() : nullptr;
}

// Keys stop on the prompt: shown on this page, taking keys, not passed over.
bool keys_reach(PWS* p, ScreenState* st, uint16_t n) {
  std::lock_guard lock(st->lock);
  const PromptRec* r = edit_prompt(st, n);
  if (!r || r->hidden || r->def.kind == PromptKind::Shown) return false;
  if (!on_page(p, *r)) return false;
  return !(std::atomic_ref<const uint32_t>(r->guard.flags).load() & kPassOver);
}

// The next prompt after `from` that keys reach, round the screen; `from`
// when there is none.
uint16_t next_prompt(PWS* p, ScreenState* st, uint16_t from) {
  const auto count = static_cast<uint16_t>(st->prompts.size());
  for (uint16_t i = 1; i <= count; ++i) {
    const auto n = static_cast<uint16_t>((from + i - 1) % count + 1);
    if (keys_reach(p, st, n)) return n;
  }
  return from;
}

// The cursor goes to prompt n, drawn in the edit look.
void move_cursor(PWS* p, ScreenState* st, uint16_t n) {
  uint16_t before;
  {
    std::lock_guard lock(st->lock);
    before = st->edited;
  }
  p->field = n;
  if (before && before != n) scrn_show_field(kModeNormal, before);
  scrn_show_field(kModeEdited, n);
}

void call_handler(Handler h, PWS* p) {
  if (h) h(p);
}

// Enter or Tab: the prompt's check runs; the cursor moves on unless the
// check keeps it at PWS.field.
void leave_prompt(PWS* p, ScreenState* st, const PromptRec& r) {
  p->edit_state = 0;
  zan::clear_bits(p->flags[0], F0_STAY);
  call_handler(r.def.on_leave, p);
  const bool stay = zan::clear_bits(p->flags[0], F0_STAY) & F0_STAY;
  move_cursor(p, st, stay ? p->field : next_prompt(p, st, r.number));
}

// A click on prompt n (a box toggles first).
void press_prompt(PWS* p, const PromptRec& r) {
  p->field = r.number;
  if (r.def.kind == PromptKind::Box) store_value(p, r.number, record_value(p, r.number).rfind('X', 0) == 0 ? "" : "X");
  call_handler(r.def.on_click, p);
}

void type_key(PWS* p, const PromptRec& r, uint16_t code) {
  std::string value = p->edit_state == kEditingText ? record_value(p, r.number) : std::string();
  if (code == zan::kBackspace) {
    if (!value.empty()) value.pop_back();
  } else {
    value += static_cast<char>(code);
  }
  p->edit_state = kEditingText;
  store_value(p, r.number, value);
  if (code != zan::kBackspace) call_handler(r.def.on_type, p);
}

}  // namespace

std::string shown_value(PWS* p, const ScreenState* st, const PromptRec& r) {
  if (!edits_record(p, st)) return r.def.value;
  const RecordCalls calls = record_calls_now();
  const auto field = r.number;
  if (r.def.rows <= 1) return record_element(calls, p->data_record, field, 1);
  std::string out;
  for (int i = 1; i <= r.def.rows; ++i) {
    if (i > 1) out += '\n';
    out += record_element(calls, p->data_record, field, static_cast<uint16_t>(i));
  }
  return out;
}

void begin_editing(PWS* p, ScreenState* st) {
  if (!edits_record(p, st)) return;
  uint16_t n = p->field;
  if (!keys_reach(p, st, n)) n = next_prompt(p, st, 0);
  p->field = n;
  std::lock_guard lock(st->lock);
  if (edit_prompt(st, n)) st->edited = n;
}

bool edit_key(PWS* p, ScreenState* st, uint16_t code) {
  if (!edits_record(p, st)) return false;
  if (code == zan::kLeftPress) {
    const uint16_t n = std::atomic_ref<uint16_t>(p->mouse_field).load();
    const PromptRec* r = edit_prompt(st, n);
    if (!r || r->def.kind == PromptKind::Shown) return false;
    if (n != p->field) {
      // The prompt left by the click has its check when it was edited.
      const PromptRec* from = edit_prompt(st, p->field);
      if (from && p->edit_state == kEditingText) call_handler(from->def.on_leave, p);
      p->edit_state = 0;
    }
    move_cursor(p, st, n);
    press_prompt(p, *r);
    return true;
  }
  const PromptRec* r = edit_prompt(st, p->field);
  if (!r) return false;
  if (code == zan::kEnter || code == zan::kTab) {
    if (r->def.kind == PromptKind::Button && code == zan::kEnter) press_prompt(p, *r);
    else leave_prompt(p, st, *r);
    return true;
  }
  switch (r->def.kind) {
    case PromptKind::Box:
    case PromptKind::Button:
      if (code != zan::kSpace) return false;
      press_prompt(p, *r);
      return true;
    case PromptKind::Text:
      if (code != zan::kBackspace && (code < zan::kSpace || code > 255 || code == 127)) return false;
      type_key(p, *r, code);
      return true;
    case PromptKind::Shown:
      break;
  }
  return false;
}

}  // namespace screen
