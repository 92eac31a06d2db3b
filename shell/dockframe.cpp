// The frame while screens are docked beside the menu tree: its own caption
// buttons, the docked screen kept beside the column, the pane proportions,
// and the drags of the splitters and of frameless pop-up screens.
#include <algorithm>
#include <win/gdi.h>
#include <win/input.h>
#include <win/mdi.h>
#include <win/message.h>
#include <win/window.h>
#include <nucleus/trace.h>
#include "screen_exports.h"
#include "state.h"
#include "zantor_exports.h"

namespace zantor {
namespace {
// Answers the frame window's messages through docked_frame_message, whose return value says
// whether the message is finished. Size messages lay out the docked screen again from the state in
// shell, hit tests update the hot flags and press the buttons, and paint messages put the buttons
// back on the caption. Cursor messages drive both kinds of drag: each one moves the window by the
// distance from the last stored cursor position, until the left button is found up. The pane
// borders are painted by a separate call that uses none of this drag or button state.
constexpr int kFixedChildren = 8;  // the MDI client's children without a screen
constexpr int kButton = 16;
constexpr int kMinRight = 58, kRestoreRight = 40, kCloseRight = 22, kButtonsUp = 18;
constexpr int kStripEnd = 6, kStripBottom = 2;

// Caption-button state (GUI thread).
int16_t min_hot = 0, restore_hot = 0, close_hot = 0, buttons_busy = 0;

// The pop-up drag: the window, its zone flags and the last cursor position.
enum Zone { kTopLeft, kBottomLeft, kLeft, kTopRight, kBottomRight, kRight, kTop, kBottom, kTitle, kZones };
// Null when no pop-up is being dragged. Once the zone of a press is known, zones holds a single 1
// at that Zone's index, and it stays there for the whole drag.
win::HWND popup_drag_window = nullptr;
int16_t zones[kZones] = {};
win::POINT drag_last{};

// The high bit is the button's state at this moment; the low bit can tell of an earlier press and
// is masked out. Asking for the state ends a drag even if the button-up message went to another
// window.
bool left_down() { return (win::GetAsyncKeyState(win::VK_LBUTTON) & 0x8000) != 0; }

// The right end and the top of the frame's client area in window coordinates.
win::POINT client_corner(win::HWND frame) {
  // A frame at screen 100, 50 whose client area starts at 108, 81 and is 800 wide gives 808, 31.
  // The buttons are placed back from that point: the minimize button starts at 808 - 58 = 750 and
  // 31 - 18 = 13.
  win::RECT wr{}, c{};
  win::GetWindowRect(frame, &wr);
  win::GetClientRect(frame, &c);
  win::POINT o{0, 0};
  win::ClientToScreen(frame, &o);
  return win::POINT{o.x - wr.left + c.right, o.y - wr.top};
}

// WM_SIZE and WM_SIZING: the docked screen beside the column, at the MDI
// client's size, while a screen window is open.
void keep_docked_screen() {
  // The count comes from the shared list, without a new enumeration. With eight children or fewer
  // there is no screen window to move.
  if (!shell.docked_now || !shell.docked_window || latest_child_count() <= kFixedChildren) return;
  if (!win::IsWindow(shell.docked_window)) return;
  // Marked before the move, so code that runs on the size change already finds it set.
  if (PWS* p = user_pws(shell.docked_window)) shared_word(p->resized).store(1);
  const win::RECT c = mdi_client_size();
  // Keep this rectangle equal to the one dock() uses, or the screen would shift at the first
  // resize of the frame.
  win::MoveWindow(shell.docked_window, c.left + shell.tree_width + kSplitterSize, 0, c.right - shell.tree_width,
                  c.bottom, win::TRUE);
}

// The first call records each pane's share of the client height, and later calls turn the shares
// back into heights. A pane of 150 in a height of 600 gives 0.25, and at 800 it becomes 200.
// Working from the share rather than the last height keeps rounding losses from adding up. A
// height of 0 or less returns early, which also avoids a division by zero.
void frame_sizing() {
  const int h = mdi_client_size().bottom;
  if (h <= 0) return;
  if (shell.pane_ratio1 == 0) {
    shell.pane_ratio1 = static_cast<double>(shell.pane_height1) / h;
    shell.pane_ratio2 = static_cast<double>(shell.pane_height2) / h;
  } else {
    shell.pane_height1 = static_cast<int32_t>(shell.pane_ratio1 * h);
    shell.pane_height2 = static_cast<int32_t>(shell.pane_ratio2 * h);
  }
  keep_docked_screen();
}

// WM_NCHITTEST while docked: the button under the cursor is hot; a press on
// it acts on the docked screen.
void track_buttons(win::HWND frame, win::LPARAM l) {
  win::POINT o{0, 0};
  win::ClientToScreen(frame, &o);
  win::RECT c{};
  win::GetClientRect(frame, &c);
  // Both distances are measured back from the client area's top right corner, as in painting: d to
  // the left, y upward into the caption. The close button is painted from 22 to 6 left of the
  // corner, which is the range 7 to 23 here.
  const int d = o.x + c.right - win::GET_X_LPARAM(l), y = o.y - win::GET_Y_LPARAM(l);
  int over = 0;
  if (y >= 3 && y <= 17) {
    if (d > 41 && d < 59) over = 1;
    else if (d >= 24 && d <= 41) over = 2;
    else if (d >= 7 && d <= 23) over = 3;
  }
  const int16_t m = over == 1, r = over == 2, x = over == 3;
  // Hit tests come with nearly every mouse move, so the buttons are painted again only when the
  // hot one changes.
  if (m != min_hot || r != restore_hot || x != close_hot) {
    min_hot = m;
    restore_hot = r;
    close_hot = x;
    paint_caption_buttons(1);
  }
  if (!over || !left_down() || !shell.docked_window) return;
  // In the order of the values of over, so over - 1 picks the command: 2, the restore button,
  // sends SC_RESTORE.
  static const win::WPARAM commands[] = {win::SC_MINIMIZE, win::SC_RESTORE, win::SC_CLOSE};
  win::SendMessageA(shell.docked_window, win::WM_SYSCOMMAND, commands[over - 1],
                    reinterpret_cast<win::LPARAM>(frame_pws(frame)));
  // After a restore no screen is docked, so the state is cleared and the strip is filled with the
  // caption's brush.
  if (over == 2) {
    shell.docked_window = nullptr;
    shell.docked_now = 0;
    min_hot = restore_hot = close_hot = 0;
    paint_caption_buttons(0);
  }
}

// The zone of a pop-up under the cursor (`x`, `y` from the window's top-left).
int zone_at(PWS* p, const win::RECT& c, int x, int y) {
  // Corners are tested before the edges they overlap, so the order matters. At x 3, y 8 both the
  // left edge and the top left corner match, and the corner wins; at x 3, y 100 only the left edge
  // is left. The title zone leaves out 24 units at the right, scaled: 36 pixels at scale 150. The
  // result is -1 anywhere else.
  const int l = c.left, t = c.top, r = c.right, b = c.bottom;
  if ((x < l + 6 && y < t + 12) || (x < l + 12 && y < t + 6)) return kTopLeft;
  if ((x < l + 6 && y > b - 12) || (x < l + 12 && y > b - 8)) return kBottomLeft;
  if (x < l + 6) return kLeft;
  if ((x > r - 6 && y < t + 12) || (x > r - 12 && y < t + 6)) return kTopRight;
  if ((x > r - 6 && y > b - 14) || (x > r - 12 && y > b - 8)) return kBottomRight;
  if (x > r - 6) return kRight;
  if (y < t + 6) return kTop;
  if (y > b - 8) return kBottom;
  if (y < t + 24 && x < r - 24 * p->scale_x / 100) return kTitle;
  return -1;
}

// Opposite corners share one diagonal arrow. The title zone falls to the default, since moving a
// window keeps the plain arrow.
const char* zone_cursor(int zone) {
  switch (zone) {
    case kTopLeft:
    case kBottomRight: return win::IDC_SIZENWSE;
    case kBottomLeft:
    case kTopRight: return win::IDC_SIZENESW;
    case kLeft:
    case kRight: return win::IDC_SIZEWE;
    case kTop:
    case kBottom: return win::IDC_SIZENS;
    default: return win::IDC_ARROW;
  }
}

// The zone flags must be cleared along with the window, or the next press would take over the old
// zone.
void end_popup_drag() {
  popup_drag_window = nullptr;
  std::fill(std::begin(zones), std::end(zones), int16_t{0});
}

// Takes one step of the drag under way. TRUE ends the message, so default handling does not put
// another cursor back; 0 means no drag is running. A pop-up drag whose button is up or whose
// window is gone is ended here.
win::LRESULT set_cursor() {
  if (shell.pane_drag) {
    pane_drag_step();
    return win::TRUE;
  }
  if (popup_drag_window) {
    if (left_down() && win::IsWindow(popup_drag_window)) {
      drag_popup(popup_drag_window);
      return win::TRUE;
    }
    end_popup_drag();
  }
  return 0;
}
}  // namespace

// Paints the three buttons, or with draw 0 wipes their strip. It does nothing without a frame or
// when it is entered again while painting, which buttons_busy detects.
void paint_caption_buttons(int draw) {
  GBL* g = gbl();
  win::HWND frame = g->frame_wnd;
  if (buttons_busy || !frame) return;
  buttons_busy = 1;
  const win::POINT end = client_corner(frame);
  win::HDC dc = win::GetWindowDC(frame);
  if (!draw) {
    const win::RECT strip{end.x - kMinRight, end.y - kButtonsUp, end.x - kStripEnd, end.y - kStripBottom};
    win::FillRect(dc, &strip, caption_brush);
  } else if (PWS* p = frame_pws(frame)) {
    // Drawn through the frame's PWS at scale 100, straight on the frame.
    PWS* before = nullptr;
    // The screen library draws on the selected PWS, so the one selected now is remembered and
    // selected again at the end.
    screen::scrn_get_pws(&before);
    const int16_t sx = p->scale_x, sy = p->scale_y;
    win::HDC mem = p->mem_dc, draw_dc = p->draw_dc;
    p->scale_x = p->scale_y = 100;
    p->mem_dc = nullptr;
    p->draw_dc = dc;
    screen::scrn_select_pws(p);
    screen::scrn_draw_bitmap(min_hot ? "MINBOX(2)" : "MINBOX(1)", end.x - kMinRight, end.y - kButtonsUp, kButton,
                             kButton);
    screen::scrn_draw_bitmap(restore_hot ? "RSTBOX(2)" : "RSTBOX(1)", end.x - kRestoreRight, end.y - kButtonsUp,
                             kButton, kButton);
    screen::scrn_draw_bitmap(close_hot ? "CLSBOX(2)" : "CLSBOX(1)", end.x - kCloseRight, end.y - kButtonsUp,
                             kButton, kButton);
    // The borrowed fields go back before the other PWS is selected. Otherwise the frame's PWS
    // would keep a window DC that is released just below.
    p->mem_dc = mem;
    p->draw_dc = draw_dc;
    p->scale_x = sx;
    p->scale_y = sy;
    screen::scrn_select_pws(before);
  }
  win::ReleaseDC(frame, dc);
  buttons_busy = 0;
}

// One step of a splitter drag: 1 is the vertical splitter in pane 0, 2 and 3 are the horizontal
// ones in panes 1 and 2. The splitter is not moved here; it is sent WM_SIZING with the proposed
// rectangle and the edge, 1 for left and 3 for top. With drag_x 300 and the cursor at 312, the
// left edge moves by 12 and drag_x becomes 312, so the next step counts only new movement.
void pane_drag_step() {
  GBL* g = gbl();
  if (!left_down()) {
    shell.pane_drag = 0;
    return;
  }
  const int drag = shell.pane_drag;
  if (drag < 1 || drag > 3) return;
  win::SetCursor(drag == 1 ? cursor_split_ew : cursor_split_ns);
  win::POINT at{};
  win::GetCursorPos(&at);
  win::HWND splitter = pane(g, drag - 1);
  if (!splitter) return;
  win::RECT r{};
  win::GetWindowRect(splitter, &r);
  if (drag == 1 && at.x != shell.drag_x) {
    r.left += at.x - shell.drag_x;
    shell.drag_x = at.x;
    send_message(splitter, frame_pws(g->frame_wnd), win::WM_SIZING, 1, reinterpret_cast<int64_t>(&r));
  } else if (drag != 1 && at.y != shell.drag_y) {
    r.top += at.y - shell.drag_y;
    shell.drag_y = at.y;
    send_message(splitter, frame_pws(g->frame_wnd), win::WM_SIZING, 3, reinterpret_cast<int64_t>(&r));
  }
}

// One step of moving or sizing a pop-up that has both the pop-up and the sizable flag. It returns
// 1 when the window was moved by this step, and 0 when the window does not qualify, the button is
// up or the press hit no zone.
int16_t drag_popup(win::HWND h) {
  zan::Trace trace(zan::TraceId::DRAG_POPUP);
  GBL* g = gbl();
  PWS* p = user_pws(h);
  if (!p || !has_flag(p, 7, F7_POPUP) || !has_flag(p, 7, F7_SIZABLE)) return 0;
  if (!left_down()) {
    end_popup_drag();
    return 0;
  }
  win::POINT at{};
  win::GetCursorPos(&at);
  if (popup_drag_window != h) {  // a fresh press
    end_popup_drag();
    popup_drag_window = h;
    // The first step therefore has a distance of 0, and the zone is looked up at the press point.
    drag_last = at;
  }
  // Gives the index of the flag that is set, or kZones when none is, which means the zone must
  // still be found.
  int zone = static_cast<int>(std::find(std::begin(zones), std::end(zones), int16_t{1}) - std::begin(zones));
  if (zone == kZones) {
    win::RECT wr{}, c{};
    win::GetWindowRect(h, &wr);
    win::GetClientRect(h, &c);
    zone = zone_at(p, c, drag_last.x - wr.left, drag_last.y - wr.top);
    if (zone < 0) {
      end_popup_drag();
      return 0;
    }
    zones[zone] = 1;
  }
  win::SetCursor(win::LoadCursorA(nullptr, zone_cursor(zone)));
  const int dx = at.x - drag_last.x, dy = at.y - drag_last.y;
  drag_last = at;
  win::RECT r{};
  win::GetWindowRect(h, &r);
  // MoveWindow places a child in its parent's coordinates, so the screen rectangle is converted as
  // two points.
  win::MapWindowPoints(nullptr, g->mdi_client, reinterpret_cast<win::POINT*>(&r), 2);
  // A corner sets two of these. Dragging the top left corner by -5, 3 moves left by -5 and top by
  // 3, while right and bottom stay.
  const bool left = zone == kTopLeft || zone == kBottomLeft || zone == kLeft;
  const bool right = zone == kTopRight || zone == kBottomRight || zone == kRight;
  const bool top = zone == kTopLeft || zone == kTopRight || zone == kTop;
  const bool bottom = zone == kBottomLeft || zone == kBottomRight || zone == kBottom;
  if (zone == kTitle) {
    r = win::RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  } else {
    if (left) r.left += dx;
    if (right) r.right += dx;
    if (top) r.top += dy;
    if (bottom) r.bottom += dy;
  }
  set_flag(p, 9, F9_DRAGGED);
  g->custom_cursor = nullptr;
  for (int32_t& word : p->update_area) shared_word(word).store(0);
  // A title drag keeps the size, so only the other zones mark the screen as resized.
  if (zone != kTitle) shared_word(p->resized).store(1);
  win::MoveWindow(h, r.left, r.top, r.right - r.left, r.bottom - r.top, win::TRUE);
  return 1;
}

// Paints the three splitters straight to their windows in two passes. The vertical one's fill
// would cover the lines that cross it, so those are drawn afterwards.
void paint_pane_borders() {
  GBL* g = gbl();
  ChildList list;
  enumerate_children(list);
  const uint32_t dark = screen::scrn_shade_color(g->pane_color, -20);
  const uint32_t light = screen::scrn_shade_color(g->pane_color, 20);
  win::HPEN dark_pen = win::CreatePen(win::PS_SOLID, 1, dark);
  win::HPEN light_pen = win::CreatePen(win::PS_SOLID, 1, light);
  win::HBRUSH fill = win::CreateSolidBrush(light);
  // The old pen is selected back each time, because a pen still selected in a DC cannot be deleted
  // at the end.
  auto line = [](win::HDC dc, win::HPEN pen, int x0, int y0, int x1, int y1) {
    win::HGDIOBJ old = win::SelectObject(dc, pen);
    win::MoveToEx(dc, x0, y0, nullptr);
    win::LineTo(dc, x1, y1);
    win::SelectObject(dc, old);
  };
  win::HWND vertical = pane(g, 0);
  for (int i = 0; i < 3; ++i) {
    win::HWND s = pane(g, i);
    if (!s) continue;
    win::RECT own{};
    win::GetClientRect(s, &own);
    win::HDC dc = win::GetDC(s);
    // Shown screen windows over the splitter are left alone.
    win::RECT sr{};
    win::GetWindowRect(s, &sr);
    for (int k = 0; k < list.count; ++k) {
      win::HWND w = list.windows[k];
      PWS* q = fixed_window(g, w) ? nullptr : user_pws(w);
      if (!q || !q->shown || !win::IsWindowVisible(w)) continue;
      win::RECT wr{};
      win::GetWindowRect(w, &wr);
      // The overlap of two screen rectangles, empty when an edge meets or passes its opposite.
      // Taking off the splitter's corner turns it into the splitter's own coordinates for the
      // clip.
      const win::RECT both{std::max(wr.left, sr.left), std::max(wr.top, sr.top), std::min(wr.right, sr.right),
                           std::min(wr.bottom, sr.bottom)};
      if (both.left < both.right && both.top < both.bottom)
        win::ExcludeClipRect(dc, both.left - sr.left, both.top - sr.top, both.right - sr.left, both.bottom - sr.top);
    }
    const int w = own.right, h = own.bottom;
    if (s == vertical) {
      const win::RECT inside{1, 0, w - 1, h};
      win::FillRect(dc, &inside, fill);
      line(dc, dark_pen, 0, 0, 0, h);
      line(dc, dark_pen, w - 1, 0, w - 1, h);
    } else {
      const win::RECT inside{0, 1, w, h - 1};
      win::FillRect(dc, &inside, fill);
      line(dc, dark_pen, 0, 0, w, 0);
      line(dc, light_pen, 0, 1, w, 1);
      line(dc, dark_pen, 0, h - 1, w, h - 1);
    }
    win::ReleaseDC(s, dc);
  }
  // The horizontal splitters' edge lines go on across the vertical one.
  if (vertical) {
    win::RECT vr{}, vc{};
    win::GetWindowRect(vertical, &vr);
    win::GetClientRect(vertical, &vc);
    win::HDC dc = win::GetDC(vertical);
    for (int i = 1; i < 3; ++i) {
      win::HWND s = pane(g, i);
      if (!s) continue;
      win::RECT hr{};
      win::GetWindowRect(s, &hr);
      line(dc, dark_pen, 0, hr.top - vr.top, vc.right, hr.top - vr.top);
      line(dc, dark_pen, 0, hr.bottom - 1 - vr.top, vc.right, hr.bottom - 1 - vr.top);
    }
    win::ReleaseDC(vertical, dc);
  }
  win::DeleteObject(fill);
  win::DeleteObject(light_pen);
  win::DeleteObject(dark_pen);
}

// Returns true when *answer holds the result and the message is done, false when the caller should
// go on with its usual handling. WM_SIZE and WM_NCPAINT call DefFrameProcA first, because it
// resizes the MDI client and paints the caption that the later steps build on.
bool docked_frame_message(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l, win::LRESULT* answer) {
  GBL* g = gbl();
  switch (m) {
    case win::WM_SIZE:
      *answer = win::DefFrameProcA(h, g->mdi_client, m, w, l);
      lay_out_column();  // the MDI client has its new size: the column follows its height
      keep_docked_screen();
      return true;
    case win::WM_SIZING:
      frame_sizing();
      return false;
    case win::WM_PAINT:
      if (shell.docked_now) paint_caption_buttons(1);
      // With only the fixed children left, the second base screen is shrunk to one pixel.
      if (latest_child_count() == kFixedChildren && g->base_screen2)
        win::SetWindowPos(g->base_screen2, nullptr, 0, 0, 1, 1, win::SWP_NOZORDER | win::SWP_NOREDRAW);
      return false;
    case win::WM_NCPAINT: {
      *answer = win::DefFrameProcA(h, g->mdi_client, m, w, l);
      PWS* p = frame_pws(h);
      if (shell.docked_now && !(p && has_flag(p, 8, F8_REPAINTING))) paint_caption_buttons(1);
      return true;
    }
    case win::WM_KILLFOCUS:
      if (shell.docked_now) paint_caption_buttons(1);
      return false;
    case win::WM_GETTEXT:
    case win::WM_NCMOUSELEAVE:
      if (shell.docked_now) {
        min_hot = restore_hot = close_hot = 0;
        paint_caption_buttons(1);
      }
      return false;
    case win::WM_NCHITTEST:
      if (shell.docked_now) track_buttons(h, l);
      return false;
    case win::WM_SETCURSOR:
      *answer = set_cursor();
      return *answer != 0;
    default: return false;
  }
}

}  // namespace zantor
