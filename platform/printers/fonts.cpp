// The fonts screen: the company's two screen fonts and its printer font,
// kept in DEFAULTS and GBL, with a sample of each.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <win/gdi.h>
#include "internal.h"
#include "printers_exports.h"
#include "record_exports.h"
#include "runout_exports.h"
#include "screen_exports.h"

namespace printers {

namespace {

// Moves two screen fonts and one printer font between the DEFAULTS record, the fonts screen and
// GBL. Opening the screen copies the stored faces and sizes into its fields and builds the samples
// from those fields; a later refresh rebuilds one sample. Filing reads the fields back, writes
// them to the locked record, updates GBL for the screen fonts and, once the record is released,
// hands the printer font to the page output.
enum : uint16_t { E_FACE1 = 47, E_FACE2 = 48, E_SIZES = 49, E_PRINTER_FACE = 50, E_PRINTER_SIZE = 51 };
// Fields of the fonts screen.
enum : int16_t { F_FACE1 = 4, F_SIZE1 = 5, F_FACE2 = 6, F_SIZE2 = 7, F_PRINTER_FACE = 8, F_PRINTER_SIZE = 9,
                 F_SAMPLES = 10 };
constexpr size_t kSampleMax = 139;
constexpr size_t kSizesMax = 19;
constexpr size_t kFaceMax = 31;

// The first byte is tested as a signed value, so zero and 128 or above count as no text, while a
// leading blank counts as text.
bool has_text(const std::string& s) { return !s.empty() && int8_t(s[0]) > 0; }

std::string screen_field(int16_t k) { return element(nullptr, k, 1); }

// Font 1, 2 or 3 (the printer font): its sample into field 10.
void put_sample(PWS* p, int font) {
  // Each size field directly follows its face field: fonts 1, 2 and 3 give faces 4, 6 and 8, sizes
  // 5, 7 and 9.
  const int16_t face_field = int16_t(F_FACE1 + 2 * (font - 1));
  const std::string face = screen_field(face_field);
  if (!has_text(face)) return;
  std::string size = screen_field(int16_t(face_field + 1));
  if (!has_text(size)) size = "12";
  if (font == 3) {
    const int dpi = p->draw_dc ? win::GetDeviceCaps(p->draw_dc, win::LOGPIXELSY) : 0;
    // Scales points to device pixels in whole numbers, the factor 100 keeping two decimals. At 600
    // dpi, 600 * 100 / 72 is 833 and 12 points give 12 * 833 / 100 = 99; a plain 600 / 72 = 8
    // would give 96.
    size = std::to_string(std::atol(size.c_str()) * (dpi * 100 / 72) / 100);
  }
  std::string sample = "{{s=" + size + ",f=" + face + "}}0123,AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPp";
  if (sample.size() > kSampleMax) sample.resize(kSampleMax);
  put(nullptr, F_SAMPLES, uint16_t(font), sample);
}

// Leading digits suffice, so "12pt" gives 12; zero, negative numbers and 65536 or more give the
// fallback.
uint16_t size_or(const std::string& text, uint16_t fallback) {
  const long v = std::atol(text.c_str());
  return v > 0 && v < 0x10000 ? uint16_t(v) : fallback;
}

}  // namespace

void display_fonts() {
  zan::Trace t(zan::TraceId::DISPLAYFONTS);
  PWS* p = current_pws();
  if (!p) return;
  if (MMD* d = record::rec_read_oneofakind(p->database, kDefaultsRecord)) {
    put(nullptr, F_FACE1, 1, element(d, kDefaultsField, E_FACE1));
    put(nullptr, F_FACE2, 1, element(d, kDefaultsField, E_FACE2));
    put(nullptr, F_PRINTER_FACE, 1, element(d, kDefaultsField, E_PRINTER_FACE));
    std::string sizes = element(d, kDefaultsField, E_SIZES);
    if (sizes.size() > kSampleMax) sizes.resize(kSampleMax);
    const size_t comma = sizes.find(',');
    put(nullptr, F_SIZE1, 1, sizes.substr(0, comma));
    put(nullptr, F_SIZE2, 1, comma == std::string::npos ? "" : sizes.substr(comma + 1));
    put(nullptr, F_PRINTER_SIZE, 1, element(d, kDefaultsField, E_PRINTER_SIZE));
    nucleus::fremod(d);
  }
  // Must follow the puts above, as the samples read the screen fields and not the record.
  for (int font = 1; font <= 3; ++font) put_sample(p, font);
}

void show_font() {
  zan::Trace t(zan::TraceId::SHOW_FONT);
  PWS* p = current_pws();
  if (!p) return;
  const int font = p->field == F_FACE1 || p->field == F_SIZE1 ? 1 : p->field == F_FACE2 || p->field == F_SIZE2 ? 2 : 3;
  put_sample(p, font);
  screen::scrn_show_field(3, F_SAMPLES);
}

void file_fonts() {
  zan::Trace t(zan::TraceId::FILE_FONTS);
  PWS* p = current_pws();
  if (!p) return;
  MMD* d = record::rec_read_oneofakind_lock(p->database, kDefaultsRecord);
  if (!d) return;
  const std::string face1 = screen_field(F_FACE1), face2 = screen_field(F_FACE2);
  const std::string size1 = screen_field(F_SIZE1), size2 = screen_field(F_SIZE2);
  put(d, kDefaultsField, E_FACE1, face1);
  put(d, kDefaultsField, E_FACE2, face2);
  // A blank face is stored blank in the record; only GBL falls back to ARIAL.
  copy_text(gbl->font_face1, kFaceMax + 1, has_text(face1) ? face1 : "ARIAL");
  copy_text(gbl->font_face2, kFaceMax + 1, has_text(face2) ? face2 : "ARIAL");
  std::string sizes = size1 + "," + size2;
  if (sizes.size() > kSizesMax) sizes.resize(kSizesMax);
  gbl->font_size1 = size_or(size1, 16);
  gbl->font_size2 = size_or(size2, 16);
  if (!sizes.empty() && sizes.back() == ',') sizes.pop_back();
  // Two blank sizes make ",", which the step before has already emptied, so emptiness is tested
  // again before front().
  if (!sizes.empty() && sizes.front() == ',') sizes.erase(0, 1);
  put(d, kDefaultsField, E_SIZES, sizes);
  const std::string printer_face = screen_field(F_PRINTER_FACE), printer_size = screen_field(F_PRINTER_SIZE);
  put(d, kDefaultsField, E_PRINTER_FACE, printer_face);
  put(d, kDefaultsField, E_PRINTER_SIZE, printer_size);
  record::rec_write_release(p->database, d);
  PRINTER_STATE* s = ensure_state();
  runout::pout_font(has_text(printer_face) ? printer_face.c_str() : "ARIAL", size_or(printer_size, 12),
                    s ? s->device_name : "");
  zan::set_bits(p->flags[0], F0_LEAVE);
}

}  // namespace printers
