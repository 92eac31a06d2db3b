// menu_show: loads the menu file and builds the frame's left column: the
// three splitters, the three tree panes (through window command 201) and the
// menu tree in the upper pane.
//
// menu_show runs on the session thread, and only the GUI thread makes
// windows. The splitters are made as the shell makes its base windows: a
// WM_MDICREATE sent to the MDI client (which the GUI thread serves) for a
// screen window of class "APP_WINDOW", whose procedure serves the splitters,
// then stripped of the overlapped-window frame. The panes come from the
// shell's answer to command 201; the trees are filled with sent tree-view
// messages, which the GUI thread carries out.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <screen/run.h>
#include <userdefs/datafiles.h>
#include <win/mdi.h>
#include <zan/messages.h>
#include "menu_exports.h"
#include "screen_exports.h"
#include "state.h"

namespace menu {
namespace detail {
namespace {

constexpr int kSplitterSize = 6;
constexpr int kMaxColumn = 160;
constexpr win::DWORD kFrameBits = 0x00CF0000;  // the overlapped-window frame

void report(const std::string& text) { late::message(zan::MSG_IMPORTANT, text.c_str()); }

// Loads the menu file into the loaded menu; a file that cannot be read or is
// refused leaves the menu empty, and says so.
void load_menu() {
  std::string text;
  MenuParse parsed;
  // At most kFileMax + 1 bytes, so that a file too large shows as one.
  if (!userdefs::read_file(userdefs::data_path(kMenuFile), text, kFileMax + 1)) {
    report(std::string("The menu file ") + kMenuFile + " could not be read.");
  } else {
    parsed = parse_menu(text);
    if (!parsed.ok) {
      std::string where = parsed.line ? ", line " + std::to_string(parsed.line) : std::string();
      report(std::string("The menu file ") + kMenuFile + " was refused" + where + ": " +
             parsed.error + ".");
    }
  }
  LoadedMenu& m = loaded_menu();
  std::lock_guard lock(m.mutex);
  m.items = std::move(parsed.items);
}

// The screen library's look-up for scrn_open_entry. The name is copied into
// a buffer of the calling thread, so a menu loaded meanwhile cannot pull it
// away; it holds until the thread's next look-up.
const char* entry_name(uint64_t value) {
  thread_local char name[kNameMax + 1];
  if (value > UINT32_MAX) return nullptr;
  return resolve_entry(static_cast<uint32_t>(value), name, sizeof name) ? name : nullptr;
}

struct Box {
  int x, y, w, h;
};

// The splitters' places in the MDI client: the column is as wide as the
// menu tree will be (a sixth of the client and 6, at most 160 pixels); the
// middle and the lower pane take a quarter of the height each.
void splitter_boxes(win::HWND client, Box out[3]) {
  win::RECT r{};
  win::GetClientRect(client, &r);
  int cw = r.right - r.left, h = r.bottom - r.top;
  int w = std::min(cw / 6 + kSplitterSize, kMaxColumn);
  int h1 = h / 4, h2 = h / 4;
  out[0] = Box{w, 0, kSplitterSize, h};
  out[1] = Box{0, std::max(h - h2 - h1 - 2 * kSplitterSize, 0), w + 1, kSplitterSize};
  out[2] = Box{0, std::max(h - h2 - kSplitterSize, 0), w + 1, kSplitterSize};
}

win::HWND make_splitter(win::HWND client, const Box& b) {
  win::MDICREATESTRUCTA mcs{"APP_WINDOW", "", nullptr, b.x, b.y, b.w, b.h, win::WS_CHILD, 0};
  auto h = reinterpret_cast<win::HWND>(
      win::SendMessageA(client, win::WM_MDICREATE, 0, reinterpret_cast<win::LPARAM>(&mcs)));
  if (!h) return nullptr;
  auto style = static_cast<win::DWORD>(win::GetWindowLongA(h, win::GWL_STYLE));
  win::SetWindowLongA(h, win::GWL_STYLE,
                      static_cast<win::LONG>((style & ~kFrameBits) | win::WS_CHILD | win::WS_VISIBLE));
  win::SetWindowPos(h, nullptr, b.x, b.y, b.w, b.h,
                    win::SWP_NOZORDER | win::SWP_NOACTIVATE | win::SWP_FRAMECHANGED);
  return h;
}

bool make_splitters(GBL* g) {
  if (g->panes[0] && g->panes[1] && g->panes[2]) return true;
  Box boxes[3];
  splitter_boxes(g->mdi_client, boxes);
  for (int i = 0; i < 3; ++i) {
    if (g->panes[i]) continue;
    win::HWND made = make_splitter(g->mdi_client, boxes[i]);
    std::atomic_ref<win::HWND>(g->panes[i]).store(made);  // the GUI thread reads them
    if (!made) return false;
  }
  return true;
}

// Asks the shell for tree panes until the middle, upper and lower pane exist.
bool make_panes(GBL* g) {
  for (int tries = 0; tries < 3 && !(g->panes[3] && g->panes[4] && g->panes[5]); ++tries) {
    PWS* pane = screen::scrn_new_pws(nullptr);
    if (!pane) return false;
    std::strcpy(pane->screen_name, "MENU");
    win::SendMessageA(g->base_screen2, win::WM_COMMAND, APPCMD_MENU_TREE,
                      reinterpret_cast<win::LPARAM>(pane));
    if (!pane->hwnd) {
      screen::scrn_free_pws(pane, 0);
      return false;
    }
  }
  return g->panes[3] && g->panes[4] && g->panes[5];
}

win::HTREEITEM insert(win::HWND tree, win::HTREEITEM parent, const std::string& text,
                      win::LPARAM value) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  win::TVINSERTSTRUCTA ins{};
  ins.hParent = parent;
  ins.hInsertAfter = win::TVI_LAST;
  ins.item.mask = win::TVIF_TEXT | win::TVIF_PARAM;
  ins.item.pszText = buf.data();
  ins.item.lParam = value;
  return reinterpret_cast<win::HTREEITEM>(
      win::SendMessageA(tree, win::TVM_INSERTITEMA, 0, reinterpret_cast<win::LPARAM>(&ins)));
}

// The upper pane shows the loaded menu: titles at the top, each with the
// entries below it in the file as its children.
void fill_menu_tree(win::HWND tree) {
  std::vector<MenuItem> items;
  {
    LoadedMenu& m = loaded_menu();
    std::lock_guard lock(m.mutex);
    items = m.items;
  }
  win::SendMessageA(tree, win::TVM_DELETEITEM, 0, reinterpret_cast<win::LPARAM>(win::TVI_ROOT));
  win::HTREEITEM group = win::TVI_ROOT;
  for (const MenuItem& it : items) {
    if (it.value == 0) {
      group = insert(tree, win::TVI_ROOT, it.caption, 0);
      if (!group) group = win::TVI_ROOT;
    } else {
      insert(tree, group, it.caption, static_cast<win::LPARAM>(it.value));
    }
  }
}

}  // namespace
}  // namespace detail

using namespace detail;

// Shows the user's menu: loads the menu file, lets the screen library open
// its entries by item value, and, when the frame exists, builds the left
// column and fills the menu tree. Returns at once; the session goes on in
// windows and threads.
void menu_show() {
  GBL* g = nucleus::gbl();
  if (!g) return;
  load_menu();
  screen::set_entry_resolver(&entry_name);
  if (!g->mdi_client || !g->base_screen2) return;
  if (!make_splitters(g) || !make_panes(g)) {
    report("The menu could not build the left column of the frame.");
    return;
  }
  fill_menu_tree(g->panes[4]);
  list_waiting_screens(g->panes[5]);
  std::atomic_ref<int16_t>(g->menu_shown).store(1);
}

void reset_state() {
  {
    LoadedMenu& m = loaded_menu();
    std::lock_guard lock(m.mutex);
    m.items.clear();
  }
  ScreenList& s = screen_list();
  std::lock_guard lock(s.mutex);
  s.screens.clear();
  s.selected = false;
  s.select_value = 0;
  s.select_db = 0;
}

}  // namespace menu
