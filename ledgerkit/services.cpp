// Small shared services: state names, name titles, the screen's random
// generator, check digits, the client switch, the supervisor password, the
// payroll limited view, report drill-downs and the tests of databases,
// records and screens.
#include <cstring>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>
#include <string>
#include <lotdrill/calls.h>
#include <nucleus/nucleus.h>
#include <reportdrill/calls.h>
#include <seedpurch/calls.h>
#include <store/buffer.h>
#include <win/kernel.h>
#include "error_exports.h"
#include "field_exports.h"
#include "internal.h"
#include "lotdrill_exports.h"
#include "record_exports.h"
#include "reportdrill_exports.h"
#include "screen_exports.h"
#include "seedpurch_exports.h"
#include "string_exports.h"
#include "userdefs_exports.h"

namespace ledgerkit {
namespace {

// Library entry points that join the rules to the state of the process and of the current PWS. The
// PWS holds the random seed and result, the client code and the supervisor's pass, so each of
// these is worked out once and then reused; GBL holds the payroll view bit.
// payroll_check_for_admin has to set that bit before payroll_clerk_allowed hides anything. Records
// read here are released here, while those passed in stay with the caller.
constexpr size_t kClientMax = 29;
constexpr size_t kPasswordMax = 29;
constexpr size_t kKeywordMax = 43;
constexpr size_t kRandomText = sizeof(PWS::random_result) - 1;

// The payroll keyword this library keeps for the process.
std::mutex keyword_lock;
// Read and filled only under keyword_lock.
char keyword[kKeywordMax + 1];

std::string read_keyword() {
  std::lock_guard lock(keyword_lock);
  // An empty keyword is not remembered, so the setting is asked for again on the next call. The
  // caller gets a copy, made while the lock is still held.
  if (!keyword[0]) userdefs::usr_setting_max(nullptr, 0, "PAYROLL LIMIT VIEW KEYWORD", keyword, kKeywordMax);
  return keyword;
}

// Clears a secret so that the compiler keeps the stores.
void wipe(char* s, size_t n) {
  volatile char* v = s;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

uint32_t seed_from_clock() {
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  // Seconds since midnight plus the milliseconds, so at most 86399 + 999 = 87398.
  return uint32_t(now.wHour) * 3600 + now.wMinute * 60u + now.wSecond + now.wMilliseconds;
}

// Seeds on the first draw of a PWS and then continues its sequence; each call moves the seed one
// step.
uint32_t draw(PWS* p) {
  if (!p->random_ready) {
    p->random_seed = seed_from_clock();
    p->random_ready = 1;
  }
  if (p->random_seed == 0) p->random_seed = 1;
  return rules::random_step(&p->random_seed);
}

template <class T>
void random_value(PWS* p, const void* low, const void* high) {
  // The bounds come as untyped pointers, and copying them avoids any demand on their alignment.
  T a, b;
  std::memcpy(&a, low, sizeof a);
  std::memcpy(&b, high, sizeof b);
  const T v = static_cast<T>(rules::random_between(int64_t(a), int64_t(b), draw(p)));
  std::memcpy(p->random_result, &v, sizeof v);
}

void random_text(PWS* p, const char* low, const char* high) {
  const std::string_view a = rules::element_text(low), b = rules::element_text(high);
  // The shorter bound sets the length, within what the result buffer holds beside its NUL.
  const size_t n = std::min({a.size(), b.size(), kRandomText});
  // The first draw is made before the loop, so even an empty result moves the seed on.
  uint32_t r = draw(p);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) r = draw(p);
    // Each place has its own range: "A0" and "C9" give a letter from A to C and a digit from 0 to
    // 9. Unsigned values keep characters above 0x7F in order.
    const auto lo = static_cast<unsigned char>(a[i]), hi = static_cast<unsigned char>(b[i]);
    p->random_result[i] = static_cast<char>(rules::random_between(lo, hi, r));
  }
  p->random_result[n] = '\0';
}

int64_t id_of(std::string_view element) { return nucleus::s8btd(std::string(element).c_str()); }

// Both BitsFor objects live until the lookup has returned, as locals are destroyed after the
// return value is computed. Database 0 is taken as 1.
uint16_t dictionary_file(const char* name) {
  PWS* p = nucleus::current_pws();
  GBL* g = gbl();
  uint16_t db = p ? p->database : 0;
  if (db == 0) db = 1;
  if (!g) return 0;
  std::optional<BitsFor> quiet;
  if (p) quiet.emplace(p->flags[0], F0_QUIET_UPDATE);
  BitsFor dictionary(g->sys_flags, SYS_QUIET_DICTIONARY);
  return record::rec_file_number(db, name);
}

}  // namespace

