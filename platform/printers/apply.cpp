// Applying the chosen printer to a screen: its attributes into the printer
// state and the PWS, the Windows printer opened, its settings fitted to the
// profile, the device context made and the page metrics taken from it.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <win/gdi.h>
#include <win/kernel.h>
#include <win/printers.h>
#include <zan/messages.h>
#include <nucleus/late.h>
#include "field_exports.h"
#include "devmode.h"
#include "internal.h"
#include "printers_exports.h"
#include "runout_exports.h"
#include "screen_exports.h"

namespace printers {

using namespace zan::printers;

namespace {

constexpr size_t kNameMax = 259;
constexpr size_t kTextMax = 198;
constexpr size_t kDeviceTextMax = 36;
constexpr size_t kMessageMax = 99;
constexpr int64_t kInfoMax = 1000000;
constexpr int kFitTolerance = 200;  // tenths of a millimetre
constexpr int16_t kDeviceField = 16;

std::string el(int16_t k, uint16_t n) { return element(gbl->printer_defs, k, n); }
uint16_t num16(int16_t k, uint16_t n) { return uint16_t(number(gbl->printer_defs, k, n)); }

// Messages are cut to kMessageMax characters, so a long device name can push the end of the text
// out.
void say(const std::string& text) {
  late::message(zan::MSG_IMPORTANT, text.substr(0, kMessageMax).c_str());
}

// A screen without a name counts as a different screen, so a null from scrn_name never reaches the
// comparison.
bool is_printers_screen(PWS* p, bool nocase) {
  const char* n = screen::scrn_name(p);
  return n && (nocase ? strcasecmp(n, "PRINTERS") == 0 : std::strcmp(n, "PRINTERS") == 0);
}

// Hundredths of an inch as tenths of a millimetre.
int tenth_mm(int hundredths) { return hundredths * 254 / 100; }

// The memory context gets the stock font back before it is deleted, because a font still selected
// into a device context cannot be deleted by its owner. Both handles are cleared, so a second call
// does nothing and apply_printer can use this at its start and again before its second try.
void free_contexts(PWS* p) {
  if (p->printer_dc) win::DeleteDC(p->printer_dc);
  p->printer_dc = nullptr;
  if (p->printer_memdc) {
    win::SelectObject(p->printer_memdc, win::GetStockObject(win::SYSTEM_FONT));
    win::DeleteDC(p->printer_memdc);
  }
  p->printer_memdc = nullptr;
}

// Steps 3 to 8 of the attributes for one PWS.
void attributes_for(PWS* p, uint16_t n) {
  PRINTER_STATE* s = state_of(p);
  if (!s) return;
  s->paper_length = s->paper_width = 0;
  // Saved here because the profile's attributes overwrite print_flags below. The bit is put back
  // at the end, and only when the profile names no font face.
  const uint32_t runtime_bit = p->print_flags & PRINT_FIXED_PITCH;
  copy_text(s->printer_name, kNameMax + 1, el(PL_NAME, n));
  const std::string device = el(PL_DEVICE, n);
  copy_text(s->device_name, kNameMax + 1, device.empty() ? el(PL_NAME, n) : device);
  copy_text(s->description, sizeof s->description, el(PL_DESCRIPTION, n));
  copy_text(s->station_id, sizeof s->station_id, el(PL_STATION, n));
  uint32_t attributes = uint32_t(number(gbl->printer_defs, PL_ATTRIBUTES, n));
  p->print_flags = attributes;
  // The default mark is worked out anew from the profile id on each call, so a stale ATTR_DEFAULT
  // stored in the list has no effect on s->attributes.
  const bool is_default = uint32_t(number(gbl->printer_defs, PL_PROFILE_ID, n)) == gbl->default_printer_id;
  s->attributes = is_default ? (attributes | ATTR_DEFAULT) : (attributes & ~ATTR_DEFAULT);
  s->paper_length = num16(PL_LENGTH, n);
  s->paper_width = num16(PL_WIDTH, n);

  // A zero pitch means 10. The three pitch bits are cleared and at most one is set again: 12 sets
  // ATTR_PITCH12, while 10 leaves them all clear. Only print_flags is adjusted; s->attributes
  // keeps the profile's bits, which apply_printer consults for its page metrics. Lines per inch
  // follow the same pattern with 6 as the default.
  s->pitch = num16(PL_PITCH, n);
  if (!s->pitch) s->pitch = 10;
  p->pitch = s->pitch;
  p->print_flags &= ~(ATTR_PITCH12 | ATTR_PITCH15 | ATTR_PITCH17);
  if (s->pitch == 12) p->print_flags |= ATTR_PITCH12;
  if (s->pitch == 15) p->print_flags |= ATTR_PITCH15;
  if (s->pitch == 17) p->print_flags |= ATTR_PITCH17;
  s->lines_per_inch = num16(PL_LPI, n);
  if (!s->lines_per_inch) s->lines_per_inch = 6;
  p->lines_per_inch = s->lines_per_inch;
  p->print_flags &= ~(ATTR_LPI8 | ATTR_LPI10);
  if (s->lines_per_inch == 8) p->print_flags |= ATTR_LPI8;
  if (s->lines_per_inch == 10) p->print_flags |= ATTR_LPI10;

  // Margins are read as signed numbers because -1 has a meaning of its own for the top and left
  // ones; margin_or resolves it once the device's offsets are known.
  p->margin_top = int16_t(number(gbl->printer_defs, PL_MARGIN_TOP, n));
  p->margin_bottom = int16_t(number(gbl->printer_defs, PL_MARGIN_BOTTOM, n));
  p->margin_left = int16_t(number(gbl->printer_defs, PL_MARGIN_LEFT, n));
  p->margin_right = int16_t(number(gbl->printer_defs, PL_MARGIN_RIGHT, n));
  // A profile without measurements gets a page of 11 by 8.5 inches with quarter-inch margins.
  // Lengths are in hundredths of an inch, hence 1100, 850 and 25.
  if (!s->paper_length && !s->paper_width && !p->margin_top && !p->margin_bottom && !p->margin_left) {
    s->paper_length = 1100;
    s->paper_width = 850;
    p->margin_top = p->margin_bottom = p->margin_left = p->margin_right = 25;
  }
  s->copies = num16(PL_COPIES, n);
  if (!s->copies) s->copies = 1;
  p->copies = s->copies;
  copy_text(s->paper_bin, sizeof s->paper_bin, el(PL_BIN, n));
  copy_text(s->font_face, sizeof s->font_face, el(PL_FONT_FACE, n));
  // A font size of 0 is left as it is, unlike the zeros in quality, width and weight that are
  // replaced below: apply_printer looks for a default size later.
  s->font_size = num16(PL_FONT_SIZE, n);
  s->quality = num16(PL_QUALITY, n);
  if (!s->quality) s->quality = 3;
  s->font_width = num16(PL_FONT_WIDTH, n);
  if (!s->font_width) s->font_width = 5;
  s->font_weight = num16(PL_FONT_WEIGHT, n);
  if (!s->font_weight) s->font_weight = 5;
  if (!s->font_face[0]) p->print_flags |= runtime_bit;
}

// Zero asks for the device's own offset: margin 0 with offset 16 gives 16, and margin 25 stays 25.
// With minus_one_is_zero set, -1 asks for a true zero margin, which a plain 0 cannot express.
int16_t margin_or(int16_t margin, uint16_t offset, bool minus_one_is_zero) {
  if (minus_one_is_zero && margin == -1) return 0;
  return margin == 0 ? int16_t(offset) : margin;
}

}  // namespace

// Fills the current screen from the chosen profile, and the opener too when the current one is the
// PRINTERS screen. The opener is made current while it is filled, and p is selected again
// afterwards so that the caller finds the same current screen. Without a live printer list nothing
// changes.
void get_printer_attributes() {
  zan::Trace t(zan::TraceId::GET_PRINTER_ATTRIBUTES);
  if (!list_live(gbl->printer_defs)) return;
  PWS* p = current_pws();
  const uint16_t n = gbl->printer_no;
  attributes_for(p, n);
  if (is_printers_screen(p, true) && p->parent) {
    screen::scrn_select_pws(p->parent);
    attributes_for(p->parent, n);
    screen::scrn_select_pws(p);
  }
}

// Returns 1 once the printer is open and its information is loaded. The handle and the information
// buffer belong to the printer state: each call closes the earlier handle first, and a handle
// opened here stays in the state even if a later step returns 0.
uint16_t open_printer(PWS* p, uint16_t n) {
  zan::Trace t(zan::TraceId::OPEN_PRINTER);
  PRINTER_STATE* s = state_of(p);
  if (!s) return 0;
  // There is no fallback to the profile's name here, as there is in attributes_for: an empty
  // device element ends the call with 0, after the earlier handle has been closed.
  copy_text(s->device_name, kNameMax + 1, el(PL_DEVICE, n));
  if (s->printer_handle) win::ClosePrinter(s->printer_handle);
  s->printer_handle = nullptr;
  const std::string device = text_of(s->device_name);
  if (device.empty()) return 0;
  t.at(2);
  const std::string failed1 = "Printer " + device + " failed to open in OpenPrinter()[1]";
  if (!win::OpenPrinterA(device.c_str(), &s->printer_handle, nullptr) || !s->printer_handle) {
    s->printer_handle = nullptr;
    // With show_all set, a printer that will not open is passed over without a message; the return
    // value is 0 either way.
    if (!s->show_all) say(failed1);
    return 0;
  }
  t.at(3);
  // printer_info points into this buffer, so both pointers are cleared together; otherwise an
  // early return below would leave printer_info on freed memory.
  if (s->info_buffer) nucleus::fremod(s->info_buffer);
  s->info_buffer = nullptr;
  s->printer_info = nullptr;
  win::DWORD needed = 0;
  // This call has no buffer and is meant to fail; only the size it reports matters. Spare room is
  // then added in case the second call needs more: a reported 2000 gives a module of 2410 bytes,
  // of which 2400 are cleared and offered to the driver.
  win::GetPrinterA(s->printer_handle, 2, nullptr, 0, &needed);
  if (int64_t(needed) <= 0 || int64_t(needed) > kInfoMax) {
    say(failed1);
    return 0;
  }
  MMD* m = nucleus::getmod(int32_t(needed + 400 + 10));
  if (!m) return 0;
  m->owner = nullptr;
  std::memset(m->data, 0, needed + 400);
  s->info_buffer = m;
  s->printer_info = m->data;
  t.at(4);
  if (!win::GetPrinterA(s->printer_handle, 2, reinterpret_cast<win::BYTE*>(m->data), needed + 400, &needed)) {
    // The error code is taken before other calls can change it. Because the buffer was cleared, a
    // null pDevMode shows that no usable information arrived, and the open fails. Otherwise the
    // size is reported, and only a nonzero code ends the call; with code 0 it goes on.
    const win::DWORD code = win::GetLastError();
    auto* info = static_cast<win::PRINTER_INFO_2A*>(s->printer_info);
    if (!info->pDevMode) {
      say("Printer " + device + " failed to open in OpenPrinter()[2], err: " + std::to_string(code));
      return 0;
    }
    say(buffer_needed_text(needed));
    if (code) {
      char system_text[100] = {};
      win::FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                          0, system_text, 99, nullptr);
      say("Query on printer " + device + " failed.");
      say("Error #" + std::to_string(code) + " ," + system_text);
      return 0;
    }
  }
  t.at(5);
  const std::string own = el(PL_OWN_METRICS, n);
  // An empty element or one starting with "0" lets the device's measurements replace those in the
  // profile; one starting with "1" keeps the profile's own.
  if (own.empty() || uint8_t(own[0]) <= '0') {
    win::HDC ic = win::CreateDCA("WINSPOOL", device.c_str(), nullptr, nullptr);
    const int dpi_x = ic ? win::GetDeviceCaps(ic, win::LOGPIXELSX) : 0;
    const int dpi_y = ic ? win::GetDeviceCaps(ic, win::LOGPIXELSY) : 0;
    // The resolutions are divisors below, so a zero must stop here. This context serves only for
    // measuring and is deleted on both paths.
    if (!ic || !win::GetDeviceCaps(ic, win::HORZRES) || !dpi_x || !dpi_y) {
      const win::DWORD code = win::GetLastError();
      if (ic) win::DeleteDC(ic);
      say("Printer " + device + " failed to open in OpenPrinter()[2], err: " + std::to_string(code));
      return 0;
    }
    // Pixels become hundredths of an inch: an offset of 150 at 600 dpi gives 25, and a height of
    // 6600 gives 1100. The top offset also serves as the bottom margin and the left one as the
    // right, since the device reports an offset only for the upper left corner.
    const int top = win::GetDeviceCaps(ic, win::PHYSICALOFFSETY) * 100 / dpi_y;
    const int left = win::GetDeviceCaps(ic, win::PHYSICALOFFSETX) * 100 / dpi_x;
    const int height = win::GetDeviceCaps(ic, win::PHYSICALHEIGHT) * 100 / dpi_y;
    const int width = win::GetDeviceCaps(ic, win::PHYSICALWIDTH) * 100 / dpi_x;
    win::DeleteDC(ic);
    MMD* list = gbl->printer_defs;
    put(list, PL_MARGIN_TOP, n, std::to_string(top));
    put(list, PL_MARGIN_BOTTOM, n, std::to_string(top));
    put(list, PL_MARGIN_LEFT, n, std::to_string(left));
    put(list, PL_MARGIN_RIGHT, n, std::to_string(left));
    put(list, PL_COPIES, n, "1");
    put(list, PL_LENGTH, n, std::to_string(height));
    put(list, PL_WIDTH, n, std::to_string(width));
    put(list, PL_BIN, n, "");
  }
  put(gbl->printer_defs, PL_DC, n, "0");
  return 1;
}

