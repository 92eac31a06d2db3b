// Text in outline fonts (gfx.h): the FreeType faces, their sizes, and the
// glyph coverage that the drawing blends into a picture.
//
// Everything FreeType is touched under the engine's mutex: its library and
// faces must not be used by two threads at once. What the engine makes is
// kept for the life of the process and not changed once it is published:
//   1. a Face is read once per font file (its metric tables, the glyph of
//      every byte, the advances in font units) and never freed;
//   2. a Size (a face at one height: its metrics and whole-pixel advances)
//      is made once and never freed; its fields are read without the lock;
//   3. at sizes up to kCachedEm a glyph's coverage is rendered once, on first
//      use, and kept: pointers to it are taken under the lock, its pixels
//      read without it. Larger glyphs are rendered anew for each drawing,
//      only the part that can be seen, under the lock.
// Outlines are loaded without hinting and filled with 256 levels of
// coverage; nothing is taken from the environment (no fontconfig, no
// hinting or subpixel settings), so the same text gives the same pixels
// wherever the same font files are installed.
//
// Metrics follow what Windows reports for TrueType faces: a cell height
// request scales the face so that its Windows ascent plus descent fill the
// cell; an em request scales it to that em. Underline and strikeout come
// from the face's own tables.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <win/charset.h>

#include "gfx.h"

