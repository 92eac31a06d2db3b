// The rules behind the exports, as functions of plain values: dates and
// periods, document numbers and the small services. The exports read their
// inputs from records and screens and hand them here.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <zan/exports.h>

namespace ledgerkit::rules {

// ---- Dates. Day numbers: day mod 7 is 0 Saturday, 1 Sunday ... 6 Friday.

// The day of a date text (6 digits MMDDYY or 8 digits MMDDYYYY, ending at
// NUL or 0xFF) when it converts back to the same text, else -1. Day 0 is no
// date (the conversion's answer to a bad text).
ZAN_API int32_t valid_date(std::string_view text);

// The text up to its NUL or element mark.
ZAN_API std::string_view element_text(const char* text);

// A period bound: the day of its text, 0 (open) when empty or no date.
ZAN_API uint16_t bound_day(std::string_view text);
// Inside the period [start, end]; a bound of 0 is open.
ZAN_API bool in_period(uint16_t day, uint16_t start, uint16_t end);

// A short answer to the working-date question completed from `base`, a
// valid 8-digit date (MMDDYYYY); other lengths are taken as typed.
ZAN_API std::string complete_date(std::string_view answer, std::string_view base);

// English weekday name of a day, and its number 1 (Sunday) to 7 (Saturday).
ZAN_API const char* weekday_name(uint16_t day);
ZAN_API int16_t weekday_number(uint16_t day);

// The day n business days (Monday to Friday) after `day`; a start on a
// weekend counts from the Friday before; n = 0 gives the day itself. 0 when
// the result lies past day 65535.
ZAN_API uint16_t business_days(uint16_t day, uint16_t n);

// 1-based position chosen from a list of date texts separated by 0xFF (the
// newest with a non-zero flag, else the last one not later than the newest
// before it); 1 when none.
ZAN_API uint16_t newest_position(int16_t flag, std::string_view list);

// The twelve-month window of InYear: from the first day of the month holding
// start + 366 * years to the day before the first day of the month holding
// that day + 375, cut at days 0 and 65535.
ZAN_API bool in_year(uint16_t start, uint16_t day, int16_t years);

// "hh:mm m" (the 24-hour text as formatted) made a 12-hour text "hh:mmam".
ZAN_API void twelve_hour(char* text);

// The date of a field stands (check_tj_date): the period check is off and
// the field was not already held, or filing outside is allowed, or the user
// holds the right.
ZAN_API bool date_stands(bool check_on, bool was_held, bool outside_allowed, bool right);

// ---- Document numbers.

// The next document number after `text`; `text` itself when the result
// would be longer than 39 characters.
ZAN_API std::string next_document_number(std::string_view text);

// ---- Small services.

// The state name of a two-letter postal code, or "UNKNOWN".
ZAN_API const char* state_name(std::string_view code);

// The list of name titles (kind letter F) and suffixes (E), in order.
constexpr int kNameWords = 63;
ZAN_API const char* const* name_words();

// The GS1 check digit for the digits before the last character of `text`
// (weights 3 and 1 from the right); a non-digit counts as 0. Changes the last
// character; an empty text is left alone.
ZAN_API void modulo10(char* text);

// One step of the screen's generator: the new seed and the value 0..32767.
ZAN_API uint32_t random_step(uint32_t* seed);
// low + (high - low) * r / 32767, rounded like s8dvr.
ZAN_API int64_t random_between(int64_t low, int64_t high, uint32_t r);

// A text trimmed of blanks at both ends and upper-cased, at most `max`
// characters of it.
ZAN_API std::string trimmed_upper(std::string_view text, size_t max);

// ---- The weighing scale.

// The port of the setting "scaleport" (upper-cased, ended by "|"): "COM",
// the port digit, ":", baud, ",", data bits, ",", stop bits, ",", parity;
// what is missing stays 1, 9600, 8, 1, N. `mode` is the line setting as
// BuildCommDCBA reads it: "COMn:baud,parity,data,stop".
struct ScalePort {
  int port = 1;
  std::string device;  // "COMn"
  std::string mode;
};
ZAN_API ScalePort scale_port(std::string_view setting);

// A scale's reply (up to a NUL): false when it holds "??" or has fewer than
// 6 characters. Else the weight (7 characters at most) and the unit letter
// (0 when none).
ZAN_API bool scale_reply(std::string_view reply, std::string* weight, char* unit);

}  // namespace ledgerkit::rules
