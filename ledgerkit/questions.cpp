// Questions with buttons of their own: Quit/Void/Delete, Quit/Unvoid/Delete,
// Quit/Delete and the caller's row or column of buttons. The message box
// calls PWS.button_proc once it has drawn the answer line (PWS.query_box,
// PWS.answer_pos set) and again with PWS.buttons_remove set when it closes.
#include <algorithm>
#include <cstring>
#include <string>
#include <nucleus/nucleus.h>
#include <screen/run.h>
#include "error_exports.h"
#include "internal.h"
#include "screen_exports.h"

namespace ledgerkit {
namespace {

constexpr uint32_t kQueryFlags = 0x4181602;
constexpr uint32_t kDefaultButton = BUTTON_QUESTION | BUTTON_DEFAULT;
constexpr int16_t kChoiceHeight = 25;
constexpr size_t kQuestionMax = 299;

uint16_t add_button(int x, int y, int width, int height, uint32_t options, char key, const char* caption) {
  SCREEN_BUTTON b{};
  b.x = int16_t(x);
  b.y = int16_t(y);
  b.width = int16_t(width);
  b.height = int16_t(height);
  b.options = options;
  b.key = uint8_t(key);
  b.caption = caption;
  return screen::scrn_add_button(&b);
}

// Removes the buttons of `ids`; true when the box only asked for that.
bool removed(PWS* p, uint16_t* ids, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (ids[i]) screen::scrn_remove_button(ids[i]);
  if (!p->buttons_remove) return false;
  p->buttons_remove = 0;
  std::fill(ids, ids + n, uint16_t(0));
  return true;
}

// Quit, Void (or Unvoid) and Delete across the answer line.
void three_buttons(PWS* p) {
  if (!p || removed(p, p->qvd_buttons, 3)) return;
  const int left = p->query_box[0], right = p->query_box[1];
  const int y = p->query_box[2], height = p->query_box[3] - p->query_box[2];
  const int w = (right - left) / 3;
  const bool unvoid = p->void_kind == 'U';
  p->qvd_buttons[0] = add_button(left, y, w, height, kDefaultButton, 'Q', "[{Q}]uit");
  p->qvd_buttons[1] = add_button(left + w, y, w, height, BUTTON_QUESTION, unvoid ? 'U' : 'V',
                                 unvoid ? "[{U}]nvoid" : "[{V}]oid");
  p->qvd_buttons[2] = add_button(left + 2 * w, y, right - left - 2 * w, height, BUTTON_QUESTION, 'D', "[{D}]elete");
}

// Quit and Delete, halves of the answer line.
void two_buttons(PWS* p) {
  if (!p || removed(p, p->qvd_buttons, 3)) return;
  const int left = p->query_box[0], right = p->query_box[1];
  const int y = p->query_box[2], height = p->query_box[3] - p->query_box[2];
  const int w = (right - left) / 2;
  p->qvd_buttons[0] = add_button(left, y, w, height, kDefaultButton, 'Q', "[{Q}]uit");
  p->qvd_buttons[1] = add_button(left + w, y, right - left - w, height, BUTTON_QUESTION, 'D', "[{D}]elete");
}

int scale_of(int16_t s) { return s ? s : 100; }

// The caller's buttons, in a row ending at the answer field or in a column.
void choice_buttons(PWS* p) {
  if (!p) return;
  for (uint16_t& id : p->choice_buttons) {
    if (id) screen::scrn_remove_button(id);
    id = 0;
  }
  if (p->buttons_remove) {
    p->buttons_remove = 0;
    return;
  }
  const int sx = scale_of(p->scale_x), sy = scale_of(p->scale_y);
  const int count = std::min<int>(p->choice_count, kChoiceButtons);
  const int width = p->choice_width;
  const bool column = load_word(p->flags[9]) & F9_BUTTON_COLUMN;
  int x, y;
  if (column) {
    x = p->answer_pos[0] - width;
    y = p->answer_pos[1] - count * kChoiceHeight + kChoiceHeight;
  } else {
    x = p->answer_pos[0] - count * (width * sx / 100);
    y = p->answer_pos[1];
  }
  p->answer_pos[0] = int16_t(x);
  const char* caption = p->choice_captions;
  const char default_key = p->choice_default ? p->choice_default[0] : '\0';
  for (int i = 0; i < count; ++i) {
    // Captions stand one after another, each ended by NUL; bytes from 0x80
    // between them are skipped; an empty one ends the list.
    while (caption && static_cast<unsigned char>(*caption) >= 0x80) ++caption;
    const char* text = "";
    if (caption && *caption) {
      text = caption;
      caption += std::strlen(caption) + 1;
    } else {
      caption = nullptr;
    }
    const char key = p->choice_keys[i];
    const uint32_t options = BUTTON_QUESTION | (key && key == default_key ? BUTTON_DEFAULT : 0);
    const int bx = column ? x : x + i * (width * sx / 100);
    const int by = column ? y + i * kChoiceHeight : y;
    p->choice_buttons[i] = add_button(bx * 100 / sx, by * 100 / sy, width, kChoiceHeight, options, key, text);
  }
}

// Quit/Void/Delete and its kin: `kind` the middle button ('V', 'U', or 0
// for Quit/Delete).
uint8_t ask_quit(char* answer, char kind) {
  PWS* p = nucleus::current_pws();
  if (!p) return answer ? uint8_t(answer[0]) : 0;
  const bool three = kind != 0;
  const uint32_t saved0 = load_word(p->flags[0]);
  if (kind == 'V') set_bits(p->flags[8], F8_BLOCKING_INPUT);
  p->void_kind = kind;
  p->button_proc = three ? &three_buttons : &two_buttons;
  std::string text = "*" + std::string(three ? 44 : 28, ' ');
  char accepted[4];
  std::strcpy(accepted, kind == 'V' ? "QVD" : kind == 'U' ? "QUD" : "QD");
  error::query(kQueryFlags, text.data(), 11, three ? 28 : 31, answer, accepted);
  if (kind == 'V') clear_bits(p->flags[8], F8_BLOCKING_INPUT);
  if (three) store_word(p->flags[0], saved0);
  return answer ? uint8_t(answer[0]) : 0;
}

}  // namespace

uint8_t qvd(char* answer) { return ask_quit(answer, 'V'); }
uint8_t qud(char* answer) { return ask_quit(answer, 'U'); }
uint8_t qd(char* answer) { return ask_quit(answer, 0); }

char* query_with_buttons(char* text, int16_t row, int16_t column, char* default_answer, uint16_t width,
                         uint16_t count, char* keys, char* captions) {
  PWS* p = nucleus::current_pws();
  if (!p) return nullptr;
  const size_t key_count = keys ? strnlen(keys, kChoiceButtons) : 0;
  char given_default[4] = "";
  if (default_answer) std::strncpy(given_default, default_answer, 3);
  p->button_proc = &choice_buttons;
  p->choice_width = width;
  p->choice_count = uint16_t(std::min<size_t>(count, key_count));
  p->choice_keys = keys;
  p->choice_captions = captions;
  p->choice_default = given_default;
  const uint32_t f = (load_word(p->flags[9]) & F9_BUTTON_COLUMN) ? uint32_t(width) * 5
                                                       : uint32_t(p->choice_count) * (width * scale_of(p->scale_x) / 100) * 5;
  std::string shown = text ? std::string(text, strnlen(text, kQuestionMax)) : std::string();
  if (!shown.empty()) shown += ' ';
  shown += '~';
  shown += std::string(f / 40, ' ');
  shown.resize(std::min(shown.size(), kQuestionMax));
  p->choice_answer[0] = given_default[0];
  p->choice_answer[1] = '\0';
  char accepted[kChoiceButtons + 1] = "";
  if (keys) std::memcpy(accepted, keys, key_count);
  char* r = error::query(kQueryFlags, shown.data(), uint16_t(row), uint16_t(column), p->choice_answer, accepted);
  p->choice_default = nullptr;  // the copy lives on this stack only
  return r;
}

}  // namespace ledgerkit