// The name is static text, so code and out may be the same buffer. out needs 21 bytes for the
// longest name, "District of Columbia".
char* abbrev_to_state(const char* code, char* out) {
  if (out) std::strcpy(out, rules::state_name(rules::element_text(code)));
  return out;
}

// The entries are joined by 0xFF with none after the last; out must hold 431 bytes with the NUL.
char* lodapp(char* out) {
  if (!out) return out;
  std::string list;
  for (int i = 0; i < rules::kNameWords; ++i) list += std::string(i ? "\xFF" : "") + rules::name_words()[i];
  std::memcpy(out, list.c_str(), list.size() + 1);
  return out;
}

// The result lies in the PWS and is overwritten by the next call. low and high must point to
// values of the type that kind selects. A null bound or an unknown kind gives the zeroed buffer
// without a draw.
void* random(uint16_t kind, void* low, void* high) {
  PWS* p = nucleus::current_pws();
  if (!p) return nullptr;
  std::memset(p->random_result, 0, sizeof p->random_result);
  if (!low || !high) return p->random_result;
  switch (kind) {
    case 1: random_value<uint8_t>(p, low, high); break;
    case 2: random_value<int16_t>(p, low, high); break;
    case 3: random_value<int32_t>(p, low, high); break;
    case 4: random_value<int64_t>(p, low, high); break;
    case 8: random_text(p, static_cast<const char*>(low), static_cast<const char*>(high)); break;
    default: break;
  }
  return p->random_result;
}

char* Modulo10Check(char* digits) {
  rules::modulo10(digits);
  return digits;
}

int16_t BrenloweClient(const char* code) {
  PWS* p = nucleus::current_pws();
  if (!p) return 0;
  if (!p->client_code[0]) {
    char text[kClientMax + 1] = {};
    userdefs::usr_setting_max(nullptr, 0, "BRENLOWECLIENT", text, kClientMax);
    const std::string trimmed(rules::element_text(string::str_trim(text)));
    // A single blank stands for "looked up, nothing set"; an empty client_code would cause the
    // lookup on every call.
    std::strcpy(p->client_code, trimmed.empty() ? " " : trimmed.c_str());
  }
  const std::string given(rules::element_text(code));
  return string::str_compare_nocase(p->client_code, given.c_str()) == 0 ? 1 : 0;
}

// The typed answer and the stored password are cleared before returning and
// never shown, logged or put in a message.
int16_t sv_password() {
  PWS* p = nucleus::current_pws();
  if (!p) return 0;
  if (p->supervisor_ok) return 1;
  char password[kPasswordMax + 1] = {};
  {
    // The block releases the company record before the user is asked; only the local copy of the
    // password is kept.
    Defaults company(p->database);
    if (!company.get()) return 0;  // unreadable: never taken for an empty password
    const char* stored = field::fld_get(company.get(), defaults::kField, defaults::kSupervisorPassword);
    for (size_t i = 0; i < kPasswordMax && stored && stored[i] && stored[i] != '\xFF'; ++i) password[i] = stored[i];
  }
  // With no password stored the answer is yes, and supervisor_ok stays unset.
  if (!password[0]) return 1;
  int16_t result = 0;
  // Asks again after a wrong answer; only a right or an empty one ends the loop. The comparison is
  // done before the answer is wiped.
  for (;;) {
    char answer[kPasswordMax + 1] = {};
    char question[] = "Enter supervisor password:";
    error::query(0x100602, question, 10, 20, answer, nullptr);
    const bool empty = answer[0] == '\0' || answer[0] == '\xFF';
    const bool right = !empty && std::strncmp(answer, password, kPasswordMax) == 0;
    wipe(answer, sizeof answer);
    if (empty) break;
    if (right) {
      p->supervisor_ok = 1;
      result = 1;
      break;
    }
  }
  wipe(password, sizeof password);
  return result;
}

// Sets the view bit once a keyword exists and usr_right answers nonzero. Nothing here clears it,
// so later calls return at once.
void payroll_check_for_admin() {
  PWS* p = nucleus::current_pws();
  GBL* g = gbl();
  if (!g || (load_word(g->sys_flags2) & SYS2_PAYROLL_VIEW)) return;
  if (read_keyword().empty()) return;
  std::optional<BitsFor> asking;
  if (p) asking.emplace(p->flags[4], F4_PAYROLL_CHECK);
  if (userdefs::usr_right(16, 0, 0x100)) set_bits(g->sys_flags2, SYS2_PAYROLL_VIEW);
}

