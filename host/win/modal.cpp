// Modal windows drawn for a person at a presenter.
#include "modal.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <win/gdi.h>
#include <win/input.h>
#include <win/window.h>

namespace win::modal {
namespace {

constexpr char kFormClass[] = "#32770";
constexpr char kButtonClass[] = "Button";
constexpr char kFieldClass[] = "Edit";
// Sizes are in pixels. run() lays out the form with them, and the paint handlers reuse the margin
// and the pad.
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kMargin = 12;
constexpr int kGap = 8;
constexpr int kFieldWidth = 320;
constexpr int kFieldPad = 3;

// The window's state while it is shown.
struct Shown {
  // Belongs to the caller of run(); every procedure reaches the form through this pointer.
  Form* form = nullptr;
  HWND field = nullptr;
  // Kept in the order of Form::buttons, so one index serves both lists.
  std::vector<HWND> buttons;
  // With a field and two buttons, 0 is the field and 1 and 2 are the buttons; without a field the
  // buttons start at 0.
  int focus = 0;        // over the field (first, when there is one) and the buttons
  bool fresh = true;    // the proposed text is replaced by the first key
  int line_h = 16;
  // Stays 0 when the form has no field, which also means that no status line is drawn or
  // refreshed.
  int status_y = 0;     // where the status line is drawn
};

// Null until run() stores its state and again once it clears it, so callers test the result. The
// child procedures pass their parent, as only the form's window carries the pointer.
Shown* shown_of(HWND hwnd) { return reinterpret_cast<Shown*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)); }

int item_count(const Shown& s) { return static_cast<int>(s.buttons.size()) + (s.field ? 1 : 0); }

// `i` must lie in 0..item_count - 1; it is not checked here.
HWND item(const Shown& s, int i) {
  if (s.field) return i == 0 ? s.field : s.buttons[i - 1];
  return s.buttons[i];
}

// Focus here is the index in Shown. The keyboard focus itself is given to the form's window, so
// the children ask this to know how to draw themselves.
bool has_focus(const Shown& s, HWND child) { return item(s, s.focus) == child; }

// Begins painting: the client area `r` filled with the face colour, text
// drawn without background.
HDC begin_face(HWND hwnd, PAINTSTRUCT& ps, RECT& r, int colour) {
  // The caller must end the painting with EndPaint on the same `ps`.
  HDC dc = BeginPaint(hwnd, &ps);
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, GetSysColorBrush(colour));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  return dc;
}

void set_focus_item(Shown& s, int i) {
  int n = item_count(s);
  int old = s.focus;
  // The remainder of a negative number is negative in C++, hence the second step: with 3 items, -1
  // gives -1, then 2, the last item; 3 gives 0. There must be at least one item, as the count is
  // the divisor.
  s.focus = ((i % n) + n) % n;
  // Both the item left and the item reached are redrawn, since the inner frame and the caret
  // depend on the focus.
  InvalidateRect(item(s, old), nullptr, TRUE);
  InvalidateRect(item(s, s.focus), nullptr, TRUE);
}

void press(HWND hwnd, Shown& s, int id) {
  Form& f = *s.form;
  bool close = true;
  // Set before the callback runs, so the callback may put another result in its place.
  f.result = id;
  if (f.press) {
    std::string was = f.status;
    close = f.press(f, id);
    if (f.status != was && s.status_y) {
      // Only the strip of the status line is redrawn. The right edge is just a large number;
      // invalidate() cuts it to the client area.
      RECT line{0, s.status_y, 0x7FFF, s.status_y + s.line_h};
      InvalidateRect(hwnd, &line, TRUE);
    }
  }
  // Only raises the flag. The window is taken down by run() once its loop sees it, so the handler
  // that led here can still finish.
  if (close) f.closed = true;
}

// Gives 0 while the field has the focus. With a field, focus 2 means buttons[1].
int focused_button_id(const Shown& s) {
  int b = s.focus - (s.field ? 1 : 0);
  return b < 0 ? 0 : static_cast<int>(GetWindowLongPtrA(s.buttons[b], GWLP_ID));
}

