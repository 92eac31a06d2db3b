// Today's date and the time of day of the local clock, for every library.
#include <cstdio>
#include <ledgerkit/ledgerkit.h>
#include <win/kernel.h>
#include "string_exports.h"

namespace ledgerkit {

uint16_t zan_time() {
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  return static_cast<uint16_t>(now.wHour * 60 + now.wMinute);
}

// Made as the text MMDDYYYY and converted by the string library, so that
// the day number is the one every date text gives.
uint16_t zan_date() {
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  char text[16];
  std::snprintf(text, sizeof text, "%02u%02u%04u", static_cast<unsigned>(now.wMonth) % 100u,
                static_cast<unsigned>(now.wDay) % 100u, static_cast<unsigned>(now.wYear) % 10000u);
  return string::str_to_day(text);
}

}  // namespace ledgerkit
