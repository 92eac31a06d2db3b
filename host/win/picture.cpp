// The compositor: a window, its frame and its visible descendants as one
// picture, for PNG files and pixel probes.
#include <atomic>

#include "gdi_impl.h"
#include "user.h"

namespace win {
namespace gdi {
namespace {
constexpr uint32_t kFrameGrey = 0xC0C0C0;
constexpr uint32_t kEdgeGrey = 0x808080;
constexpr uint32_t kCaptionBlue = 0x000080;
constexpr uint32_t kCaptionText = 0xFFFFFF;
constexpr uint32_t kMenuGrey = 0xF0F0F0;
constexpr uint32_t kMenuText = 0x000000;
constexpr uint32_t kMenuGreyText = 0x6D6D6D;

// Paints the part of r that lies in the clip's rectangles. The loops make no bounds test of their
// own: picture starts with a clip the size of the picture, and compose only ever narrows it.
void fill(gfx::Pixels& pic, const Region& clip, const RECT& r, uint32_t color) {
  for (const RECT& c : clip) {
    RECT b = intersect(r, c);
    for (LONG y = b.top; y < b.bottom; ++y)
      for (LONG x = b.left; x < b.right; ++x) pic.at(x, y) = color;
  }
}

// Draws rings inwards, one pixel each: for {0, 0, 10, 10} and width 2 the second ring is {1, 1, 9,
// 9}. It stops when the rectangle has shrunk to nothing.
void outline(gfx::Pixels& pic, const Region& clip, const RECT& r, int width, uint32_t color) {
  for (int i = 0; i < width; ++i) {
    RECT k{r.left + i, r.top + i, r.right - i, r.bottom - i};
    if (empty(k)) return;
    fill(pic, clip, {k.left, k.top, k.right, k.top + 1}, color);
    fill(pic, clip, {k.left, k.bottom - 1, k.right, k.bottom}, color);
    fill(pic, clip, {k.left, k.top, k.left + 1, k.bottom}, color);
    fill(pic, clip, {k.right - 1, k.top, k.right, k.bottom}, color);
  }
}

// The order matters, since styles combine: WS_CAPTION contains both WS_BORDER and WS_DLGFRAME, so
// a captioned window gets the dialog frame unless it also has the thick one.
int frame_side(DWORD style) {
  if (style & WS_THICKFRAME) return detail::kThickFrame;
  if (style & WS_DLGFRAME) return detail::kDialogFrame;
  if (style & WS_BORDER) return detail::kBorder;
  return 0;
}

// Draws window `w` with its corner at (x, y) of `pic`, inside `clip`; world
// and GDI locks held.
void compose(gfx::Pixels& pic, const detail::Window& w, int x, int y, const Region& clip) {
  RECT wr{x, y, x + (w.rect.right - w.rect.left), y + (w.rect.bottom - w.rect.top)};
  // Children receive a clip cut down from this one, so they cannot paint outside the window.
  Region here = rgn_combine(clip, rgn_rect(wr), RGN_AND);
  if (here.empty()) return;
  RECT in = detail::insets_of(w);
  SIZE cs = detail::client_size(w);
  RECT cr{wr.left + in.left, wr.top + in.top, wr.left + in.left + cs.cx, wr.top + in.top + cs.cy};
  if (in.left || in.top || in.right || in.bottom) {
    fill(pic, here, wr, kFrameGrey);
    int side = frame_side(w.style);
    if (side) outline(pic, here, wr, 1, kEdgeGrey);
    // Top is a running edge: the caption moves it down and the menu bar then starts there.
    int top = wr.top + side;
    // WS_CAPTION is more than one bit, so the whole mask is compared; a plain border alone must
    // not bring a caption.
    if ((w.style & WS_CAPTION) == WS_CAPTION) {
      RECT bar{wr.left + side, top, wr.right - side, top + detail::kCaption};
      fill(pic, here, bar, kCaptionBlue);
      gfx::FontSpec font;
      font.height = 16;
      font.weight = FW_BOLD;
      int ty = bar.top + (detail::kCaption - gfx::font_metrics(font).height) / 2;
      gfx::draw_text(pic, rgn_combine(here, rgn_rect(bar), RGN_AND), bar.left + 4, ty, font,
                     w.title.data(), static_cast<int>(w.title.size()), kCaptionText);
      top = bar.bottom;
    }
    if (w.menu && !w.parent) {
      RECT bar{wr.left + side, top, wr.right - side, top + detail::kMenuBar};
      fill(pic, here, bar, kMenuGrey);
      gfx::FontSpec font;
      Region on_bar = rgn_combine(here, rgn_rect(bar), RGN_AND);
      int ty = bar.top + (detail::kMenuBar - gfx::font_metrics(font).height) / 2;
      for (const detail::BarItem& b : detail::menu_bar_layout(w.menu)) {
        // The highlight below replaces this ink, so a highlighted item shows the highlight text
        // colour even when it is greyed.
        uint32_t ink = (b.line.flags & (MF_GRAYED | MF_DISABLED)) ? kMenuGreyText : kMenuText;
        if (b.hilite) {
          fill(pic, on_bar, {bar.left + b.left, bar.top, bar.left + b.right, bar.bottom},
               gfx::to_pixel(sys_color(COLOR_HIGHLIGHT)));
          ink = gfx::to_pixel(sys_color(COLOR_HIGHLIGHTTEXT));
        }
        const std::string& text = b.line.text;
        int n = static_cast<int>(text.size());
        // Centres the text in its item: with edges 10 and 60 and a text 30 wide, it starts at (10
        // + 60 - 30) / 2 = 20.
        int tx = bar.left + (b.left + b.right - gfx::text_width(font, text.data(), n)) / 2;
        gfx::draw_text(pic, on_bar, tx, ty, font, text.data(), n, ink);
      }
    }
    // The edge is a ring just outside the client rectangle, so the client pixels copied next do
    // not cover it.
    if (w.ex_style & WS_EX_CLIENTEDGE)
      outline(pic, here,
              {cr.left - detail::kClientEdge, cr.top - detail::kClientEdge,
               cr.right + detail::kClientEdge, cr.bottom + detail::kClientEdge},
              detail::kClientEdge, kEdgeGrey);
  }
  Region inside = rgn_combine(here, rgn_rect(cr), RGN_AND);
  const gfx::Pixels& s = surface(w.handle, cs);
  for (const RECT& c : inside)
    for (LONG py = c.top; py < c.bottom; ++py)
      for (LONG px = c.left; px < c.right; ++px) {
        int sx = static_cast<int>(px - cr.left), sy = static_cast<int>(py - cr.top);
        // The surface can be smaller than the client area; pixels beyond it keep what was painted
        // before.
        if (sx < s.width && sy < s.height) pic.at(px, py) = s.at(sx, sy);
      }
  // Drawn from the back of the list to the front, so the first child ends up on top. Child
  // rectangles are relative to this window's client corner, and inside keeps them off its frame.
  for (auto it = w.children.rbegin(); it != w.children.rend(); ++it) {
    detail::Window* c = detail::find_window(*it);
    if (!c || !(c->style & WS_VISIBLE)) continue;
    compose(pic, *c, cr.left + c->rect.left, cr.top + c->rect.top, inside);
  }
  if (w.parent) return;
  // Windows it owns (message boxes, dialogs) lie on top, at their screen places.
  auto& tops = detail::top_level();
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    detail::Window* o = detail::find_window(*it);
    if (!o || o->owner_window != w.handle || !(o->style & WS_VISIBLE)) continue;
    // Passes clip and not here, so an owned window may reach beyond its owner, up to the clip that
    // the owner was given. The offset between the two screen rectangles gives its place in the
    // picture.
    compose(pic, *o, x + o->rect.left - w.rect.left, y + o->rect.top - w.rect.top, clip);
  }
}

// The picture of a window alone; world and GDI locks held.
gfx::Pixels picture(const detail::Window& w) {
  gfx::Pixels pic;
  pic.resize(w.rect.right - w.rect.left, w.rect.bottom - w.rect.top, kFrameGrey);
  compose(pic, w, 0, 0, rgn_rect({0, 0, pic.width, pic.height}));
  return pic;
}
}  // namespace
}  // namespace gdi

