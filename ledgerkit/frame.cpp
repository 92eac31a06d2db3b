// The library's frame (version registration and report) and the standard
// title fields of a screen: "@D" the working date, "!" the company name,
// "@T" the time of day and "#M" the screen's currency with its choice list.
// The choice list and the prompt's flag word go into the screen record
// (PWS.screen_rec), field 32 and 34, element = the prompt.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include "error_exports.h"
#include "field_exports.h"
#include "index_exports.h"  // namespace indexes
#include <zan/keys.h>
#include <zan/messages.h>
#include "internal.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "string_exports.h"
#include "userdefs_exports.h"

namespace ledgerkit {

// ---- Helpers of the whole library.

Defaults::Defaults(uint16_t database) : rec_(record::rec_read_oneofakind(database, defaults::kRecord)) {}
Defaults::~Defaults() {
  if (rec_) nucleus::fremod(rec_);
}
std::string Defaults::text(uint16_t element) const {
  if (!rec_) return {};
  return std::string(rules::element_text(field::fld_get(rec_, defaults::kField, element)));
}

uint16_t prompt(const char* label) { return screen::scrn_find_label(label); }

void say(const char* text) { late::message(zan::MSG_PLAIN, text); }

uint16_t current_database() {
  PWS* p = nucleus::current_pws();
  return p && p->database ? p->database : 1;
}

uint16_t kept_file(uint16_t* kept, uint16_t database, const char* name) {
  std::atomic_ref<uint16_t> word(*kept);
  if (const uint16_t file = word.load()) return file;
  PWS* p = nucleus::current_pws();
  std::optional<BitsFor> quiet;
  if (p) quiet.emplace(p->flags[0], F0_QUIET_UPDATE);
  const uint16_t file = record::rec_file_number(database, name);
  if (file) word.store(file);
  return file;
}

namespace {

constexpr uint32_t kChoiceFlags = 0x2080000;
constexpr int16_t kChoiceField = 32, kFlagField = 34;
constexpr size_t kCurrencyMax = 49;
constexpr size_t kCompanyNameMax = 999;
constexpr const char* kCurrencyFile = "CURRENCY";
constexpr char kLineMark = '\xFE';

// The key after `key` (length bytes) in the walk of an index: its last byte
// becomes "z", or, when it is "z" or above already, the key goes up by one.
// False when there is no key after it.
bool beyond(uint8_t* key, uint16_t length) {
  if (length == 0) return false;
  if (key[length - 1] < 'z') {
    key[length - 1] = 'z';
    return true;
  }
  for (uint16_t i = length; i-- > 0;)
    if (++key[i] != 0) return true;
  return false;
}

// Base currency, then every currency record's name, each line ended by the
// line mark but the last.
std::string currency_choices(uint16_t db, const char* base) {
  std::string list = std::string(base) + "; {(Base Currency)} " + kLineMark;
  const uint16_t file = record::rec_file_number(db, kCurrencyFile);
  MMD* index = file ? indexes::idx_open(db, file, 1) : nullptr;
  if (index) {
    const uint16_t length = record::rec_key_length(index);
    std::string key(size_t(length) + 16, '\0');  // the key and the record id behind it
    for (;;) {
      const uint64_t id = record::rec_find_from(db, index, key.data());
      if (!id) break;
      MMD* r = record::rec_read(db, id);
      if (!r) break;
      list += std::string(rules::element_text(field::fld_get(r, 1, 1))) + kLineMark;
      nucleus::fremod(r);
      if (!beyond(reinterpret_cast<uint8_t*>(key.data()), length)) break;
    }
    nucleus::fremod(index);
  }
  if (!list.empty() && list.back() == kLineMark) list.pop_back();
  return list;
}

void fill_currency(PWS* p, GBL* g, MMD* settings, uint16_t m) {
  if (!p->base_currency[0]) {
    char base[kCurrencyMax + 1] = {};
    userdefs::usr_setting_max(settings, -1, "BASECURRENCY", base, kCurrencyMax);
    if (!base[0]) std::strcpy(base, "US Dollar");
    std::memcpy(p->base_currency, base, sizeof base);
    std::memcpy(p->doc_currency, base, sizeof base);
  } else if (!p->doc_currency[0]) {
    std::memcpy(p->doc_currency, p->base_currency, sizeof p->doc_currency);
  }
  field::fld_put(nullptr, static_cast<int16_t>(m), 1, p->doc_currency);
  if (!p->screen_rec) return;  // no screen record to hold the list
  const bool choices = p->database != 0 && g && (g->feature_flags & FEATURE_CURRENCIES) &&
                       record::rec_file_number(p->database, kCurrencyFile) != 0;
  if (!choices) {
    field::fld_put(p->screen_rec, kChoiceField, m, p->base_currency);
    return;
  }
  const std::string list = currency_choices(p->database, p->base_currency);
  field::fld_put(p->screen_rec, kChoiceField, m, list.c_str());
  const uint32_t flags = uint32_t(std::strtoul(field::fld_get(p->screen_rec, kFlagField, m), nullptr, 10));
  field::fld_put(p->screen_rec, kFlagField, m, std::to_string(flags | kChoiceFlags).c_str());
  if (std::strcmp(p->base_currency, p->doc_currency) != 0) set_bits(p->flags[6], F6_FOREIGN_CURRENCY);
  else clear_bits(p->flags[6], F6_FOREIGN_CURRENCY);
}

}  // namespace

void ini_G_ledgerkit() { error::version_error("15.0(B)", "LEDGERKIT"); }

void version_info() {
  nucleus::entrypoint("LEDGERKIT", "", "");
  GBL* g = gbl();
  if (!g) return;
  std::strncpy(g->version_text, "NONE", sizeof g->version_text);
  g->version_flags |= VERSION_GIVEN;
}

void title(MMD* settings) {
  PWS* p = nucleus::current_pws();
  if (!p) return;
  GBL* g = gbl();
  std::optional<Defaults> read;
  if (!settings) read.emplace(p->database);
  MMD* company = settings ? settings : read->get();
  BitsFor quiet(p->flags[0], F0_QUIET_UPDATE);
  const uint16_t date = prompt("@D"), name = prompt("!"), time = prompt("@T"), money = prompt("#M");
  if (date) {
    char text[16] = "010100";
    if (g && g->session_date) string::str_day_to_mmddyyyy(g->session_date, text);
    field::fld_put(nullptr, static_cast<int16_t>(date), 1, text);
  }
  if (name) {
    std::string text = "{{c=black}}";
    if (company) text += std::string(rules::element_text(field::fld_get(company, defaults::kField,
                                                                          defaults::kCompanyName)))
                             .substr(0, kCompanyNameMax);
    field::fld_put_from(nullptr, static_cast<int16_t>(name), 1, text.c_str());
  }
  if (time) field::fld_put(nullptr, static_cast<int16_t>(time), 1, string_time());
  if (money) fill_currency(p, g, company, money);
  if (load_word(p->flags[1]) & F1_REDISPLAY)
    for (uint16_t shown : {date, name, time})
      if (shown) screen::scrn_show_field(kShowMode, shown);
}

void title_pf() {
  PWS* p = nucleus::current_pws();
  GBL* g = gbl();
  if (!p || (g && (g->sys_flags & SYS_REPORT_GENERATOR))) return;
  BitsFor busy(p->flags[2], F2_BUSY);
  Defaults company(p->database);
  title(company.get());
}

uint16_t page(uint16_t n) {
  PWS* p = nucleus::current_pws();
  if (!p) return n;
  const std::string arg = rules::trimmed_upper(p->arg_text, sizeof p->arg_text - 1);
  if (arg.size() == 1 && arg[0] >= '1' && arg[0] <= '9') {
    n = uint16_t(arg[0] - '0');
    p->arg_text[0] = '\0';
  }
  if (p->page == 0) p->page = 1;
  if (n == 0 || n == p->page) return p->page;
  screen::scrn_page(n);
  p->page = static_cast<uint8_t>(n);
  return n;
}

void hot_bitmap_dir() {
  PWS* p = nucleus::current_pws();
  if (!p) return;
  p->event = zan::kEventEnter;
  p->command = 42;
  set_bits(p->flags[0], F0_NOT_CHANGED);
  set_bits(p->flags[8], F8_BITMAP_DIR);
}

}  // namespace ledgerkit