LRESULT button_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    // Claims the erasing as done, because WM_PAINT fills the whole client area itself.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      RECT r;
      HDC dc = begin_face(hwnd, ps, r, COLOR_BTNFACE);
      Shown* s = shown_of(GetParent(hwnd));
      HBRUSH edge = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
      FrameRect(dc, &r, edge);
      if (s && has_focus(*s, hwnd)) {
        // A second frame one pixel inside the first marks the button that has the focus.
        RECT in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        FrameRect(dc, &in, edge);
      }
      // The longest labels from button_label have 6 characters, so they fit with their terminator.
      char text[16];
      int n = GetWindowTextA(hwnd, text, sizeof text);
      DrawTextA(dc, text, n, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONUP: {
      RECT r;
      GetClientRect(hwnd, &r);
      // The coordinates are signed: a release left of or above the button gives negative values
      // and presses nothing. A release inside posts WM_COMMAND, which form_proc handles in a later
      // turn of the loop.
      int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
      if (x >= 0 && y >= 0 && x < r.right && y < r.bottom)
        PostMessageA(GetParent(hwnd), WM_COMMAND, static_cast<WPARAM>(GetWindowLongPtrA(hwnd, GWLP_ID)),
                     reinterpret_cast<LPARAM>(hwnd));
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

LRESULT field_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      RECT r;
      HDC dc = begin_face(hwnd, ps, r, COLOR_WINDOW);
      FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      Shown* s = shown_of(GetParent(hwnd));
      if (s) {
        const std::string& t = s->form->typed;
        SIZE size{};
        // The measured width decides where the text starts. In a field 320 wide, a text of 100
        // starts at 3; one of 400 starts at 320 - 6 - 400 = -86 and so ends at 314, where the
        // caret stands.
        GetTextExtentPoint32A(dc, t.c_str(), static_cast<int>(t.size()), &size);
        // A long text shows its end, where the person types.
        int x = std::min(kFieldPad, static_cast<int>(r.right - 2 * kFieldPad - size.cx));
        // The clip leaves out the one-pixel frame, which a text starting left of the field would
        // otherwise overwrite.
        RECT in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        HRGN clip = CreateRectRgnIndirect(&in);
        SelectClipRgn(dc, clip);
        TextOutA(dc, x, kFieldPad, t.c_str(), static_cast<int>(t.size()));
        if (has_focus(*s, hwnd)) {
          RECT caret{x + size.cx, kFieldPad, x + size.cx + 1, r.bottom - kFieldPad};
          FillRect(dc, &caret, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        }
        SelectClipRgn(dc, nullptr);
        DeleteObject(clip);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      // The field, when there is one, is always item 0.
      if (Shown* s = shown_of(GetParent(hwnd))) set_focus_item(*s, 0);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

// With "a.txt" proposed, a first key "b" leaves "b" and a first backspace leaves nothing. After
// that, keys append and backspace takes one character off the end.
void type_char(Shown& s, char c) {
  std::string& t = s.form->typed;
  if (c == '\b') {
    if (s.fresh)
      t.clear();
    else if (!t.empty())
      t.pop_back();
  } else {
    if (s.fresh) t.clear();
    t += c;
  }
  s.fresh = false;
  InvalidateRect(s.field, nullptr, TRUE);
}

LRESULT form_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Shown* s = shown_of(hwnd);
  // Without state the window behaves as a plain one; this covers messages that arrive after run()
  // has detached the form.
  if (!s) return DefWindowProcA(hwnd, message, wparam, lparam);
  Form& f = *s->form;
  // Decides whether keys edit the text or work the buttons.
  bool on_field = s->field && s->focus == 0;
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      RECT r;
      HDC dc = begin_face(hwnd, ps, r, COLOR_BTNFACE);
      int y = kMargin;
      for (const std::string& line : f.lines) {
        TextOutA(dc, kMargin, y, line.c_str(), static_cast<int>(line.size()));
        y += s->line_h;
      }
      if (s->status_y && !f.status.empty())
        TextOutA(dc, kMargin, s->status_y, f.status.c_str(), static_cast<int>(f.status.size()));
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_COMMAND: {
      int id = static_cast<int>(LOWORD(wparam));
      // Only a command from a control (`lparam` is its handle) with one of the form's ids counts
      // as a press. Other commands go on to user_proc below.
      if (std::find(f.buttons.begin(), f.buttons.end(), id) != f.buttons.end() && lparam) {
        press(hwnd, *s, id);
        return 0;
      }
      break;
    }
    case WM_KEYDOWN:
      switch (static_cast<int>(wparam)) {
        case VK_RETURN:
          // focused_button_id would give 0 for the field, so Enter there takes the default button
          // instead.
          press(hwnd, *s, on_field ? f.buttons[f.default_button] : focused_button_id(*s));
          return 0;
        case VK_SPACE:
          // In the field a space is text and arrives as WM_CHAR, so the key itself does nothing.
          if (!on_field) press(hwnd, *s, focused_button_id(*s));
          return 0;
        case VK_ESCAPE:
          if (f.cancel) press(hwnd, *s, f.cancel);
          return 0;
        case VK_TAB:
          // GetKeyState is negative while Shift is held. Tab goes round all items, the field
          // included.
          set_focus_item(*s, s->focus + (GetKeyState(VK_SHIFT) < 0 ? -1 : 1));
          return 0;
        case VK_RIGHT:
        case VK_DOWN:
          // Arrows go round the buttons only. With a field and two buttons, Right on item 2 goes
          // to 1, and Left on 1 goes to 2.
          if (!on_field) set_focus_item(*s, s->focus + 1 == item_count(*s) ? (s->field ? 1 : 0) : s->focus + 1);
          return 0;
        case VK_LEFT:
        case VK_UP:
          if (!on_field) set_focus_item(*s, s->focus == (s->field ? 1 : 0) ? item_count(*s) - 1 : s->focus - 1);
          return 0;
        default:
          return 0;
      }
    case WM_CHAR: {
      char c = static_cast<char>(wparam);
      if (on_field) {
        // Enter, Tab and Esc also arrive as characters below 0x20 and must not enter the text. The
        // unsigned cast keeps characters from 0x80 up, which could otherwise count as negative.
        if (c == '\b' || static_cast<unsigned char>(c) >= 0x20) type_char(*s, c);
        return 0;
      }
      // Only the typed character is lowered, so the letters in the form must be lower case: "Y"
      // matches 'y'.
      for (auto [letter, id] : f.letters)
        if (std::tolower(static_cast<unsigned char>(c)) == letter) press(hwnd, *s, id);
      return 0;
    }
    case WM_CLOSE:
      // Returns without DefWindowProcA, which would destroy the window. The close box thus goes
      // through press(), where the callback may keep the form open.
      if (f.cancel) press(hwnd, *s, f.cancel);
      return 0;
    default:
      break;
  }
  if (f.user_proc) {
    // A nonzero answer is final; zero means not handled and leads to the default procedure.
    if (INT_PTR r = f.user_proc(hwnd, message, wparam, lparam)) return r;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

void register_classes() {
  static std::once_flag once;
  // A thread that opens a form while another is registering waits here until the classes exist.
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;  // as for dialog boxes; each form is subclassed
    wc.lpszClassName = kFormClass;
    RegisterClassA(&wc);
    wc.lpfnWndProc = button_proc;
    wc.lpszClassName = kButtonClass;
    RegisterClassA(&wc);
    wc.lpfnWndProc = field_proc;
    wc.lpszClassName = kFieldClass;
    RegisterClassA(&wc);
  });
}

// Keys and characters, then the mouse in the client area, then the mouse on the frame. Paint and
// timer messages fall outside, so run() still dispatches them to other windows.
bool is_input(UINT m) {
  return (m >= WM_KEYDOWN && m <= WM_SYSCHAR) || (m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK) ||
         (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONUP);
}

}  // namespace

const char* button_label(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    // An unknown id still gets a working button, only without a label.
    default: return "";
  }
}

