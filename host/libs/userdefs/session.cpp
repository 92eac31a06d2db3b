// The user session: login, the menu, and the wait for the end.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <userdefs/datafiles.h>
#include <userdefs/session.h>
#include <win/kernel.h>
#include <zan/messages.h>
#include "settings.h"
#include "userdefs_exports.h"

namespace userdefs {
namespace {
constexpr const char* kDefaultUser = "DEMO";
constexpr win::DWORD kWatchMs = 100;

int16_t exit_state(GBL* g) { return std::atomic_ref<int16_t>(g->exit_state).load(); }

// Shows the main menu of the logged-in user and returns; the session goes on
// in the menu's own windows and threads. Without the menu library the call
// is recorded and, outside tests, reported.
void menu_show() {
  static late::Import<void()> imp("menu", 200, "menu_show");
  if (auto* f = imp.target()) return f();
  imp.record({});
  if (!late::intercepted())
    std::fprintf(stderr, "menu_show: the menu library is missing; no menu is shown\n");
}
}  // namespace

std::string login_user() {
  std::string user = current_user();
  if (!user.empty()) return user;
  // Read whole, so that a name too long is refused rather than cut.
  char setting[256];
  usr_setting_max(nullptr, 0, "USER", setting, sizeof setting - 1);
  user = trim(setting);
  return user.empty() ? kDefaultUser : user;
}

// Logs in the user of login_user(), shows the menu (menu_show of the menu
// library) and returns once GBL.exit_state is non-zero, dispatching this
// thread's messages every 100 ms meanwhile. A user id that cannot be used
// (see safe_name) is reported, and an exit is asked for so that the session
// thread ends the program instead of watching a session that never began.
void usr_session() {
  GBL* g = nucleus::gbl();
  if (!g) return;
  std::string user = login_user();
  if (!safe_name(user.c_str(), sizeof g->user_id - 1)) {
    late::message(zan::MSG_IMPORTANT, "The user id named in USERDEFS.INI cannot be used.");
    int16_t none = 0;
    std::atomic_ref<int16_t>(g->exit_state).compare_exchange_strong(none, 1);
    return;
  }
  if (!g->user_id[0]) std::memcpy(g->user_id, user.c_str(), user.size() + 1);
  menu_show();
  while (exit_state(g) == 0) {
    win::DispatchThreadMessages();
    win::Sleep(kWatchMs);
  }
}

}  // namespace userdefs
