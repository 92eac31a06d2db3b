// The pick-list window (screen/list.h): rows added by the caller while the
// window shows them, keys and clicks on the caller's thread, the answer in
// the PWS list block.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>
#include <screen/colours.h>
#include <screen/keys.h>
#include <screen/list.h>
#include <win/gdi.h>
#include <win/input.h>
#include <win/message.h>
#include <win/window.h>
#include "globals_exports.h"
#include "screen_exports.h"

namespace screen {
namespace {

// Shows a pick list for a PWS and hands its answer back through that PWS. list_open builds a List
// and files it in lists(), list_add appends rows and then dispatches the window's waiting
// messages, and proc turns keys, clicks and timer ticks into a new selection or an answer. Lists
// with a script or a working context get no window and are answered as soon as the caller adds
// with LF_COMPLETE. Each ending runs through answer, which stores the results per PWS, drops the
// List and sets LS_ANSWERED for list_wait_answer. Lists and results are guarded by lists_lock, the
// done events by done_lock.
constexpr char kClass[] = "ZAN_PICKLIST";
constexpr char kCheckMark[] = "{{b=checkmark}}";
constexpr uint16_t kDefaultRows = 16;
constexpr int kRowHeight = 20;  // design units
constexpr int kPad = 4;
// The timer lets proc notice an ending screen, or the end of filling after an early pick, when the
// user does nothing more.
constexpr win::UINT_PTR kWatchTimer = 1;
constexpr win::UINT kWatchMs = 50;
constexpr int16_t kExitClosing = 2;

constexpr win::COLORREF kTitleBack = win::RGB(212, 208, 200);
constexpr win::COLORREF kRowBack = win::RGB(255, 255, 255);
constexpr win::COLORREF kSelectBack = win::RGB(0, 0, 128);
constexpr win::COLORREF kSelectText = win::RGB(255, 255, 255);
constexpr win::COLORREF kText = win::RGB(0, 0, 0);

struct Column {
  std::string title;
  int width = 0;  // pixels
};

// One open list. rows, ids, owners, texts1, texts2 and checked run in parallel: list_add appends
// to each of them in one locked step, and an index valid for one is valid for the others.
struct List {
  PWS* pws = nullptr;
  win::HWND hwnd = nullptr;
  win::HWND owner = nullptr;       // the screen's window when it had one
  win::HWND prior_focus = nullptr;
  // Indexes into columns, not copies: with column 1 a data column out of three, shown is {0, 2}.
  std::vector<int> shown;          // block columns that are drawn
  std::vector<Column> columns;     // all block columns
  std::vector<std::vector<std::string>> rows;
  std::vector<uint64_t> ids;
  // selected stays -1 until the first row arrives; top is the row drawn directly under the titles.
  int selected = -1, top = 0, visible = kDefaultRows;
  int row_px = kRowHeight;
  bool complete = false;           // the caller added with LF_COMPLETE
  // Set when Enter comes while rows are still being added; the answer then waits for the end of
  // filling.
  bool pick_pending = false;
  uint64_t pick = 0;
  int pick_row = -1;
  // Kept per row: the owner id, two texts, the check.
  std::vector<uint64_t> owners;
  std::vector<std::string> texts1, texts2;
  std::vector<char> checked;
  std::unordered_set<uint64_t> id_set;
  int check_column = -1;           // the check-box column, -1 none
  CheckedRow keep;                 // for the next row added
  // Not owned: the script must outlive the list that uses it.
  ListScript* script = nullptr;    // scripted: no window
};

// The checked rows of each PWS's last answered list; the scripts; the done
// events.
std::map<const PWS*, std::vector<CheckedRow>>& checked_rows() {
  static std::map<const PWS*, std::vector<CheckedRow>> m;
  return m;
}
std::map<const PWS*, std::vector<std::string>>& picked_rows() {
  static std::map<const PWS*, std::vector<std::string>> m;
  return m;
}
std::map<const PWS*, ListView>& kept_lists() {
  static std::map<const PWS*, ListView> m;
  return m;
}
std::map<const PWS*, ListScript*>& scripts() {
  static std::map<const PWS*, ListScript*> m;
  return m;
}
// Separate from lists_lock, so a thread blocked in list_wait does not hold up the lists.
std::mutex done_lock;
std::condition_variable done_changed;
std::map<const PWS*, bool>& done_events() {
  static std::map<const PWS*, bool> m;
  return m;
}

// The map and every list's rows and selection. Recursive: what the window's
// procedure does may send the window a message on the same thread.
std::recursive_mutex lists_lock;
std::map<const PWS*, std::unique_ptr<List>>& lists() {
  static std::map<const PWS*, std::unique_ptr<List>> m;
  return m;
}

// A scale is a percentage; zero or a negative value counts as 100.
int scale(int16_t s) { return s > 0 ? s : 100; }
// Atomic because list_wait_answer reads the word without taking lists_lock.
std::atomic_ref<uint16_t> state_of_list(PWS* p) { return std::atomic_ref<uint16_t>(p->list_state); }

// Call with lists_lock held. The pointer is good until answer erases the list.
List* find(const PWS* p) {
  auto it = lists().find(p);
  return it == lists().end() ? nullptr : it->second.get();
}
List* find(win::HWND hwnd) {
  for (auto& [p, l] : lists())
    if (l->hwnd == hwnd) return l.get();
  return nullptr;
}

// --- drawing the markup of a cell ---------------------------------------

// The colour of a "c=" value; `fallback` for an empty or unknown one.
win::COLORREF colour_of(const std::string& v, win::COLORREF fallback) {
  uint32_t c = fallback;
  return markup_colour(v.c_str(), &c) ? c : fallback;
}

void draw_checkmark(win::HDC dc, int x, int y, int size, win::COLORREF colour) {
  // The stroke runs through three points: at (0, 0) with size 12 it goes from (0, 6) to (4, 11) to
  // (12, 0).
  win::HPEN pen = win::CreatePen(0, 2, colour);
  win::HGDIOBJ old = win::SelectObject(dc, pen);
  win::MoveToEx(dc, x, y + size / 2, nullptr);
  win::LineTo(dc, x + size / 3, y + size - 1);
  win::LineTo(dc, x + size, y);
  // A pen cannot be deleted while it is selected, so the old one goes back first.
  win::SelectObject(dc, old);
  win::DeleteObject(pen);
}

// Draws `text` from (x, y) inside the row of height h; returns nothing, the
// clip keeps it in its cell.
void draw_markup(win::HDC dc, int x, int y, int h, const std::string& text, win::COLORREF base) {
  win::COLORREF colour = base;
  std::string run;
  // Draws the text gathered so far in the current colour and moves x past it. It has to run before
  // a colour change or a check mark, or earlier text would take the new colour or lie under the
  // mark.
  auto flush = [&] {
    if (run.empty()) return;
    win::SetTextColor(dc, colour);
    win::TextOutA(dc, x, y, run.data(), int(run.size()));
    win::SIZE s{};
    win::GetTextExtentPoint32A(dc, run.data(), int(run.size()), &s);
    x += s.cx;
    run.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A backslash makes the next character plain text, which is the way to show a brace.
    if (c == '\\' && i + 1 < text.size()) {
      run += text[++i];
    } else if (text.compare(i, 2, "{{") == 0) {
      const size_t end = text.find("}}", i + 2);
      // Markup without its closing braces drops the rest of the cell; the text before it is still
      // drawn by the last flush.
      if (end == std::string::npos) break;
      flush();
      std::string attrs = text.substr(i + 2, end - i - 2);
      size_t at = 0;
      while (at <= attrs.size()) {
        // Commas inside "rgb(...)" belong to the value.
        size_t comma = at;
        // Finds the next comma outside parentheses: "c=rgb(1,2,3),b=checkmark" splits into
        // "c=rgb(1,2,3)" and "b=checkmark".
        for (int depth = 0; comma < attrs.size() && (depth || attrs[comma] != ','); ++comma)
          depth += attrs[comma] == '(' ? 1 : attrs[comma] == ')' ? -1 : 0;
        const std::string a = attrs.substr(at, comma - at);
        // The colour holds until the next "c=" in this cell; an empty value returns to the row's
        // base colour.
        if (a.rfind("c=", 0) == 0) colour = colour_of(a.substr(2), base);
        if (a.rfind("b=checkmark", 0) == 0) {
          // For a row of 20 pixels the mark is 12 wide, starts 3 below y, and moves x on by 16.
          const int size = h * 3 / 5;
          draw_checkmark(dc, x + 2, y + (h - size) / 2 - 1, size, colour);
          x += size + 4;
        }
        at = comma + 1;
      }
      // Leaves i on the second closing brace; the loop's own increment steps past it.
      i = end + 1;
    } else if (c != '{' && c != '}') {
      run += c;
    }
  }
  flush();
}

// --- the window -----------------------------------------------------------

void draw(List& l) {
  if (!l.hwnd) return;
  // Draws straight to the window rather than waiting for a paint message, so callers see each
  // change at once.
  win::HDC dc = win::GetDC(l.hwnd);
  if (!dc) return;
  win::RECT client{};
  win::GetClientRect(l.hwnd, &client);
  scrn_select_font(dc, 16);
  win::SetBkMode(dc, win::TRANSPARENT);
  auto fill = [&](int top, win::COLORREF c) {
    const win::RECT r{0, top, client.right, top + l.row_px};
    win::FillRect(dc, &r, static_cast<win::HBRUSH>(scrn_brush(c)));
  };
  auto cells = [&](int top, const std::vector<std::string>& texts, win::COLORREF base) {
    int x = 0;
    // The cell text is looked up by block column while x advances over drawn columns alone, so
    // data columns take no space.
    for (int k : l.shown) {
      const int w = l.columns[size_t(k)].width;
      win::HRGN clip = win::CreateRectRgn(x, top, x + w, top + l.row_px);
      win::SelectClipRgn(dc, clip);
      // Selecting a clip region copies it, so the region can be deleted right away.
      win::DeleteObject(clip);
      if (size_t(k) < texts.size()) draw_markup(dc, x + kPad, top + 2, l.row_px, texts[size_t(k)], base);
      x += w;
    }
    // Lifts the clip, or the next fill would be confined to the last cell.
    win::SelectClipRgn(dc, nullptr);
  };
  fill(0, kTitleBack);
  std::vector<std::string> titles;
  for (const Column& c : l.columns) titles.push_back(c.title);
  cells(0, titles, kText);
  for (int i = 0; i < l.visible; ++i) {
    const int row = l.top + i;
    const int y = (i + 1) * l.row_px;
    const bool sel = row == l.selected;
    fill(y, sel ? kSelectBack : kRowBack);
    if (row < int(l.rows.size())) cells(y, l.rows[size_t(row)], sel ? kSelectText : kText);
  }
  win::ReleaseDC(l.hwnd, dc);
  win::ValidateRect(l.hwnd, nullptr);
}

// Clamps the row into the list and scrolls just far enough to show it. With 16 visible rows and
// top 0, selecting row 16 sets top to 1. An empty list keeps its selection of -1.
void select_row(List& l, int row) {
  if (l.rows.empty()) return;
  l.selected = std::clamp(row, 0, int(l.rows.size()) - 1);
  if (l.selected < l.top) l.top = l.selected;
  if (l.selected >= l.top + l.visible) l.top = l.selected - l.visible + 1;
}

// Filling ends either by list_add with LF_COMPLETE or by LS_FILLED in the PWS state. Until then
// Enter and Escape do not close the list.
bool filling_ended(const List& l) { return l.complete || (state_of_list(l.pws).load() & LS_FILLED); }

bool screen_ending(const List& l) {
  const PWS* p = l.pws;
  // A list opened without an owner window skips this test.
  if (l.owner && !win::IsWindow(l.owner)) return true;
  if (std::atomic_ref<const uint32_t>(p->flags[0]).load() & F0_LEAVE) return true;
  if (std::atomic_ref<const uint32_t>(p->flags[2]).load() & (F2_CLOSE_REQUEST | F2_ALT_F4)) return true;
  GBL* g = globals::gbl_get();
  return g && std::atomic_ref<int16_t>(g->exit_state).load() == kExitClosing;
}

// A list that has answered: its window, and the window that had the focus.
struct Gone {
  // Copied out of the List because answer destroys it. A null hwnd means there is no window to
  // close.
  win::HWND hwnd = nullptr, focus = nullptr;
};

// Hands the pick back and forgets the list; its window goes with
// close_window once lists_lock is released.
Gone answer(List& l, uint64_t id) {
  // Taken before the erase below, after which l no longer exists.
  PWS* p = l.pws;
  const Gone g{l.hwnd, l.prior_focus};
  std::vector<CheckedRow> checks;
  for (size_t i = 0; i < l.checked.size(); ++i)
    if (l.checked[i]) checks.push_back(CheckedRow{l.ids[i], l.owners[i], l.texts1[i], l.texts2[i]});
  if (!checks.empty()) std::atomic_ref<uint32_t>(p->list_flags).fetch_or(LF_CHECKED);
  checked_rows()[p] = std::move(checks);
  // Copies the picked row, or stores an empty one for a cancelled list so that an earlier pick
  // does not linger. It must precede the move of the rows below.
  picked_rows()[p] = id && l.pick_row >= 0 && size_t(l.pick_row) < l.rows.size() ? l.rows[size_t(l.pick_row)]
                                                                                   : std::vector<std::string>{};
  if (!l.hwnd) {  // the list goes: its rows move to the kept copy
    ListView& k = kept_lists()[p];
    k = ListView{};
    for (const Column& c : l.columns) k.titles.push_back(c.title);
    k.rows = std::move(l.rows);
    k.ids = std::move(l.ids);
  }
  lists().erase(p);
  // The id goes in before LS_ANSWERED is set, so whoever sees the bit reads the finished answer.
  std::atomic_ref<uint64_t>(p->list_record_id).store(id);
  state_of_list(p).fetch_or(LS_ANSWERED);
  return g;
}

// Call without lists_lock, since destroying a window and moving the focus send messages. It must
// run on the thread that created the window, as DestroyWindow requires. The list is already
// forgotten, so proc passes the closing messages to the default handler.
void close_window(const Gone& g) {
  if (!g.hwnd) return;
  win::KillTimer(g.hwnd, kWatchTimer);
  win::DestroyWindow(g.hwnd);
  if (g.focus && win::IsWindow(g.focus)) win::SetFocus(g.focus);
}

// Keeps the flag and the drawn cell in step. The list must have a check column; the callers test
// for it.
void toggle_check(List& l, size_t row) {
  l.checked[row] = !l.checked[row];
  l.rows[row][size_t(l.check_column)] = l.checked[row] ? kCheckMark : "";
}

// The rows are written against the window's rows, under lists_lock.
Gone on_key(List& l, int key) {
  // A page keeps one row of the old view: 16 visible rows move by 15. A one-row list still moves
  // by 1.
  const int page = std::max(1, l.visible - 1);
  switch (key) {
    case win::VK_UP: select_row(l, l.selected - 1); break;
    case win::VK_DOWN: select_row(l, l.selected + 1); break;
    case win::VK_PRIOR: select_row(l, l.selected - page); break;
    case win::VK_NEXT: select_row(l, l.selected + page); break;
    case win::VK_HOME: select_row(l, 0); break;
    case win::VK_END: select_row(l, int(l.rows.size()) - 1); break;
    case win::VK_SPACE:
      if (l.selected < 0 || l.check_column < 0) return {};
      toggle_check(l, size_t(l.selected));
      break;
    case win::VK_RETURN:
      if (l.selected < 0) return {};
      // The pick is remembered even if the list cannot answer yet. Until filling ends the user may
      // move on and press Enter again, which replaces it.
      l.pick = l.ids[size_t(l.selected)];
      l.pick_row = l.selected;
      l.pick_pending = true;
      if (filling_ended(l)) return answer(l, l.pick);
      return {};
    case win::VK_ESCAPE:
      if (filling_ended(l)) return answer(l, 0);
      // During filling Escape just asks the caller to stop; the list stays open until filling ends
      // or the screen does.
      state_of_list(l.pws).fetch_or(LS_STOP_ASKED);
      return {};
    default: return {};
  }
  draw(l);
  return {};
}

win::LRESULT proc(win::HWND hwnd, win::UINT message, win::WPARAM wparam, win::LPARAM lparam) {
  Gone gone;
  {
    std::lock_guard lock(lists_lock);
    List* l = find(hwnd);
    // Messages sent while the window is being created or destroyed arrive when no list is filed
    // under it.
    if (!l) return win::DefWindowProcA(hwnd, message, wparam, lparam);
    switch (message) {
      case win::WM_KEYDOWN: gone = on_key(*l, int(wparam)); break;
      case win::WM_LBUTTONDOWN:
      case win::WM_LBUTTONDBLCLK: {
        // Subtracts the title line: with 20-pixel rows, y = 45 gives visible row 1 and y = 10
        // gives -1, the titles.
        const int row = win::GET_Y_LPARAM(lparam) / l->row_px - 1;
        if (row < 0 || l->top + row >= int(l->rows.size())) break;
        select_row(*l, l->top + row);
        draw(*l);
        if (message == win::WM_LBUTTONDBLCLK) gone = on_key(*l, win::VK_RETURN);
        break;
      }
      case win::WM_MOUSEWHEEL: {
        const int delta = static_cast<int16_t>(win::HIWORD(wparam));
        const int last = std::max(0, int(l->rows.size()) - l->visible);
        // One notch is 120 and scrolls three rows; a delta of -240 moves top down by 6. Smaller
        // deltas divide to 0. The selection stays where it is, even out of view.
        l->top = std::clamp(l->top - delta / 120 * 3, 0, last);
        draw(*l);
        break;
      }
      case win::WM_TIMER:
        // An ending screen wins over a waiting pick and answers 0.
        if (screen_ending(*l)) gone = answer(*l, 0);
        else if (l->pick_pending && filling_ended(*l)) gone = answer(*l, l->pick);
        break;
      case win::WM_CLOSE: gone = answer(*l, 0); break;
      case win::WM_PAINT: {
        win::PAINTSTRUCT ps{};
        // The begin and end pair clears the update region; draw then repaints the whole client
        // area through its own device context.
        win::BeginPaint(hwnd, &ps);
        win::EndPaint(hwnd, &ps);
        draw(*l);
        return 0;
      }
      default: return win::DefWindowProcA(hwnd, message, wparam, lparam);
    }
  }
  // The lock is released by the inner block before the window is closed.
  close_window(gone);
  return 0;
}

void register_class() {
  static std::once_flag once;
  std::call_once(once, [] {
    win::WNDCLASSA wc{};
    // Without this style Windows sends no double-click messages, and a double click could not
    // pick.
    wc.style = win::CS_DBLCLKS;
    wc.lpfnWndProc = &proc;
    wc.lpszClassName = kClass;
    win::RegisterClassA(&wc);
  });
}

// Handles what waits for the list's window on this thread.
void take_messages(win::HWND hwnd) {
  // A null window would make PeekMessageA take messages for the thread's other windows too.
  if (!hwnd) return;
  win::MSG m{};
  // Asked again on each pass, because a dispatched key or timer message can answer the list and
  // destroy the window.
  while (win::IsWindow(hwnd) && win::PeekMessageA(&m, hwnd, 0, 0, win::PM_REMOVE)) {
    if (m.message == win::WM_PAINT) continue;  // drawn as rows arrive
    win::DispatchMessageA(&m);
  }
}

// The answer of a list without a window: nothing, or the script's.
uint64_t scripted_answer(List& l) {
  ListScript* sc = l.script;
  // A working context without a script gets the answer 0, as if cancelled.
  if (!sc) return 0;
  sc->completed = true;
  for (size_t i = 0; i < l.ids.size(); ++i)
    for (uint64_t c : sc->check)
      if (l.ids[i] == c && !l.checked[i]) {
        // Without a check column there is no cell to change, so the flag alone is set; answer
        // still reports the row.
        if (l.check_column >= 0) toggle_check(l, i);
        else l.checked[i] = 1;
      }
  for (size_t i = 0; i < l.ids.size(); ++i) {
    // The first row whose id equals pick_id, or with a cell containing pick_text, is the pick. A
    // zero pick_id matches no row.
    bool hit = sc->pick_id && l.ids[i] == sc->pick_id;
    if (!sc->pick_text.empty())
      for (const std::string& cell : l.rows[i]) hit = hit || cell.find(sc->pick_text) != std::string::npos;
    if (hit) {
      l.pick_row = int(i);
      return l.ids[i];
    }
  }
  return 0;
}

}  // namespace

// Returns 1 once the list stands and 0 for a null PWS or a window that could not be made. A list
// still open for the same PWS is answered with 0 first.
int16_t list_open(PWS* p) {
  if (!p) return 0;
  register_class();
  Gone old;
  auto l = std::make_unique<List>();
  {
    std::lock_guard lock(lists_lock);
    if (List* prev = find(p)) old = answer(*prev, 0);
  }
  close_window(old);
  // Must follow the answer of the previous list, which sets this bit; left set, it would end the
  // next list_wait_answer at once.
  state_of_list(p).fetch_and(uint16_t(~LS_ANSWERED));
  {
    std::lock_guard hold(done_lock);
    done_events()[p] = false;
  }
  l->pws = p;
  l->owner = p->hwnd;
  // Read after the old window has closed and before the new one exists, so it names the window to
  // return to.
  l->prior_focus = win::GetFocus();
  l->visible = p->list_size ? p->list_size : kDefaultRows;
  // At scale 150 a row is 30 pixels high. The floor of 8 keeps small scales usable and the row
  // division in proc away from zero.
  l->row_px = std::max(8, kRowHeight * scale(p->scale_y) / 100);
  const uint16_t n = std::min<uint16_t>(p->list_columns, kListColumns);
  int width = 0;
  for (uint16_t i = 0; i < n; ++i) {
    Column c;
    if (p->list_titles && p->list_titles[i]) c.title = p->list_titles[i];
    c.width = p->list_widths[i] * scale(p->scale_x) / 100;
    l->columns.push_back(c);
    // The first check column is the one Space toggles.
    if (p->list_kinds[i] == LIST_KIND_CHECK && l->check_column < 0) l->check_column = int(i);
    // A data column stays in columns, so cell indexes still match the caller's, but it is neither
    // drawn nor counted in the width.
    if (p->list_kinds[i] & LIST_KIND_DATA) continue;
    l->shown.push_back(i);
    width += c.width;
  }
  {
    std::lock_guard lock(lists_lock);
    auto it = scripts().find(p);
    l->script = it == scripts().end() ? nullptr : it->second;
    if (l->script || p->work_context) {
      if (ListScript* sc = l->script) {
        // The opening count runs on from list to list, while what was recorded of the previous
        // list is cleared.
        ++sc->opened;
        sc->titles.clear(), sc->widths.clear(), sc->kinds.clear(), sc->rows.clear(), sc->ids.clear();
        sc->completed = false;
        for (uint16_t i = 0; i < n; ++i) {
          sc->titles.push_back(l->columns[i].title);
          sc->widths.push_back(p->list_widths[i]);
          sc->kinds.push_back(p->list_kinds[i]);
        }
      }
      lists()[p] = std::move(l);
      return 1;
    }
  }
  int x = 100, y = 100;
  win::RECT at{};
  if (l->owner && win::GetWindowRect(l->owner, &at)) x = at.left + 40, y = at.top + 40;
  // One line more than the visible rows, for the titles.
  win::RECT frame{0, 0, std::max(width, 80), (l->visible + 1) * l->row_px};
  const win::DWORD style = win::WS_POPUP | win::WS_CAPTION | win::WS_BORDER;
  // Grows the client size by caption and border, so the rows keep their full space.
  win::AdjustWindowRectEx(&frame, style, win::FALSE, 0);
  win::HWND hwnd = win::CreateWindowExA(win::WS_EX_TOPMOST, kClass, "", style | win::WS_VISIBLE, x, y, frame.right - frame.left,
                                        frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
  // The list was never filed, so list_is_open is false and list_wait_answer does not hang.
  if (!hwnd) return 0;
  l->hwnd = hwnd;
  {
    std::lock_guard lock(lists_lock);
    // Moving the unique_ptr leaves the List where it is, so the reference stays good.
    List& ref = *l;
    lists()[p] = std::move(l);
    draw(ref);
  }
  win::SetTimer(hwnd, kWatchTimer, kWatchMs, nullptr);
  win::SetFocus(hwnd);
  return 1;
}

// Adds one row from the PWS cells, or ends the filling when LF_COMPLETE is set. A return of 0
// means no list is open any more, for instance because the user ended it.
int16_t list_add(PWS* p) {
  win::HWND hwnd = nullptr;
  Gone gone;
  {
    std::lock_guard lock(lists_lock);
    List* l = p ? find(p) : nullptr;
    if (!l) return 0;
    hwnd = l->hwnd;
    if (p->list_flags & LF_COMPLETE) {
      l->complete = true;
      if (!l->hwnd) {
        // The script's choice is worked out first, since answer destroys the list.
        gone = answer(*l, scripted_answer(*l));
        return 1;
      }
      // Without a waiting pick the window stays open for the user to choose.
      if (l->pick_pending) gone = answer(*l, l->pick);
    } else {
      std::vector<std::string> row;
      row.reserve(l->columns.size());
      for (size_t i = 0; i < l->columns.size(); ++i)
        row.emplace_back(p->list_cells && p->list_cells[i] ? p->list_cells[i] : "");
      if (ListScript* sc = l->script) {
        sc->rows.push_back(row);
        sc->ids.push_back(p->list_record_id);
        if (sc->stop_after && int(sc->rows.size()) >= sc->stop_after) state_of_list(p).fetch_or(LS_STOP_ASKED);
      }
      l->rows.push_back(std::move(row));
      l->ids.push_back(p->list_record_id);
      l->id_set.insert(p->list_record_id);
      l->owners.push_back(l->keep.owner);
      l->texts1.push_back(std::move(l->keep.text1));
      l->texts2.push_back(std::move(l->keep.text2));
      l->checked.push_back(0);
      // What list_keep supplied belongs to this row alone; clearing it stops it from reaching the
      // next.
      l->keep = CheckedRow{};
      if (l->selected < 0) l->selected = 0;
      // With top 0 and 16 visible rows the 16th row is drawn and the 17th is not, which spares
      // redraws during a long filling.
      if (int(l->rows.size()) <= l->top + l->visible) draw(*l);
    }
  }
  if (gone.hwnd) {
    close_window(gone);
    return 1;
  }
  // Runs outside lists_lock and gives the window its keys and clicks between two rows. The list
  // may be answered in here.
  take_messages(hwnd);
  return 1;
}

int16_t list_row(PWS* p) {
  win::HWND hwnd = nullptr;
  {
    std::lock_guard lock(lists_lock);
    List* l = p ? find(p) : nullptr;
    if (!l) return 0;
    hwnd = l->hwnd;
    // On the chosen call the script's key goes into the PWS's type-ahead queue, not to the list.
    if (ListScript* sc = l->script)
      if (++sc->row_calls == sc->key_at_row && sc->key) queue_key(p, sc->key, 0);
  }
  take_messages(hwnd);
  return 1;
}

// Looks the id up in the set kept beside the rows, so a caller can test for a duplicate without a
// scan.
bool list_has(const PWS* p, uint64_t id) {
  std::lock_guard lock(lists_lock);
  const List* l = p ? find(p) : nullptr;
  return l && l->id_set.count(id) != 0;
}

// Stores the owner id and texts for the next list_add; a second call before that replaces the
// first. The id is left 0 because answer takes it from ids.
void list_keep(PWS* p, uint64_t owner, const char* text1, const char* text2) {
  std::lock_guard lock(lists_lock);
  if (List* l = p ? find(p) : nullptr) l->keep = CheckedRow{0, owner, text1 ? text1 : "", text2 ? text2 : ""};
}

// n counts from 0, so a caller can step up until false comes back. The rows last until the PWS's
// next list is answered.
bool list_checked(const PWS* p, uint32_t n, CheckedRow* out) {
  std::lock_guard lock(lists_lock);
  auto it = checked_rows().find(p);
  if (it == checked_rows().end() || n >= it->second.size()) return false;
  if (out) *out = it->second[n];
  return true;
}

void list_signal(PWS* p) {
  {
    std::lock_guard hold(done_lock);
    // Set under the lock before the notify, so a waiter cannot miss it between its test and its
    // sleep.
    done_events()[p] = true;
  }
  done_changed.notify_all();
}

bool list_wait(PWS* p, uint32_t ms) {
  std::unique_lock hold(done_lock);
  // A signal given before the wait counts too: the flag stays true until the next list_open resets
  // it. False means the time ran out.
  return done_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return done_events()[p]; });
}