// Without the view bit, or for id 0, the answer is 1. With it, an employee that can't be read
// gives 0, as does one whose field 5 or 6 contains the keyword in any case.
int16_t payroll_clerk_allowed(uint32_t low, uint32_t high) {
  GBL* g = gbl();
  if ((low == 0 && high == 0) || !g || !(load_word(g->sys_flags2) & SYS2_PAYROLL_VIEW)) return 1;
  MMD* employee = record::rec_read(0, low, high);
  if (!employee) return 0;
  const std::string word = read_keyword();
  bool hidden = false;
  for (int16_t f : {5, 6}) {
    const std::string text(rules::element_text(field::fld_get(employee, f, 1)));
    if (!word.empty() && string::str_find_nocase(text.c_str(), word.c_str()) != 0) hidden = true;
  }
  nucleus::fremod(employee);
  return hidden ? 0 : 1;
}

void do_drilldown(const char* request) {
  PWS* p = nucleus::current_pws();
  if (!p || !request) return;
  // Only the thread that holds the input wait gives it up for the drill-down and takes it back
  // afterwards.
  const bool took_wait = p->input_wait && p->input_thread == win::GetCurrentThreadId();
  if (took_wait) p->input_wait = 0;
  const uint32_t word3 = load_word(p->flags[3]);

  std::string arg(rules::element_text(request).substr(0, sizeof p->arg_text - 1));
  for (char& c : arg)
    if (c == ',') c = '\xFF';
  std::memcpy(p->arg_text, arg.c_str(), arg.size() + 1);
  // The parts are views into arg, which must not change from here on. There is always at least
  // one, so parts[0] exists even for an empty request.
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t end = arg.find('\xFF', at);
    parts.push_back(std::string_view(arg).substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // An absent part counts as 0. Ids are 64 bits and are handed on as low and high halves.
  auto id = [&](size_t i) { return uint64_t(i < parts.size() ? id_of(parts[i]) : 0); };
  const int64_t kind = id_of(parts[0]);
  const uint64_t first = id(1);
  switch (kind) {
    case 2: reportdrill::frg_drilldown(uint32_t(first), uint32_t(first >> 32)); break;
    case 3: {
      const uint64_t second = id(2);
      // The filter goes in before the drill-down: "3,120,45" filters by 45, then drills into 120.
      reportdrill::frg_drill_filter(uint32_t(second), uint32_t(second >> 32));
      reportdrill::frg_drilldown(uint32_t(first), uint32_t(first >> 32));
      break;
    }
    case 11: {
      BitsFor drilling(p->flags[12], F12_DRILL_DOWN);
      seedpurch::spi_drilldown(uint32_t(first), uint32_t(first >> 32));
      break;
    }
    case 12: {
      BitsFor drilling(p->flags[12], F12_DRILL_DOWN);
      lotdrill::lot_drilldown(uint32_t(first), uint32_t(first >> 32));
      break;
    }
    default: break;
  }
  store_word(p->flags[3], word3);
  // The wait is taken back only once no more than one item is pending on the screen.
  if (took_wait) {
    while (screen::scrn_pending(p) > 1) nucleus::pause_ms(1);
    p->input_wait = 1;
  }
}

// These return the file number itself, not 1, so test for nonzero.
uint16_t DatabaseIsSeedCompany() { return dictionary_file("process"); }
uint16_t DatabaseIsHayCompany() { return dictionary_file("stack"); }

// The record's own file number is preferred; the id is read only when the record is invalid or has
// none.
int16_t IsFromFile(uint32_t low, uint32_t high, MMD* record, const char* name) {
  uint16_t file = 0;
  if (store::is_record(record) && store::header(record)->file != 0) {
    file = store::header(record)->file;
  } else {
    if (low == 0 && high == 0) return 0;
    MMD* r = record::rec_read(0, low, high);
    if (!r) return 0;
    file = store::header(r)->file;
    nucleus::fremod(r);
  }
  const std::string wanted(rules::element_text(name));
  // The test for 0 keeps a record without a file from matching a name that has no file number.
  return file != 0 && file == record::rec_file_number(0, wanted.c_str()) ? 1 : 0;
}

// With a name given it compares, ignoring case and outer blanks, and max plays no part. With an
// empty one it fills name with the screen's name, cut to max - 1 characters, and returns 0.
int16_t IsScreenName(PWS* pws, char* name, uint16_t max) {
  if (!name) return 0;
  const char* screen_name = screen::scrn_name(pws);
  if (!rules::element_text(name).empty()) {
    return rules::trimmed_upper(name, 99) == rules::trimmed_upper(screen_name ? screen_name : "", 99) ? 1 : 0;
  }
  if (max != 0) {
    const std::string_view s = rules::element_text(screen_name).substr(0, max - 1);
    std::memcpy(name, s.data(), s.size());
    name[s.size()] = '\0';
  }
  return 0;
}

}  // namespace ledgerkit