using namespace gdi;

// Stride counts pixels, not bytes. Only the overlap is copied: a 200 by 100 buffer and a 150 by
// 120 picture give 150 pixels in 100 rows, and the rest of the buffer is left as it was.
BOOL compose_window(HWND hwnd, uint32_t* pixels, int width, int height, int stride) {
  if (!pixels || width < 0 || height < 0 || stride < width) return FALSE;
  // The world lock is taken before the GDI lock; probe_pixel keeps the same order, and reversing
  // it in one place could deadlock.
  detail::Lock world(detail::world());
  std::lock_guard lk(gdi::mutex());
  detail::Window* w = detail::find_window(hwnd);
  if (!w) return FALSE;
  gfx::Pixels pic = picture(*w);
  int cw = std::min(width, pic.width), ch = std::min(height, pic.height);
  for (int y = 0; y < ch; ++y)
    std::copy_n(&pic.px[static_cast<size_t>(y) * pic.width], cw,
                pixels + static_cast<size_t>(y) * stride);
  return TRUE;
}

BOOL save_window_png(HWND hwnd, const char* path) {
  if (!path) return FALSE;
  gfx::Pixels pic;
  {
    detail::Lock world(detail::world());
    detail::Window* w = detail::find_window(hwnd);
    if (!w) return FALSE;
    // The size is read under the lock, which is released before compose_window locks again. If the
    // window changes size in between, the copy is cut to the smaller size and uncovered pixels
    // stay grey.
    pic.resize(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top, kFrameGrey);
  }
  if (!compose_window(hwnd, pic.px.data(), pic.width, pic.height, pic.width)) return FALSE;
  return gfx::write_png(path, pic);
}

