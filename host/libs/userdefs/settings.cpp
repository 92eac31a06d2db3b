// Named settings of the company and of each user, kept in the settings file
// "USERDEFS.INI" of the data directory:
//
//   [COMPANY]            settings of scope 0, the same for every user
//   Info Log Users=-DEMO|
//   [USER DEMO]          settings of scope -1 for the user DEMO
//   BARCODE PREFIX=*
//
// Scope 0 is the company's setting. Any other scope is the logged-in user's
// own (GBL.user_id): a read falls back to the company's setting when the
// user's section has no line for the key (so "BASECURRENCY", read with scope
// -1, can be set once for the company), and a write goes to the user's
// section. A setting without a line, or without a settings file, reads as an
// empty text; each caller applies its own default.
//
// The record (or database) argument names the company; the settings file of
// the data directory is the company's, so it is not read.
#include <cstring>
#include <nucleus/nucleus.h>
#include <userdefs/datafiles.h>
#include "ini.h"
#include "settings.h"
#include "userdefs_exports.h"

namespace userdefs {
namespace {

// usr_setting's destination: callers give buffers of at least 40 bytes.
constexpr uint16_t kSettingMax = 39;

bool lookup(int16_t scope, const std::string& key, std::string& value) {
  std::string text;
  if (!read_file(settings_path(), text)) return false;
  if (scope != 0) {
    std::string section = user_section("USER", current_user());
    if (!section.empty() && ini::find(text, section, key, value)) return true;
  }
  return ini::find(text, kCompanySection, key, value);
}

char* copy_out(const std::string& value, char* out, size_t max) {
  size_t n = value.size() < max ? value.size() : max;
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return out;
}

}  // namespace

std::string settings_path() { return data_path(kSettingsFile); }

std::string current_user() {
  const GBL* g = nucleus::gbl();
  if (!g) return {};
  return std::string(g->user_id, strnlen(g->user_id, sizeof g->user_id));
}

std::string user_section(const char* kind, const std::string& user) {
  if (!safe_name(user.c_str()) || user.find_first_of("[]= \t") != std::string::npos) return {};
  return std::string(kind) + " " + user;
}

char* usr_setting(MMD* record, int16_t scope, const char* key, char* out) {
  return usr_setting_max(record, scope, key, out, kSettingMax);
}

char* usr_setting_max(MMD*, int16_t scope, const char* key, char* out, uint16_t max) {
  if (!out) return out;
  out[0] = '\0';
  std::string value;
  if (key && lookup(scope, key, value)) copy_out(value, out, max);
  return out;
}

// Stores the text (blanks at its ends dropped) and answers 1; 0 when nothing
// was stored: no data directory, a user scope without a usable user id, a key
// or text that cannot stand on one line, or a file that could not be written.
// The file is read again under the update lock, so another writer's change
// made meanwhile is kept.
int16_t usr_setting_put(uint16_t, int16_t scope, const char* key, const char* text) {
  if (!key || !ini::writable_key(key)) return 0;
  std::string value = text ? text : "";
  if (!ini::writable_value(value)) return 0;
  std::string section = kCompanySection;
  if (scope != 0) {
    section = user_section("USER", current_user());
    if (section.empty()) return 0;
  }
  const std::string path = settings_path();
  if (path.empty()) return 0;
  FileUpdate update(path);
  if (!update.held()) return 0;
  std::string old;
  if (!read_file(path, old) && !file_missing(path)) return 0;  // never write over unread settings
  return replace_file(path, ini::put(old, section, key, value)) ? 1 : 0;
}

}  // namespace userdefs
