// The device settings of a profile: the paper-size code of a size, the
// print quality and the paper bin of a bin text; and the report of printer
// information that did not fit its buffer.
#pragma once
#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <win/printers.h>
#include "using_exports.h"

namespace printers {

using win::SHORT;

// The code of a width and length (hundredths of an inch) from the table the
// host's printers share; any other size is 256, a size by length and width.
inline SHORT paper_code(int width, int length) {
  for (const win::PaperSize& s : win::kPaperSizes)
    if (s.width == width && s.length == length) return s.code;
  return win::DMPAPER_USER;
}

// Quality 1 draft, 2 low, 3 medium, 4 high; any other medium.
inline SHORT quality_of(uint16_t q) { return q >= 1 && q <= 4 ? SHORT(-int(q)) : SHORT(-3); }

// The bin for the bin text: by name, by its "[[" number, the driver's
// default, else automatic.
inline SHORT bin_of(const std::string& device, const std::string& bin_text, SHORT current) {
  std::string t = bin_text;
  t.erase(0, t.find_first_not_of(" \t"));
  int number = 0;
  if (size_t at = t.find("[["); at != std::string::npos) {
    number = std::atoi(t.c_str() + at + 2);
    t.resize(at);
  }
  for (char& c : t) c = char(std::toupper(uint8_t(c)));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  const int count = win::DeviceCapabilitiesA(device.c_str(), nullptr, win::DC_BINNAMES, nullptr, nullptr);
  if (count > 0) {
    std::vector<char> names(size_t(count) * win::kBinNameLength + 1, 0);
    std::vector<win::WORD> bins(size_t(count), 0);
    win::DeviceCapabilitiesA(device.c_str(), nullptr, win::DC_BINNAMES, names.data(), nullptr);
    win::DeviceCapabilitiesA(device.c_str(), nullptr, win::DC_BINS, reinterpret_cast<char*>(bins.data()), nullptr);
    for (int i = 0; i < count; ++i) {
      std::string name(names.data() + size_t(i) * win::kBinNameLength,
                       strnlen(names.data() + size_t(i) * win::kBinNameLength, win::kBinNameLength));
      for (char& c : name) c = char(std::toupper(uint8_t(c)));
      while (!name.empty() && name.back() == ' ') name.pop_back();
      if (!t.empty() && name == t) return SHORT(bins[size_t(i)]);
    }
  }
  if (number) return SHORT(number);
  if (current) return current;
  return win::DMBIN_AUTO;
}

// What open_printer shows when the printer's information did not fit the
// buffer it took for it: the size needed.
inline std::string buffer_needed_text(uint32_t bytes) {
  char grouped[20] = {};
  using_::use_format(sizeof grouped - 1, "###,###,###", grouped, std::to_string(bytes).c_str(), nullptr);
  return "Requires buffer of " + std::string(grouped) + " bytes";
}

}  // namespace printers
