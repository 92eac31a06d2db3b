// The menu loop: the bar and its pop-ups tracked by mouse and keys until an
// item is chosen or the loop is left. Pop-ups are windows of their own,
// owned by the frame, so its picture and damage notices show them.
#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include "user.h"

namespace win {
namespace detail {
namespace {
// Tracks a window's menu in a message loop of its own. track_menu finds the top window, and a
// MenuLoop copies the layout of its bar, starts from a point or a letter and then takes messages
// with the mouse captured. Keys and mouse events move the bar's highlight, open and close a stack
// of pop-up windows, and in the end record a command or just leave. The pop-ups are closed and the
// highlight cleared before the chosen command is posted to the top window.
constexpr char kPopupClass[] = "#32768";
constexpr int kRowHeight = 20;
constexpr int kSeparatorHeight = 8;
constexpr int kCheckColumn = 22;  // left of the text: the check mark
constexpr int kAccelGap = 24;     // between the longest text and the accelerators
constexpr int kArrowColumn = 20;  // right of everything: a sub-menu's arrow

// The bar's font: the built-in one at 16 pixels, not bold.
HFONT menu_font() {
  static HFONT font = CreateFontA(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "System");
  return font;
}

bool can_choose(const MenuLine& l) { return !(l.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)); }

// One open pop-up; its window's GWLP_USERDATA points here.
struct Popup {
  HMENU menu = nullptr;
  HWND wnd = nullptr;
  std::vector<MenuLine> lines;
  std::vector<RECT> rows;  // client coordinates, one per line
  int accel_x = 0;
  int sel = -1;  // the highlighted line, -1: none
};

// Copies the lines under the lock, so an open pop-up keeps showing the menu as it was when it
// opened.
std::vector<MenuLine> lines_of(HMENU menu) {
  Lock lk(world());
  return menu_lines(menu);
}

void paint_popup(HWND hwnd, const Popup& p) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  HGDIOBJ was = SelectObject(dc, menu_font());
  RECT all{};
  GetClientRect(hwnd, &all);
  FillRect(dc, &all, GetSysColorBrush(COLOR_MENU));
  SetBkMode(dc, TRANSPARENT);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  for (size_t i = 0; i < p.lines.size(); ++i) {
    const MenuLine& l = p.lines[i];
    const RECT& r = p.rows[i];
    if (l.flags & MF_SEPARATOR) {
      // A rule one pixel high: a separator row from 40 to 48 gives 43 to 44.
      RECT line{r.left + 2, (r.top + r.bottom) / 2 - 1, r.right - 2, (r.top + r.bottom) / 2};
      FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
      continue;
    }
    bool hot = static_cast<int>(i) == p.sel;
    // Gray is tested first, so an item that cannot be chosen stays gray whatever the highlight.
    COLORREF ink = GetSysColor((l.flags & (MF_GRAYED | MF_DISABLED)) ? COLOR_GRAYTEXT
                               : hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
    if (hot) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    HBRUSH ink_brush = CreateSolidBrush(ink);
    int ty = r.top + (kRowHeight - tm.tmHeight) / 2;
    SetTextColor(dc, ink);
    TextOutA(dc, kCheckColumn, ty, l.text.c_str(), static_cast<int>(l.text.size()));
    if (l.mnemonic_at >= 0) {
      SIZE before{}, ch{};
      // The width of the text before the mnemonic is where its underline starts, and the letter's
      // own width is how long it is.
      GetTextExtentPoint32A(dc, l.text.c_str(), l.mnemonic_at, &before);
      GetTextExtentPoint32A(dc, l.text.c_str() + l.mnemonic_at, 1, &ch);
      RECT under{kCheckColumn + before.cx, ty + tm.tmAscent + 1, kCheckColumn + before.cx + ch.cx,
                 ty + tm.tmAscent + 2};
      FillRect(dc, &under, ink_brush);
    }
    if (!l.accel.empty()) TextOutA(dc, p.accel_x, ty, l.accel.c_str(), static_cast<int>(l.accel.size()));
    int mid = (r.top + r.bottom) / 2;
    if (l.flags & MF_CHECKED) {  // a tick: down four pixels, then up eight
      for (int k = 0; k < 4; ++k) {
        RECT a{6 + k, mid - 2 + k, 7 + k, mid + k};
        FillRect(dc, &a, ink_brush);
      }
      // The right stroke is six columns, x 10 to 15, each a pixel higher than the last; it starts
      // level with the end of the left stroke, at mid + 1.
      for (int k = 0; k < 6; ++k) {
        RECT b{10 + k, mid + 1 - k, 11 + k, mid + 3 - k};
        FillRect(dc, &b, ink_brush);
      }
    }
    if (l.sub) {  // an arrow pointing right
      // Four columns of height 7, 5, 3 and 1, narrowing to the tip.
      for (int k = 0; k < 4; ++k) {
        RECT a{r.right - 12 + k, mid - 3 + k, r.right - 11 + k, mid + 4 - k};
        FillRect(dc, &a, ink_brush);
      }
    }
    DeleteObject(ink_brush);
  }
  SelectObject(dc, was);
  EndPaint(hwnd, &ps);
}

LRESULT popup_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until open_popup has stored the pointer; a paint that comes earlier is left to the
  // default procedure.
  auto* p = reinterpret_cast<const Popup*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (message) {
    // Reported as erased because paint_popup fills the whole client area itself.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
      if (!p) break;
      paint_popup(hwnd, *p);
      return 0;
    default: break;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

void register_popup_class() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = popup_proc;
    wc.lpszClassName = kPopupClass;
    RegisterClassA(&wc);
  });
}

