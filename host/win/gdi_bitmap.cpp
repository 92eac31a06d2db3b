// Bitmaps, device-independent bitmaps, bitmap files, blits and scrolling.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gdi_impl.h"
#include "internal.h"

namespace win {
namespace gdi {
namespace {

// The layout of a DIB that a call hands in: 24 or 32 bits, BI_RGB.
struct DibFormat {
  int width = 0;
  int height = 0;
  int bpp = 0;
  bool bottom_up = false;
  size_t stride = 0;
};

bool dib_format(const BITMAPINFO* info, DibFormat& f) {
  if (!info) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biCompression != BI_RGB || (h.biBitCount != 24 && h.biBitCount != 32) || h.biWidth <= 0 ||
      h.biHeight == 0 || h.biWidth > 65536 || h.biHeight > 65536 || h.biHeight < -65536)
    return false;
  f.width = h.biWidth;
  f.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  f.bpp = h.biBitCount;
  f.bottom_up = h.biHeight > 0;
  f.stride = (static_cast<size_t>(f.width) * f.bpp + 31) / 32 * 4;
  return true;
}

// The picture of DIB bits: `lines` rows from scan line `start` (scan 0 is the
// bottom row of a bottom-up DIB); rows not given stay black.
gfx::Pixels dib_pixels(const DibFormat& f, const void* bits, UINT start, UINT lines) {
  gfx::Pixels p;
  p.resize(f.width, f.height, 0);
  auto* mem = static_cast<const uint8_t*>(bits);
  for (UINT k = 0; k < lines; ++k) {
    UINT scan = start + k;
    if (scan >= static_cast<UINT>(f.height)) break;
    int y = f.bottom_up ? f.height - 1 - static_cast<int>(scan) : static_cast<int>(scan);
    const uint8_t* row = mem + f.stride * k;
    for (int x = 0; x < f.width; ++x) p.at(x, y) = read_px(row, x, f.bpp);
  }
  return p;
}

// A picture to copy from, in its own coordinates (offset by ox, oy).
struct Source {
  const gfx::Pixels* px = nullptr;
  int ox = 0;
  int oy = 0;
  bool mono = false;
  COLORREF bk = 0xFFFFFF;  // the source DC's background: white in a mono copy
};

// Copies src (sx, sy, sw, sh) onto dst (x, y, w, h) with `rop`, taking the
// nearest source pixel; negative sizes mirror. Only the destination's clip
// applies. Coordinates are 64-bit: sizes and offsets of any 32-bit value
// add up without overflow, and only the part of the destination inside the
// clip is worked on.
void blit(Target& t, const DC& dst, const Source& src, int64_t x, int64_t y, int64_t w, int64_t h,
          int64_t sx, int64_t sy, int64_t sw, int64_t sh, DWORD rop) {
  const int64_t aw = w < 0 ? -w : w, ah = h < 0 ? -h : h;
  const int64_t asw = sw < 0 ? -sw : sw, ash = sh < 0 ? -sh : sh;
  if (!aw || !ah || !asw || !ash || !src.px) return;
  const int64_t left = (w > 0 ? x : x + w) + t.ox, top = (h > 0 ? y : y + h) + t.oy;
  const RECT area = intersect(clamp_rect({left, top, left + aw, top + ah}), rgn_box(t.clip));
  if (empty(area)) return;
  const gfx::Pixels* s = src.px;
  Brush* brush = brush_of(dst.st.brush);
  uint32_t pattern = brush && brush->style != BS_NULL ? gfx::to_pixel(brush->color) : 0;
  bool dst_mono = t.bitmap && t.bitmap->mono;
  uint32_t src_bk = gfx::to_pixel(src.bk);
  uint32_t on_white = gfx::to_pixel(dst.st.bk), on_black = gfx::to_pixel(dst.st.text);
  // The nearest source pixel of destination pixel i of `size` along one
  // axis (-1 outside the source).
  using Wide = __int128;
  auto source_at = [](int64_t i, int64_t size, int64_t dir, int64_t from, int64_t ssize,
                      int64_t sdir, int64_t offset, int limit) -> int {
    const int64_t li = dir > 0 ? i : size - 1 - i;
    const int64_t si = static_cast<int64_t>((Wide{2} * li + 1) * ssize / (Wide{2} * size));
    const int64_t at = (sdir > 0 ? from + si : from - 1 - si) + offset;
    return at < 0 || at >= limit ? -1 : static_cast<int>(at);
  };
  // Source columns of the destination columns the clip can reach.
  std::vector<int> cols(static_cast<size_t>(area.right - area.left));
  for (LONG px = area.left; px < area.right; ++px)
    cols[static_cast<size_t>(px - area.left)] = source_at(px - left, aw, w, sx, asw, sw, src.ox,
                                                          s->width);
  auto converted = [&](uint32_t v) {
    if (src.mono && !dst_mono) return v == 0xFFFFFF ? on_white : on_black;
    if (dst_mono && !src.mono) return v == src_bk ? 0xFFFFFFu : 0u;
    return v;
  };
  // A printer DC records the copied area as an image.
  auto keep = [&](gfx::Pixels img) {
    PageOp op;
    op.type = PageOp::image;
    op.box = box_of(area);
    op.pixels = std::make_shared<const gfx::Pixels>(std::move(img));
    record(t, std::move(op));
  };
  gfx::Pixels img;
  if (t.printer) img.resize(area.right - area.left, area.bottom - area.top);
  if (t.printer && rop == SRCCOPY) {
    // The image straight from the source, when the source covers the area.
    bool whole = true;
    for (LONG py = area.top; py < area.bottom && whole; ++py) {
      const int row = source_at(py - top, ah, h, sy, ash, sh, src.oy, s->height);
      for (LONG px = area.left; px < area.right && whole; ++px) {
        const int col = cols[static_cast<size_t>(px - area.left)];
        whole = row >= 0 && col >= 0;
        if (whole) img.at(px - area.left, py - area.top) = converted(s->at(col, row));
      }
    }
    if (whole) {
      keep(std::move(img));
      return;
    }
  }
  // Otherwise the copy lands on the canvas as it is and the record takes the
  // area as the canvas then shows it.
  if (t.printer) render(*t.printer);
  gfx::Pixels copy;
  if (s == t.px) {
    copy = *s;
    s = &copy;
  }
  // A plain copy whose source columns run on one by one goes a row at a time.
  const bool rows = rop == SRCCOPY && src.mono == dst_mono && !cols.empty() && cols.front() >= 0 &&
                    cols.back() == cols.front() + static_cast<int>(cols.size()) - 1;
  for (const RECT& c : t.clip) {
    RECT b = intersect(area, c);
    for (LONG py = b.top; py < b.bottom; ++py) {
      const int row = source_at(py - top, ah, h, sy, ash, sh, src.oy, s->height);
      if (row < 0) continue;
      if (rows && b.right > b.left) {
        const int col = cols[static_cast<size_t>(b.left - area.left)];
        std::memcpy(&t.px->at(b.left, py), s->px.data() + static_cast<size_t>(row) * s->width + col,
                    static_cast<size_t>(b.right - b.left) * sizeof(uint32_t));
        continue;
      }
      for (LONG px = b.left; px < b.right; ++px) {
        int col = cols[static_cast<size_t>(px - area.left)];
        if (col < 0) continue;
        uint32_t& d = t.px->at(px, py);
        d = rop3(rop, pattern, converted(s->at(col, row)), d);
      }
    }
  }
  if (t.printer) {
    for (LONG py = area.top; py < area.bottom; ++py)
      for (LONG px = area.left; px < area.right; ++px)
        img.at(px - area.left, py - area.top) = t.px->at(px, py);
    keep(std::move(img));
    t.printer->drawn = t.printer->ops.size();  // already on the canvas
  }
}

// Runs a copy between two DCs under one lock.
BOOL dc_blit(HDC hdst, int x, int y, int w, int h, HDC hsrc, int sx, int sy, int sw, int sh,
             DWORD rop) {
  if (!rop_uses_source(rop)) return PatBlt(hdst, x, y, w, h, rop);
  if (printer_refuses(hdst, rop)) return FALSE;
  Call c(hdst, hsrc);
  DC* dst = dc_of(hdst);
  DC* src = dc_of(hsrc);
  if (!dst || !src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Target td, ts;
  if (!target_of(*dst, td) || !target_of(*src, ts)) return FALSE;
  render(*src);
  Source s{ts.px, ts.ox, ts.oy, ts.bitmap && ts.bitmap->mono, src->st.bk};
  blit(td, *dst, s, x, y, w, h, sx, sy, sw, sh, rop);
  commit(td);
  return TRUE;
}

// A picture stretched by LoadImageA keeps to the bitmap side limit and to the
// pixel count the image readers allow (64 Mi).
constexpr int kMaxSide = 65536;
constexpr int64_t kMaxStretchPixels = int64_t{1} << 26;

bool stretch_fits(const gfx::Pixels& p, int cx, int cy) {
  const int64_t w = cx > 0 ? cx : p.width, h = cy > 0 ? cy : p.height;
  return w <= kMaxSide && h <= kMaxSide && w * h <= kMaxStretchPixels;
}

void stretch_pixels(gfx::Pixels& p, int cx, int cy) {
  if ((cx <= 0 && cy <= 0) || (cx == p.width && cy == p.height)) return;
  if (cx <= 0) cx = p.width;
  if (cy <= 0) cy = p.height;
  gfx::Pixels n;
  n.resize(cx, cy, 0);
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x)
      n.at(x, y) = p.at(static_cast<int>((2LL * x + 1) * p.width / (2LL * cx)),
                        static_cast<int>((2LL * y + 1) * p.height / (2LL * cy)));
  p = std::move(n);
}
}  // namespace
}  // namespace gdi