bool run(HWND owner, Form& form) {
  register_classes();
  // Lives on this stack frame while the window holds a pointer to it, so the pointer must be
  // cleared before returning.
  Shown s;
  s.form = &form;
  // The size: the text, the field with its status line and the row of
  // buttons inside margins.
  HDC screen = GetDC(nullptr);
  int text_w = 0;
  TEXTMETRICA tm{};
  if (GetTextMetricsA(screen, &tm)) s.line_h = tm.tmHeight;
  for (const std::string& l : form.lines) {
    SIZE size{};
    GetTextExtentPoint32A(screen, l.c_str(), static_cast<int>(l.size()), &size);
    text_w = std::max(text_w, static_cast<int>(size.cx));
  }
  ReleaseDC(nullptr, screen);
  int count = static_cast<int>(form.buttons.size());
  // Three buttons take 3 * 75 + 2 * 8 = 241. The max keeps the gaps from going negative when there
  // are no buttons.
  int buttons_w = count * kButtonWidth + std::max(count - 1, 0) * kGap;
  int inner_w = std::max({text_w, buttons_w, form.field ? kFieldWidth : 0});
  int client_w = inner_w + 2 * kMargin;
  // Two lines of height 16 with a field: y = 44, field_y = 52, field_h = 22, status_y = 78, then y
  // = 94, buttons_y = 106 and client_h = 141.
  int y = kMargin + static_cast<int>(form.lines.size()) * s.line_h;
  int field_y = y + (form.lines.empty() ? 0 : kGap);
  int field_h = s.line_h + 2 * kFieldPad;
  if (form.field) {
    s.status_y = field_y + field_h + kGap / 2;
    y = s.status_y + s.line_h;
  }
  int buttons_y = y + kMargin;
  int client_h = buttons_y + kButtonHeight + kMargin;

  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  RECT frame{0, 0, client_w, client_h};
  // Grows the client size by caption and borders. Left and top become negative, so the window's
  // size is taken from the differences.
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  int w = frame.right - frame.left, h = frame.bottom - frame.top;
  HWND top = owner;
  while (top && GetParent(top)) top = GetParent(top);
  if (!top) top = GetActiveWindow();
  // The screen is what the form is centred on when there is neither an owner nor an active window.
  RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (top) GetWindowRect(top, &around);
  int x = around.left + ((around.right - around.left) - w) / 2;
  int wy = around.top + ((around.bottom - around.top) - h) / 2;
  HWND window = form.window;
  WNDPROC was_proc = nullptr;
  if (window) {
    // Kept so that the borrowed window can be given its own procedure back at the end.
    was_proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC));
    SetWindowPos(window, nullptr, x, wy, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    window = CreateWindowExA(0, kFormClass, form.caption.c_str(), style, x, wy, w, h, top, nullptr,
                             nullptr, nullptr);
    if (!window) return false;
  }
  // Stored before the procedure is switched, so form_proc has its state from the first message.
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s));
  SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(form_proc));
  if (form.field)
    s.field = CreateWindowExA(0, kFieldClass, "", WS_CHILD | WS_VISIBLE, kMargin, field_y, inner_w,
                              field_h, window, nullptr, nullptr, nullptr);
  int bx = (client_w - buttons_w) / 2;
  for (int i = 0; i < count; ++i) {
    // For a child window the menu argument is its id, which button_proc and focused_button_id read
    // back through GWLP_ID.
    int id = form.buttons[i];
    s.buttons.push_back(CreateWindowExA(0, kButtonClass, button_label(id), WS_CHILD | WS_VISIBLE,
                                        bx + i * (kButtonWidth + kGap), buttons_y, kButtonWidth,
                                        kButtonHeight, window,
                                        reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr,
                                        nullptr));
  }
  // Without a field, the item index equals the button index, so the default button can be used
  // directly once held in range.
  s.focus = form.field ? 0 : std::clamp(form.default_button, 0, std::max(count - 1, 0));

  // Read before the form is shown and focused, as both can change it.
  HWND was_focus = GetFocus();
  ShowWindow(window, SW_SHOW);
  SetFocus(window);
  bool quit = false;
  int quit_code = 0;
  // The second test ends the loop if a handler destroyed the window; run() then returns false
  // unless the form was also closed.
  while (!form.closed && IsWindow(window)) {
    MSG m;
    BOOL got = GetMessageA(&m, nullptr, 0, 0);
    if (got <= 0) {
      // 0 stands for WM_QUIT and -1 for an error; only the first is to be posted again.
      quit = got == 0;
      quit_code = static_cast<int>(m.wParam);
      break;
    }
    // Keys and clicks meant for other windows wait: the form is modal.
    bool mine = m.hwnd == window || GetParent(m.hwnd) == window;
    // GetMessageA has already taken the message off the queue, so skipping it drops it.
    if (is_input(m.message) && !mine) continue;
    if (m.hwnd != window && mine && (m.message == WM_KEYDOWN || m.message == WM_CHAR))
      m.hwnd = window;  // keys on a child are the form's
    TranslateMessage(&m);
    DispatchMessageA(&m);
    // Asked after the dispatch, so a dialog procedure that ended the dialog in this very message
    // is noticed before the loop waits for another.
    if (!form.closed && form.ended && form.ended(form)) form.closed = true;
  }
  bool closed = form.closed;
  if (IsWindow(window)) {
    // Detached first: hiding and destroying send more messages, and these must no longer reach the
    // form or its callbacks.
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    if (form.window) {
      ShowWindow(window, SW_HIDE);
      // A borrowed window outlives the form, so only the children made here are destroyed. A
      // window made here takes its children with it.
      for (HWND child : s.buttons) DestroyWindow(child);
      if (s.field) DestroyWindow(s.field);
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(was_proc));
    } else {
      DestroyWindow(window);
    }
  }
  // The earlier window may have been destroyed while the loop ran.
  if (was_focus && IsWindow(was_focus)) SetFocus(was_focus);
  // This loop consumed the WM_QUIT, so it is posted again for the caller's loop to end as well.
  if (quit) PostQuitMessage(quit_code);
  return closed;
}

}  // namespace win::modal
