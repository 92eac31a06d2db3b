// What the GDI parts of host/win share: the object table under the GDI lock,
// the objects, device contexts and their drawing targets, and region algebra.
//
// Lock order: the world lock (windows) may be held when the GDI lock is
// taken, never the other way round. Everything here but the region algebra
// is used with the GDI lock held.
#pragma once
#include <win/win.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gfx.h"
#include "printers_impl.h"

namespace win::gdi {

// --- regions: disjoint rectangles in y-x bands, merged (one canonical form) ---

using Region = gfx::Clip;
Region rgn_rect(const RECT& r);                                  // empty for an empty rect
Region rgn_combine(const Region& a, const Region& b, int mode);  // RGN_AND ... RGN_COPY
Region rgn_offset(const Region& r, int dx, int dy);
RECT rgn_box(const Region& r);  // all zero when empty
int rgn_kind(const Region& r);  // NULLREGION ...
bool rgn_contains(const Region& r, int x, int y);
RECT intersect(const RECT& a, const RECT& b);  // empty: left >= right or top >= bottom
bool empty(const RECT& r);
RECT normalized(int left, int top, int right, int bottom);

// A rectangle in 64-bit coordinates: what coordinate arithmetic (offsets,
// widths, pen squares) gives before it is brought back to 32 bits. Every
// picture lies well inside the 32-bit range, so clamping a box to it never
// changes which pixels of a picture it covers.
struct Box {
  int64_t left, top, right, bottom;
};
LONG clamp_long(int64_t v);
RECT clamp_rect(const Box& b);
Box box_of(const RECT& r);
Box offset_box(const Box& b, int64_t dx, int64_t dy);

// --- objects ------------------------------------------------------------------

enum class Kind { pen, brush, font, bitmap, region, dc };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
  bool stock = false;
  int refs = 0;  // DC slots (current or saved) that hold it
};

