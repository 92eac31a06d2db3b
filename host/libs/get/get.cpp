// The look-up library: the drill-down of hot spots.
#include <cstring>
#include <string>

#include <nucleus/late.h>

#include "get_exports.h"
#include "screen_exports.h"

namespace get {
namespace {

// scrn_open(flags, child, 0, name) of the screen library's running part,
// called late since that part lands after this library. False when it is
// not there (or intercepted): the call is then recorded and nothing opened.
bool open_screen(uint32_t flags, uint16_t child, uint16_t zero, const char* name) {
  static ::late::Import<void(uint32_t, uint16_t, uint16_t, const char*)> imp("screen", 2,
                                                                              "scrn_open");
  if (auto* f = imp.target()) {
    f(flags, child, zero, name);
    return true;
  }
  imp.record({std::to_string(flags), std::to_string(child), std::to_string(zero),
              name ? name : "(null)"});
  return false;
}

}  // namespace

// Drill-down: opens the look-up named in PWS.gkout for the record id in
// PWS.relation, both left there by the caller. The look-up is the screen of
// that name, opened as a child of the current screen (scrn_open 1, 1, 0,
// name), so that it reads the record id from its opener's PWS.relation.
// The name is PWS.gkout up to its end or its first element mark 0xFF, with
// blanks around it removed. `database` is the caller's current database
// and `flags` is 0xFFFF from every caller; the screen opened works in the
// current database, so neither changes what is done. PWS.gkout and
// PWS.relation are left as they were. Returns 1 when the screen library
// took the request, 0 when there was nothing to open (no current PWS, an
// empty name) or the screen library's running part is not there.
uint16_t look_hot_data(uint16_t database, uint16_t flags) {
  (void)database;
  (void)flags;
  PWS* pws = nullptr;
  screen::scrn_get_pws(&pws);
  if (!pws) return 0;
  const char* text = pws->gkout;
  size_t end = strnlen(text, sizeof pws->gkout);
  if (const void* mark = std::memchr(text, 0xFF, end)) end = static_cast<const char*>(mark) - text;
  size_t start = 0;
  while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  if (start == end) return 0;
  const std::string name(text + start, end - start);
  return open_screen(1, 1, 0, name.c_str()) ? 1 : 0;
}

}  // namespace get
