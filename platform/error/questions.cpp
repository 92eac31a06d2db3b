// Questions: yes-or-no questions (yesno, noyes) with their hot buttons, and
// typed answers (query), all asked through errmsg.
#include <string>
#include <nucleus/late.h>
#include <win/input.h>
#include <win/kernel.h>
#include <win/message.h>
#include <win/window.h>
#include <zan/keys.h>
#include "error_exports.h"
#include "error_internal.h"
#include "keyin_exports.h"
#include "markup.h"
#include "nucleus_exports.h"
#include "screen_exports.h"

namespace error {
namespace {
constexpr uint32_t Q_QUIT = 0x80000000;  // a third button, Quit
constexpr uint32_t Q_ALL = 0x40000000;   // a third button, All
constexpr uint32_t Q_OWN_FIELD = 0x80000;     // query: the text carries its answer field
constexpr uint32_t Q_ONE_KEY = 0x4000000;     // query: a one-key answer
// This constant and NOYES_FLAGS both include bit 0x80000, the value of Q_OWN_FIELD: the text that
// ask builds already ends in its answer field, the "*".
constexpr uint32_t YESNO_FLAGS = 0x8081800;
constexpr uint32_t NOYES_FLAGS = 0x10081800;
constexpr uint32_t QUERY_FLAGS = 0x2000800;
constexpr size_t kTextMax = 999;
constexpr int kRepaintSteps = 21;

bool left_button_down() { return (win::GetAsyncKeyState(win::VK_LBUTTON) & 0x8000) != 0; }

// The text with its field characters shown as themselves.
std::string escaped(std::string t) {
  escape_field_chars(t);
  return t;
}

// Null gives an empty string; max counts bytes.
std::string cut(const char* text, size_t max) {
  std::string s = text ? text : "";
  return s.substr(0, max);
}

// The state a question changes and puts back.
struct Saved {
  uint32_t word0, word2;
  uint16_t event;
  uint8_t input_mode;
};

Saved save(PWS* p) { return Saved{load_word(p->flags[0]), load_word(p->flags[2]), p->event, p->input_mode}; }

// Writes words 0 and 2 back whole, so any other bit changed in them while the question was open is
// undone too.
void restore(PWS* p, const Saved& s) {
  p->event = s.event;
  p->input_mode = s.input_mode;
  store_word(p->flags[0], s.word0);
  store_word(p->flags[2], s.word2);
}

// Shutdown: the window comes back (restored, repainted) with the exit held
// off for that moment.
void bring_back(PWS* p) {
  // Only the thread that is itself waiting for input ends the wait.
  if (p->input_wait && p->input_thread == win::GetCurrentThreadId()) p->input_wait = 0;
  late::send_message(p->hwnd, p, win::WM_COMMAND, APPCMD_RESTORE, 0);
  std::atomic_ref<int16_t> paint(p->paint_state);
  // Set before the window is invalidated; the loop below waits for it to return to 0, but gives up
  // after 21 pauses so that a missing repaint can't hang the shutdown.
  paint.store(1, std::memory_order_release);
  std::atomic_ref<int16_t> exit_state(gbl->exit_state);
  const int16_t saved = exit_state.load(std::memory_order_relaxed);
  exit_state.store(0, std::memory_order_relaxed);
  if (p->hwnd) win::InvalidateRect(p->hwnd, nullptr, 0);
  for (int step = 0; step < kRepaintSteps && paint.load(std::memory_order_acquire) != 0; ++step)
    nucleus::pause_ms(1);
  exit_state.store(saved, std::memory_order_relaxed);
  while (screen::scrn_pending(p) > 0) nucleus::pause_ms(1);
}

// Returns 1 for yes, 2 for quit, 3 for all, and 0 for no, for any other result or when there is no
// current screen. The default answer picks the flags and the marked button.
uint8_t ask(uint32_t flags, const char* text, uint16_t pos1, uint16_t pos2, uint8_t default_answer) {
  PWS* p = current_pws();
  if (!p) return 0;
  set_bits(p->flags[8], F8_BLOCKING_INPUT);
  if (gbl && std::atomic_ref<int16_t>(gbl->exit_state).load(std::memory_order_relaxed) != 0) bring_back(p);
  if (flags & Q_QUIT) set_bits(p->flags[12], F12_QUIT);
  if (flags & Q_ALL) set_bits(p->flags[12], F12_ALL);

  p->button_proc = &question_buttons;
  ++p->modal_depth;
  p->question_default = default_answer;
  char answer[2] = "";
  // Taken before the bits below are changed, since restore can only put back what was read here.
  const Saved saved = save(p);
  clear_bits(p->flags[0], F0_QUIET_UPDATE);
  clear_bits(p->flags[2], F2_ALT_F4 | F2_BUSY);
  set_bits(p->flags[2], F2_QUESTION);

  while (left_button_down()) nucleus::pause_ms(1);  // the click that led here answers nothing
  p->input_mode = 0;
  while (test_bits(p->flags[6], F6_BUSY)) nucleus::pause_ms(10);
  // Cleared so that a quit event found after the question came up during it, not before.
  p->event = 0;
  std::atomic_ref<uint32_t>(p->question_thread).store(win::GetCurrentThreadId(), std::memory_order_relaxed);

  // Escaping comes before the suffix, so the "*" stays a field character: "Delete file" is asked
  // as "Delete file? *".
  const std::string shown = (escaped(cut(text, kTextMax)) + "? *").substr(0, kTextMax);
  const uint64_t r = ask_errmsg(flags | (default_answer ? YESNO_FLAGS : NOYES_FLAGS), shown.c_str(), pos1, pos2,
                            answer, "");

  std::atomic_ref<uint32_t>(p->question_thread).store(0, std::memory_order_relaxed);
  keyin::inp_flush();
  // Must be read before restore, which overwrites the event.
  const bool leaving = p->event == zan::kEventQuit;
  restore(p, saved);
  --p->modal_depth;
  left_button_down();  // drops a pending click
  clear_bits(p->flags[8], F8_BLOCKING_INPUT);
  // Otherwise the Quit or All button would turn up again in the next question.
  clear_bits(p->flags[12], F12_QUIT | F12_ALL);
  if (leaving) return 0;
  switch (r) {
    case 'Y': case 1: return 1;
    case 'Q': case 2: return 2;
    case 'A': case 3: return 3;
    default: return 0;
  }
}
}  // namespace

// Removes the old buttons first, so repeated calls leave no duplicates. If buttons_remove is set
// it stops there and clears the request; otherwise it adds the buttons anew.
void question_buttons(PWS* p) {
  if (!p) return;
  for (uint16_t& id : p->question_buttons) {
    if (id) screen::scrn_remove_button(id);
    id = 0;
  }
  if (p->buttons_remove) {
    p->buttons_remove = 0;
    return;
  }
  struct Def {
    const char* caption;
    uint16_t key;
  };
  Def defs[3] = {{"[{Y}]es", 'Y'}, {"[{N}]o", 'N'}, {nullptr, 0}};
  const uint32_t w12 = load_word(p->flags[12]);
  // Quit wins if both bits are set; with neither, the null caption ends the loop below after two
  // buttons.
  if (w12 & F12_QUIT) defs[2] = {"[{Q}]uit", 'Q'};
  else if (w12 & F12_ALL) defs[2] = {"[{A}]ll", 'A'};
  // At scale_x 150 a button is 63 wide, and the three start at offsets 0, 63 and 126.
  const int16_t width = int16_t(p->scale_x * 42 / 100);
  for (int k = 0; k < 3 && defs[k].caption; ++k) {
    SCREEN_BUTTON b{};
    b.x = int16_t(p->button_place[0] + k * width);
    b.y = p->button_place[1];
    b.width = width;
    b.height = p->button_place[2];
    b.options = BUTTON_QUESTION;
    if ((k == 0 && p->question_default == 1) || (k == 1 && p->question_default == 0)) b.options |= BUTTON_DEFAULT;
    b.key = defs[k].key;
    b.caption = defs[k].caption;
    p->question_buttons[k] = screen::scrn_add_button(&b);
  }
}

uint8_t yesno(uint32_t flags, char* text, uint16_t pos1, uint16_t pos2) {
  return ask(flags, text, pos1, pos2, 1);
}

uint8_t noyes(uint32_t flags, char* text, uint16_t pos1, uint16_t pos2) {
  return ask(flags, text, pos1, pos2, 0);
}

// Without a current screen the caller's answer buffer comes back untouched; otherwise the result
// of ask_errmsg is returned as a pointer.
char* query(uint32_t flags, char* text, uint16_t pos1, uint16_t pos2, char* answer, char* accepted) {
  PWS* p = current_pws();
  if (!p) return answer;
  MESSAGE_BLOCK* b = message_block(p);
  set_bits(p->flags[8], F8_QUERY);
  if (b) b->answer_width = 0;
  std::string shown = cut(text, kTextMax);
  if (flags & Q_OWN_FIELD) {
    const size_t tilde = shown.find('~');
    if (tilde != std::string::npos) {
      // Five units for each character from the first tilde to the end, measured before the cut:
      // "Name: ~~~~" gives 20 and is then shortened to "Name: ~".
      if (b) b->answer_width = uint16_t(5 * (shown.size() - tilde));
      shown.resize(tilde + 1);
    }
  }
  ++p->modal_depth;
  const Saved saved = save(p);
  p->input_mode = 0;
  clear_bits(p->flags[0], F0_QUIET_UPDATE);
  clear_bits(p->flags[2], F2_ALT_F4 | F2_BUSY);
  // A text with its own field is passed on unescaped and without a suffix, so its "~" still marks
  // the field.
  if (!(flags & Q_OWN_FIELD))
    shown = (escaped(shown) + (flags & Q_ONE_KEY ? " *" : " ~")).substr(0, kTextMax);

  const uint64_t r = ask_errmsg(flags | QUERY_FLAGS, shown.c_str(), pos1, pos2, answer, accepted);

  const uint16_t event = p->event;
  keyin::inp_flush();
  restore(p, saved);
  // Unlike ask, query lets the event that ended the input outlive restore. A quit event is the
  // exception: it gives way to the earlier event unless F12_KEEP_EVENT is set.
  if (!(event == zan::kEventQuit && !test_bits(p->flags[12], F12_KEEP_EVENT))) p->event = event;
  --p->modal_depth;
  if (b) b->answer_width = 0;
  clear_bits(p->flags[8], F8_QUERY);
  return reinterpret_cast<char*>(r);
}

}  // namespace error
