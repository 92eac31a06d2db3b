// The idle refresh of a screen's clock prompt "@T" (at most every ten
// seconds per screen) and the main window's title with the count of memory
// modules in use, warned about once above 500.
//
// The title's fixed part is built once per process under title_lock; the
// warning is given once, GBL.mmd_warned being exchanged atomically.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <win/window.h>
#include <zan/messages.h>
#include "field_exports.h"
#include "internal.h"
#include "screen_exports.h"

namespace ledgerkit {
namespace {

constexpr uint32_t kClockEvery = 10000;  // ms
constexpr size_t kClockText = 9;
constexpr size_t kTitleMax = 199;
constexpr size_t kDataDirMax = 100;
constexpr uint32_t kWarnAbove = 500;
constexpr const char* kWarning =
    "Note the MMDs counter at the top of the screen.\r"
    "It has now exceeded 500. This is unusually high.\r"
    "If you have many screens open, try closing them.\r"
    "If the MMDs counter continues to increase, exit\r"
    "Varno and call Brenlowe.";

std::mutex title_lock;
std::string title_text;  // the fixed part; empty until built (guarded by title_lock)

std::string build_title(GBL* g, uint16_t database) {
  std::string dir(g->data_dir, strnlen(g->data_dir, kDataDirMax));
  for (char& c : dir)
    if (c == '/') c = '\\';
  std::string t = "Varno " + std::string(g->version_label, strnlen(g->version_label, sizeof g->version_label)) +
                  " Using " + dir + std::string(g->database_name, strnlen(g->database_name, sizeof g->database_name)) +
                  " [" + std::string(g->user_id, strnlen(g->user_id, sizeof g->user_id)) + "] ";
  const std::string company = Defaults(database).text(defaults::kCompanyName);
  if (!company.empty()) t += " - " + company;
  if (t.size() > kTitleMax) t.resize(kTitleMax);
  return t;
}

void refresh_title() {
  GBL* g = gbl();
  if (!g) return;
  PWS* p = nucleus::current_pws();
  std::string title;
  {
    std::lock_guard hold(title_lock);
    if (title_text.empty()) title_text = build_title(g, p ? p->database : 0);
    title = title_text;
  }
  const uint32_t taken = std::atomic_ref<uint32_t>(g->mmd_taken).load(std::memory_order_relaxed);
  title += ", " + std::to_string(taken) + " MMDs";
  if (g->frame_wnd) win::SetWindowTextA(g->frame_wnd, title.c_str());
  if (taken > kWarnAbove && std::atomic_ref<uint32_t>(g->mmd_warned).exchange(1) == 0)
    late::message(zan::MSG_IMPORTANT, kWarning);
}

}  // namespace

void put_time() {
  PWS* p = nucleus::current_pws();
  if (!p) return;
  const uint32_t tick = std::atomic_ref<uint32_t>(p->tick).load(std::memory_order_relaxed);
  if (tick - p->time_tick <= kClockEvery) return;
  p->time_tick = tick;
  uint16_t at;
  {
    BitsFor quiet(p->flags[0], F0_QUIET_UPDATE);
    at = prompt("@T");
  }
  if (at) {
    const char* now = string_time();
    if (std::strncmp(now, p->clock_text, kClockText) != 0) {
      std::strncpy(p->clock_text, now, kClockText);
      p->clock_text[kClockText] = '\0';
      field::fld_put(nullptr, int16_t(at), 0, p->clock_text);
      const uint32_t saved3 = load_word(p->flags[3]);
      set_bits(p->flags[3], F3_REDISPLAY);
      clear_bits(p->flags[3], F3_PROGRAMMATIC);
      screen::scrn_show_field(kShowMode, at);
      store_word(p->flags[3], saved3);
    }
  }
  refresh_title();
}

void ShowMMDCount() { refresh_title(); }

}  // namespace ledgerkit
