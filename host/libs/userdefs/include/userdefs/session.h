// The login rule the session libraries share.
#pragma once
#include <string>
#include <zan/exports.h>

namespace userdefs {

// The user to log in: GBL.user_id when it is already set, else the company
// setting "USER", else "DEMO". Not checked here (see safe_name).
ZAN_API std::string login_user();

}  // namespace userdefs
