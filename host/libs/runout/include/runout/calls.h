// The calls the output run-time's stand-ins received, for tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <zan/exports.h>
#include <zan/records.h>

namespace runout {

ZAN_API std::vector<std::string> calls();
ZAN_API void clear_calls();

// The printer of a screen as the KTX output will use it.
constexpr uint16_t kDefaultFontSize = 12;
struct PrinterSetup {
  std::string printer;  // the chosen printer's text ("description, device")
  std::string setup;    // the setup text of the print setup
  int32_t lines_x100 = 0, chars_x100 = 0;
  std::string font_face;
  uint16_t font_size = 0;
  std::string device;  // the printer the font was chosen for
};
ZAN_API PrinterSetup printer_setup(const PWS* p);

}  // namespace runout