// Returns 1 when the printer is applied and 0 otherwise. text may be null; if given, it needs room
// for kTextMax characters and the terminator. The settings module is handed to the caller as soon
// as it is allocated, so it can be set even when 0 is returned. Without use_driver,
// *devmode_module is left untouched.
uint16_t apply_printer(char* text, MMD** devmode_module) {
  PWS* p = current_pws();
  PRINTER_STATE* s = state_of(p);
  if (!p || !s) return 0;
  // 1. The screen's earlier contexts go.
  free_contexts(p);
  const uint16_t chosen = gbl->printer_no;
  // Opening comes before the attributes are read, because open_printer may write the device's
  // margins, paper size, copies and bin into the list from which get_printer_attributes then fills
  // the state.
  if (s->use_driver && !open_printer(p, chosen)) return 0;
  // 3. Attributes.
  p->print_pos[0] = p->print_pos[1] = 0;
  get_printer_attributes();
  if (!s->font_size) s->font_size = s->default_font_size;
  // 5. The print font, on the opener's PWS for the definition screen.
  PWS* font_pws = s->from_printer_screen && p->parent ? p->parent : p;
  if (font_pws != p) screen::scrn_select_pws(font_pws);
  if (!s->font_size) runout::pout_default_size("", &s->font_size);
  runout::pout_font(s->font_face, s->font_size, s->device_name);
  if (font_pws != p) screen::scrn_select_pws(p);
  // The default size was needed to make the font. With no face named it goes back to 0, so that
  // the work record below gets an empty size.
  if (!s->font_face[0] && s->font_size == s->default_font_size) s->font_size = 0;
  // 7.
  if (!chosen) {
    // Printer number 0 means that none is chosen, so the caller's text is emptied.
    if (text) text[0] = 0;
    return 0;
  }
  if (!s->device_name[0]) return 0;
  // 8. The work record.
  if (s->work_record) {
    put(s->work_record, 1, 1, text_of(s->device_name));
    put(s->work_record, 2, 1, el(PL_TEXT4, chosen));
    put(s->work_record, 3, 1, el(PL_TEXT5, chosen));
  }
  // 9. The caller's text.
  const std::string description = text_of(s->description), device = text_of(s->device_name);
  if (text) {
    // A description "Front desk" with device "PR1" gives "Front desk, PR1"; without a description,
    // the device name alone is used, cut to kDeviceTextMax.
    const std::string v = description.empty() ? device.substr(0, kDeviceTextMax)
                                              : (description + ", " + device).substr(0, kTextMax);
    copy_text(text, v.size() + 1, v);
  }
  // 10, 11. Lines and characters per page.
  if (!s->lines_per_inch) s->lines_per_inch = 6;
  if (!s->pitch) s->pitch = 10;
  const bool landscape = (s->attributes & ATTR_LANDSCAPE) || s->landscape_request;
  const int length = s->paper_length, width = s->paper_width;
  if (!landscape) {
    s->device_bits &= ~DEV_LANDSCAPE;
    // Counts are kept times 100 because lengths are in hundredths of an inch. A page of 1100 by
    // 850 with margins of 25 gives 1050 * 6 = 6300, or 63 lines, and 800 * 10 = 8000, or 80
    // characters. In landscape the sides change roles: 800 * 6 = 4800 and 1050 * 10 = 10500.
    s->lines_x100 = (length - p->margin_bottom - p->margin_top) * s->lines_per_inch;
    s->chars_x100 = (width - p->margin_right - p->margin_left) * s->pitch;
  } else {
    s->device_bits |= DEV_LANDSCAPE;
    s->lines_x100 = (width - p->margin_right - p->margin_left) * s->lines_per_inch;
    s->chars_x100 = (length - p->margin_bottom - p->margin_top) * s->pitch;
  }
  const bool run_active = p->run_block != nullptr;
  if (run_active) runout::pout_page_size(s->lines_x100, s->chars_x100);
  // Without the driver, the figures from the profile are final and no device context is made.
  if (!s->use_driver) return 1;
  // 14.
  if (chosen != s->printer_no) {
    s->pitch = s->lines_per_inch = 0;
    // A line count kept from another printer must not survive, or step 28 would use it in place of
    // the new one.
    s->screen_lines = 0;
    s->lines_x100 = 0;
    s->printer_no = chosen;
  }
  // 15. The definition screen shows the printer; its own lists fill it anew.
  const bool own_list = s->pick_mode || std::strcmp(p->arg_text, "OURDIR") == 0 || s->list_always;
  if (s->from_printer_screen && own_list) load_checks();
  else if (s->from_printer_screen && s->device_name[0]) field::fld_put(nullptr, kDeviceField, 1, s->device_name);
  // 16.
  if (!s->printer_handle && !open_printer(p, chosen)) return 0;
  if (!s->printer_handle) return 0;
  // 17. The driver's settings.
  const std::string dev = text_of(s->device_name);
  // Asked with mode 0, the driver returns the size it needs. That includes its private data behind
  // the public structure, so a plain DEVMODEA would be too small.
  const long size = win::DocumentPropertiesA(nullptr, s->printer_handle, dev.c_str(), nullptr, nullptr, 0);
  if (size <= 0) return 0;
  MMD* m = nucleus::getmod(int32_t(size + 10));
  if (!m) return 0;
  *devmode_module = m;
  auto* dm = reinterpret_cast<win::DEVMODEA*>(m->data);
  if (win::DocumentPropertiesA(nullptr, s->printer_handle, dev.c_str(), dm, nullptr, win::DM_OUT_BUFFER) < 0)
    return 0;
  // Kept before bits are added to dmFields below: later tests ask what the driver itself reported,
  // not what was requested here.
  const win::DWORD driver_fields = dm->dmFields;
  // 18. Paper.
  if (driver_fields & win::DM_PAPERSIZE) {
    runout::pout_get_page_size(&s->lines_x100, &s->chars_x100);
    if (!s->paper_width) s->paper_width = 850;
    dm->dmPaperSize = paper_code(s->paper_width, s->paper_length);
    dm->dmFields |= 0x60F;
    // The driver wants tenths of a millimetre: 1100 becomes 2794 and 850 becomes 2159.
    dm->dmPaperLength = SHORT(tenth_mm(s->paper_length));
    dm->dmPaperWidth = SHORT(tenth_mm(s->paper_width));
  } else {
    dm->dmFields |= 0x601;
  }
  // 19. The printable area.
  const int16_t printable_length = int16_t(tenth_mm(s->paper_length - p->margin_bottom - p->margin_top));
  // Both printable sizes describe the upright page, whatever the orientation; the fit test below
  // swaps them for landscape. A width of 850 with margins of 25 gives 800, or 2032 tenths of a
  // millimetre.
  const int16_t printable_width = int16_t(tenth_mm(s->paper_width - p->margin_right - p->margin_left));
  dm->dmPrintQuality = quality_of(s->quality);
  // 21. Orientation.
  if (landscape) {
    if (dm->dmOrientation != win::DMORIENT_LANDSCAPE) {
      dm->dmOrientation = win::DMORIENT_LANDSCAPE;
      dm->dmFields |= win::DM_ORIENTATION;
      s->device_bits |= DEV_LANDSCAPE;
    }
  } else if (dm->dmOrientation != win::DMORIENT_PORTRAIT) {
    dm->dmOrientation = win::DMORIENT_PORTRAIT;
    dm->dmFields |= win::DM_ORIENTATION;
    s->device_bits &= ~DEV_LANDSCAPE;
  }
  // 22. Bin and copies.
  if (s->paper_bin[0]) {
    dm->dmDefaultSource = bin_of(dev, text_of(s->paper_bin), dm->dmDefaultSource);
    if ((driver_fields & win::DM_COPIES) && dm->dmCopies != SHORT(s->copies)) {
      dm->dmFields |= win::DM_COPIES;
      dm->dmCopies = SHORT(std::max<int>(1, s->copies));
    }
    s->copies = 1;
    p->copies = 1;
    if (is_printers_screen(p, true) && p->parent) p->parent->copies = 1;
  }
  // 23.
  win::DocumentPropertiesA(nullptr, s->printer_handle, dev.c_str(), dm, dm, win::DM_IN_BUFFER | win::DM_OUT_BUFFER);
  // 24. The device context.
  bool with_settings = true, second_try = false;
  // At most three passes. If the driver refuses the settings, a context without them is made and
  // accepted unmeasured, with no memory context beside it. If a context made with the settings
  // does not fit the page, one more is tried with a user-defined paper. Each of the two flags
  // changes only once, so the loop ends.
  for (;;) {
    p->printer_dc = win::CreateDCA("WINSPOOL", dev.c_str(), nullptr, with_settings ? dm : nullptr);
    if (!p->printer_dc) {
      if (!with_settings) return 0;
      with_settings = false;
      continue;
    }
    if (!with_settings) break;
    p->printer_memdc = win::CreateCompatibleDC(p->printer_dc);
    if (win::GetDeviceCaps(p->printer_dc, win::LOGPIXELSX) >= 300) s->device_bits |= DEV_HIGH_RES;
    // The device reports whole millimetres, so 267 becomes 2670, which is near enough to a wanted
    // 2667 under the 20 mm tolerance.
    const int height = win::GetDeviceCaps(p->printer_dc, win::VERTSIZE) * 10;
    const int across = win::GetDeviceCaps(p->printer_dc, win::HORZSIZE) * 10;
    auto near = [](int a, int b) { return std::abs(a - b) <= kFitTolerance; };
    const bool fits = (near(height, printable_length) && near(across, printable_width)) ||
                      (dm->dmOrientation == win::DMORIENT_LANDSCAPE && near(height, printable_width) &&
                       near(across, printable_length));
    // A user-defined paper already carries the profile's size, so trying again would ask for the
    // same thing.
    if (fits || dm->dmPaperSize == win::DMPAPER_USER || second_try) break;
    // The driver may have put its own paper in place of the profile's: the
    // second try asks for the profile's length and width.
    free_contexts(p);
    dm->dmPaperSize = win::DMPAPER_USER;
    dm->dmPaperLength = SHORT(tenth_mm(s->paper_length));
    dm->dmPaperWidth = SHORT(tenth_mm(s->paper_width));
    dm->dmFields |= win::DM_PAPERSIZE | win::DM_PAPERLENGTH | win::DM_PAPERWIDTH;
    second_try = true;
  }
  // 25. Resolutions and offsets.
  const int dpi_x = win::GetDeviceCaps(p->printer_dc, win::LOGPIXELSX);
  const int dpi_y = win::GetDeviceCaps(p->printer_dc, win::LOGPIXELSY);
  // Both values are divisors in the offsets below. The context stays in p and is freed by the next
  // apply_printer.
  if (!dpi_x || !dpi_y) return 0;
  s->offset_y = uint16_t(win::GetDeviceCaps(p->printer_dc, win::PHYSICALOFFSETY) * 100 / dpi_y);
  s->offset_x = uint16_t(win::GetDeviceCaps(p->printer_dc, win::PHYSICALOFFSETX) * 100 / dpi_x);
  // Text is then drawn without filling the background behind it.
  win::SetBkMode(p->printer_dc, win::TRANSPARENT);
  // 26. Margins.
  p->margin_top = margin_or(p->margin_top, s->offset_y, true);
  p->margin_left = margin_or(p->margin_left, s->offset_x, true);
  p->margin_bottom = margin_or(p->margin_bottom, s->offset_y, false);
  p->margin_right = margin_or(p->margin_right, s->offset_x, false);
  MMD* list = gbl->printer_defs;
  put(list, PL_MARGIN_TOP, chosen, std::to_string(p->margin_top));
  put(list, PL_MARGIN_BOTTOM, chosen, std::to_string(p->margin_bottom));
  put(list, PL_MARGIN_LEFT, chosen, std::to_string(p->margin_left));
  put(list, PL_MARGIN_RIGHT, chosen, std::to_string(p->margin_right));
  // 27. Page metrics.
  const bool turned = s->device_bits & DEV_LANDSCAPE;
  // On a turned page the lines run along the paper's length: 1100 by 850 with margins of 25 gives
  // a line width of 1050 and a height of 800, against 800 and 1050 upright.
  const int16_t line_width = int16_t(turned ? s->paper_length - p->margin_right - p->margin_left
                                            : s->paper_width - p->margin_right - p->margin_left);
  const int16_t page_height = int16_t(turned ? s->paper_width - p->margin_bottom - p->margin_top
                                             : s->paper_length - p->margin_bottom - p->margin_top);
  int32_t lines = 0;
  // The profile's attribute bits win over the number in the state: a height of 1050 gives 8400
  // with ATTR_LPI8 even if lines_per_inch says 6. The pitch below is chosen in the same way.
  if (s->attributes & ATTR_LPI8) lines = page_height * 8;
  else if (s->attributes & ATTR_LPI10) lines = page_height * 10;
  else lines = page_height * (s->lines_per_inch ? s->lines_per_inch : 6);
  int pitch = s->pitch ? s->pitch : 10;
  if (s->attributes & ATTR_PITCH12) pitch = 12;
  else if (s->attributes & ATTR_PITCH15) pitch = 15;
  else if (s->attributes & ATTR_PITCH17) pitch = 17;
  // The character count can only grow here: pitch 17 on a width of 800 gives 13600 and replaces
  // 8000, but a smaller result leaves the earlier count.
  s->chars_x100 = std::max<int32_t>(s->chars_x100, int32_t(pitch) * line_width);
  // 28.
  if (s->from_printer_screen) s->screen_lines = lines;
  else if (s->screen_lines) lines = s->screen_lines;
  // The definition screen records its line count; an apply from elsewhere prefers a recorded
  // nonzero count to the one just computed.
  s->lines_x100 = lines;
  // 29.
  if (run_active && s->work_record) {
    put(s->work_record, 5, 1, std::to_string(lines));
    put(s->work_record, 6, 1, std::to_string(s->chars_x100));
    // An empty face leaves the record's earlier element in place, whereas a font size of 0 is
    // written as an empty element.
    if (s->font_face[0]) put(s->work_record, 7, 1, text_of(s->font_face));
    put(s->work_record, 8, 1, s->font_size ? std::to_string(s->font_size) : "");
  }
  return 1;
}

}  // namespace printers
