// The menu library, called late: it is resolved by library and ordinal at the
// first call ("menu.so" beside userdefs.so, its table "menu_exports", the
// entry's signature checked). While it does not exist, or while intercepted,
// the call goes to a fallback that records it and does nothing else.
#pragma once
#include <string>
#include <vector>
#include <zan/exports.h>

namespace userdefs::menu_late {

// Shows the main menu of the logged-in user (GBL.user_id) and returns; the
// session goes on in the menu's own windows and threads.  (menu 200)
ZAN_API void menu_show();

// Names of the calls that went to the fallback, oldest first.
ZAN_API std::vector<std::string> recorded();
ZAN_API void clear_recorded();

// While on, every call goes to the fallback, resolved or not.
ZAN_API void set_intercept(bool on);
// Forgets the resolution, so the next call resolves again.
ZAN_API void reset();
// Looks for the library in `dir` instead of beside userdefs.so (null: beside
// it again). Takes effect with the next reset.
ZAN_API void set_library_dir(const char* dir);

}  // namespace userdefs::menu_late