// --- damage notices -----------------------------------------------------------

namespace {
std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
DamageHook damage_hook = nullptr;
void* damage_context = nullptr;
// A cheap copy of "a hook is set", so that note_damage can leave early without taking hook_mutex.
std::atomic<bool> hooked{false};
}  // namespace

void set_damage_hook(DamageHook hook, void* context) {
  std::lock_guard lk(hook_mutex());
  damage_hook = hook;
  damage_context = context;
  hooked = hook != nullptr;
}

namespace detail {
// Relaxed order is enough, since note_damage reads the hook again under hook_mutex before calling
// it.
bool damage_hooked() { return hooked.load(std::memory_order_relaxed); }

// Climbs through parents and owners to the window whose picture shows w, then reports the changed
// part in that picture's coordinates. A missing parent ends the notice; a missing owner makes the
// window its own top.
void note_damage(const Window& w, const RECT* client_part) {
  if (!damage_hooked()) return;
  const Window* top = &w;
  for (;;) {
    if (top->parent) {
      const Window* p = find_window(top->parent);
      if (!p) return;
      top = p;
    } else if (const Window* o = top->owner_window ? find_window(top->owner_window) : nullptr) {
      top = o;  // drawn in its owner's picture
    } else {
      break;
    }
  }
  RECT r;
  if (client_part) {
    POINT o = client_origin(w);
    r = {o.x + client_part->left, o.y + client_part->top, o.x + client_part->right,
         o.y + client_part->bottom};
  } else {
    // The whole window: its own rectangle, or for a child its parent's client area, which
    // covers where it was and where it is.
    const Window* area = w.parent ? find_window(w.parent) : nullptr;
    if (area) {
      POINT o = client_origin(*area);
      SIZE s = client_size(*area);
      r = {o.x, o.y, o.x + s.cx, o.y + s.cy};
    } else {
      r = w.rect;
    }
  }
  // From screen to picture: with the top at (100, 100), a part at {115, 145, 135, 155} becomes
  // {15, 45, 35, 55}.
  r = {r.left - top->rect.left, r.top - top->rect.top, r.right - top->rect.left,
       r.bottom - top->rect.top};
  RECT whole{0, 0, top->rect.right - top->rect.left, top->rect.bottom - top->rect.top};
  RECT changed = gdi::intersect(r, whole);
  if (gdi::empty(changed)) {
    if (client_part) return;
    changed = whole;  // a hidden or empty window still tells its top it changed
  }
  // The hook runs with hook_mutex held, so it must not call set_damage_hook. In return, once
  // set_damage_hook has come back, the former hook is no longer running and its context can be
  // released.
  std::lock_guard lk(hook_mutex());
  if (damage_hook) damage_hook(top->handle, changed, damage_context);
}
}  // namespace detail

// Takes x and y relative to the client corner; negative values reach the frame. The colour comes
// from the finished picture of the topmost parent, so a window lying over this one is what gets
// read.
COLORREF probe_pixel(HWND hwnd, int x, int y) {
  detail::Lock world(detail::world());
  std::lock_guard lk(gdi::mutex());
  detail::Window* w = detail::find_window(hwnd);
  if (!w) return CLR_INVALID;
  // The point on the screen: inside the window, and inside the client area
  // of every ancestor.
  POINT o = detail::client_origin(*w);
  POINT p{o.x + x, o.y + y};
  RECT in = detail::insets_of(*w);
  // The client corner less the insets is the window's outer corner, from which the full width and
  // height are laid off.
  RECT wr{o.x - in.left, o.y - in.top, o.x - in.left + (w->rect.right - w->rect.left),
          o.y - in.top + (w->rect.bottom - w->rect.top)};
  auto inside = [&](const RECT& r) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
  };
  if (!inside(wr)) return CLR_INVALID;
  detail::Window* top = w;
  while (top->parent) {
    top = detail::find_window(top->parent);
    if (!top) return CLR_INVALID;
    POINT co = detail::client_origin(*top);
    SIZE cs = detail::client_size(*top);
    if (!inside({co.x, co.y, co.x + cs.cx, co.y + cs.cy})) return CLR_INVALID;
  }
  gfx::Pixels pic = picture(*top);
  int px = p.x - top->rect.left, py = p.y - top->rect.top;
  if (px < 0 || py < 0 || px >= pic.width || py >= pic.height) return CLR_INVALID;
  return gfx::to_colorref(pic.at(px, py));
}

BOOL save_dc_png(HDC hdc, const char* path) {
  if (!path) return FALSE;
  gfx::Pixels pic;
  {
    Call c(hdc);
    DC* dc = dc_of(hdc);
    Target t;
    if (!dc || !target_of(*dc, t)) return FALSE;
    // Rendered before the copy, so the PNG has what render puts into the pixels. The copy lets the
    // file be written after this scope has ended.
    render(*dc);
    pic = *t.px;
  }
  return gfx::write_png(path, pic);
}

}  // namespace win
