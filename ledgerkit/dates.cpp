// Dates, periods and times: the working-date question, the period checks of
// typed dates, the menu title line, the 12-hour clock and the date
// arithmetic of the business screens. The rules are in rules_dates.cpp;
// these exports read the company record, the screen and the clock.
#include <cstring>
#include <string>
#include <nucleus/drawing.h>
#include <nucleus/nucleus.h>
#include <zan/keys.h>
#include "error_exports.h"
#include "field_exports.h"
#include "internal.h"
#include "keyin_exports.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "string_exports.h"
#include "userdefs_exports.h"
#include "using_exports.h"

namespace ledgerkit {
namespace {

constexpr const char* kDateError = "Date error";
constexpr const char* kOutside = "Date is outside current period";
// Bounds the previous text and the answer buffer alike, which has one byte more for the
// terminator.
constexpr size_t kPreviousMax = 19;

std::string mmddyyyy(uint16_t day) {
  char text[16] = {};
  string::str_day_to_mmddyyyy(day, text);
  return text;
}

// What completes a short answer: the previous text when it is a valid
// 8-digit date, else today.
std::string completion_base(const std::string& previous) {
  // A stored text may be empty or malformed, so it is used only when it checks as a full date.
  if (previous.size() == 8 && rules::valid_date(previous) > 0) return previous;
  return mmddyyyy(zan_date());
}

// Asks until a valid date is given that lies in the period or may lie
// outside it; its text (MMDDYYYY) and day.
std::string ask_working_date(GBL* g, const Defaults& company, const std::string& previous, uint16_t* day) {
  PWS* p = nucleus::current_pws();
  for (;;) {
    // Each round starts again from the previous text, so a rejected answer is not offered back.
    // The zeroed extra byte ends the string even when strncpy fills all 19 characters.
    char answer[kPreviousMax + 1] = {};
    std::strncpy(answer, previous.c_str(), kPreviousMax);
    char question[] = "Enter System Date: ##/##/####";
    char accepted[] = "0123456789";
    error::query(0x180C00, question, 11, 27, answer, accepted);
    if (p) p->event = 0;
    const std::string text = rules::complete_date(rules::element_text(answer), completion_base(previous));
    // A text that completion did not bring to eight characters is refused like an invalid date.
    const int32_t d = text.size() == 8 ? rules::valid_date(text) : -1;
    if (d < 0) {
      say(kDateError);
      continue;
    }
    if (!rules::in_period(uint16_t(d), company.period_start(), company.period_end())) {
      say(kOutside);
      keyin::inp_flush();
      // The message appears in either case. The user's right is asked for only when the period
      // check is switched on; without that option the date passes.
      const bool allowed = !(g->options & OPT_PERIOD_CHECK) || userdefs::usr_right(0x70000, 0, 0x8000) != 0;
      if (!allowed) continue;
    }
    *day = uint16_t(d);
    return text;
  }
}

}  // namespace

// Settles the session's working date and shows it in the screen's "@D" field, if there is one.
// Without a current screen, database 0 is used and the display step is left out.
void system_date() {
  GBL* g = gbl();
  PWS* p = nucleus::current_pws();
  if (!g) return;
  std::string previous;
  {
    Defaults company(p ? p->database : 0);
    // A date already set in this session goes before the one stored in the company record.
    previous = g->session_date ? mmddyyyy(g->session_date) : company.text(defaults::kSystemDate);
    previous = previous.substr(0, kPreviousMax);
    uint16_t day = 0;
    const std::string text = ask_working_date(g, company, previous, &day);
    // Only the first date of a session is stored, and only if it changed; later ones affect the
    // session alone. The test must therefore come before session_date is set below.
    if (text != previous && g->session_date == 0) {
      // When the locked read gives no record, nothing is stored but the session still gets its
      // date.
      if (MMD* r = record::rec_read_oneofakind_lock(p ? p->database : 0, defaults::kRecord)) {
        field::fld_put(r, defaults::kField, defaults::kSystemDate, text.c_str());
        record::rec_write(p ? p->database : 0, r);
        nucleus::fremod(r);
      }
    }
    g->session_date = day;
    previous = text;
  }
  if (!p) return;
  BitsFor quiet(p->flags[0], F0_QUIET_UPDATE);
  if (const uint16_t at = prompt("@D")) {
    field::fld_put(nullptr, static_cast<int16_t>(at), 1, previous.c_str());
    screen::scrn_show_field(kShowMode, at);
  }
}

void amenu_name() {
  GBL* g = gbl();
  PWS* p = nucleus::current_pws();
  Defaults company(p ? p->database : 0);
  std::string line = " " + std::string(g ? g->database_name : "") + ":" + company.text(defaults::kCompanyName) + " ";
  line = line.substr(0, 99);
  // Centres the line on 80 columns: 20 characters start at column 30.
  nucleus::xtcrt(3, (80 - int32_t(line.size())) / 2);
  nucleus::outtrm(0, 0, line.c_str());
}

// Only reports a date outside the period; the caller gets no result and the field is left alone.
void period_date(const char* text) {
  PWS* p = nucleus::current_pws();
  Defaults company(p ? p->database : 0);
  const uint16_t day = rules::bound_day(rules::element_text(text));
  if (!rules::in_period(day, company.period_start(), company.period_end())) say(kOutside);
}

int16_t check_date(const char* text) {
  if (rules::valid_date(rules::element_text(text)) > 0) return 1;
  say(kDateError);
  return 0;
}

// Lets an out-of-period date in the current field stand or puts the old text back, as
// rules::date_stands decides from the option, the stay flag, the feature and the user's right.
void check_tj_date() {
  PWS* p = nucleus::current_pws();
  GBL* g = gbl();
  if (!p || !g) return;
  // Leaving by quit or F9 suppresses the message only; the date is still judged.
  const bool quiet = p->event == zan::kEventQuit || (p->event == zan::kEventCommand && p->command == zan::kF9);
  const std::string text(
      rules::element_text(field::fld_get(nullptr, static_cast<int16_t>(p->field), p->row)).substr(0, 99));
  Defaults company(p->database);
  const uint16_t day = rules::bound_day(text);
  if (rules::in_period(day, company.period_start(), company.period_end())) return;
  if (!quiet) {
    say(kOutside);
    keyin::inp_flush();
  }
  bool right = false;
  {
    // The inner block limits the quiet flag to the rights question.
    BitsFor hush(p->flags[0], F0_QUIET_UPDATE);
    right = userdefs::usr_right(1, 15, 0x8000) != 0;
  }
  // Read before either branch below changes the flag, so it tells whether the field was already
  // being held on entry.
  const bool held = load_word(p->flags[0]) & F0_STAY;
  if (rules::date_stands(g->options & OPT_PERIOD_CHECK, held, g->feature_flags & FEATURE_OUTSIDE_PERIOD, right)) {
    clear_bits(p->flags[0], F0_STAY);
    return;
  }
  // Keeps the user on the field and restores the text it had before.
  set_bits(p->flags[0], F0_STAY);
  field::fld_put(nullptr, static_cast<int16_t>(p->field), p->row, p->gkout_old);
}

// The result lies in a shared buffer, which the next call overwrites; callers that keep the text
// must copy it.
char* string_time() {
  GBL* g = gbl();
  static char spare[sizeof(GBL::time_text)];
  char* out = g ? g->time_text : spare;
  char digits[8] = {};
  string::str_time_text(zan_time(), digits);
  using_::use_format(sizeof(GBL::time_text) - 1, "' : ' m", out, digits, static_cast<const char*>(nullptr));
  rules::twelve_hour(out);
  return out;
}

// Both outputs are optional. Without `out` the name from the rules is returned directly, otherwise
// the caller's buffer, which must have room for the name.
const char* DayOfWeek(uint16_t day, char* out, int16_t* number) {
  if (number) *number = rules::weekday_number(day);
  if (!out) return rules::weekday_name(day);
  std::strcpy(out, rules::weekday_name(day));
  return out;
}

uint16_t BusinessDays(uint16_t day, uint16_t n) { return rules::business_days(day, n); }

// Leaves the day out of MMDDYYYY: 03152024 becomes 032024. `out` needs seven bytes, and null is
// handed back untouched.
char* MonthYear(uint16_t day, char* out) {
  if (!out) return out;
  char text[16] = {};
  string::str_day_to_mmddyyyy(day, text);
  std::memcpy(out, text, 2);
  std::memcpy(out + 2, text + 4, 4);
  out[6] = '\0';
  return out;
}

// Bars are turned into the 0xFF separator in the caller's own list, which stays changed
// afterwards. A null list answers position 1.
uint16_t newest_date(int16_t flag, char* list) {
  if (!list) return 1;
  for (char* c = list; *c; ++c)
    if (*c == '|') *c = '\xFF';
  return rules::newest_position(flag, list);
}

uint16_t InYear(uint16_t start, uint16_t day, int16_t years) { return rules::in_year(start, day, years) ? 1 : 0; }

// Returns the start of the period and gives the end through `end`, which may be null.
uint16_t GetPeriodDates(uint16_t* end) {
  PWS* p = nucleus::current_pws();
  Defaults company(p ? p->database : 0);
  if (end) *end = company.period_end();
  return company.period_start();
}

}  // namespace ledgerkit
