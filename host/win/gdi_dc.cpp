// Device contexts: window, memory and display DCs, their surfaces and
// attributes, and the lock each GDI call takes.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "gdi_impl.h"
#include "user.h"

namespace win {
namespace gdi {

// Finds out under the GDI mutex whether either handle is a live window DC. If one is, the mutex is
// given up and retaken after the world lock, because window_dc takes the two in that order and the
// reverse could deadlock. Other DCs never wait for the world lock.
Call::Call(HDC a, HDC b) : lock(mutex()) {
  auto is_window = [](HDC h) {
    DC* d = dc_of(h);
    return d && d->dc_kind == DcKind::window && !d->dead;
  };
  if (!is_window(a) && !is_window(b)) return;
  lock.unlock();
  detail::Lock world(detail::world());
  lock.lock();
  // Handles are looked up afresh: while the mutex was free, another thread may have destroyed a DC
  // or its window.
  for (HDC h : {a, b})
    if (is_window(h)) refresh_window_dc(*dc_of(h));
}

namespace {
// Window surfaces drawn on by this thread's current call: the window and the
// bounding box of the reach, client coordinates.
thread_local std::vector<std::pair<HWND, RECT>> drawn_windows;
}  // namespace

// Reports the damage that commit() queued. The GDI mutex is released before the world lock is
// taken, which keeps the lock order. The list is moved to a local first, so anything queued during
// note_damage stays apart from this loop.
Call::~Call() {
  if (drawn_windows.empty()) return;
  if (lock.owns_lock()) lock.unlock();
  auto drawn = std::move(drawn_windows);
  drawn_windows.clear();
  detail::Lock world(detail::world());
  for (auto& [hwnd, r] : drawn)
    if (detail::Window* w = detail::find_window(hwnd); w && detail::visible(*w))
      detail::note_damage(*w, &r);
}

// Callers hold the world lock and the GDI mutex, as this reads the window and changes the surface
// table.
void refresh_window_dc(DC& dc) {
  detail::Window* w = detail::find_window(dc.hwnd);
  if (!w) {
    dc.dead = true;
    return;
  }
  if (dc.whole_window) {
    // The surface holds just the client area, so window coordinates are shifted back by the
    // insets. With insets of 4 left and 23 top the origin is (-4, -23), and window point (4, 23)
    // lands on picture pixel (0, 0).
    RECT in = detail::insets_of(*w);
    dc.origin = {-in.left, -in.top};
  }
  // Called for its effect: the picture is created or resized to the current client size before
  // anything draws on it.
  surface(dc.hwnd, detail::client_size(*w));
}

// A minimised window (empty client area) keeps its picture.
gfx::Pixels& surface(HWND hwnd, SIZE size) {
  // The lookup inserts an empty picture for a window seen for the first time.
  gfx::Pixels& p = table().surfaces[hwnd];
  if (size.cx <= 0 || size.cy <= 0) return p;
  if (p.width == size.cx && p.height == size.cy) return p;
  gfx::Pixels n;
  n.resize(size.cx, size.cy, 0xFFFFFF);
  // The shared top-left part is kept and new area stays white. From 100x50 to 120x40, columns 100
  // to 119 are white and rows 40 to 49 are lost. An empty old picture gives h = 0, so its pixels
  // are never indexed.
  int w = std::min(n.width, p.width), h = std::min(n.height, p.height);
  for (int y = 0; y < h; ++y)
    std::copy_n(&p.px[static_cast<size_t>(y) * p.width], w,
                &n.px[static_cast<size_t>(y) * n.width]);
  p = std::move(n);
  return p;
}

namespace {
// Null means there is nothing to draw on: a dead window DC, a window without a surface, or a
// memory DC whose bitmap does not resolve. `bitmap` is set for memory DCs alone, which is how
// commit() knows there is a bitmap to store.
gfx::Pixels* picture_of(DC& dc, Bitmap** bitmap) {
  *bitmap = nullptr;
  switch (dc.dc_kind) {
    case DcKind::window: {
      if (dc.dead) return nullptr;
      auto it = table().surfaces.find(dc.hwnd);
      return it == table().surfaces.end() ? nullptr : &it->second;
    }
    case DcKind::memory: {
      Bitmap* b = get<Bitmap>(dc.st.bitmap, Kind::bitmap);
      *bitmap = b;
      return b ? &b->px : nullptr;
    }
    case DcKind::display:
      return &table().screen;
    case DcKind::printer:
      return &dc.page;
  }
  return nullptr;
}

void quantize(gfx::Pixels& p) {
  for (uint32_t& v : p.px) {
    // The weights add up to 100, so lum stays within 0 to 255. 0x00FF00 gives 255 * 59 / 100 = 150
    // and turns white; 0xFF0000 gives 76 and turns black.
    uint32_t lum = (((v >> 16) & 0xFF) * 30 + ((v >> 8) & 0xFF) * 59 + (v & 0xFF) * 11) / 100;
    v = lum >= 128 ? 0xFFFFFF : 0;
  }
}

// The screen's picture follows the primary monitor; world lock not held.
void fit_screen() {
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  std::lock_guard lk(mutex());
  gfx::Pixels& s = table().screen;
  if (s.width != w || s.height != h) s.resize(w, h, 0xFFFFFF);
}

HDC display_dc() {
  fit_screen();
  std::lock_guard lk(mutex());
  return new_dc(DcKind::display);
}

HDC window_dc(HWND hwnd, bool whole) {
  if (!hwnd) return display_dc();
  detail::Lock world(detail::world());
  if (hwnd == detail::desktop_handle()) {
    // display_dc calls fit_screen, which must run without the world lock.
    world.unlock();
    return display_dc();
  }
  detail::Window* w = detail::find_window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A CS_OWNDC window has one lasting DC for its client area; a whole-window DC is always a fresh
  // one.
  bool own = !whole && (w->cls->style & CS_OWNDC);
  std::lock_guard lk(mutex());
  Table& t = table();
  if (own) {
    auto it = t.own_dcs.find(hwnd);
    if (it != t.own_dcs.end()) {
      // The same handle comes back with its attributes as the last user left them; only origin,
      // surface and dead state are brought up to date.
      refresh_window_dc(*dc_of(it->second));
      return it->second;
    }
  }
  HDC h = new_dc(DcKind::window);
  DC& dc = *dc_of(h);
  dc.hwnd = hwnd;
  dc.own = own;
  dc.whole_window = whole;
  if (own) t.own_dcs[hwnd] = h;
  refresh_window_dc(dc);
  return h;
}
}  // namespace

// The picture's bounds in device coordinates, the inverse of adding the origin. Origin (-4, -23)
// with a 200x100 picture gives {4, 23, 204, 123}.
RECT surface_rect(DC& dc) {
  Bitmap* b;
  gfx::Pixels* p = picture_of(dc, &b);
  if (!p) return {};
  return {-dc.origin.x, -dc.origin.y, p->width - dc.origin.x, p->height - dc.origin.y};
}

// What drawing may touch, in device coordinates: the surface, cut by the paint rectangle and then
// by the selected clip. The paint rectangle is in picture coordinates, hence the subtraction of
// the origin. Without a picture the result is empty.
Region reach_of(DC& dc) {
  Region r = rgn_rect(surface_rect(dc));
  if (dc.paint) {
    RECT p = *dc.paint;
    r = rgn_combine(r,
                    rgn_rect({p.left - dc.origin.x, p.top - dc.origin.y, p.right - dc.origin.x,
                              p.bottom - dc.origin.y}),
                    RGN_AND);
  }
  if (dc.st.clip) r = rgn_combine(r, *dc.st.clip, RGN_AND);
  return r;
}

// Fills `t` for one drawing call; after drawing, commit() must follow so that the load_dib here is
// matched by store_dib. The clip is moved into picture coordinates, while ox and oy remain for
// converting the caller's points.
bool target_of(DC& dc, Target& t) {
  t.px = picture_of(dc, &t.bitmap);
  if (!t.px) return false;
  if (t.bitmap) load_dib(*t.bitmap);
  t.ox = dc.origin.x;
  t.oy = dc.origin.y;
  t.clip = rgn_offset(reach_of(dc), t.ox, t.oy);
  t.printer = dc.dc_kind == DcKind::printer ? &dc : nullptr;
  t.hwnd = dc.dc_kind == DcKind::window ? dc.hwnd : nullptr;
  return true;
}

void commit_bitmap(Bitmap& b) {
  // Reduced to black and white before storing, so store_dib sees the final pixels.
  if (b.mono) quantize(b.px);
  store_dib(b);
}

// Damage is only queued here, because the GDI mutex is held and note_damage runs under the world
// lock. ~Call delivers it, so a commit needs an enclosing Call on the same thread; otherwise the
// entry waits for that thread's next one.
void commit(Target& t) {
  if (t.bitmap) commit_bitmap(*t.bitmap);
  if (t.hwnd && !t.clip.empty() && detail::damage_hooked()) {
    RECT box = rgn_box(t.clip);  // picture coordinates: the client area's
    drawn_windows.emplace_back(t.hwnd, box);
  }
}

}  // namespace gdi

namespace detail {
void gdi_window_gone(HWND hwnd) {
  using namespace gdi;
  std::lock_guard lk(gdi::mutex());
  Table& t = table();
  t.surfaces.erase(hwnd);
  if (auto it = t.own_dcs.find(hwnd); it != t.own_dcs.end()) destroy(it->second);
  // Remaining DCs are marked dead, not destroyed: their holders can still pass the handles to
  // ReleaseDC, and the map is not changed while it is walked.
  for (auto& [h, o] : t.objects)
    if (o->kind == Kind::dc) {
      auto* dc = static_cast<DC*>(o.get());
      if (dc->dc_kind == DcKind::window && dc->hwnd == hwnd) dc->dead = true;
    }
}

HDC begin_paint_dc(HWND hwnd, const RECT& paint) {
  // GetDC runs before the mutex is taken, since it may need the world lock first.
  HDC h = GetDC(hwnd);
  std::lock_guard lk(gdi::mutex());
  if (gdi::DC* dc = gdi::dc_of(h)) dc->paint = paint;
  return h;
}

void end_paint_dc(HWND hwnd, HDC hdc) {
  {
    std::lock_guard lk(gdi::mutex());
    // Cleared before the release, because an own DC survives ReleaseDC and would stay limited to
    // this paint rectangle.
    if (gdi::DC* dc = gdi::dc_of(hdc)) dc->paint.reset();
  }
  ReleaseDC(hwnd, hdc);
}
}  // namespace detail

using namespace gdi;

HDC GetDC(HWND hwnd) { return window_dc(hwnd, false); }

HDC GetWindowDC(HWND hwnd) { return window_dc(hwnd, true); }

int ReleaseDC(HWND, HDC hdc) {
  std::lock_guard lk(gdi::mutex());
  DC* dc = dc_of(hdc);
  if (!dc || (dc->dc_kind != DcKind::window && dc->dc_kind != DcKind::display)) return 0;
  // An own DC is kept for the next GetDC, yet the call still reports success.
  if (!dc->own) destroy(hdc);
  return 1;
}

HDC CreateCompatibleDC(HDC hdc) {
  std::lock_guard lk(gdi::mutex());
  if (hdc && !dc_of(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const int dpi = hdc ? dc_of(hdc)->dpi : 96;
  HDC h = new_dc(DcKind::memory);
  dc_of(h)->dpi = dpi;  // a printer's memory DC counts in its dots
  return h;
}

HDC CreateDCA(const char* driver, const char* device, const char* output, const DEVMODEA* mode) {
  (void)output;
  // Tested before the printer branch, so a null driver with device "DISPLAY" is not looked up as a
  // printer name.
  if ((driver && strcasecmp(driver, "DISPLAY") == 0) ||
      (!driver && device && strcasecmp(device, "DISPLAY") == 0))
    return display_dc();
  if (device && *device && (!driver || strcasecmp(driver, "WINSPOOL") == 0)) {
    auto printer = detail::printer_named(device);
    if (!printer) {
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return nullptr;
    }
    std::lock_guard lk(gdi::mutex());
    return new_printer_dc(*printer, mode);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

BOOL DeleteDC(HDC hdc) {
  std::lock_guard lk(gdi::mutex());
  DC* dc = dc_of(hdc);
  // An own DC lives as long as its window, so it is refused here.
  if (!dc || dc->own) return FALSE;
  destroy(hdc);
  return TRUE;
}

int SaveDC(HDC hdc) {
  std::lock_guard lk(gdi::mutex());
  DC* dc = dc_of(hdc);
  if (!dc) return 0;
  // The saved copy needs its own hold on the selected objects; RestoreDC later passes that hold on
  // or releases it. The returned level counts from 1.
  hold_state(dc->st);
  dc->saved.push_back(dc->st);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
  std::lock_guard lk(gdi::mutex());
  DC* dc = dc_of(hdc);
  if (!dc) return FALSE;
  int n = static_cast<int>(dc->saved.size());
  // Negative values count back from the newest. With three saved states, -1 gives level 3 and -3
  // gives level 1; 0 and -4 both fail the range check.
  int level = saved < 0 ? n + saved + 1 : saved;
  if (level < 1 || level > n) return FALSE;
  // The chosen state's hold moves into the DC, so only the newer states and the current one are
  // released. Restoring level 2 of 3 drops level 3, uses up level 2 and leaves level 1.
  DcState back = std::move(dc->saved[static_cast<size_t>(level - 1)]);
  for (int i = n - 1; i >= level; --i) release_state(dc->saved[static_cast<size_t>(i)]);
  dc->saved.resize(static_cast<size_t>(level - 1));
  release_state(dc->st);
  dc->st = std::move(back);
  // The restored bitmap is selected again, so its owner must name this DC.
  if (auto* b = get<Bitmap>(dc->st.bitmap, Kind::bitmap)) b->owner = hdc;
  return TRUE;
}

HWND WindowFromDC(HDC hdc) {
  std::lock_guard lk(gdi::mutex());
  DC* dc = dc_of(hdc);
  return dc && dc->dc_kind == DcKind::window && !dc->dead ? dc->hwnd : nullptr;
}

BOOL GdiFlush() { return TRUE; }

int GetDeviceCaps(HDC hdc, int index) {
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  Call c(hdc);
  DC* dc = dc_of(hdc);
  if (!dc || dc->dead) return 0;
  bool printer = dc->dc_kind == DcKind::printer;
  int w = printer ? dc->page.width : sw, h = printer ? dc->page.height : sh;
  const detail::PageGeometry& g = dc->geometry;
  int dpi = dc->dpi;
  // Pixels to millimetres at 25.4 per inch, in integers and rounded to nearest: 800 pixels at 96
  // dpi give 203680 / 960 = 212.
  auto mm = [&](int px) { return (px * 254 + dpi * 5) / (dpi * 10); };
  switch (index) {
    case HORZRES:
      return w;
    case VERTRES:
      return h;
    case HORZSIZE:
      return mm(w);
    case VERTSIZE:
      return mm(h);
    case LOGPIXELSX:
    case LOGPIXELSY:
      return dpi;
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    case NUMCOLORS:
      // Windows reports -1 for devices with more than 8 bits per pixel.
      return -1;
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case PHYSICALWIDTH:
      return printer ? g.paper_width : 0;
    case PHYSICALHEIGHT:
      return printer ? g.paper_height : 0;
    case PHYSICALOFFSETX:
      return printer ? g.offset_x : 0;
    case PHYSICALOFFSETY:
      return printer ? g.offset_y : 0;
    default:
      return 0;
  }
}

namespace {
// The attribute `field` of a DC's state: its value, or `bad` for no DC.
template <class T>
T get_attr(HDC hdc, T gdi::DcState::*field, T bad) {
  std::lock_guard lk(gdi::mutex());
  DC* dc = dc_of(hdc);
  return dc ? dc->st.*field : bad;
}

// Sets the attribute and returns its previous value; `bad` for no DC or a
// value that `valid` refuses.
template <class T>
T set_attr(HDC hdc, T gdi::DcState::*field, T value, T bad, bool valid = true) {
  std::lock_guard lk(gdi::mutex());
  DC* dc = dc_of(hdc);
  if (!dc || !valid) return bad;
  T old = dc->st.*field;
  dc->st.*field = value;
  return old;
}
}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  // Dropping the high byte also ensures that a stored colour can never equal CLR_INVALID, the
  // failure result.
  return set_attr(hdc, &gdi::DcState::text, color & 0xFFFFFF, CLR_INVALID);
}
COLORREF GetTextColor(HDC hdc) { return get_attr(hdc, &gdi::DcState::text, CLR_INVALID); }

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  return set_attr(hdc, &gdi::DcState::bk, color & 0xFFFFFF, CLR_INVALID);
}
COLORREF GetBkColor(HDC hdc) { return get_attr(hdc, &gdi::DcState::bk, CLR_INVALID); }

int SetBkMode(HDC hdc, int mode) {
  // Neither mode is 0, so 0 clearly means failure.
  return set_attr(hdc, &gdi::DcState::bk_mode, mode, 0, mode == TRANSPARENT || mode == OPAQUE);
}
int GetBkMode(HDC hdc) { return get_attr(hdc, &gdi::DcState::bk_mode, 0); }

UINT SetTextAlign(HDC hdc, UINT align) {
  return set_attr(hdc, &gdi::DcState::align, align, GDI_ERROR);
}
UINT GetTextAlign(HDC hdc) { return get_attr(hdc, &gdi::DcState::align, GDI_ERROR); }

int SetStretchBltMode(HDC hdc, int mode) {
  return set_attr(hdc, &gdi::DcState::stretch, mode, 0, mode >= BLACKONWHITE && mode <= HALFTONE);
}
int GetStretchBltMode(HDC hdc) { return get_attr(hdc, &gdi::DcState::stretch, 0); }

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
  std::lock_guard lk(gdi::mutex());
  DC* dc = dc_of(hdc);
  if (!dc) return FALSE;
  // Copied out before the position is overwritten; callers may pass null.
  if (previous) *previous = dc->st.pos;
  dc->st.pos = {x, y};
  return TRUE;
}

BOOL GetCurrentPositionEx(HDC hdc, POINT* out) {
  std::lock_guard lk(gdi::mutex());
  DC* dc = dc_of(hdc);
  if (!dc || !out) return FALSE;
  *out = dc->st.pos;
  return TRUE;
}

}  // namespace win
