// Start-up and the main loop: GBL prepared for the session, the two window
// classes, the station id and the saved geometry, the frame with its MDI
// client and the two base screen windows and their drawing surfaces; then
// the loop that pumps messages and serves the window command and the caret
// change that other threads leave in GBL.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <win/gdi.h>
#include <win/input.h>
#include <win/kernel.h>
#include <win/mdi.h>
#include <win/menu.h>
#include <win/registry.h>
#include <win/sync.h>
#include <win/system.h>
#include <win/window.h>
#include <zan/spin.h>
#include <nucleus/guard.h>
#include <nucleus/nucleus.h>
#include <zantor/shell.h>
#include <nucleus/late.h>
#include <zan/messages.h>
#include "keyin_exports.h"
#include "odbc_exports.h"
#include "userdefs_exports.h"
#include "ledgerkit_exports.h"
#include "nucleus_exports.h"
#include "screen_exports.h"
#include "state.h"
#include "zantor_exports.h"

namespace zantor {

// Filled by read_geometry in step 11, before the frame is created, because CreateWindowExA takes
// its position and size from here.
Geometry geo{};
// The two maxima are taken separately and may come from different monitors: 1920x1080 beside
// 1080x1920 gives 1920 by 1920. They set the size of GBL.monitor_bitmap in step 16.
int32_t largest_monitor_width = 0, largest_monitor_height = 0;
win::HANDLE repaint_event = nullptr;
win::HBRUSH caption_brush = nullptr;
win::HCURSOR cursor_split_ew = nullptr, cursor_split_ns = nullptr;
win::HMENU frame_menu = nullptr;
int16_t closing_flag = 0;

namespace {
// Taken in step 1 and given back by main_loop when it sees APP_END_LOOP, so a second start-up has
// to wait until the running loop has ended.
uint32_t startup_lock = 0;
// Must stay at a fixed address: the thread's TLS slot points at it, its own `stack` points into
// its `entries`, and gui_trace hands its address out.
TRACE_REC gui_trace_record{};
PWS gui_pws{};  // the GUI thread's base PWS when the thread has none: not a screen, not listed
MMD mmd_pool[kMmdPool];
// Kept outside register_classes because GBL.window_class points at it for the rest of the session.
win::WNDCLASSA screen_class{};

// CS_OWNDC gives each window a device context of its own, which is why the contexts fetched with
// GetDC in steps 13 and 16 can be kept in GBL and the PWS instead of being released after each
// use.
constexpr uint32_t kClassStyle = win::CS_VREDRAW | win::CS_HREDRAW | win::CS_DBLCLKS | win::CS_OWNDC;
// The complement of WS_OVERLAPPEDWINDOW (0x00CF0000): masking with it strips caption, system menu,
// sizing border and the minimise and maximise boxes.
constexpr uint32_t kNoOverlapped = 0xFF30FFFF;
// WS_CHILD and WS_VISIBLE together with the WS_OVERLAPPEDWINDOW bits.
constexpr uint32_t kScreenStyle = 0x50CF0000;
constexpr int kDimensionsSize = 240;
constexpr int kDefaultFrameWidth = 1000, kDefaultFrameHeight = 650;
constexpr int kMinScreenWidth = 280, kMinScreenHeight = 200;
const char* const kStray = "SOFTWARE\\BRENLOWE\\VARNO\\DIMENSIONS";

// Marks how far the GUI thread has got. The store is atomic so that a reader on another thread
// gets a whole value, but being relaxed it orders no other data.
void at(uint16_t position) {
  std::atomic_ref<uint16_t>(gui_trace_record.step).store(position, std::memory_order_relaxed);
}

// The reverse search's base() points just past the last non-blank, so " AB 1 " becomes "AB 1", and
// text of blanks alone becomes empty. The unsigned char parameter keeps characters above 127 from
// reaching isspace as negative numbers.
std::string trimmed(const char* text) {
  std::string s = text;
  const auto not_blank = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_blank));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_blank).base(), s.end());
  return s;
}

