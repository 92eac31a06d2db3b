// The GDI object table: stock objects, system colours, pens, brushes, fonts,
// selection and deletion.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gdi_impl.h"

namespace win {
namespace gdi {
namespace {
// The fixed system colours, by COLOR_xxx index (25 is unused).
constexpr COLORREF kSysColors[31] = {RGB(200, 200, 200), RGB(0, 0, 0),
                                     RGB(153, 180, 209), RGB(191, 205, 219),
                                     RGB(240, 240, 240), RGB(255, 255, 255),
                                     RGB(100, 100, 100), RGB(0, 0, 0),
                                     RGB(0, 0, 0),       RGB(0, 0, 0),
                                     RGB(180, 180, 180), RGB(244, 247, 252),
                                     RGB(171, 171, 171), RGB(0, 120, 215),
                                     RGB(255, 255, 255), RGB(240, 240, 240),
                                     RGB(160, 160, 160), RGB(109, 109, 109),
                                     RGB(0, 0, 0),       RGB(0, 0, 0),
                                     RGB(255, 255, 255), RGB(105, 105, 105),
                                     RGB(227, 227, 227), RGB(0, 0, 0),
                                     RGB(255, 255, 225), 0,
                                     RGB(0, 102, 204),   RGB(185, 209, 234),
                                     RGB(215, 228, 242), RGB(51, 153, 255),
                                     RGB(240, 240, 240)};

// The flag is set before the object enters the table. DeleteObject answers TRUE for a flagged
// object without removing it, so the handles kept in the table stay usable however often a program
// deletes them.
HGDIOBJ add_stock(std::unique_ptr<Object> o) {
  o->stock = true;
  return add(std::move(o));
}

HGDIOBJ stock_brush(UINT style, COLORREF color) {
  auto b = std::make_unique<Brush>();
  b->style = style;
  b->color = color;
  return add_stock(std::move(b));
}

HGDIOBJ stock_pen(int style, COLORREF color) {
  auto p = std::make_unique<Pen>();
  p->style = style;
  p->color = color;
  return add_stock(std::move(p));
}

// The spec is worked out from lf, so every lf field it depends on has to be filled in first.
HGDIOBJ stock_font(LONG height, LONG weight, const char* face, BYTE pitch) {
  auto f = std::make_unique<Font>();
  f->lf.lfHeight = height;
  f->lf.lfWeight = weight;
  f->lf.lfPitchAndFamily = pitch;
  // Copying at most LF_FACESIZE - 1 characters into a zeroed LOGFONTA leaves the last byte zero,
  // so the name ends properly even when it is cut.
  std::strncpy(f->lf.lfFaceName, face, LF_FACESIZE - 1);
  f->spec = spec_of(f->lf);
  return add_stock(std::move(f));
}

// Runs once, from the first call of table(). An index with no assignment here keeps a null handle,
// which GetStockObject then hands out.
void make_stock(Table& t) {
  t.stock[WHITE_BRUSH] = stock_brush(BS_SOLID, RGB(255, 255, 255));
  t.stock[LTGRAY_BRUSH] = stock_brush(BS_SOLID, RGB(192, 192, 192));
  t.stock[GRAY_BRUSH] = stock_brush(BS_SOLID, RGB(128, 128, 128));
  t.stock[DKGRAY_BRUSH] = stock_brush(BS_SOLID, RGB(64, 64, 64));
  t.stock[BLACK_BRUSH] = stock_brush(BS_SOLID, RGB(0, 0, 0));
  t.stock[NULL_BRUSH] = stock_brush(BS_NULL, 0);
  t.stock[WHITE_PEN] = stock_pen(PS_SOLID, RGB(255, 255, 255));
  t.stock[BLACK_PEN] = stock_pen(PS_SOLID, RGB(0, 0, 0));
  t.stock[NULL_PEN] = stock_pen(PS_NULL, 0);
  t.stock[ANSI_FIXED_FONT] = stock_font(12, FW_NORMAL, "Courier", FIXED_PITCH | FF_MODERN);
  t.stock[ANSI_VAR_FONT] = stock_font(13, FW_NORMAL, "MS Sans Serif", VARIABLE_PITCH | FF_SWISS);
  t.stock[SYSTEM_FONT] = stock_font(16, FW_BOLD, "System", VARIABLE_PITCH | FF_SWISS);
  t.stock[DEFAULT_GUI_FONT] = stock_font(-11, FW_NORMAL, "MS Shell Dlg", DEFAULT_PITCH);
  for (int i = 0; i < 31; ++i) t.sys_brush[i] = stock_brush(BS_SOLID, kSysColors[i]);
}

// Gives back one DC slot's reference; the object itself stays in the table. When the last slot
// lets go of a bitmap its owner is cleared, which is what allows another memory DC to select it. A
// null or unknown handle is ignored.
void release(HGDIOBJ h) {
  Object* o = find(h);
  if (!o) return;
  if (o->refs > 0) --o->refs;
  if (o->refs == 0 && o->kind == Kind::bitmap) static_cast<Bitmap*>(o)->owner = nullptr;
}

}  // namespace

void release_state(DcState& s) {
  // Nulling each slot makes a second release of the same state harmless: no count is lowered
  // twice.
  for (HGDIOBJ* slot : {&s.pen, &s.brush, &s.font, &s.bitmap}) {
    release(*slot);
    *slot = nullptr;
  }
}

void hold_state(const DcState& s) {
  for (HGDIOBJ h : {s.pen, s.brush, s.font, s.bitmap})
    if (Object* o = find(h)) ++o->refs;
}

std::mutex& mutex() {
  // Allocated and never freed, so the lock still exists while other static objects are destroyed
  // at exit.
  static std::mutex* m = new std::mutex;
  return *m;
}

// Expects the GDI lock to be held, since the stocked flag is a plain bool that two threads must
// not test at once.
Table& table() {
  static Table* t = [] {
    auto* x = new Table;
    return x;
  }();
  // The stock objects are made outside the initializer of t because make_stock calls add, which
  // calls table() again, and a local static must not be re-entered while it is being initialized.
  // For the same reason the flag is set before make_stock runs; set afterwards, the nested calls
  // would recurse without end.
  static bool stocked = false;
  if (!stocked) {
    stocked = true;
    make_stock(*t);
  }
  return *t;
}

// Handles are numbers, not addresses: the first is 0x40000000, the next 0x40000008. The counter
// only moves forward, so a handle left over from a destroyed object finds nothing instead of a
// newer object.
HGDIOBJ add(std::unique_ptr<Object> object) {
  Table& t = table();
  uintptr_t h = t.next;
  t.next += 8;
  t.objects[h] = std::move(object);
  return reinterpret_cast<HGDIOBJ>(h);
}

// The map holds unique_ptrs, so a pointer returned here survives later calls of add, even if the
// map rehashes. It is valid until the object is destroyed and only under the GDI lock.
Object* find(HGDIOBJ h) {
  auto& m = table().objects;
  auto it = m.find(reinterpret_cast<uintptr_t>(h));
  return it == m.end() ? nullptr : it->second.get();
}

// Does not look at the reference count or the stock flag; DeleteObject checks both before it calls
// this. A DC first gives back what its current and saved states hold, so those objects can be
// deleted or selected elsewhere afterwards.
void destroy(HGDIOBJ h) {
  Table& t = table();
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
  if (it == t.objects.end()) return;
  if (it->second->kind == Kind::dc) {
    auto* dc = static_cast<DC*>(it->second.get());
    release_state(dc->st);
    for (DcState& s : dc->saved) release_state(s);
    // Read out before the erase below frees the DC. The default bitmap belongs to its DC and goes
    // with it.
    HBITMAP def = dc->default_bitmap;
    if (dc->own) t.own_dcs.erase(dc->hwnd);
    t.objects.erase(it);
    if (def) t.objects.erase(reinterpret_cast<uintptr_t>(def));
    return;
  }
  t.objects.erase(it);
}

// The new object is counted before the old one is released. A value that is not in the table is
// stored all the same, but nothing is counted for it.
void set_slot(HGDIOBJ& slot, HGDIOBJ value) {
  if (slot == value) return;
  if (Object* o = find(value)) ++o->refs;
  release(slot);
  slot = value;
}

// Values 1 to 31 are a colour index plus one: COLOR_WINDOW is 5, so a handle of 6 gives
// sys_brush[5], the white one. Real handles start at 0x40000000, so the two ranges cannot meet.
// Zero gives null.
Brush* brush_of(HBRUSH h) {
  auto v = reinterpret_cast<uintptr_t>(h);
  if (v >= 1 && v <= 31) return get<Brush>(table().sys_brush[v - 1], Kind::brush);
  return get<Brush>(h, Kind::brush);
}

DWORD sys_color(int index) { return index >= 0 && index < 31 ? kSysColors[index] : 0; }

HDC new_dc(DcKind kind) {
  Table& t = table();
  auto dc = std::make_unique<DC>();
  dc->dc_kind = kind;
  // The reference stays good after the move, because moving the unique_ptr hands over the same DC
  // on the heap.
  DC& d = *dc;
  HDC h = add(std::move(dc));
  set_slot(d.st.pen, t.stock[BLACK_PEN]);
  set_slot(d.st.brush, t.stock[WHITE_BRUSH]);
  set_slot(d.st.font, t.stock[SYSTEM_FONT]);
  // A memory DC starts with a 1 by 1 black monochrome bitmap, so it has a picture to draw on
  // before the program selects one. The owner is recorded by hand since set_slot only counts
  // references.
  if (kind == DcKind::memory) {
    d.default_bitmap = new_bitmap(1, 1, true, 0);
    set_slot(d.st.bitmap, d.default_bitmap);
    get<Bitmap>(d.default_bitmap, Kind::bitmap)->owner = h;
  }
  return h;
}

// Falls back to the system font when the slot holds no live font, so callers can use the reference
// without a check.
const Font& font_of(const DC& dc) {
  if (auto* f = get<Font>(dc.st.font, Kind::font)) return *f;
  return *get<Font>(table().stock[SYSTEM_FONT], Kind::font);
}

gfx::FontSpec spec_of(const LOGFONTA& lf) {
  gfx::FontSpec s;
  s.weight = lf.lfWeight == 0 ? FW_NORMAL : lf.lfWeight;
  s.italic = lf.lfItalic != 0;
  s.underline = lf.lfUnderline != 0;
  s.strikeout = lf.lfStrikeOut != 0;
  // Keeps extreme heights within bounds: -20000 becomes -8192 and 20000 becomes 16384. The sign is
  // kept.
  s.height = std::clamp<LONG>(lf.lfHeight, -8192, 16384);
  s.family = gfx::family_of(lf.lfFaceName, lf.lfPitchAndFamily);
  return s;
}

// The section's memory is owned by the bitmap and must come from malloc or its relatives. For
// ordinary bitmaps the pointer is null and free does nothing.
Bitmap::~Bitmap() { std::free(dib); }

HBITMAP new_bitmap(int width, int height, bool mono, uint32_t fill) {
  auto b = std::make_unique<Bitmap>();
  b->mono = mono;
  b->px.resize(width, height, fill);
  return add(std::move(b));
}

void load_dib(Bitmap& b) {
  if (!b.dib) return;
  for (int y = 0; y < b.px.height; ++y) {
    // Picture rows count from the top, while a bottom-up section stores its last row first: with a
    // height of 4, y = 0 is read from memory row 3.
    const uint8_t* row =
        b.dib + b.dib_stride * static_cast<size_t>(b.bottom_up ? b.px.height - 1 - y : y);
    for (int x = 0; x < b.px.width; ++x) b.px.at(x, y) = read_px(row, x, b.dib_bpp);
  }
}

// Uses the same row order as load_dib, so the two must change together. At 32 bits per pixel the
// fourth byte of each pixel is written as zero, whatever the program had put there.
void store_dib(Bitmap& b) {
  if (!b.dib) return;
  for (int y = 0; y < b.px.height; ++y) {
    uint8_t* row =
        b.dib + b.dib_stride * static_cast<size_t>(b.bottom_up ? b.px.height - 1 - y : y);
    for (int x = 0; x < b.px.width; ++x) write_px(row, x, b.dib_bpp, b.px.at(x, y));
  }
}

}  // namespace gdi

using namespace gdi;

DWORD GetSysColor(int index) { return sys_color(index); }

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= 31) return nullptr;
  std::lock_guard lk(gdi::mutex());
  return table().sys_brush[index];
}

HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index >= 20) return nullptr;
  // Even this plain lookup needs the lock, as the first use of table() creates the stock objects.
  std::lock_guard lk(gdi::mutex());
  return table().stock[index];
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_unique<Brush>();
  // Keeps the three colour bytes and drops the flag byte: 0x02FF0000 is stored as 0x00FF0000.
  b->color = color & 0xFFFFFF;
  std::lock_guard lk(gdi::mutex());
  return add(std::move(b));
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style != PS_SOLID && style != PS_DASH && style != PS_DOT && style != PS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_unique<Pen>();
  p->style = style;
  // A width of zero or less becomes one pixel.
  p->width = std::max(1, width);
  p->color = color & 0xFFFFFF;
  std::lock_guard lk(gdi::mutex());
  return add(std::move(p));
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = std::make_unique<Font>();
  f->lf = *font;
  // The caller's name may fill the whole array without a terminator, so one is forced before
  // spec_of reads the name.
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  f->spec = spec_of(f->lf);
  std::lock_guard lk(gdi::mutex());
  return add(std::move(f));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD char_set, DWORD out_precision,
                  DWORD clip_precision, DWORD quality, DWORD pitch_and_family, const char* face) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  // Compared with zero before narrowing, since a plain cast to BYTE would turn a true value such
  // as 256 into 0.
  lf.lfItalic = static_cast<BYTE>(italic != 0);
  lf.lfUnderline = static_cast<BYTE>(underline != 0);
  lf.lfStrikeOut = static_cast<BYTE>(strike_out != 0);
  lf.lfCharSet = static_cast<BYTE>(char_set);
  lf.lfOutPrecision = static_cast<BYTE>(out_precision);
  lf.lfClipPrecision = static_cast<BYTE>(clip_precision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitch_and_family);
  if (face) std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

