// The profit centre of the run (GBL.profit_center): a G/L account found by
// its number in index 1 of the "GL" file. One value for the whole process,
// written without a lock.
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include "error_exports.h"
#include "field_exports.h"
#include "index_exports.h"
#include "internal.h"
#include "keyin_exports.h"
#include "record_exports.h"

namespace ledgerkit {
namespace {

constexpr size_t kKeyBytes = 40, kNumberMax = 39, kNameTextMax = 99;
constexpr uint32_t kPickFlags = 0x2008;

std::string account_field(uint64_t id, int16_t f) {
  if (!id) return {};
  MMD* r = record::rec_read(0, id);
  if (!r) return {};
  std::string s(rules::element_text(field::fld_get(r, f, 1)).substr(0, kNumberMax));
  nucleus::fremod(r);
  return s;
}

// The account with this number, 0 when there is none.
uint64_t find_account(const std::string& number) {
  PWS* p = nucleus::current_pws();
  const uint16_t db = p ? p->database : 0;
  const uint16_t file = record::rec_file_number(db, "GL");
  MMD* index = file ? indexes::idx_open(db, file, 1) : nullptr;
  if (!index) return 0;
  std::vector<char> key(std::max<size_t>(kKeyBytes, record::rec_key_length(index)) + 16, '\0');
  std::memcpy(key.data(), number.data(), std::min(number.size(), kKeyBytes));
  const uint64_t id = record::rec_find(db, index, key.data());
  nucleus::fremod(index);
  return id;
}

void not_found(const std::string& text) { say(("Can't find Global Profit Center {" + text + "}.").c_str()); }

// The G/L pick list of the look-up library, opened on the typed text; the
// picked number, or nullopt while the pick list is missing.
std::optional<std::string> pick(PWS* p, const std::string& typed) {
  static late::Import<void(uint32_t, uint64_t*)> look_account("get", 202, "look_account");
  auto* f = look_account.target();
  if (!f || !p) {
    look_account.record({std::to_string(kPickFlags), typed});
    return std::nullopt;
  }
  const std::string saved(rules::element_text(field::fld_get(nullptr, int16_t(p->field), 1)));
  std::strncpy(p->gkout, typed.c_str(), sizeof p->gkout - 1);
  uint64_t ids[6] = {};
  f(kPickFlags, ids);
  std::string picked(rules::element_text(field::fld_get(nullptr, int16_t(p->field), 1)).substr(0, kNumberMax));
  field::fld_put(nullptr, int16_t(p->field), 1, saved.c_str());
  return picked;
}

}  // namespace

void set_global_pc(const char* number) {
  GBL* g = gbl();
  if (!g) return;
  const std::string text(rules::element_text(number).substr(0, kNameTextMax));
  if (text.empty()) {
    g->profit_center = 0;
    return;
  }
  g->profit_center = find_account(text);
  if (!g->profit_center) not_found(text);
}

void global_pc() {
  GBL* g = gbl();
  PWS* p = nucleus::current_pws();
  if (!g) return;
  std::string shown = account_field(g->profit_center, 1);
  for (;;) {
    char answer[kNumberMax + 1] = {};
    std::strncpy(answer, shown.c_str(), kNumberMax);
    char question[] = "{\\*}Global Profit Center: ************";
    error::query(0x180C00, question, 11, 20, answer, nullptr);
    const std::string typed(rules::element_text(answer));
    if (typed.find_first_of("*?") != std::string::npos) {
      shown = pick(p, typed).value_or(typed);
      continue;
    }
    if (typed.empty()) {
      g->profit_center = 0;
      return;
    }
    const uint64_t id = find_account(typed);
    if (!id) {
      not_found(typed);
      shown = typed;
      continue;
    }
    g->profit_center = id;
    say((account_field(id, 1) + " - " + account_field(id, 2)).c_str());
    keyin::inp_flush();
    return;
  }
}

}  // namespace ledgerkit