bool list_is_open(const PWS* p) {
  std::lock_guard lock(lists_lock);
  return find(p) != nullptr;
}

uint64_t list_wait_answer(PWS* p, void (*pause_ms)(uint16_t)) {
  if (!p) return 0;
  std::atomic_ref<uint16_t> state(p->list_state);
  // The answer forgets the list before it sets LS_ANSWERED, both under
  // lists_lock: a list gone means the bit is there, if it ever comes.
  while (!(state.load() & LS_ANSWERED) && list_is_open(p)) pause_ms(1);
  // No bit means no list was answered, for instance because list_open failed, and the result is 0.
  const uint64_t pick = (state.load() & LS_ANSWERED) ? std::atomic_ref<uint64_t>(p->list_record_id).load() : 0;
  // Clears the filled and stop bits as well, so they do not carry over into the next list.
  state.store(0);
  return pick;
}

// Copies the titles, rows and ids of the PWS's last answered list without a window; a list with a
// window leaves none here.
bool list_kept(const PWS* p, ListView* out) {
  std::lock_guard lock(lists_lock);
  auto it = kept_lists().find(p);
  if (it == kept_lists().end() || !out) return false;
  *out = it->second;
  return true;
}

// An empty string stands for no answered list, a cancelled one or a column past the end.
std::string list_picked_cell(const PWS* p, uint16_t column) {
  std::lock_guard lock(lists_lock);
  auto it = picked_rows().find(p);
  return it == picked_rows().end() || column >= it->second.size() ? std::string() : it->second[column];
}

// Takes effect at the next list_open; a list already open keeps the script it started with. Null
// removes the entry.
void set_list_script(const PWS* p, ListScript* script) {
  std::lock_guard lock(lists_lock);
  if (script) scripts()[p] = script;
  else scripts().erase(p);
}

// Fills out with copies made under the lock, so the caller can read them while rows are still
// being added.
bool list_view(const PWS* p, ListView* out) {
  std::lock_guard lock(lists_lock);
  const List* l = find(p);
  if (!l || !out) return false;
  out->hwnd = l->hwnd;
  out->titles.clear();
  for (const Column& c : l->columns) out->titles.push_back(c.title);
  out->rows = l->rows;
  out->ids = l->ids;
  out->selected = l->selected;
  out->top = l->top;
  out->visible = l->visible;
  return true;
}

}  // namespace screen