// Call takes the GDI lock and first brings a window DC up to date, which the region case relies on
// for its result. Pens, brushes, fonts and bitmaps answer with the handle they replace, so the
// caller can put it back.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  Call c(hdc);
  DC* dc = dc_of(hdc);
  Object* o = find(object);
  if (!dc || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ old = nullptr;
  switch (o->kind) {
    case Kind::pen:
      old = dc->st.pen;
      set_slot(dc->st.pen, object);
      return old;
    case Kind::brush:
      old = dc->st.brush;
      set_slot(dc->st.brush, object);
      return old;
    case Kind::font:
      old = dc->st.font;
      set_slot(dc->st.font, object);
      return old;
    case Kind::bitmap: {
      auto* b = static_cast<Bitmap*>(o);
      // Only memory DCs take bitmaps, and a bitmap can be in one DC at a time; selecting it again
      // into its own DC is allowed. This refusal leaves the last error unchanged.
      if (dc->dc_kind != DcKind::memory || (b->owner && b->owner != hdc)) return nullptr;
      old = dc->st.bitmap;
      set_slot(dc->st.bitmap, object);
      b->owner = hdc;
      return old;
    }
    case Kind::region:
      // The DC keeps its own copy of the region and takes no reference, so the program may delete
      // the region object straight away. The result is a region kind, not a handle, and is
      // computed after the clip is set so that it covers the new clip.
      dc->st.clip = static_cast<RegionObject*>(o)->rgn;
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(rgn_kind(reach_of(*dc))));
    case Kind::dc:
      break;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  std::lock_guard lk(gdi::mutex());
  DC* dc = dc_of(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN:
      return dc->st.pen;
    case OBJ_BRUSH:
      return dc->st.brush;
    case OBJ_FONT:
      return dc->st.font;
    case OBJ_BITMAP:
      return dc->st.bitmap;
    default:
      return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard lk(gdi::mutex());
  Object* o = find(object);
  if (!o || o->kind == Kind::dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (o->stock) return TRUE;
  // A reference from a saved state blocks deletion just as one from the current state does.
  if (o->refs > 0) return FALSE;
  destroy(object);
  return TRUE;
}

int GetObjectA(HGDIOBJ object, int size, void* out) {
  std::lock_guard lk(gdi::mutex());
  Object* o = find(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // With no buffer the answer is the full size of the structure. Otherwise at most size bytes are
  // copied, so a short buffer receives the leading part, and a size of zero or less gives 0.
  auto give = [&](const auto& value) -> int {
    int n = static_cast<int>(sizeof value);
    if (!out) return n;
    n = std::min(n, size);
    if (n <= 0) return 0;
    std::memcpy(out, &value, static_cast<size_t>(n));
    return n;
  };
  switch (o->kind) {
    case Kind::pen: {
      auto* p = static_cast<Pen*>(o);
      return give(LOGPEN{static_cast<UINT>(p->style), POINT{p->width, 0}, p->color});
    }
    case Kind::brush: {
      auto* b = static_cast<Brush*>(o);
      return give(LOGBRUSH{b->style, b->color, 0});
    }
    case Kind::font:
      return give(static_cast<Font*>(o)->lf);
    case Kind::bitmap: {
      auto* b = static_cast<Bitmap*>(o);
      BITMAP bm{};
      bm.bmWidth = b->px.width;
      bm.bmHeight = b->px.height;
      bm.bmPlanes = 1;
      if (b->dib) {
        bm.bmBitsPixel = static_cast<WORD>(b->dib_bpp);
        bm.bmWidthBytes = static_cast<LONG>(b->dib_stride);
        bm.bmBits = b->dib;
      } else {
        bm.bmBitsPixel = b->mono ? 1 : 32;
        // Monochrome rows are rounded up to 16-bit words: a width of 16 gives 2 bytes, 17 gives
        // (17 + 15) / 16 * 2 = 4. At 32 bits a width of 17 gives 68.
        bm.bmWidthBytes = b->mono ? (b->px.width + 15) / 16 * 2 : b->px.width * 4;
      }
      return give(bm);
    }
    // Regions and DCs end up here, as they have no structure to report.
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

}  // namespace win
