// The captions of screens opened from the frame's menu and the menu tree.
//
// A menu step hands its caption to the screen it opens through
// GBL.next_title, which the screen's window takes when it is made (command
// 200). The screen opens on a thread of its own, so the window may come
// later, or never: the caption goes with the name of the screen it is for,
// only that screen's window takes it, and a step that opened nothing takes
// it back. A caption never passes to a screen some other step opened.
//
// All of this runs on the GUI thread (the menu commands, the tree's Enter and
// the window's creation).
//
// The frame's own caption is the program's title (ledgerkit's: the program
// and its version, the data folder and database, the user, the company and
// the memory modules in use), set by the session thread once the session has
// its user and database, before the user's session runs.
#include <cctype>
#include <cstring>
#include <string>
#include <win/system.h>
#include <zan/messages.h>
#include <menu/menu.h>
#include <nucleus/late.h>
#include "ledgerkit_exports.h"
#include "screen_exports.h"
#include "state.h"
#include "zantor_exports.h"

namespace zantor {
namespace {

// The screen the caption in GBL.next_title is for; empty when it is for
// whichever screen opens next (a caption given by some other library).
char title_screen[sizeof PWS{}.screen_name] = {};

void copy_caption(char* out, size_t size, const char* text) {
  const size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = 0;
}

// After a scrn_open (or scrn_open_entry) made with the last error cleared:
// true when it found no such screen.
bool screen_missing() { return win::GetLastError() == win::ERROR_FILE_NOT_FOUND; }

}  // namespace

void give_title(const char* screen, const char* title) {
  GBL* g = gbl();
  copy_caption(g->next_title, sizeof g->next_title, title ? title : "");
  copy_caption(title_screen, sizeof title_screen, screen ? screen : "");
}

void drop_title() {
  gbl()->next_title[0] = 0;
  title_screen[0] = 0;
}

void take_title(PWS* p) {
  GBL* g = gbl();
  if (!g->next_title[0] || (title_screen[0] && !named(p, title_screen))) return;
  copy_caption(p->title, sizeof p->title, g->next_title);
  drop_title();
}

void say_missing_screen(const char* name) {
  const std::string text = "Screen " + std::string(name ? name : "") + " is not in the libraries";
  late::message(zan::MSG_IMPORTANT, text.c_str());
}

void say_missing_library(const char* library) {
  // Tests that intercept the late imports observe the call instead.
  if (late::intercepted()) return;
  std::string name = library ? library : "";
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string text = "Library " + name + " is not in the program folder (" + late::library_folder() + ")";
  late::message(zan::MSG_IMPORTANT, text.c_str());
}

void set_frame_title() {
  GBL* g = gbl();
  if (!g->version_label[0]) copy_caption(g->version_label, sizeof g->version_label, get_current_version());
  ledgerkit::ShowMMDCount();
}

void open_screen(PWS* p, const char* name, const char* title) {
  if (p) clear_flag(p, 7, F7_WORKER);
  if (title) give_title(name, title);
  win::SetLastError(0);
  screen::scrn_open(1, 0, 0, name);
  if (!screen_missing()) return;
  if (title) drop_title();
  say_missing_screen(name);
}

void open_tree_entry(uint64_t value, const char* title) {
  char name[menu::kNameMax + 1] = {};
  const bool named_entry = value <= UINT32_MAX && menu::resolve_entry(static_cast<uint32_t>(value), name, sizeof name);
  give_title(name, title);
  win::SetLastError(0);
  screen::scrn_open_entry(value, 1, 0);
  if (named_entry && !screen_missing()) return;
  drop_title();
  if (named_entry) say_missing_screen(name);
}

}  // namespace zantor