// Cuts the text to fit and always terminates it. `size` must be at least 1, since size - 1 would
// wrap at 0. `text` owns its characters, so `out` may be the buffer it was built from, as in
// read_station_id.
void copy_text(char* out, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

bool contains_nocase(const char* text, const char* part) {
  std::string a = text, b = part;
  for (auto* s : {&a, &b})
    for (char& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return a.find(b) != std::string::npos;
}

// Step 2: a stray value naming the old key at the root of the user's
// registry has the values whose names hold "BRENLOWE" deleted there.
void clean_registry() {
  // All outputs are null, so only the value's existence is tested. Its own name holds "BRENLOWE"
  // and is deleted with the others, so a completed clean-up makes the next start return here.
  if (win::RegQueryValueExA(win::HKEY_CURRENT_USER, kStray, nullptr, nullptr, nullptr, nullptr) !=
      static_cast<win::LONG>(win::ERROR_SUCCESS))
    return;
  // Each pass deletes one value or ends the function. Deleting shifts the indexes of the values
  // that follow, so carrying on with the next index would skip one.
  for (;;) {
    bool deleted = false;
    for (win::DWORD i = 0;; ++i) {
      char name[kDimensionsSize + 1];
      // The call overwrites the size with the length of the name it found, so it is set again for
      // each value.
      win::DWORD size = sizeof name;
      if (win::RegEnumValueA(win::HKEY_CURRENT_USER, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
          static_cast<win::LONG>(win::ERROR_SUCCESS))
        break;
      if (!contains_nocase(name, "BRENLOWE")) continue;
      nucleus::bpt(1);
      // A value that cannot be deleted ends the clean-up, which would
      // otherwise find it first again for ever.
      if (win::RegDeleteValueA(win::HKEY_CURRENT_USER, name) != static_cast<win::LONG>(win::ERROR_SUCCESS)) return;
      deleted = true;
      break;  // the enumeration starts again from the first value
    }
    if (!deleted) return;
  }
}

// The registry value comes first and the environment variable is the fallback. A registry value
// made only of blanks still counts as found: it is trimmed to an empty id and the environment is
// not asked.
void read_station_id(GBL* g) {
  std::memset(g->station_id, 0, sizeof g->station_id);
  ledgerkit::get_reg_value("STATION ID", g->station_id, sizeof g->station_id);
  if (g->station_id[0]) {
    copy_text(g->station_id, sizeof g->station_id, trimmed(g->station_id));
    return;
  }
  const char* env = std::getenv("station_id");
  if (!env || !*env) return;
  // The length is limited before trimming, so leading blanks in the variable use up part of the
  // room.
  std::string id(env, strnlen(env, sizeof g->station_id - 1));
  copy_text(g->station_id, sizeof g->station_id, trimmed(id.c_str()));
}

// Called once per monitor by EnumDisplayMonitors; returning TRUE keeps the enumeration going.
win::BOOL largest_monitor(win::HMONITOR, win::HDC, win::RECT* r, win::LPARAM) {
  largest_monitor_width = std::max<int32_t>(largest_monitor_width, r->right - r->left);
  largest_monitor_height = std::max<int32_t>(largest_monitor_height, r->bottom - r->top);
  return win::TRUE;
}

// A field of "DIMENSIONS": digits with an optional sign; anything else reads
// as 0 and a huge number is cut to the field's width.
int64_t field_value(const std::string& text) {
  const std::string t = trimmed(text.c_str());
  size_t i = (t.size() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  int64_t v = 0;
  // The cap is applied after each digit, so v * 10 cannot overflow. "-12x" gives -12. A number
  // that reaches the cap of 2^40 has only zeros in its low 32 bits, so the casts in read_geometry
  // turn it into 0.
  for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i)
    v = std::min<int64_t>(v * 10 + (t[i] - '0'), 1LL << 40);
  return (t.size() && t[0] == '-') ? -v : v;
}

// Step 11: the saved geometry, or the centred default.
void read_geometry() {
  char value[kDimensionsSize] = {};
  ledgerkit::get_reg_value("DIMENSIONS", value, sizeof value);
  // Stays false when no value is saved, so a missing geometry and one that lies off every monitor
  // both lead to the default below.
  bool on_monitor = false;
  if (value[0]) {
    std::string fields[8];
    int n = 0;
    // "100|50|1000|650|0|800|550|1" fills the eight fields in the order they are read below.
    // Missing fields stay empty and read as 0; an eighth bar takes n to 8 and ends the loop before
    // fields[8] could be touched.
    for (const char* c = value; *c && n < 8; ++c) {
      if (*c == '|')
        ++n;
      else
        fields[n] += *c;
    }
    geo.frame_left = static_cast<int16_t>(field_value(fields[0]));
    geo.frame_top = static_cast<int16_t>(field_value(fields[1]));
    geo.frame_width = static_cast<int16_t>(field_value(fields[2]));
    geo.frame_height = static_cast<int16_t>(field_value(fields[3]));
    geo.frame_maximized = static_cast<uint16_t>(field_value(fields[4]));
    geo.screen_width = static_cast<int32_t>(field_value(fields[5]));
    geo.screen_height = static_cast<int32_t>(field_value(fields[6]));
    geo.screens_docked = static_cast<uint16_t>(field_value(fields[7]));
    // Width and height are checked separately: a saved 200 by 600 becomes 800 by 600.
    if (geo.screen_width < kMinScreenWidth) geo.screen_width = kDesignWidth;
    if (geo.screen_height < kMinScreenHeight) geo.screen_height = kDesignHeight;
    // The rectangle is drawn in from the frame's edges, so a frame with just a thin border strip
    // on a monitor counts as lost. A frame at 100,50 of 1000 by 650 is tested as 110,80 to
    // 1090,690.
    const win::RECT r{geo.frame_left + 10, geo.frame_top + 30, geo.frame_left + geo.frame_width - 10,
                      geo.frame_top + geo.frame_height - 10};
    on_monitor = win::MonitorFromRect(&r, win::MONITOR_DEFAULTTONULL) != nullptr;
  }
  // On a 1920 by 1080 desktop this gives 1000 by 650 at 460,215; on a smaller desktop the frame
  // shrinks to fit. frame_maximized is left as read, so a frame that was saved maximised still
  // opens that way.
  if (!on_monitor) {
    win::RECT desk{};
    win::GetWindowRect(win::GetDesktopWindow(), &desk);
    geo.frame_width = std::min<int32_t>(desk.right, kDefaultFrameWidth);
    geo.frame_height = std::min<int32_t>(desk.bottom, kDefaultFrameHeight);
    geo.frame_left = static_cast<int16_t>((desk.right - geo.frame_width) / 2);
    geo.frame_top = static_cast<int16_t>((desk.bottom - geo.frame_height) / 2);
    geo.screen_width = kDesignWidth;
    geo.screen_height = kDesignHeight;
    geo.screens_docked = 0;
  }
}

// Step 8: the optional ODBC connection to the data source "VARNO". Each
// failure is shown and logged once, and start-up goes on without it.
void connect_odbc(GBL* g) {
  auto failed = [g](const char* text) {
    late::message(zan::MSG_IMPORTANT, text);
    g->odbc_on = 0;
  };
  // ODBC's success and success-with-information; any other code, including the one for no more
  // data, counts as a failure.
  auto ok = [](int16_t rc) { return rc == 0 || rc == 1; };
  // Handle type 1 is the environment and 2 a connection. The connection is allocated from the
  // environment, so the order of these three calls matters.
  if (!ok(odbc::odbc_alloc_handle(1, 0, &g->odbc_env))) return failed("SQL Error creating handle");
  odbc::odbc_set_env(g->odbc_env);
  if (!ok(odbc::odbc_alloc_handle(2, g->odbc_env, &g->odbc_conn))) return failed("SQL Error creating handle");
  // The list ends with a code that is not a success, so a missing "VARNO" leaves the loop through
  // the failure message.
  for (uint16_t direction = 2;; direction = 1) {  // first, then next
    char name[100] = {}, description[100] = {};
    if (!ok(odbc::odbc_data_sources(g->odbc_env, direction, name, sizeof name, description, sizeof description)))
      return failed("SQL Error finding data source");
    // Containing the five letters and being five long together amount to equality with case
    // ignored.
    if (!contains_nocase(name, "VARNO") || std::strlen(name) != 5) continue;
    char user[256] = {}, password[256] = {};
    userdefs::usr_setting(nullptr, 0, "ODBC USER", user);
    userdefs::usr_setting(nullptr, 0, "ODBC PASSWORD", password);
    const int16_t rc = odbc::odbc_connect(g->odbc_conn, name, user, password);
    std::memset(password, 0, sizeof password);
    if (!ok(rc)) return failed("SQL Error connecting to database");
    return;
  }
}

// These modes belong to the device context, not the window, so each context made in step 16 is
// passed through here.
void drawing_modes(win::HDC dc) {
  win::SetBkMode(dc, win::TRANSPARENT);
  win::SetStretchBltMode(dc, win::COLORONCOLOR);
}

// Steps 14 and 15: a base screen window, made by the MDI client.
win::HWND base_window(GBL* g, PWS* p) {
  // The size comes from GBL.frame_client_size, so step 13 must have run. The answer is the new
  // window's handle, so the call returns only after the window is made, and `mcs` can be a local.
  win::MDICREATESTRUCTA mcs{"APP_WINDOW", "", g->main_instance, 0, 0, g->frame_client_size[0],
                            g->frame_client_size[1], win::WS_CHILD, 0};
  return reinterpret_cast<win::HWND>(
      send_message(g->mdi_client, p, win::WM_MDICREATE, 0, reinterpret_cast<int64_t>(&mcs)));
}

// Replaces the whole style word, so the caption and border an MDI child otherwise gets disappear.
// Windows caches the frame's measurements, and SWP_FRAMECHANGED makes it work them out again.
void set_style(win::HWND h, uint32_t style) {
  win::SetWindowLongA(h, win::GWL_STYLE, static_cast<win::LONG>(style));
  win::SetWindowPos(h, nullptr, 0, 0, 0, 0,
                    win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_FRAMECHANGED);
}

void register_classes() {
  win::WNDCLASSA frame{};
  frame.style = kClassStyle;
  frame.lpfnWndProc = frame_proc;
  frame.hInstance = gbl()->main_instance;
  frame.lpszMenuName = "MXD";
  frame.lpszClassName = "MXD";
  win::RegisterClassA(&frame);
  screen_class.style = kClassStyle;
  screen_class.lpfnWndProc = screen_proc;
  screen_class.hInstance = gbl()->main_instance;
  screen_class.lpszClassName = "APP_WINDOW";
  win::RegisterClassA(&screen_class);
}

// Must run on the thread that later runs main_loop: it records that thread's id and creates the
// windows, whose messages go only to the creating thread's queue. The steps depend on their order;
// for instance, the search for another instance's "MXD" window comes before this process makes its
// own.
void start_up_steps(win::HINSTANCE instance, win::HINSTANCE previous) {
  GBL* g = gbl();
  // 1.
  zan::spin_take(startup_lock, g);
  g->start_time = static_cast<uint64_t>(std::time(nullptr));
  // 2.
  clean_registry();
  // 3. The GUI thread's PWS: the program's own base PWS where none is set.
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  if (!p) {
    // The heap outlives the reset of gui_pws, so a second start-up in the same process reuses it
    // instead of creating another.
    win::HANDLE heap = gui_pws.heap ? gui_pws.heap : win::HeapCreate(0, 0, 0);
    gui_pws = PWS{};
    gui_pws.heap = heap;
    p = &gui_pws;
    screen::scrn_select_pws(p);
  }
  {
    // The count is also changed by other code under this lock. Starting at 1 keeps it above 0 when
    // later holders raise and lower it.
    zan::SpinGuard lock(g->screen_lock, g);
    p->use_count = 1;
  }
  lock_thread_pool(0);
  closing_flag = 0;
  shell = Shell{};  // a new frame: no tree, nothing docked yet
  end_repaints();
  // 4.
  g->other_instance = win::FindWindowA("MXD", nullptr) ? 1 : 0;
  g->gui_thread = win::GetCurrentThreadId();
  g->window_class = &screen_class;
  g->main_instance = instance;
  // 5.
  add_frame_menu();
  if (!previous) register_classes();
  // 6.
  read_station_id(g);
  // 7.
  g->modules[zan::MOD_ZANTOR] = instance;
  // Index 0 stands for having no slot, which is how tls_trace is tested below.
  for (uint32_t* index : {&g->tls_trace, &g->tls_extra[0], &g->tls_extra[1]}) {
    const win::DWORD slot = win::TlsAlloc();
    *index = slot == win::TLS_OUT_OF_INDEXES ? 0 : slot;
  }
  gui_trace_record = TRACE_REC{};
  gui_trace_record.step = 1;
  gui_trace_record.stack = gui_trace_record.entries;
  if (g->tls_trace && !win::TlsSetValue(g->tls_trace, &gui_trace_record)) g->tls_trace = 0;
  g->start_time = static_cast<uint64_t>(std::time(nullptr));
  // 8.
  if (g->odbc_on) connect_odbc(g);
  // 9.
  if (!g->mmd_table) nucleus::mmd_install_pool(mmd_pool);
  cursor_split_ew = win::LoadCursorA(nullptr, win::IDC_SIZEWE);
  cursor_split_ns = win::LoadCursorA(nullptr, win::IDC_SIZENS);
  keyin::inp_start();
  if (idle_thread_at_start()) {
    // `start` lives on this stack frame, so the wait also keeps it alive while the new thread
    // reads it. The thread must have copied what it needs before it sets the event; the repaint
    // thread below is started under the same rule.
    IdleStart start{g, win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr)};
    start_thread(idle_thread, &start);
    win::WaitForSingleObject(start.ready, win::INFINITE);
    win::CloseHandle(start.ready);
  }
  g->startup_flag = 1;
  g->gui_thread2 = g->gui_thread;
  // 10.
  p->run_event[0] = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
  repaint_event = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
  {
    RepaintStart start{repaint_event, win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr)};
    start_thread(repaint_thread, &start);
    win::WaitForSingleObject(start.ready, win::INFINITE);
    win::CloseHandle(start.ready);
  }
  win::OSVERSIONINFOA version{};
  // GetVersionExA fails unless the size is filled in first.
  version.dwOSVersionInfoSize = sizeof version;
  win::GetVersionExA(&version);
  g->os_major = static_cast<uint16_t>(version.dwMajorVersion);
  g->os_minor = static_cast<uint16_t>(version.dwMinorVersion);
  // Cleared first because the callback only ever raises the values, and a second start-up would
  // keep those of a monitor since removed.
  largest_monitor_width = largest_monitor_height = 0;
  win::EnumDisplayMonitors(nullptr, nullptr, largest_monitor, 0);
  frame_menu = win::LoadMenuA(instance, "MXD");
  // 11.
  read_geometry();
  // 12.
  p->scale_x = p->scale_y = 100;
  // Cleared here and used right after the frame is created, so it has to be filled while
  // CreateWindowExA is sending the frame its creation messages.
  g->mdi_client = nullptr;
  std::strcpy(g->frame_class, "MXD");
  g->frame_wnd = win::CreateWindowExA(0, "MXD", "", win::WS_OVERLAPPEDWINDOW | win::WS_CLIPCHILDREN | win::WS_VISIBLE,
                                      geo.frame_left, geo.frame_top, geo.frame_width, geo.frame_height, nullptr,
                                      frame_menu, instance, nullptr);
  // Messages sent during creation arrive before this user data exists; frame_pws then falls back
  // on the thread's current PWS, which is why step 3 comes first.
  win::SetWindowLongPtrA(g->frame_wnd, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(p));
  win::SetWindowLongPtrA(g->mdi_client, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(p));
  if (geo.frame_maximized) win::ShowWindow(g->frame_wnd, win::SW_SHOWMAXIMIZED);
  // 13.
  g->frame_dc = win::GetDC(g->frame_wnd);
  for (win::HDC& dc : g->frame_mem_dc) dc = win::CreateCompatibleDC(g->frame_dc);
  win::RECT client{};
  win::GetClientRect(g->frame_wnd, &client);
  // An empty client area is replaced by the design size, which also keeps the divisions below from
  // dividing by zero.
  g->frame_client_size[0] = client.right ? client.right : kDesignWidth;
  g->frame_client_size[1] = client.bottom ? client.bottom : kDesignHeight;
  for (int i = 0; i < 2; ++i) p->client_size[i] = p->base_size[i] = g->frame_client_size[i];
  // Client and base size have just been made equal, so both scales come out as 100.
  p->scale_x = static_cast<int16_t>(p->client_size[0] * 100 / p->base_size[0]);
  p->scale_y = static_cast<int16_t>(p->client_size[1] * 100 / p->base_size[1]);
  g->design_size[0] = p->design_size[0] = kDesignWidth;
  g->design_size[1] = p->design_size[1] = kDesignHeight;
  p->resized = 0;
  // 14.
  g->base_screen = base_window(g, p);
  win::SetWindowPos(g->base_screen, win::HWND_BOTTOM, 0, 0, 0, 0,
                    win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_HIDEWINDOW);
  // The first base window stays hidden behind the others at one pixel; the PWS takes the second
  // one as its window in step 15.
  win::MoveWindow(g->base_screen, 0, 0, 1, 1, win::FALSE);
  win::SetWindowLongPtrA(g->base_screen, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(p));
  p->saved_style = win::WS_CHILD | win::WS_VISIBLE;
  set_style(g->base_screen, p->saved_style & kNoOverlapped);
  // 15.
  g->base_screen2 = base_window(g, p);
  p->hwnd = g->base_screen2;
  set_style(g->base_screen2, p->saved_style & kNoOverlapped);
  g->screen_style = kScreenStyle;
  // 16.
  win::HDC window_dc = win::GetDC(g->base_screen2);
  p->window_dc = p->draw_dc = window_dc;
  p->work_dc = win::CreateCompatibleDC(window_dc);
  g->dcs[1] = win::CreateCompatibleDC(window_dc);
  p->mem_dc = win::CreateCompatibleDC(window_dc);
  g->dcs[2] = win::CreateCompatibleDC(window_dc);
  win::RECT base{};
  win::GetWindowRect(g->base_screen2, &base);
  // Made compatible with the window's context, not with mem_dc: a fresh memory context holds a
  // one-pixel monochrome bitmap, and a bitmap compatible with it would be monochrome too.
  win::HBITMAP back = win::CreateCompatibleBitmap(window_dc, std::max<int>(1, base.right - base.left),
                                                   std::max<int>(1, base.bottom - base.top));
  p->back_bitmap = back;
  // The bitmap that was selected before is kept because GDI expects it back in the context before
  // the back bitmap is deleted.
  p->prev_bitmap = win::SelectObject(p->mem_dc, back);
  g->monitor_bitmap = win::CreateCompatibleBitmap(window_dc, std::max(1, largest_monitor_width),
                                                  std::max(1, largest_monitor_height));
  win::SelectObject(g->dcs[1], g->monitor_bitmap);
  g->popup_dc = win::CreateCompatibleDC(window_dc);
  g->popup_bitmap = win::CreateCompatibleBitmap(window_dc, 1, 1);
  win::SelectObject(g->popup_dc, g->popup_bitmap);
  for (win::HDC dc : {window_dc, p->work_dc, g->dcs[1], p->mem_dc, g->dcs[2], g->popup_dc}) drawing_modes(dc);
  // A new bitmap's content is undefined, so the back bitmap is filled with the colour the window
  // shows at this point. GetPixel answers CLR_INVALID outside the clipping region, and black is
  // used then.
  const win::COLORREF under = win::GetPixel(window_dc, 10, 60);
  win::RECT fill{0, 0, base.right - base.left, base.bottom - base.top};
  win::FillRect(p->mem_dc, &fill,
                static_cast<win::HBRUSH>(screen::scrn_brush(under == win::CLR_INVALID ? 0 : under)));
  if (has_flag(p, 7, F7_DRAW_IN_MEMORY)) p->draw_dc = p->mem_dc;
  win::RECT mdi{};
  win::GetClientRect(g->mdi_client, &mdi);
  g->client_rect = mdi;
  p->scale_x = p->scale_y = 100;
  // Must stay after the set-up of the surfaces above: a thread that sees this handle also sees
  // everything written before it.
  std::atomic_ref<win::HDC>(g->dcs[0]).store(window_dc);  // the session thread waits for it
  // 17.
  win::HDC frame_window_dc = win::GetWindowDC(g->frame_wnd);
  win::RECT fr{};
  win::GetWindowRect(g->frame_wnd, &fr);
  win::POINT corner{0, 0};
  win::ClientToScreen(g->frame_wnd, &corner);
  // Coordinates in a window context count from the window's corner, hence the subtractions. The
  // pixel lies 10 in from the right edge and 10 above the client area: with the frame from 100 to
  // 1100 across, its top at 50 and the client area starting at 101, it is 990,41.
  const win::COLORREF caption =
      win::GetPixel(frame_window_dc, fr.right - fr.left - 10, corner.y - fr.top - 10);
  win::ReleaseDC(g->frame_wnd, frame_window_dc);
  caption_brush = win::CreateSolidBrush(caption == win::CLR_INVALID ? 0 : caption);
}
}  // namespace

