// The PDF of a print job, drawn with cairo from the recorded pages: shapes as
// paths, bitmaps as images, text in the DejaVu faces.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

#include <win/charset.h>

#include "gdi_impl.h"
#include "internal.h"

namespace win::gdi {
namespace {

// One job at a time: the font faces and their FreeType library are shared.
std::mutex& pdf_mutex() {
  // Built on first use, so whichever writer comes first finds it ready. The lock is not recursive:
  // PdfWriter's constructor, destructor, add_page and finish take it once, and State's own methods
  // rely on it being held already.
  static std::mutex m;
  return m;
}

// Faces are loaded once from their files and kept; pdf_mutex held. The files
// are the ones the screen draws with (gfx::font_file).
cairo_font_face_t* face_of(const std::string& file, bool bold, bool italic) {
  // Neither the map nor the FreeType library is released, so a face given to cairo stays valid
  // until the process ends. Cairo uses the FT_Face without owning it; freeing it here would leave
  // cairo with a dangling pointer.
  static std::map<std::string, cairo_font_face_t*>* faces =
      new std::map<std::string, cairo_font_face_t*>;
  static FT_Library library = nullptr;
  // The answer is remembered by path, the fallback included, so a file that cannot be opened is
  // tried once.
  auto it = faces->find(file);
  if (it != faces->end()) return it->second;
  FT_Face ft = nullptr;
  cairo_font_face_t* face = nullptr;
  if ((library || FT_Init_FreeType(&library) == 0) &&
      FT_New_Face(library, file.c_str(), 0, &ft) == 0) {
    face = cairo_ft_font_face_create_for_ft_face(ft, 0);
  } else {
    // Without the file: what the system's font configuration gives.
    face = cairo_toy_font_face_create("DejaVu Sans",
                                      italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                                      bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  }
  (*faces)[file] = face;
  return face;
}

// The run's text in UTF-8; control bytes become blanks.
std::string utf8_of(std::string text) {
  // The cast matters where char is signed: bytes from 0x80 up would compare as negative and
  // accented letters would turn into blanks.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return utf8_from_cp1252(text);
}

// Splits 0xRRGGBB into cairo's 0 to 1 range: 0xFF8000 gives 1.0, about 0.502 and 0.
void set_color(cairo_t* cr, uint32_t px) {
  cairo_set_source_rgb(cr, ((px >> 16) & 0xFF) / 255.0, ((px >> 8) & 0xFF) / 255.0,
                       (px & 0xFF) / 255.0);
}

// Right and bottom are exclusive: a box from 10 to 14 is 4 wide and ends where a box starting at
// 14 begins.
void rect_of(cairo_t* cr, const Box& b) {
  cairo_rectangle(cr, static_cast<double>(b.left), static_cast<double>(b.top),
                  static_cast<double>(b.right - b.left), static_cast<double>(b.bottom - b.top));
}

// The box holds two end points here, not an area. With width 1, a level line at top 10 is stroked
// around 10.5 and covers 10 to 11; with width 2 it stays centred on 10 and covers 9 to 11.
void draw_line(cairo_t* cr, const PageOp& op) {
  // Pixel centres: a pen of odd width is centred on the pixel, as the raster
  // code draws it.
  const double c = op.width % 2 ? 0.5 : 0.0;
  cairo_set_line_width(cr, op.width);
  // Square caps lengthen a wide line by half its width at both ends; a line one dot wide stops at
  // its end points.
  cairo_set_line_cap(cr, op.width > 1 ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
  // cairo_stroke consumes the path, so the two passes of an opaque dashed line each have to build
  // it again.
  auto path = [&] {
    cairo_move_to(cr, static_cast<double>(op.box.left) + c, static_cast<double>(op.box.top) + c);
    cairo_line_to(cr, static_cast<double>(op.box.right) + c,
                  static_cast<double>(op.box.bottom) + c);
  };
  double dash[2] = {0, 0};
  if (op.width == 1 && op.style == PS_DASH) dash[0] = 18, dash[1] = 6;
  if (op.width == 1 && op.style == PS_DOT) dash[0] = 3, dash[1] = 3;
  // The gap colour goes down first as a solid line and the dashes over it. This has to come before
  // cairo_set_dash, or the gaps would stay unpainted.
  if (dash[0] > 0 && op.opaque) {
    set_color(cr, op.gap);
    path();
    cairo_stroke(cr);
  }
  if (dash[0] > 0) cairo_set_dash(cr, dash, 2, 0);
  set_color(cr, op.color);
  path();
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
}

// The run in its DejaVu face at the screen's em, scaled across to the width
// the screen measured (whole-pixel advances at the printer's resolution).
void draw_text(cairo_t* cr, const PageOp& op) {
  const gfx::FontMetrics m = gfx::font_metrics(op.spec);
  const bool bold = op.spec.weight >= 700;
  const gfx::FontFile file = gfx::font_file(op.spec.family, bold, op.spec.italic);
  cairo_set_font_face(cr, face_of(file.path, bold, op.spec.italic));
  cairo_matrix_t size;
  cairo_matrix_init_scale(&size, m.em, m.em);
  // Cairo's y axis points down, so the negative factor moves what lies above the baseline to the
  // right: a point one em up shifts by 0.2126 em.
  if (file.slanted) size.xy = -0.2126 * m.em;  // the upright face slanted, as on the screen
  cairo_set_font_matrix(cr, &size);
  const std::string text = utf8_of(op.chars);
  cairo_text_extents_t ext;
  // Measured with the face and matrix set above and before the scaling below. If the screen's
  // advance is 600 and cairo measures 580, the run is stretched by about 1.034. A run without
  // advance is left unscaled, which avoids dividing by zero.
  cairo_text_extents(cr, text.c_str(), &ext);
  const double left = static_cast<double>(op.box.left);
  const double baseline = static_cast<double>(op.box.top) + m.ascent;
  set_color(cr, op.color);
  // The stretch is undone before the underline and strikeout, whose width is op.advance already
  // and would otherwise be scaled twice.
  cairo_save(cr);
  cairo_translate(cr, left, baseline);
  if (ext.x_advance > 0) cairo_scale(cr, static_cast<double>(op.advance) / ext.x_advance, 1.0);
  cairo_move_to(cr, 0, 0);
  cairo_show_text(cr, text.c_str());
  cairo_restore(cr);
  const double top = static_cast<double>(op.box.top);
  if (op.spec.underline) {
    cairo_rectangle(cr, left, top + m.underline_top, static_cast<double>(op.advance), m.underline_rows);
    cairo_fill(cr);
  }
  if (op.spec.strikeout) {
    cairo_rectangle(cr, left, top + m.strikeout_top, static_cast<double>(op.advance), m.strikeout_rows);
    cairo_fill(cr);
  }
}

// The caller owns the surface. Rows are copied one at a time because cairo's stride may be longer
// than width * 4 bytes. If cairo could not create the surface, data is null and nothing is copied.
cairo_surface_t* image_of(const gfx::Pixels& px) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, px.width, px.height);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; data && y < px.height; ++y)
    std::memcpy(data + static_cast<size_t>(y) * stride, &px.px[static_cast<size_t>(y) * px.width],
                static_cast<size_t>(px.width) * 4);
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

// The file's bytes, gathered and written in large pieces.
struct PdfSink {
  int fd = -1;
  // The first errno stays here; from then on flush writes nothing and write_to refuses further
  // data.
  int error = 0;
  bool dropped = false;  // an unfinished job: the rest goes nowhere
  std::string buffer;