namespace win::gfx {
namespace {

constexpr int kDefaultCell = 16;
constexpr int kMaxCell = 16384;
constexpr int kMaxEm = 8192;
constexpr FT_F26Dot6 kCachedEm = 160 * 64;  // larger glyphs are not kept
// The same outlines everywhere: no hinting, no embedded bitmaps.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
// The shear FreeType itself uses to slant an upright face (about 12 degrees).
constexpr FT_Fixed kSlant = 0x0366A;

// A glyph's coverage: `rows` rows of `width` bytes, top first. Its top-left
// pixel is `left` pixels right of the pen and `top` rows below the baseline
// row (row 0 is the first row under the baseline; glyphs start above it, so
// `top` is mostly negative).
struct Coverage {
  int left = 0, top = 0, width = 0, rows = 0;
  std::vector<uint8_t> alpha;
};

struct Face {
  FT_Face ft = nullptr;  // null: no font file could be read, nothing is drawn
  bool slanted = false;  // the italic is the upright outlines slanted
  // Font units; the values stand for DejaVu Sans when the face is missing.
  int upem = 2048;
  int win_ascent = 1901, win_descent = 483;
  int line_gap = 0;  // what Windows gives as external leading
  int avg_width = 1038;
  int weight = 400;
  bool fixed = false;
  int underline_centre = -85, underline_thickness = 90;  // below the baseline: negative
  int strikeout_top = 530, strikeout_size = 102;
  FT_UInt glyph[256] = {};  // 0: the missing-glyph box
  int units[256] = {};      // advance of each byte
  FT_F26Dot6 set_em = 0;    // the size last set on `ft`
};

struct Size {
  Face* face = nullptr;
  FT_F26Dot6 em64 = 0;  // 1/64 pixel
  FontMetrics metrics{};
  int advance[256] = {};
  bool cached = false;
  std::unique_ptr<Coverage> glyph[256];  // cached sizes: made on first use
};

struct Engine {
  std::mutex mutex;
  FT_Library library = nullptr;
  bool library_tried = false;
  std::map<std::string, std::unique_ptr<Face>> faces;  // by file (and slant)
  std::map<std::pair<const Face*, int>, std::unique_ptr<Size>> sizes;  // by face and height
};

// Never destroyed: screen threads may still draw while statics go away.
Engine& engine() {
  static Engine* e = new Engine;
  return *e;
}

// Rounded a * b / c for c > 0 (a, b of either sign).
int64_t scaled(int64_t a, int64_t b, int64_t c) {
  const int64_t n = a * b;
  return n >= 0 ? (n + c / 2) / c : -((-n + c / 2) / c);
}

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

void read_tables(Face& f) {
  FT_Face ft = f.ft;
  if (ft->units_per_EM > 0) f.upem = ft->units_per_EM;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  if (os2 && os2->version != 0xFFFF) {
    f.win_ascent = os2->usWinAscent;
    f.win_descent = os2->usWinDescent;
    f.avg_width = os2->xAvgCharWidth;
    f.weight = os2->usWeightClass >= 600 ? 700 : 400;
    f.strikeout_top = os2->yStrikeoutPosition;
    f.strikeout_size = os2->yStrikeoutSize;
  } else {
    f.win_ascent = ft->ascender;
    f.win_descent = -ft->descender;
    f.weight = (ft->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  }
  if (f.win_ascent + f.win_descent <= 0) f.win_ascent = f.upem, f.win_descent = 0;
  if (const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA)))
    f.line_gap = std::max(0, hhea->Line_Gap - ((f.win_ascent + f.win_descent) - (hhea->Ascender - hhea->Descender)));
  f.underline_centre = ft->underline_position;
  f.underline_thickness = ft->underline_thickness;
  f.fixed = FT_IS_FIXED_WIDTH(ft);
  for (int b = 0; b < 256; ++b) {
    const char32_t c = cp1252_char(static_cast<unsigned char>(b));
    // Control bytes and bytes without a character show the missing glyph.
    const bool shown = c >= 0x20 && c != 0x7F;
    f.glyph[b] = shown ? FT_Get_Char_Index(ft, c) : 0;
    FT_Fixed advance = 0;
    FT_Get_Advance(ft, f.glyph[b], FT_LOAD_NO_SCALE, &advance);
    f.units[b] = static_cast<int>(advance);
  }
}

// The face of a family and style; engine lock held.
Face& face_locked(Engine& e, Family family, bool bold, bool italic) {
  const FontFile file = font_file(family, bold, italic);
  const std::string key = file.path + (file.slanted ? "/slanted" : "");
  std::unique_ptr<Face>& slot = e.faces[key];
  if (slot) return *slot;
  slot = std::make_unique<Face>();
  Face& f = *slot;
  f.slanted = file.slanted;
  if (!e.library_tried) {
    e.library_tried = true;
    if (FT_Init_FreeType(&e.library) != 0) e.library = nullptr;
  }
  if (!e.library || FT_New_Face(e.library, file.path.c_str(), 0, &f.ft) != 0) {
    f.ft = nullptr;
    std::fprintf(stderr, "fonts: %s cannot be read; its text is measured but not drawn\n", file.path.c_str());
    std::fill(std::begin(f.units), std::end(f.units), f.avg_width);
    return f;
  }
  read_tables(f);
  return f;
}

FontMetrics metrics_of(const Face& f, int height, FT_F26Dot6 em64, const int (&advance)[256]) {
  const int64_t per_em = int64_t{f.upem} * 64;
  auto px = [&](int64_t units) { return static_cast<int>(scaled(units, em64, per_em)); };
  FontMetrics m{};
  if (height > 0) {
    m.height = height;
    m.ascent = static_cast<int>(scaled(height, f.win_ascent, f.win_ascent + f.win_descent));
    m.descent = height - m.ascent;
  } else {
    m.ascent = px(f.win_ascent);
    m.descent = px(f.win_descent);
    m.height = m.ascent + m.descent;
  }
  m.em = static_cast<double>(em64) / 64.0;
  m.internal_leading = std::max(0, m.height - static_cast<int>(scaled(em64, 1, 64)));
  m.external_leading = px(f.line_gap);
  m.ave_char_width = std::max(1, px(f.avg_width));
  m.max_char_width = *std::max_element(std::begin(advance), std::end(advance));
  m.overhang = 0;
  m.weight = f.weight;
  m.fixed_pitch = f.fixed;
  m.underline_rows = std::max(1, px(f.underline_thickness));
  // The stroke centred on the face's underline position, kept in the cell.
  const int64_t centre64 = scaled(-int64_t{f.underline_centre}, em64, f.upem);
  const int under = m.ascent + static_cast<int>(floor_div(centre64 - 32 * m.underline_rows, 64));
  m.underline_top = std::clamp(under, 0, std::max(0, m.height - m.underline_rows));
  m.strikeout_rows = std::max(1, px(f.strikeout_size));
  m.strikeout_top = std::clamp(m.ascent - px(f.strikeout_top), 0, std::max(0, m.height - m.strikeout_rows));
  return m;
}

// The size of a request; engine lock held.
Size& size_locked(Engine& e, const FontSpec& spec) {
  Face& f = face_locked(e, spec.family, spec.weight >= 700, spec.italic);
  const int height = spec.height == 0 ? kDefaultCell : std::clamp(spec.height, -kMaxEm, kMaxCell);
  std::unique_ptr<Size>& slot = e.sizes[{&f, height}];
  if (slot) return *slot;
  slot = std::make_unique<Size>();
  Size& s = *slot;
  s.face = &f;
  const int64_t cell_units = f.win_ascent + f.win_descent;
  s.em64 = height > 0 ? scaled(int64_t{height} * 64, f.upem, cell_units) : int64_t{-height} * 64;
  s.em64 = std::max<FT_F26Dot6>(s.em64, 1);
  for (int b = 0; b < 256; ++b)
    s.advance[b] = std::max(0, static_cast<int>(scaled(f.units[b], s.em64, int64_t{f.upem} * 64)));
  s.metrics = metrics_of(f, height, s.em64, s.advance);
  s.cached = s.em64 <= kCachedEm;
  return s;
}

const Size& size_of(const FontSpec& spec) {
  Engine& e = engine();
  std::lock_guard lock(e.mutex);
  return size_locked(e, spec);
}

struct SpanTarget {
  Coverage* out;
  int top_scanline;  // the scanline of row 0 of `out`
};

void take_spans(int y, int count, const FT_Span* spans, void* user) {
  auto* t = static_cast<SpanTarget*>(user);
  Coverage& c = *t->out;
  const int row = t->top_scanline - y;
  if (row < 0 || row >= c.rows) return;
  uint8_t* line = c.alpha.data() + static_cast<size_t>(row) * c.width;
  for (int i = 0; i < count; ++i) {
    const int from = std::max(0, spans[i].x - c.left);
    const int to = std::min(c.width, spans[i].x + spans[i].len - c.left);
    for (int x = from; x < to; ++x) line[x] = spans[i].coverage;
  }
}

// Renders the glyph of byte `b` at size `s`: the whole glyph, or only the
// pixels inside `window` (pen-relative: x right of the pen, y rows below the
// baseline row). False when it cannot be rendered; engine lock held.
bool render_locked(Engine& e, Size& s, unsigned char b, const RECT* window, Coverage& out) {
  out = Coverage{};
  Face& f = *s.face;
  if (!f.ft) return false;
  if (f.set_em != s.em64) {
    if (FT_Set_Char_Size(f.ft, 0, s.em64, 72, 72) != 0) return false;  // 72 dpi: points are pixels
    f.set_em = s.em64;
  }
  if (FT_Load_Glyph(f.ft, f.glyph[b], kLoadFlags) != 0) return false;
  FT_GlyphSlot slot = f.ft->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  FT_Outline& outline = slot->outline;
  if (f.slanted) {
    FT_Matrix shear{0x10000, kSlant, 0, 0x10000};
    FT_Outline_Transform(&outline, &shear);
  }
  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  // Whole pixels in scanline terms: x to the right, y up from the baseline.
  int64_t x0 = floor_div(box.xMin, 64), x1 = -floor_div(-box.xMax, 64);
  int64_t y0 = floor_div(box.yMin, 64), y1 = -floor_div(-box.yMax, 64);
  if (window) {
    // Row r below the baseline row is scanline -1 - r.
    x0 = std::max<int64_t>(x0, window->left);
    x1 = std::min<int64_t>(x1, window->right);
    y0 = std::max<int64_t>(y0, -int64_t{window->bottom});
    y1 = std::min<int64_t>(y1, -int64_t{window->top});
  }
  if (x1 <= x0 || y1 <= y0) return true;  // nothing to fill (a blank, or out of sight)
  out.left = static_cast<int>(x0);
  out.top = static_cast<int>(-y1);
  out.width = static_cast<int>(x1 - x0);
  out.rows = static_cast<int>(y1 - y0);
  out.alpha.assign(static_cast<size_t>(out.width) * out.rows, 0);
  SpanTarget target{&out, static_cast<int>(y1 - 1)};
  FT_Raster_Params params{};
  params.source = &outline;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = take_spans;
  params.user = &target;
  params.clip_box = {static_cast<FT_Pos>(x0), static_cast<FT_Pos>(y0), static_cast<FT_Pos>(x1),
                     static_cast<FT_Pos>(y1)};
  return FT_Outline_Render(e.library, &outline, &params) == 0;
}

// The kept coverage of byte `b` (rendered now when it is not yet); null when
// it cannot be rendered. Engine lock held, `s` a cached size.
const Coverage* cached_locked(Engine& e, Size& s, unsigned char b) {
  std::unique_ptr<Coverage>& slot = s.glyph[b];
  if (!slot) {
    auto c = std::make_unique<Coverage>();
    if (!render_locked(e, s, b, nullptr, *c)) c->alpha.clear(), c->width = c->rows = 0;
    slot = std::move(c);
  }
  return slot.get();
}

LONG to_long(int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, -(int64_t{1} << 30), int64_t{1} << 30)); }