using namespace gdi;

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  if (planes != 1 || (bits_per_pixel != 1 && bits_per_pixel != 32) || width < 0 || height < 0 ||
      width > 65536 || height > 65536) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lk(gdi::mutex());
  if (width == 0 || height == 0) return new_bitmap(1, 1, true, 0);
  bool mono = bits_per_pixel == 1;
  HBITMAP h = new_bitmap(width, height, mono, 0);
  if (bits) {
    Bitmap& b = *get<Bitmap>(h, Kind::bitmap);
    auto* mem = static_cast<const uint8_t*>(bits);
    size_t stride =
        mono ? (static_cast<size_t>(width) + 15) / 16 * 2 : static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = mem + stride * static_cast<size_t>(y);
      for (int x = 0; x < width; ++x)
        b.px.at(x, y) =
            mono ? (((row[x / 8] >> (7 - x % 8)) & 1) ? 0xFFFFFF : 0) : read_px(row, x, 32);
    }
  }
  return h;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  if (width < 0 || height < 0 || width > 65536 || height > 65536) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lk(gdi::mutex());
  DC* dc = dc_of(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (width == 0 || height == 0) return new_bitmap(1, 1, true, 0);
  Bitmap* held = dc->dc_kind == DcKind::memory ? get<Bitmap>(dc->st.bitmap, Kind::bitmap) : nullptr;
  return new_bitmap(width, height, held && held->mono, 0);
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) {
  (void)hdc;
  (void)offset;
  if (bits) *bits = nullptr;
  DibFormat f;
  if (usage != DIB_RGB_COLORS || section || !dib_format(info, f)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* mem = static_cast<uint8_t*>(std::calloc(f.stride * static_cast<size_t>(f.height), 1));
  if (!mem) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard lk(gdi::mutex());
  HBITMAP h = new_bitmap(f.width, f.height, false, 0);
  Bitmap& b = *get<Bitmap>(h, Kind::bitmap);
  b.dib = mem;
  b.dib_bpp = f.bpp;
  b.dib_stride = f.stride;
  b.bottom_up = f.bottom_up;
  if (bits) *bits = mem;
  return h;
}

// Calls fn(picture row, k) for the scan lines start, start + 1, ... of
// `lines` that both the bitmap and the DIB hold (scan 0 is the DIB's first
// row in memory); returns how many there were.
template <class Fn>
int for_each_scan(const Bitmap& b, const DibFormat& f, UINT start, UINT lines, Fn fn) {
  int done = 0;
  for (UINT k = 0; k < lines; ++k) {
    UINT scan = start + k;
    if (scan >= static_cast<UINT>(b.px.height) || scan >= static_cast<UINT>(f.height)) break;
    fn(f.bottom_up ? b.px.height - 1 - static_cast<int>(scan) : static_cast<int>(scan), k);
    ++done;
  }
  return done;
}

int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info,
              UINT usage) {
  std::lock_guard lk(gdi::mutex());
  Bitmap* b = get<Bitmap>(bitmap, Kind::bitmap);
  if (!dc_of(hdc) || !b || !info || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (!bits) {
    if (h.biBitCount != 24 && h.biBitCount != 32) h.biBitCount = 32;
    h.biWidth = b->px.width;
    if (h.biHeight == 0 || h.biBitCount == 0) h.biHeight = b->px.height;
    h.biPlanes = 1;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>((static_cast<size_t>(b->px.width) * h.biBitCount + 31) / 32 *
                                       4 * static_cast<size_t>(b->px.height));
    return b->px.height;
  }
  DibFormat f;
  if (!dib_format(info, f)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  load_dib(*b);
  int w = std::min(f.width, b->px.width);
  auto* mem = static_cast<uint8_t*>(bits);
  return for_each_scan(*b, f, start, lines, [&](int y, UINT k) {
    uint8_t* row = mem + f.stride * k;
    for (int x = 0; x < w; ++x) write_px(row, x, f.bpp, b->px.at(x, y));
  });
}

int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits,
              const BITMAPINFO* info, UINT usage) {
  std::lock_guard lk(gdi::mutex());
  Bitmap* b = get<Bitmap>(bitmap, Kind::bitmap);
  DibFormat f;
  if ((hdc && !dc_of(hdc)) || !b || !bits || usage != DIB_RGB_COLORS || !dib_format(info, f)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  load_dib(*b);
  int w = std::min(f.width, b->px.width);
  auto* mem = static_cast<const uint8_t*>(bits);
  int done = for_each_scan(*b, f, start, lines, [&](int y, UINT k) {
    const uint8_t* row = mem + f.stride * k;
    for (int x = 0; x < w; ++x) b->px.at(x, y) = read_px(row, x, f.bpp);
  });
  commit_bitmap(*b);
  return done;
}

HANDLE LoadImageA(HINSTANCE, const char* name, UINT type, int cx, int cy, UINT flags) {
  if (!name || IS_INTRESOURCE(name) || type != IMAGE_BITMAP || !(flags & LR_LOADFROMFILE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  gfx::Pixels p;
  if (!gfx::read_bmp(detail::posix_path(name), p)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (!stretch_fits(p, cx, cy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  stretch_pixels(p, cx, cy);
  auto b = std::make_unique<Bitmap>();
  b->px = std::move(p);
  std::lock_guard lk(gdi::mutex());
  return add(std::move(b));
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop) {
  return dc_blit(dst, x, y, width, height, src, sx, sy, width, height, rop);
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, int swidth,
                int sheight, DWORD rop) {
  return dc_blit(dst, x, y, width, height, src, sx, sy, swidth, sheight, rop);
}

int StretchDIBits(HDC hdc, int x, int y, int width, int height, int sx, int sy, int swidth,
                  int sheight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  DibFormat f;
  if (!bits || usage != DIB_RGB_COLORS || !dib_format(info, f)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (printer_refuses(hdc, rop)) return 0;
  gfx::Pixels p = dib_pixels(f, bits, 0, static_cast<UINT>(f.height));
  // The source rectangle of a bottom-up DIB counts from its bottom row.
  const int64_t top = f.bottom_up ? int64_t{f.height} - sy - sheight : sy;
  Call c(hdc);
  DC* dc = dc_of(hdc);
  Target t;
  if (!dc || !target_of(*dc, t)) return 0;
  blit(t, *dc, Source{&p, 0, 0, false, 0xFFFFFF}, x, y, width, height, sx, top, swidth, sheight,
       rop);
  commit(t);
  return clamp_long(sheight < 0 ? -int64_t{sheight} : sheight);
}

int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD width, DWORD height, int sx, int sy, UINT start,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  DibFormat f;
  if (!bits || usage != DIB_RGB_COLORS || !dib_format(info, f) || width > 65536 || height > 65536) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  gfx::Pixels p = dib_pixels(f, bits, start, lines);
  int w = static_cast<int>(width), h = static_cast<int>(height);
  const int64_t top = f.bottom_up ? int64_t{f.height} - sy - h : sy;
  Call c(hdc);
  DC* dc = dc_of(hdc);
  Target t;
  if (!dc || !target_of(*dc, t)) return 0;
  blit(t, *dc, Source{&p, 0, 0, false, 0xFFFFFF}, x, y, w, h, sx, top, w, h, SRCCOPY);
  commit(t);
  return static_cast<int>(std::min<UINT>(
      lines, static_cast<UINT>(f.height) - std::min<UINT>(start, static_cast<UINT>(f.height))));
}

BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update_rgn,
              RECT* update) {
  Call c(hdc);
  DC* dc = dc_of(hdc);
  Target t;
  if (!dc || !target_of(*dc, t)) return FALSE;
  // Device coordinates: pixels of `scroll` move; they land only inside
  // `clip` (or `scroll`) and the DC's reach.
  Region reach = reach_of(*dc);
  RECT s = scroll ? normalized(scroll->left, scroll->top, scroll->right, scroll->bottom)
                  : surface_rect(*dc);
  Region from = rgn_combine(rgn_rect(s), rgn_rect(surface_rect(*dc)), RGN_AND);
  RECT l = clip ? normalized(clip->left, clip->top, clip->right, clip->bottom) : s;
  Region limit = rgn_combine(rgn_rect(l), reach, RGN_AND);
  Region moved = rgn_combine(rgn_offset(from, dx, dy), limit, RGN_AND);
  Region uncovered = rgn_combine(rgn_combine(limit, rgn_rect(s), RGN_AND), moved, RGN_DIFF);
  render(*dc);
  gfx::Pixels before = *t.px;
  for (const RECT& r : moved)
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x)
        t.px->at(x + t.ox, y + t.oy) = before.at(x - dx + t.ox, y - dy + t.oy);
  commit(t);
  if (RegionObject* u = get<RegionObject>(update_rgn, Kind::region)) u->rgn = uncovered;
  if (update) *update = rgn_box(uncovered);
  return TRUE;
}

}  // namespace win