  // A short write moves on to the remaining bytes, and an interrupted one is repeated. A write
  // that returns 0 counts as a full disk, so the loop cannot spin. The buffer is emptied even on
  // failure.
  bool flush() {
    const char* data = buffer.data();
    size_t length = buffer.size();
    while (length > 0 && error == 0) {
      ssize_t n = ::write(fd, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : ENOSPC;
        break;
      }
      data += n;
      length -= static_cast<size_t>(n);
    }
    buffer.clear();
    return error == 0;
  }
};

namespace {

// Cairo calls this while drawing and finishing. A dropped job reports success so that cairo can
// wind down normally. Data collects until 65536 bytes are there, so a disk error may show only at
// a later call or at an explicit flush.
cairo_status_t write_to(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<PdfSink*>(closure);
  if (sink->dropped) return CAIRO_STATUS_SUCCESS;
  if (sink->error) return CAIRO_STATUS_WRITE_ERROR;
  sink->buffer.append(reinterpret_cast<const char*>(data), length);
  if (sink->buffer.size() >= (size_t{1} << 16) && !sink->flush()) return CAIRO_STATUS_WRITE_ERROR;
  return CAIRO_STATUS_SUCCESS;
}

// A PDF point is 1/72 inch: 2550 dots at 300 dpi are 612 points.
double points(int dots, int dpi) { return dots * 72.0 / dpi; }

}  // namespace

struct PdfWriter::State {
  PdfSink sink;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // The address can serve as key because pages keeps the recorded operations, and their bitmaps
  // with them, while the map is in use.
  std::map<const gfx::Pixels*, cairo_surface_t*> images;  // each bitmap once
  std::vector<RecordedPage> pages;                         // for the copies
  bool closed = false;

