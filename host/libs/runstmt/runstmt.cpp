// The statement run-time's system texts and month bounds.
#include <cstring>
#include <string>
#include <zan/days.h>

#include "globals_exports.h"
#include "runstmt_exports.h"

namespace runstmt {
namespace {

constexpr uint16_t kUserFile = 23;
// Callers copy the text into 200-byte buffers and change its extension.
constexpr size_t kTextMax = 199;

thread_local char text_buf[kTextMax + 1];
static_assert(sizeof "VARNO_" - 1 + sizeof GBL::user_id + sizeof ".LOG" - 1 <= kTextMax,
              "the longest per-user name fits the text");

// A user id names a file in the data directory: it must not lead out of it,
// and it holds no "." (callers cut the name at its first "." to change the
// extension, so "J.SMITH" would name the file of user "J").
bool safe_user_id(const std::string& id) {
  if (id.empty()) return false;
  return id.find_first_of("/\\.") == std::string::npos;
}

uint16_t clamp_day(long d) { return static_cast<uint16_t>(d < 0 ? 0 : d > 0xFFFF ? 0xFFFF : d); }

}  // namespace

// System text `item`. Item 23 is the per-user file: the bare name of the
// session log, "VARNO_" + user id + ".LOG". It carries no directory: the
// text-file routines look a relative name up in GBL.data_dir. Callers replace
// what follows its first (and only) "." by "INI" to find the per-user INI
// file. The text is empty when the user id is empty or holds "/", "\" or "."
// (it would name a file outside the data directory, or another user's), and
// for every other item.
// The text stays valid until the calling thread's next call.
const char* rt_system_text(uint16_t item) {
  text_buf[0] = 0;
  if (item != kUserFile) return text_buf;
  const GBL* g = globals::gbl_get();
  const std::string user(g->user_id, strnlen(g->user_id, sizeof g->user_id));
  if (!safe_user_id(user)) return text_buf;
  const std::string name = "VARNO_" + user + ".LOG";
  std::memcpy(text_buf, name.c_str(), name.size() + 1);
  return text_buf;
}

// Kind 7: the first day of the month of `day`; kind 8: its last day. A
// bound outside the 16-bit day range is held at its edge (the first day of
// December 1899 gives day 0, the last day of June 2079 day 65535), so the
// result always lies in the same month as `day`. Other kinds give 0.
uint16_t rt_month_day(int16_t kind, uint16_t day) {
  if (kind != 7 && kind != 8) return 0;
  const zan::CivilDate c = zan::date_of_day(day);
  const long first = static_cast<long>(day) - (c.day - 1);
  if (kind == 7) return clamp_day(first);
  return clamp_day(first + zan::days_in_month(c.year, c.month) - 1);
}

}  // namespace runstmt