const TRACE_REC* gui_trace() { return &gui_trace_record; }

// Runs the steps without the loop; main_loop must follow on the same thread, and it is what
// releases startup_lock.
bool start_up(win::HINSTANCE instance, win::HINSTANCE previous) {
  return zan::guarded([&] { start_up_steps(instance, previous); });
}

// Each turn empties the message queue, tests for the end, serves one pending command and the
// caret, then waits. A quit message does not end the loop; only run_state does. The result is the
// wParam of the last message removed, or 0 if there was none.
int64_t main_loop() {
  GBL* g = gbl();
  int64_t last = 0;
  win::MSG m{};
  for (;;) {
    at(2);
    while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) {
      last = static_cast<int64_t>(m.wParam);
      at(3);
      // The MDI system keys, such as Ctrl+F4, get the first look; a message they use up must not
      // be dispatched as well.
      if (!win::TranslateMDISysAccel(g->mdi_client, &m)) {
        win::TranslateMessage(&m);
        win::DispatchMessageA(&m);
      }
    }
    at(4);
    // Tested after the queue is drained, so messages already waiting are still handled before the
    // loop ends.
    if (std::atomic_ref<uint8_t>(g->run_state).load() == APP_END_LOOP) {
      end_repaints();
      end_idle();
      zan::spin_release(startup_lock);
      return last;
    }
    at(5);
    uint16_t cmd;
    PWS* p;
    {
      // Reading and clearing the command under one lock keeps a command left by another thread
      // from being lost or served twice. The use count is raised under the same lock, so the
      // screen cannot be freed between here and the call below. Any command other than
      // APPCMD_CREATE_WINDOW is taken and dropped.
      zan::SpinGuard lock(g->screen_lock, g);
      cmd = g->pending_cmd;
      p = g->pending_pws;
      if (cmd == APPCMD_CREATE_WINDOW && p) ++p->use_count;
      g->pending_cmd = 0;
      if (cmd) g->pending_pws = nullptr;
    }
    if (cmd == APPCMD_CREATE_WINDOW && p) {
      at(6);
      // Called directly, not through the queue, and with the lock released, so other threads do
      // not spin while the window is being made. The raised count protects `p` until it is lowered
      // afterwards.
      screen_proc(g->base_screen2, win::WM_COMMAND, APPCMD_CREATE_WINDOW, reinterpret_cast<win::LPARAM>(p));
      zan::SpinGuard lock(g->screen_lock, g);
      --p->use_count;
    }
    at(7);
    if (std::atomic_ref<int16_t>(g->caret_pending).load() != 0) change_caret();
    // With no handles this wakes for new input or after 1 millisecond. The time-out is what lets a
    // command or caret change left in GBL be noticed without a message being posted.
    win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 1, win::QS_ALLINPUT);
    at(8);
  }
}

// Start-up and loop share one guard, so a fault in either gives the result 0.
int64_t win_main(win::HINSTANCE instance, win::HINSTANCE previous, const char*, int) {
  int64_t result = 0;
  const bool ran = zan::guarded([&] {
    start_up_steps(instance, previous);
    result = main_loop();
  });
  // The session thread's last step follows the final close, which ends the
  // loop. After a fault it may be waiting for the GUI thread: not waited for.
  if (!ran) return 0;
  wait_for_session_threads();
  return result;
}

}  // namespace zantor