  void draw(const RecordedPage& page);
  // The error code of a failed write; pdf_mutex held.
  bool check(DWORD& error) const;
  void close();  // pdf_mutex held
};

void PdfWriter::State::draw(const RecordedPage& page) {
  const detail::PageGeometry& g = page.geometry;
  // The size must be set before anything is drawn on the page; pages of different paper can then
  // share one file.
  cairo_pdf_surface_set_size(surface, points(g.paper_width, g.dpi), points(g.paper_height, g.dpi));
  cairo_save(cr);
  // From here on a unit is one printer dot, 0.24 points at 300 dpi. The offset is applied after
  // the scale, so it is in dots too and puts the recorded origin at the corner of the printable
  // area.
  cairo_scale(cr, 72.0 / g.dpi, 72.0 / g.dpi);
  cairo_translate(cr, g.offset_x, g.offset_y);
  for (const PageOp& op : page.ops) {
    cairo_save(cr);
    // The rectangles go into one path, so the clip is their union; an operation with no clip
    // rectangles draws nothing. The save and restore around it keep the clip from narrowing the
    // next operation.
    cairo_new_path(cr);
    for (const RECT& r : op.clip) rect_of(cr, box_of(r));
    cairo_clip(cr);
    switch (op.type) {
      case PageOp::fill:
        set_color(cr, op.color);
        rect_of(cr, op.box);
        cairo_fill(cr);
        break;
      case PageOp::line:
        draw_line(cr, op);
        break;
      case PageOp::text:
        draw_text(cr, op);
        break;
      case PageOp::image: {
        cairo_surface_t*& img = images[op.pixels.get()];
        if (!img) img = image_of(*op.pixels);
        cairo_set_source_surface(cr, img, static_cast<double>(op.box.left),
                                 static_cast<double>(op.box.top));
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        rect_of(cr, op.box);
        cairo_fill(cr);
        break;
      }
    }
    cairo_restore(cr);
  }
  cairo_restore(cr);
  cairo_show_page(cr);
}

// Looks at both cairo's status and the sink's errno, as bytes still in the buffer can fail after
// cairo was told all went well. Error is written only on failure; without an errno it becomes
// ERROR_GEN_FAILURE.
bool PdfWriter::State::check(DWORD& error) const {
  const cairo_status_t status = cairo_surface_status(surface);
  if (status == CAIRO_STATUS_SUCCESS && sink.error == 0) return true;
  if (sink.error == ENOSPC || sink.error == EFBIG || sink.error == EDQUOT)
    error = ERROR_DISK_FULL;
  else
    error = sink.error ? detail::error_from_errno(sink.error) : ERROR_GEN_FAILURE;
  return false;
}

// Can be called twice: the destructor comes here again after finish. Finishing the surface may
// still call write_to, so the sink must outlive it.
void PdfWriter::State::close() {
  if (closed) return;
  closed = true;
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  for (auto& [px, img] : images) cairo_surface_destroy(img);
  images.clear();
}

PdfWriter::PdfWriter(int fd) : s_(std::make_unique<State>()) {
  std::lock_guard lk(pdf_mutex());
  s_->sink.fd = fd;
  // 612 by 792 points is only a starting size; draw sets the real one for each page.
  s_->surface = cairo_pdf_surface_create_for_stream(write_to, &s_->sink, 612, 792);
  s_->cr = cairo_create(s_->surface);
}

PdfWriter::~PdfWriter() {
  {
    std::lock_guard lk(pdf_mutex());
    // Set before close, so the bytes cairo emits while finishing are not added to the file. After
    // finish, close returns at once and fd is -1.
    s_->sink.dropped = true;
    s_->close();
  }
  if (s_->sink.fd >= 0) ::close(s_->sink.fd);
}

bool PdfWriter::add_page(RecordedPage page, DWORD& error) {
  std::lock_guard lk(pdf_mutex());
  if (s_->closed) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  s_->draw(page);
  // Kept after drawing, because finish draws the pages again for further copies.
  s_->pages.push_back(std::move(page));
  s_->sink.flush();  // the page is in the file
  return s_->check(error);
}

bool PdfWriter::finish(int copies, DWORD& error) {
  bool ok;
  {
    std::lock_guard lk(pdf_mutex());
    if (s_->closed) {
      error = ERROR_INVALID_PARAMETER;
      return false;
    }
    // The first copy was drawn by add_page. With copies at 3 and pages 1 and 2, two more rounds
    // give 1 2 1 2 1 2, whole sets in order. A failed write ends the rounds.
    for (int copy = 1; copy < copies && s_->check(error); ++copy)
      for (const RecordedPage& page : s_->pages) s_->draw(page);
    // Cairo writes the end of the PDF here, so the last flush and the check that decides the
    // result have to follow it.
    cairo_surface_finish(s_->surface);
    s_->sink.flush();
    ok = s_->check(error);
    s_->close();
  }
  const int fd = s_->sink.fd;
  // Cleared before closing, so the destructor does not close a descriptor number that may by then
  // belong to another file. A failure of close itself is reported unless an earlier error is
  // already held.
  s_->sink.fd = -1;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = detail::error_from_errno(errno);
  }
  return ok;
}

}  // namespace win::gdi
