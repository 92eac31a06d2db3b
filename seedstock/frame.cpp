// The library's frame: attach, the seed state of each screen, the settings
// snapshot, client flags and the lot-directory layout (ini_seedstock).
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <seedstock/state.h>
#include <win/kernel.h>
#include <zan/library.h>
#include <zan/messages.h>
#include "globals_exports.h"
#include "internal.h"
#include "record_exports.h"
#include "runstmt_exports.h"
#include "seedstock_exports.h"
#include "textfiles_exports.h"
#include "userdefs_exports.h"

namespace seedstock {

namespace {

// Registers the library when it is loaded, gives each screen its seed state on demand and keeps
// one settings snapshot for the whole process. ensure_state calls ini_seedstock when the current
// PWS has no state yet; that allocates the state, reads the defaults record and the INI section,
// and fills both the state's columns and a new Settings. The columns belong to one PWS, while the
// Settings replace the shared snapshot under a lock. Readers get a shared pointer, so a snapshot
// they hold stays valid after a later initialization replaces it.
constexpr const char* kVersion = "15.0(B)";
constexpr const char* kModule = "SEEDSTOCK";
constexpr uint16_t kUserFileItem = 23;
constexpr size_t kFileNameMax = 200;
constexpr int32_t kIniLineMax = 190;

GBL* attached_gbl = nullptr;

__attribute__((constructor)) void attach() {
  if (attached_gbl) return;
  attached_gbl = globals::gbl_get();
  zan::register_module(attached_gbl, zan::MOD_SEEDSTOCK, reinterpret_cast<const void*>(&attach));
}

std::mutex settings_lock;
// Returns a reference to the shared pointer itself, so callers must hold settings_lock while they
// copy or assign it. Until the first replacement it points to Settings with only the default
// layout's width and caption filled in.
std::shared_ptr<const Settings>& current_settings() {
  static std::shared_ptr<const Settings> s = [] {
    auto d = std::make_shared<Settings>();
    const rules::Layout l = rules::default_layout();
    d->width = l.width;
    d->caption = l.caption;
    return std::shared_ptr<const Settings>(std::move(d));
  }();
  return s;
}


// The settings and client flags, read in the order of the settings table.
void read_settings(Settings& s, MMD* defaults) {
  s.show_pak_location = rules::setting_yes(setting(defaults, "SHOWPAKLOCATION"));
  s.show_expected = rules::setting_yes(setting(defaults, "SHOWEXPECTED"));
  s.auto_close_lots = rules::setting_yes(setting(defaults, "AUTOCLOSELOTS"));
  s.dormant_length = rules::dormant_length(setting(defaults, "DORMANTLENGTH"));
  s.say_old_quality = rules::setting_yes(setting(defaults, "SAYOLDQUALITYINFO"));
  s.say_neg_quantity = rules::setting_yes(setting(defaults, "SAYNEGQUANTITY"));
  s.no_howpak_location = rules::setting_yes(setting(defaults, "NOHOWPAKLOCATION"));
  s.show_category = rules::setting_unless_no(setting(defaults, "SHOWCATEGORY"));
  // Depends on the line above: with the category hidden, CATEGORYLAST is not even looked up and
  // the flag is false.
  s.category_last = s.show_category && rules::setting_yes(setting(defaults, "CATEGORYLAST"));
  s.lotdir_treat_as_yn = rules::setting_yes(setting(defaults, "LOTDIRTREATASYN"));
  s.show_primary_uom = rules::setting_yes(setting(defaults, "SHOWPRIMARYUOM"));
  s.normalize_howpak = rules::setting_unless_no(setting(defaults, "NORMALIZEHOWPAK"));
  s.dir_show_lot_detail_only = rules::setting_yes(setting(defaults, "DIRSHOWLOTDETAILONLY"));
  s.kellstone = brenlowe_client("KELLSTONE");
  s.tamberlink = brenlowe_client("TAMBERLINK");
  s.farlowen = brenlowe_client("FARLOWEN");
}

// The per-user INI name: the run-time's per-user file name with everything
// after its first "." replaced by "INI"; empty when there is none.
std::string user_ini_name() {
  const char* t = runstmt::rt_system_text(kUserFileItem);
  std::string name = t ? std::string(t).substr(0, kFileNameMax) : std::string();
  const size_t dot = name.find('.');
  if (name.empty() || dot == std::string::npos) return {};
  // The cut is at the first dot, not the last: "ABC.X.DAT" becomes "ABC.INI". A name without a dot
  // gives an empty result, which read_section skips.
  name = name.substr(0, dot + 1) + "INI";
  return name.size() <= kFileNameMax ? name : std::string();
}

// The lines of the first file of the list that has the lot-directory
// section; false when none has it.
bool read_section(PWS* p, std::vector<std::string>& lines) {
  const std::string user = user_ini_name();
  const std::string files[] = {user, "SEED.INI", "FORMS.INI"};
  // The first file with the section wins and the others are not merged in, so even an empty
  // section in the user's file hides those of SEED.INI and FORMS.INI.
  for (const std::string& name : files) {
    if (name.empty()) continue;
    set_bits(p->flags[10], F10_INI_OPEN);
    const int32_t h = textfiles::seq_open(name.c_str());
    if (h <= 0) continue;
    if (!textfiles::seq_find_section(h, "[LOT DIRECTORY]") && !textfiles::seq_find_section(h, "[LOTDIRECTORY]")) {
      textfiles::seq_close(h);
      continue;
    }
    char line[kIniLineMax + 1];
    textfiles::seq_read_line(h, line, kIniLineMax);  // the header
    while (textfiles::seq_read_line(h, line, kIniLineMax) >= 0) {
      // The next bracketed header ends the section; a negative read result ends it at the end of
      // the file.
      if (line[0] == '[') break;
      lines.emplace_back(line);
    }
    textfiles::seq_close(h);
    return true;
  }
  return false;
}

}  // namespace

std::string setting(MMD* defaults, const char* key) {
  char out[64] = {};
  userdefs::usr_setting(defaults, -1, key, out);
  return out;
}

GBL* gbl() { return attached_gbl; }

std::shared_ptr<const Settings> settings() {
  std::lock_guard g(settings_lock);
  return current_settings();
}

void replace_settings(std::shared_ptr<const Settings> s) {
  std::lock_guard g(settings_lock);
  current_settings() = std::move(s);
}

PWS* current_pws() { return nucleus::current_pws(); }

SEED_STATE* ensure_state() {
  PWS* p = current_pws();
  // The result can still be null, with no PWS, no database or a failed allocation, so callers have
  // to test it.
  if (p && !seed_state(p)) ini_seedstock();
  return seed_state(p);
}

void ini_seedstock() {
  PWS* p = current_pws();
  if (!p || p->database == 0) return;
  SEED_STATE* s = seed_state(p);
  // An existing state is kept and only refilled, so a repeated call reloads settings and columns
  // without a second allocation or version check.
  if (!s) {
    s = p->heap ? static_cast<SEED_STATE*>(win::HeapAlloc(p->heap, win::HEAP_ZERO_MEMORY, sizeof(SEED_STATE)))
                : nullptr;
    if (!s) {
      late::message(0, "Memory allocation failed - can't initialize SeedStock");
      return;
    }
    // The block comes from the PWS's own heap and hangs in its block table; nothing here frees it.
    p->gblocks[zan::GB_SEEDSTOCK] = reinterpret_cast<GBLOCK*>(s);
    late::version_error(kVersion, kModule);
  }
  MMD* defaults = record::rec_read_oneofakind(p->database, kDefaultsRecord);
  auto next = std::make_shared<Settings>();
  read_settings(*next, defaults);

  // Starts from the defaults so that whatever the section leaves unset keeps a usable value;
  // without a section the defaults stand as they are.
  rules::Layout layout = rules::default_layout();
  std::vector<std::string> lines;
  if (read_section(p, lines)) {
    rules::apply_section(layout, lines);
    rules::renumber(layout);
  }
  std::memcpy(s->column, layout.column.data(), sizeof s->column);
  next->width = layout.width;
  next->caption = layout.caption;
  // Width and caption must be set before this, because the snapshot is const once published and
  // the local pointer is given up.
  replace_settings(std::move(next));
  s->normal_mode = 1;
  if (defaults) nucleus::fremod(defaults);
}

void obsolete1() {}

}  // namespace seedstock