// Right and bottom edges are outside, so a point on the line between two rows belongs to just one
// of them.
bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The open pop-ups form a stack: the first hangs from the bar and each later one is a sub-menu of
// the one before it. Keys act on the innermost, while the mouse can reach any of them.
class MenuLoop {
 public:
  // The window must exist and have a menu, which track_menu checks first. Called without the lock,
  // since it takes the lock itself.
  explicit MenuLoop(HWND top) : top_(top) {
    Lock lk(world());
    Window* w = find_window(top);
    bar_ = menu_bar_layout(w->menu);
    bar_rect_ = menu_bar_rect(*w);
  }
  // Cleans up however the loop ended, including when it never started.
  ~MenuLoop() {
    close_to(0);
    hilite_bar_item(top_, -1);
  }

  // Runs until an item is chosen or the loop is left; the chosen command, or false.
  bool run(UINT_PTR* chosen) {
    // Brings mouse events outside the window to this loop as well. Losing the capture ends the
    // loop.
    SetCapture(top_);
    while (!done_) {
      MSG m;
      BOOL got = GetMessageA(&m, nullptr, 0, 0);
      if (got <= 0) {
        // WM_QUIT was meant for the loop outside this one, so it is posted again with its exit
        // code.
        if (got == 0) PostQuitMessage(static_cast<int>(m.wParam));
        break;
      }
      // Key-ups and characters are swallowed here, so typing does not reach the focused window
      // while a menu is tracked.
      if (m.message >= WM_KEYDOWN && m.message <= WM_SYSCHAR) {
        if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) key(static_cast<int>(m.wParam));
      } else if (m.message >= WM_MOUSEMOVE && m.message <= WM_MBUTTONDBLCLK) {
        POINT at{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
        ClientToScreen(m.hwnd, &at);
        mouse(m.message, at);
      } else if (m.message >= WM_NCMOUSEMOVE && m.message <= kLastNcMouseMessage) {
        // Non-client messages already carry screen coordinates and run parallel to the client
        // ones: 0xA1, the left button going down, becomes 0x201.
        mouse(m.message - WM_NCMOUSEMOVE + WM_MOUSEMOVE, POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)});
      } else {
        DispatchMessageA(&m);
      }
      // A dispatched message may have destroyed the window or moved the capture.
      if (!IsWindow(top_) || GetCapture() != top_) break;
    }
    if (GetCapture() == top_) ReleaseCapture();
    *chosen = chosen_;
    return done_ && has_choice_;
  }

  // The loop opened from the bar: the item under a press, else the first
  // item (with `letter`: the item it marks, opened).
  bool start_at(POINT at) {
    int i = bar_item_at(at);
    if (i < 0) return false;
    // The press that opened the menu counts as made in the loop, so letting go outside ends it.
    mouse_ = true;
    select_bar(i, true, false);
    return true;
  }
  bool start_by_key(char letter) {
    if (bar_.empty()) return false;
    if (!letter) {
      select_bar(0, false, false);
      return true;
    }
    for (size_t i = 0; i < bar_.size(); ++i)
      if (bar_[i].line.mnemonic == letter && can_choose(bar_[i].line)) {
        select_bar(static_cast<int>(i), true, true);
        // An item without a sub-menu is chosen on the spot: done_ is set, and run returns the
        // command without waiting for a message.
        if (!bar_[i].line.sub) choose(bar_[i].line);
        return true;
      }
    return false;
  }

 private:
  // The result is an index into bar_, not the item's position in the menu. Item edges are relative
  // to the bar, the point to the screen.
  int bar_item_at(POINT at) const {
    if (!inside(bar_rect_, at)) return -1;
    for (size_t i = 0; i < bar_.size(); ++i)
      if (at.x >= bar_rect_.left + bar_[i].left && at.x < bar_rect_.left + bar_[i].right)
        return static_cast<int>(i);
    return -1;
  }

  // Pop-ups of the item selected before are closed first. Without `open`, only the highlight
  // moves.
  void select_bar(int i, bool open, bool select_first) {
    close_to(0);
    bar_sel_ = i;
    hilite_bar_item(top_, bar_[i].position);
    const MenuLine& l = bar_[i].line;
    if (open && l.sub && can_choose(l))
      open_popup(l.sub, POINT{bar_rect_.left + bar_[i].left, bar_rect_.bottom}, bar_rect_.left + bar_[i].right,
                 select_first);
  }

  // Opens `menu` with its corner at `at`, or, where the frame ends on the
  // right, with its right edge at `or_right`: pop-ups stay inside the frame,
  // whose picture is all that is shown.
  void open_popup(HMENU menu, POINT at, LONG or_right, bool select_first) {
    auto p = std::make_unique<Popup>();
    p->menu = menu;
    p->lines = lines_of(menu);
    // The pop-up's window does not exist yet, so its texts are measured on the screen's DC.
    HDC dc = GetDC(nullptr);
    HGDIOBJ was = SelectObject(dc, menu_font());
    int text_w = 0, accel_w = 0, y = 0;
    bool arrows = false;
    for (const MenuLine& l : p->lines) {
      SIZE s{};
      GetTextExtentPoint32A(dc, l.text.c_str(), static_cast<int>(l.text.size()), &s);
      text_w = std::max(text_w, static_cast<int>(s.cx));
      GetTextExtentPoint32A(dc, l.accel.c_str(), static_cast<int>(l.accel.size()), &s);
      accel_w = std::max(accel_w, static_cast<int>(s.cx));
      arrows = arrows || l.sub;
    }
    SelectObject(dc, was);
    ReleaseDC(nullptr, dc);
    // With the longest text 60 wide and the longest accelerator 40, accelerators start at 22 + 60
    // + 24 = 106 and the width is 106 + 40 + 20 = 166.
    p->accel_x = kCheckColumn + text_w + kAccelGap;
    int width = p->accel_x + accel_w + kArrowColumn;
    for (const MenuLine& l : p->lines) {
      int h = (l.flags & MF_SEPARATOR) ? kSeparatorHeight : kRowHeight;
      p->rows.push_back(RECT{0, y, width, y + h});
      y += h;
    }
    if (select_first) p->sel = next_line(*p, -1, 1);
    register_popup_class();
    int w = width + 2 * kBorder, h = y + 2 * kBorder;
    RECT fr{};
    GetWindowRect(top_, &fr);
    // In a frame ending at 800, a pop-up 166 wide at 700 with or_right 740 moves to 574. If that
    // still sticks out, it is set against the frame's right edge.
    if (at.x + w > fr.right) at.x = or_right - w;
    if (at.x + w > fr.right) at.x = fr.right - w;
    if (at.y + h > fr.bottom) at.y = fr.bottom - h;
    // Done last, so a pop-up larger than the frame keeps its top left corner in view.
    at.x = std::max(at.x, fr.left);
    at.y = std::max(at.y, fr.top);
    p->wnd = CreateWindowExA(WS_EX_TOPMOST, kPopupClass, "", WS_POPUP | WS_BORDER, at.x, at.y, w, h, top_, nullptr,
                             nullptr, nullptr);
    if (!p->wnd) return;
    // Set before the window is shown, so that its first paint finds the lines. The Popup lives on
    // the heap and does not move when its owner goes into open_.
    SetWindowLongPtrA(p->wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(p.get()));
    // Shown without being activated, so the frame stays the active window.
    ShowWindow(p->wnd, SW_SHOWNA);
    UpdateWindow(p->wnd);
    open_.push_back(std::move(p));
  }

  void close_to(size_t n) {
    while (open_.size() > n) {
      // The window goes before its Popup, because popup_proc reads the Popup through the window.
      DestroyWindow(open_.back()->wnd);
      open_.pop_back();
    }
  }

  // The next line that can be chosen after `from` in direction `step`, wrapping; -1: none.
  static int next_line(const Popup& p, int from, int step) {
    int n = static_cast<int>(p.lines.size());
    for (int k = 1; k <= n; ++k) {
      // The second % n brings negative values back into range: of five lines, one up from 0 gives
      // -1, then 4. With k running to n, the search ends at the starting line itself.
      int i = ((from + step * k) % n + n) % n;
      // Going up from no selection has to begin at the last line; the formula above would begin
      // one line before it.
      if (from < 0 && step < 0) i = n - k;
      if (can_choose(p.lines[i])) return i;
    }
    return -1;
  }

  void set_sel(Popup& p, int i) {
    if (p.sel == i) return;
    p.sel = i;
    InvalidateRect(p.wnd, nullptr, TRUE);
    UpdateWindow(p.wnd);
  }

  // The item is chosen: a sub-menu opens, a command ends the loop.
  void choose(const MenuLine& l) {
    if (!can_choose(l)) return;
    if (l.sub) {
      // open_sub works from the highlighted line of the innermost pop-up, so callers highlight the
      // line before they choose it.
      open_sub(true);
      return;
    }
    chosen_ = l.id;
    has_choice_ = true;
    done_ = true;
  }

  // Opens the sub-menu of the innermost pop-up's highlighted line.
  void open_sub(bool select_first) {
    if (open_.empty()) return;
    Popup& p = *open_.back();
    if (p.sel < 0 || !p.lines[p.sel].sub || !can_choose(p.lines[p.sel])) return;
    RECT wr{};
    GetWindowRect(p.wnd, &wr);
    // Opens beside the parent, level with the line; where there is no room on the right, it goes
    // to the parent's left.
    open_popup(p.lines[p.sel].sub, POINT{wr.right, wr.top + p.rows[p.sel].top}, wr.left, select_first);
  }

  void move_bar(int step) {
    int n = static_cast<int>(bar_.size());
    // Read before select_bar closes everything: the next item opens only if the current one was
    // open.
    bool was_open = !open_.empty();
    select_bar(((bar_sel_ + step) % n + n) % n, was_open, true);
  }

  void key(int vk) {
    Popup* p = open_.empty() ? nullptr : open_.back().get();
    switch (vk) {
      case VK_MENU:
      case VK_F10:
        done_ = true;
        return;
      case VK_ESCAPE:
        // Escape goes back one level at a time and leaves the loop once no pop-up is open.
        if (open_.empty()) done_ = true;
        else close_to(open_.size() - 1);
        // From here on, a button released outside no longer ends the loop.
        mouse_ = false;
        return;
      case VK_LEFT:
        if (open_.size() > 1) close_to(open_.size() - 1);
        else move_bar(-1);
        return;
      case VK_RIGHT:
        if (p && p->sel >= 0 && p->lines[p->sel].sub && can_choose(p->lines[p->sel])) open_sub(true);
        else move_bar(1);
        return;
      case VK_DOWN:
      case VK_UP:
        // From the bare bar, Down opens the current item at its first line that can be chosen, Up
        // at its last.
        if (!p) {
          select_bar(bar_sel_, true, false);
          if (!open_.empty()) set_sel(*open_.back(), next_line(*open_.back(), -1, vk == VK_DOWN ? 1 : -1));
        } else {
          int i = next_line(*p, p->sel, vk == VK_DOWN ? 1 : -1);
          if (i >= 0) set_sel(*p, i);
        }
        return;
      case VK_RETURN:
        if (!p) {
          if (bar_[bar_sel_].line.sub) select_bar(bar_sel_, true, true);
          else choose(bar_[bar_sel_].line);
        } else if (p->sel >= 0) {
          choose(p->lines[p->sel]);
        }
        return;
      default: break;
    }
    if (!((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))) return;
    // Key codes of letters and digits equal their upper case ASCII codes, so they compare directly
    // with a mnemonic.
    char letter = static_cast<char>(vk);
    if (!p) {
      for (size_t i = 0; i < bar_.size(); ++i)
        if (bar_[i].line.mnemonic == letter && can_choose(bar_[i].line)) {
          select_bar(static_cast<int>(i), true, true);
          if (!bar_[i].line.sub) choose(bar_[i].line);
          return;
        }
      return;
    }
    for (size_t i = 0; i < p->lines.size(); ++i)
      if (p->lines[i].mnemonic == letter && can_choose(p->lines[i])) {
        set_sel(*p, static_cast<int>(i));
        choose(p->lines[i]);
        return;
      }
  }

  // The open pop-up under a screen point (innermost first) and its line, or -1.
  int popup_at(POINT at, int* line) const {
    // A sub-menu may lie over its parent, and the innermost one is on top. A hit on the border
    // gives the pop-up with line -1.
    for (int k = static_cast<int>(open_.size()) - 1; k >= 0; --k) {
      RECT wr{};
      GetWindowRect(open_[k]->wnd, &wr);
      if (!inside(wr, at)) continue;
      POINT c = at;
      ScreenToClient(open_[k]->wnd, &c);
      *line = -1;
      for (size_t i = 0; i < open_[k]->rows.size(); ++i)
        if (inside(open_[k]->rows[i], c)) *line = static_cast<int>(i);
      return k;
    }
    return -1;
  }

  void mouse(UINT message, POINT at) {
    int line = -1;
    int k = popup_at(at, &line);
    int b = k < 0 ? bar_item_at(at) : -1;
    bool press = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
    bool release = message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP;
    if (k < 0 && b < 0) {
      // A release ends the loop only if a button went down in it, so a stray release after opening
      // by key does nothing.
      if (press || (release && mouse_)) done_ = true;  // outside the bar and the pop-ups
      return;
    }
    if (press) mouse_ = true;
    if (b >= 0) {
      // Moving onto another bar item switches to it only when a pop-up is open or a button went
      // down; otherwise it takes a press.
      if (press || (b != bar_sel_ && (!open_.empty() || mouse_))) select_bar(b, true, false);
      else if (release && !bar_[b].line.sub && b == bar_sel_) choose(bar_[b].line);
      return;
    }
    Popup& p = *open_[k];
    // Over a separator, a grayed line or the border, the highlight goes away.
    int sel = line >= 0 && can_choose(p.lines[line]) ? line : -1;
    if (sel != p.sel || open_.size() > static_cast<size_t>(k) + 1) {
      // Closing the deeper pop-ups first makes this one the innermost, which open_sub relies on.
      // The sub-menu opens with no line highlighted.
      close_to(k + 1);
      set_sel(p, sel);
      if (sel >= 0 && p.lines[sel].sub) open_sub(false);
    }
    if (release && sel >= 0 && !p.lines[sel].sub) choose(p.lines[sel]);
  }

  HWND top_;
  std::vector<BarItem> bar_;
  RECT bar_rect_{};
  // An index into bar_, which leaves out separators; hilite_bar_item is given the menu position
  // instead.
  int bar_sel_ = 0;
  std::vector<std::unique_ptr<Popup>> open_;
  bool mouse_ = false;  // a button went down in the loop: a release outside ends it
  bool done_ = false;
  bool has_choice_ = false;
  UINT_PTR chosen_ = 0;
};