uint32_t mix(uint32_t ink, uint32_t under, unsigned a) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const unsigned i = (ink >> shift) & 0xFF, d = (under >> shift) & 0xFF;
    out |= ((i * a + d * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

// Blends coverage `c` whose top-left pixel lands at (x, y) into the part of
// `dst` inside `box` (already within the picture).
void blend(Pixels& dst, const RECT& box, const Coverage& c, int64_t x, int64_t y, uint32_t color) {
  const int64_t x0 = std::max<int64_t>(x, box.left), x1 = std::min<int64_t>(x + c.width, box.right);
  const int64_t y0 = std::max<int64_t>(y, box.top), y1 = std::min<int64_t>(y + c.rows, box.bottom);
  for (int64_t py = y0; py < y1; ++py) {
    const uint8_t* row = c.alpha.data() + static_cast<size_t>(py - y) * c.width;
    for (int64_t px = x0; px < x1; ++px) {
      const unsigned a = row[px - x];
      if (a == 0) continue;
      uint32_t& d = dst.at(static_cast<int>(px), static_cast<int>(py));
      d = a == 255 ? color : mix(color, d, a);
    }
  }
}

void fill_span(Pixels& dst, const RECT& box, int64_t x0, int64_t x1, int64_t y0, int64_t y1,
               uint32_t color) {
  x0 = std::max<int64_t>(x0, box.left);
  x1 = std::min<int64_t>(x1, box.right);
  y0 = std::max<int64_t>(y0, box.top);
  y1 = std::min<int64_t>(y1, box.bottom);
  for (int64_t yy = y0; yy < y1; ++yy)
    for (int64_t xx = x0; xx < x1; ++xx) dst.at(static_cast<int>(xx), static_cast<int>(yy)) = color;
}

}  // namespace

FontMetrics font_metrics(const FontSpec& font) { return size_of(font).metrics; }

int text_width(const FontSpec& font, const char* text, int len) {
  if (text == nullptr || len <= 0) return 0;
  const Size& s = size_of(font);
  int64_t w = 0;
  for (int i = 0; i < len && w < INT32_MAX; ++i) w += s.advance[static_cast<unsigned char>(text[i])];
  return static_cast<int>(std::min<int64_t>(w, INT32_MAX));
}

void draw_text(Pixels& dst, const Clip& clip, int x, int y, const FontSpec& font,
               const char* text, int len, uint32_t color) {
  if (text == nullptr || len <= 0 || dst.width <= 0 || dst.height <= 0) return;
  if (dst.px.size() != static_cast<size_t>(dst.width) * dst.height) return;
  std::vector<RECT> boxes;
  RECT reach{dst.width, dst.height, 0, 0};  // what all boxes together span
  for (const RECT& rc : clip) {
    RECT b{std::max<LONG>(rc.left, 0), std::max<LONG>(rc.top, 0), std::min<LONG>(rc.right, dst.width),
           std::min<LONG>(rc.bottom, dst.height)};
    if (b.left >= b.right || b.top >= b.bottom) continue;
    boxes.push_back(b);
    reach = {std::min(reach.left, b.left), std::min(reach.top, b.top), std::max(reach.right, b.right),
             std::max(reach.bottom, b.bottom)};
  }
  if (boxes.empty()) return;

  Engine& e = engine();
  std::unique_lock lock(e.mutex);
  Size& s = size_locked(e, font);
  const FontMetrics& m = s.metrics;
  const int64_t top = y;
  const int64_t baseline = top + m.ascent;  // row 0 under the baseline
  // Nothing lands outside the cell's rows: the cell's ascent and descent are
  // rounded, and a sliver of a descender below them would stay behind when
  // the line is drawn again over an opaque background.
  const LONG cell_top = to_long(top), cell_bottom = to_long(top + m.height);
  for (RECT& b : boxes) b.top = std::max(b.top, cell_top), b.bottom = std::min(b.bottom, cell_bottom);
  std::erase_if(boxes, [](const RECT& b) { return b.top >= b.bottom; });
  if (boxes.empty()) return;
  reach.top = std::max(reach.top, cell_top);
  reach.bottom = std::min(reach.bottom, cell_bottom);
  // Ink of a glyph stays within an em of its advance (overhangs, slant).
  const int64_t slack = static_cast<int64_t>(m.em) + 2;
  std::vector<std::pair<int64_t, const Coverage*>> kept;  // cached sizes: pen and glyph
  std::vector<std::pair<int64_t, Coverage>> drawn;        // larger sizes: the visible parts
  int64_t pen = x;
  for (int i = 0; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int64_t next = pen + s.advance[b];
    if (next + slack > reach.left && pen - slack < reach.right) {
      if (s.cached) {
        kept.emplace_back(pen, cached_locked(e, s, b));
      } else {
        const RECT window{to_long(std::max<int64_t>(reach.left - pen, -slack)), to_long(reach.top - baseline),
                          to_long(std::min<int64_t>(reach.right - pen, s.advance[b] + slack)),
                          to_long(reach.bottom - baseline)};
        Coverage c;
        if (render_locked(e, s, b, &window, c) && c.rows > 0) drawn.emplace_back(pen, std::move(c));
      }
    }
    pen = next;
    if (pen - slack >= reach.right) break;
  }
  lock.unlock();  // what follows reads kept glyphs and fixed metrics only

  for (const RECT& box : boxes) {
    for (const auto& [at, c] : kept)
      if (c->rows > 0) blend(dst, box, *c, at + c->left, baseline + c->top, color);
    for (const auto& [at, c] : drawn) blend(dst, box, c, at + c.left, baseline + c.top, color);
    if (font.underline)
      fill_span(dst, box, x, pen, top + m.underline_top, top + m.underline_top + m.underline_rows, color);
    if (font.strikeout)
      fill_span(dst, box, x, pen, top + m.strikeout_top, top + m.strikeout_top + m.strikeout_rows, color);
  }
}

}  // namespace win::gfx
