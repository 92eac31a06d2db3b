// What the settings, rights and session parts of userdefs share.
#pragma once
#include <string>

namespace userdefs {

// The settings file in the data directory.
constexpr const char* kSettingsFile = "USERDEFS.INI";
constexpr const char* kCompanySection = "COMPANY";

// Its full path; empty without a data directory.
std::string settings_path();

// The section of a user's settings ("USER <id>") or rights ("RIGHTS <id>");
// empty for an id that cannot name a section.
std::string user_section(const char* kind, const std::string& user);

// GBL.user_id as a text.
std::string current_user();

}  // namespace userdefs
