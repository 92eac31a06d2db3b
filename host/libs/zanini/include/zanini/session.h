// What zanini offers besides its exports.
#pragma once
#include <zan/exports.h>

namespace zanini {

// The session log's name in the data directory: "VARNO_" + user + ".LOG".
constexpr const char* kLogPrefix = "VARNO_";
constexpr const char* kLogSuffix = ".LOG";

// Forgets that a session was started in this process, so that tests can
// start one in each case. The program never calls it.
ZAN_API void forget_session();

}  // namespace zanini