struct Pen final : Object {
  Pen() : Object(Kind::pen) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct Brush final : Object {
  Brush() : Object(Kind::brush) {}
  UINT style = BS_SOLID;
  COLORREF color = 0;
};

struct Font final : Object {
  Font() : Object(Kind::font) {}
  LOGFONTA lf{};
  gfx::FontSpec spec;
};

struct Bitmap final : Object {
  Bitmap() : Object(Kind::bitmap) {}
  ~Bitmap() override;
  gfx::Pixels px;
  bool mono = false;    // 1 bit per pixel: black or white only
  HDC owner = nullptr;  // the memory DC it is selected into
  // A DIB section: its own memory mirrors `px` (loaded before use, stored
  // after drawing).
  uint8_t* dib = nullptr;
  int dib_bpp = 0;
  size_t dib_stride = 0;
  bool bottom_up = false;
};

struct RegionObject final : Object {
  RegionObject() : Object(Kind::region) {}
  Region rgn;
};

enum class DcKind { window, memory, display, printer };

struct DcState {
  HGDIOBJ pen = nullptr;
  HGDIOBJ brush = nullptr;
  HGDIOBJ font = nullptr;
  HGDIOBJ bitmap = nullptr;  // memory DCs
  COLORREF text = 0x000000;
  COLORREF bk = 0xFFFFFF;
  int bk_mode = OPAQUE;
  UINT align = TA_LEFT | TA_TOP;
  int stretch = BLACKONWHITE;
  POINT pos{0, 0};
  std::optional<Region> clip;  // device coordinates
};

// What a printer DC draws on a page, kept for the PDF and for the page's
// canvas: each call with the DC's state resolved, in picture coordinates.
struct PageOp {
  enum Type { fill, line, text, image } type = fill;
  Box box{};               // fill, image: the area; line: from (left, top) to (right, bottom)
  uint32_t color = 0;      // a pixel
  uint32_t gap = 0;        // line: the background of dashes when opaque
  int width = 1;           // line: pen width
  int style = PS_SOLID;    // line: pen style
  bool opaque = false;     // line: gaps drawn
  bool last = false;       // line: the end point drawn
  int64_t phase = 0;       // line: pixels of the dash pattern before the first
  std::string chars;       // text: Windows-1252
  gfx::FontSpec spec;      // text
  int64_t advance = 0;     // text: the run's width as the screen measures it
  std::shared_ptr<const gfx::Pixels> pixels;  // image
  Region clip;
};
struct RecordedPage {
  detail::PageGeometry geometry;
  std::vector<PageOp> ops;
};

// The PDF of a job (pdf.cpp), written as its pages end. It keeps the pages
// for the driver's copies, made at the end. Used without the GDI lock, by one
// thread at a time.
class PdfWriter {
 public:
  explicit PdfWriter(int fd);  // takes the file
  ~PdfWriter();                // unfinished: the rest is dropped
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;
  // Writes the page; false with the error code when it cannot be written.
  bool add_page(RecordedPage page, DWORD& error);
  // Repeats the pages to `copies`, ends the file and closes it.
  bool finish(int copies, DWORD& error);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

struct PrintJob {
  ~PrintJob();  // an unfinished job leaves no files
  int id = 0;
  std::string prefix;    // picture files: prefix-N.png
  std::string pdf;       // the job's file
  std::string part;      // written here, renamed to `pdf` at EndDoc
  // Open on `part`; shared with an EndPage writing while the job is aborted.
  std::shared_ptr<PdfWriter> writer;
  bool pictures = false;
  std::string queue;
  int page = 0;  // pages ended
  bool in_page = false;
  bool writing = false;  // EndPage is writing (without the GDI lock)
  DWORD error = 0;       // a page that could not be written fails the job
  std::vector<std::string> files;
};

struct DC final : Object {
  DC() : Object(Kind::dc) {}
  DcKind dc_kind = DcKind::memory;
  HWND hwnd = nullptr;
  bool own = false;           // the CS_OWNDC DC of its window
  bool whole_window = false;  // GetWindowDC: origin at the window's corner
  bool dead = false;          // its window is gone
  POINT origin{0, 0};         // surface pixel = device point + origin
  std::optional<RECT> paint;  // inside BeginPaint: the paint rectangle (client coordinates)
  DcState st;
  std::vector<DcState> saved;
  HBITMAP default_bitmap = nullptr;
  // Printers. What is drawn is recorded in `ops`; the canvas of the page is
  // drawn from them only when something reads its pixels (render).
  gfx::Pixels page;     // the printable area's canvas; no pixels until read
  bool blank = true;    // the canvas is still to be cleared for this page
  size_t drawn = 0;     // ops already on the canvas
  int dpi = 96;
  std::string printer;             // its name in the printers file
  detail::PageGeometry geometry;   // of the page being drawn
  std::optional<detail::PageGeometry> next;  // ResetDCA inside a page: the next page's
  std::unique_ptr<PrintJob> job;
  std::vector<PageOp> ops;  // what the page holds
};

struct Table {
  std::unordered_map<uintptr_t, std::unique_ptr<Object>> objects;
  uintptr_t next = 0x40000000;
  HGDIOBJ stock[20] = {};
  HBRUSH sys_brush[31] = {};
  std::unordered_map<HWND, gfx::Pixels> surfaces;  // client pictures of windows
  std::unordered_map<HWND, HDC> own_dcs;
  gfx::Pixels screen;  // the display DC's picture, made on first use
  int jobs = 0;
};

std::mutex& mutex();
Table& table();
HGDIOBJ add(std::unique_ptr<Object> object);
Object* find(HGDIOBJ h);
template <class T>
T* get(HGDIOBJ h, Kind k) {
  Object* o = find(h);
  return o && o->kind == k ? static_cast<T*>(o) : nullptr;
}
inline DC* dc_of(HDC h) { return get<DC>(h, Kind::dc); }
// Removes an object from the table (deselecting what a DC holds).
void destroy(HGDIOBJ h);

// The brush of a handle; small values are system colours (COLOR_xxx + 1).
Brush* brush_of(HBRUSH h);
DWORD sys_color(int index);
// A DC with its default state (stock pen, brush and font selected).
HDC new_dc(DcKind kind);
// Selects into a DC slot, keeping the reference counts.
void set_slot(HGDIOBJ& slot, HGDIOBJ value);
// Counts the objects of a saved state / lets them go.
void hold_state(const DcState& s);
void release_state(DcState& s);
// A printer DC (gdi_printer.cpp).
HDC new_printer_dc(const detail::Printer& printer, const DEVMODEA* mode);
// Gives a printer DC a page of this geometry (white).
void set_page(DC& dc, const detail::PageGeometry& g);
// Brings a printer DC's canvas up to date with its record (before its
// pixels are read); other DCs are left as they are.
void render(DC& dc);
// The font of a DC.
const Font& font_of(const DC& dc);
gfx::FontSpec spec_of(const LOGFONTA& lf);
// Makes a bitmap object.
HBITMAP new_bitmap(int width, int height, bool mono, uint32_t fill);
// Reads a DIB section's memory into its pixels / writes them back.
// Pixel x of a 24- or 32-bpp DIB row (blue, green, red[, unused]).
inline uint32_t read_px(const uint8_t* row, int x, int bpp) {
  const uint8_t* p = row + static_cast<size_t>(x) * (bpp / 8);
  return (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
}
inline void write_px(uint8_t* row, int x, int bpp, uint32_t v) {
  uint8_t* p = row + static_cast<size_t>(x) * (bpp / 8);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  if (bpp == 32) p[3] = 0;
}

void load_dib(Bitmap& b);
void store_dib(Bitmap& b);

// --- the lock for one call -----------------------------------------------------

// Takes the GDI lock. DCs of windows named here are brought up to date with
// their windows first (size, origin, whether the window still exists), under
// the world lock taken before the GDI lock.
// Drawing on a window's surface is told to the damage hook once the lock is
// given back.
class Call {
 public:
  explicit Call(HDC a = nullptr, HDC b = nullptr);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  std::unique_lock<std::mutex> lock;
};
// Brings a window DC up to date; world and GDI locks held.
void refresh_window_dc(DC& dc);
// The client picture of a window kept at `size` (what overlaps survives);
// GDI lock held.
gfx::Pixels& surface(HWND hwnd, SIZE size);

// --- drawing targets -------------------------------------------------------------

// What a DC draws on: a picture, the offset from device to picture
// coordinates and the clip in picture coordinates.
struct Target {
  gfx::Pixels* px = nullptr;
  Bitmap* bitmap = nullptr;
  int ox = 0;
  int oy = 0;
  Region clip;
  // A printer DC: drawing calls go to its page record, not to `px`.
  DC* printer = nullptr;
  HWND hwnd = nullptr;  // a window DC's window
  bool ok() const { return px && !clip.empty(); }
};
// Keeps a drawing call in the target's page record (printer DCs).
void record(const Target& t, PageOp op);
// Draws a recorded call on a picture (ox, oy 0, no printer).
void paint(Target& t, const PageOp& op);
// FALSE for a raster operation a printer cannot carry out (anything but
// copies, PATCOPY, BLACKNESS and WHITENESS on a printer DC), named once on
// standard error; takes the GDI lock.
bool printer_refuses(HDC hdc, DWORD rop);
// False when the DC cannot be drawn on (its window is gone).
bool target_of(DC& dc, Target& t);
// Ternary raster operations: the result of `rop` on pattern, source and
// destination pixels.
inline uint32_t rop3(DWORD rop, uint32_t p, uint32_t s, uint32_t d) {
  switch (rop) {
    case SRCCOPY:
      return s;
    case PATCOPY:
      return p;
    default:
      break;
  }
  unsigned code = (rop >> 16) & 0xFF;
  uint32_t r = 0;
  for (unsigned i = 0; i < 8; ++i)
    if ((code >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r & 0xFFFFFF;
}
inline bool rop_uses_source(DWORD rop) {
  unsigned c = (rop >> 16) & 0xFF;
  return ((c & 0xCC) >> 2) != (c & 0x33);
}
inline bool rop_uses_pattern(DWORD rop) {
  unsigned c = (rop >> 16) & 0xFF;
  return ((c & 0xF0) >> 4) != (c & 0x0F);
}
// Applies `rop` with a plain pattern colour (no source) on a rectangle in
// device coordinates, inside the target's clip.
void pattern_rect(Target& t, const Box& r, DWORD rop, uint32_t pattern);
void pattern_rect(Target& t, const RECT& r, DWORD rop, uint32_t pattern);
// The picture pixel of a device point when it lies inside the target's clip.
bool pixel_of(const Target& t, int64_t x, int64_t y, int& px, int& py);

// The DC's reach in device coordinates (surface, paint rectangle, clip).
Region reach_of(DC& dc);
// After drawing: mono bitmaps keep to black and white, DIB memory follows.
void commit(Target& t);
void commit_bitmap(Bitmap& b);
// The whole surface of a DC in device coordinates (no clip).
RECT surface_rect(DC& dc);

}  // namespace win::gdi
