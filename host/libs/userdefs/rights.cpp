// Rights, kept per user in the settings file under "[RIGHTS <user id>]":
//
//   [RIGHTS DEMO]
//   MODULES=0xFFFFFFFF      modules the user may use (a mask of module bits)
//   ALL RIGHTS=0x10000040   modules in which the user holds every right
//   RIGHT 16 0=0x100        module mask 16, item 0: the right bits held
//
// Numbers are decimal or hexadecimal with "0x". A user without such a
// section, or without a line, holds nothing: rights are never granted to a
// user the file does not name. The section is apart from the user's settings
// so that usr_setting_put can never write a right.
//
// usr_module_access(mask): non-zero when MODULES shares a bit with the mask.
// usr_right(mask, item, bits): non-zero when ALL RIGHTS shares a bit with the
// mask, or a "RIGHT m i" line with m sharing a bit with the mask and i equal
// to the item holds every one of the bits asked for.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <userdefs/datafiles.h>
#include <zan/messages.h>
#include "ini.h"
#include "settings.h"
#include "userdefs_exports.h"

namespace userdefs {
namespace {

constexpr const char* kRefused = "You do not have the rights to do this.";

// Decimal, or hexadecimal after "0x"; false for anything else.
bool number(const std::string& text, uint32_t& out) {
  std::string s = trim(text);
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s = s.substr(2);
    base = 16;
  }
  if (s.empty()) return false;
  for (char c : s)
    if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c))
                     : std::isdigit(static_cast<unsigned char>(c))))
      return false;
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), nullptr, base);
  if (errno != 0 || v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

struct Rights {
  uint32_t modules = 0;
  uint32_t all = 0;
  struct Item {
    uint32_t mask, item, bits;
  };
  std::vector<Item> items;
};

Rights load() {
  Rights r;
  std::string text;
  std::string section = user_section("RIGHTS", current_user());
  if (section.empty() || !read_file(settings_path(), text)) return r;
  ini::for_each(text, section, [&](const std::string& key, const std::string& value) {
    uint32_t v = 0;
    if (!number(value, v)) return;
    if (same_nocase(key, "MODULES")) {
      r.modules = v;
    } else if (same_nocase(key, "ALL RIGHTS")) {
      r.all = v;
    } else if (key.size() > 6 && same_nocase(key.substr(0, 6), "RIGHT ")) {
      std::string rest = trim(key.substr(6));
      size_t blank = rest.find_first_of(" \t");
      uint32_t mask = 0, item = 0;
      if (blank != std::string::npos && number(rest.substr(0, blank), mask) &&
          number(rest.substr(blank), item))
        r.items.push_back({mask, item, v});
    }
  });
  return r;
}

// A refusal speaks unless the caller keeps the check quiet.
void refuse() {
  PWS* p = nucleus::current_pws();
  if (!p || (p->flags[0] & F0_QUIET_UPDATE)) return;
  late::message(0, kRefused);
}

}  // namespace

int16_t usr_module_access(uint32_t mask) { return (load().modules & mask) != 0 ? 1 : 0; }

int16_t usr_right(uint32_t mask, uint16_t item, uint32_t bits) {
  Rights r = load();
  bool granted = (r.all & mask) != 0;
  for (const auto& e : r.items)
    if (!granted && (e.mask & mask) != 0 && e.item == item && (e.bits & bits) == bits) granted = true;
  if (!granted) refuse();
  return granted ? 1 : 0;
}

}  // namespace userdefs