// The loop dispatches messages, and one of them may ask for a menu again; this keeps a second loop
// from starting on the same thread.
thread_local bool tracking = false;
}  // namespace

void track_menu(HWND hwnd, WPARAM command, LPARAM lparam) {
  HWND top = hwnd;
  for (HWND p = GetParent(top); p; p = GetParent(p)) top = p;
  {
    Lock lk(world());
    Window* w = find_window(top);
    // The calling thread must own the window, since the loop reads that thread's own queue.
    if (tracking || !w || !w->menu || !(w->style & WS_VISIBLE) || w->owner != &self()) return;
  }
  tracking = true;
  UINT_PTR chosen = 0;
  bool picked = false;
  {
    MenuLoop loop(top);
    // `lparam` is a screen point for a mouse start and a character otherwise; a zero character
    // highlights the first bar item without opening it.
    bool started = (command & 0xFFF0) == SC_MOUSEMENU
                       ? loop.start_at(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)})
                       : loop.start_by_key(static_cast<char>(std::toupper(static_cast<int>(lparam & 0xFF))));
    if (started) picked = loop.run(&chosen);
  }
  tracking = false;
  // Posted after the block above has destroyed the loop, so the pop-ups are gone when the command
  // is handled.
  if (picked) PostMessageA(top, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
}

}  // namespace detail
}  // namespace win
