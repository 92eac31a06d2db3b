// The state of a running screen (PWS.screen_state), shared by the thread
// and loop (run.cpp) and the drawing (draw.cpp).
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <screen/run.h>
#include <win/gdi.h>
#include <zan/records.h>

namespace screen {

// One prompt; its PROMPT record (flag word, then the guard word) ends it and
// PWS.prompts points at that record.
struct PromptRec {
  PromptDef def;
  uint16_t number = 0;     // prompt n (from 1)
  bool hidden = false;
  int top_line = 1;        // a multi-line prompt's first line shown (from 1)
  win::RECT caption_px{};  // window pixels
  win::RECT box_px{};
  PROMPT guard{};
};

struct ButtonRec {
  uint16_t id = 0;
  SCREEN_BUTTON def{};
  std::string text;  // the caption with "&" before the hot key
  win::RECT px{};
  BUTTON guard{};
};

struct ScreenState {
  ScreenDefinition def;

  // Prompts, buttons, the font and every drawing of the screen.
  std::mutex lock;
  std::vector<std::unique_ptr<PromptRec>> prompts;
  std::vector<PROMPT*> prompt_list;  // zero-ended: PWS.prompts
  std::vector<std::unique_ptr<ButtonRec>> buttons;
  std::vector<BUTTON*> button_list;  // zero-ended: PWS.buttons
  uint16_t next_button = 1;
  win::HFONT font = nullptr;
  int font_scale = 0;      // scale_y the font was made for
  uint16_t edited = 0;     // prompt drawn in the edit look
  uint16_t last_prompt = 0;  // the screen's last prompt (kept by message boxes)
  bool built = false;      // scrn_build ran
  bool closing = false;    // the window is going: nothing is drawn any more

  // Display requests of other threads.
  std::mutex request_lock;
  uint32_t requests = 0;   // kRequest* bits waiting
  int waiting = 0;         // requests made and not yet taken
  int in_progress = 0;     // requests taken and being carried out
  bool ended = false;      // the screen is ending: requests are refused

  std::atomic<uint32_t> thread_id{0};
  std::atomic<bool> close_requested{false};
  std::atomic<bool> esc_requested{false};
  win::HANDLE window_ready = nullptr;  // manual reset; set by scrn_build

  // Prompts' choices (their drop-downs), by prompt number; under `lock`.
  std::vector<std::pair<uint16_t, std::vector<std::string>>> choices;

  MMD* own_record = nullptr;  // the data record the screen made (def.data_record)
};

constexpr uint32_t kRequestRedraw = 0x1;
constexpr uint32_t kRequestRelayout = 0x2;

// scrn_show_field's mode bits.
constexpr uint32_t kModeWhole = 0x1;
constexpr uint32_t kModeEdited = 0x4;
constexpr uint32_t kModeNormal = 0x8;
constexpr uint32_t kModeHide = 0x200;
constexpr uint32_t kModeValue = 0x2000;
constexpr uint32_t kModeShow = 0x1000000;


// The prompt stands on the screen's current page.
inline bool on_page(const PWS* p, const PromptRec& r) { return r.def.page == (p->page ? p->page : 1); }

inline ScreenState* state_of(PWS* p) { return p ? static_cast<ScreenState*>(p->screen_state) : nullptr; }

// The calling thread's current PWS.
PWS* current_pws();

// The record calls the kernel handed in.
RecordCalls record_calls_now();

// edit.cpp: the field editing of a screen with a data record. The text a
// prompt shows (its value, or its field of the data record); the caller
// holds st->lock.
std::string shown_value(PWS* p, const ScreenState* st, const PromptRec& r);
// After on_open: the cursor on a prompt the keys reach.
void begin_editing(PWS* p, ScreenState* st);
// A key or left press the editing takes (true) or leaves to on_key.
bool edit_key(PWS* p, ScreenState* st, uint16_t code);

// draw.cpp. The callers hold st->lock.
void layout_locked(PWS* p, ScreenState* st);
void draw_locked(PWS* p, ScreenState* st, uint32_t parts);
void release_drawing_locked(ScreenState* st);
// box.cpp: takes away the message box still up (PWS.msgbox): the area under
// it is put back and its state released.
void remove_msgbox(PWS* p);
// The key of the button under the window point, 0 for none.
uint16_t button_key_at(PWS* p, ScreenState* st, int x, int y);
// A left press at window pixel (x, y): the prompt under it and, on a
// multi-line prompt, its line there (PWS.mouse_field, PWS.mouse_row).
void record_click(PWS* p, ScreenState* st, int x, int y);

}  // namespace screen
