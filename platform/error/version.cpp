// The library's frame: the message block of each screen (ini_G_error) and
// version registration. Every library registers its version text with
// version_error; one mismatch warning per screen covers all of them.
#include <cstring>
#include <string>
#include <win/kernel.h>
#include <zan/messages.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <error/error.h>
#include "error_internal.h"

namespace error {
namespace {

constexpr const char* kVersion = "15.0(B)";
constexpr size_t kVersionMax = 19;

std::string program_version() {
  const char* v = late::get_current_version();
  return v ? std::string(v, strnlen(v, kVersionMax)) : std::string();
}

// Warns once per screen that `module`'s version differs from the program's;
// 1 when the versions differ.
int16_t warn_once(MESSAGE_BLOCK* b, const std::string& current, const char* version, const char* module) {
  if (b->version_warned) return 1;
  b->version_warned = 1;
  const std::string text = "            !!! Varno Version Error !!!\r\rCurrent Varno Version: " + current +
                           "\rVersion of " + (module ? module : "") + ".DLL: " + (version ? version : "") +
                           "\r\rAll Varno components must be the same version.\r"
                           "This may cause very serious problems. Correct\r"
                           "by logging all users out and re-installing Varno.";
  message(zan::MSG_IMPORTANT, text.c_str());
  return 1;
}

}  // namespace

PWS* current_pws() { return nucleus::current_pws(); }

MESSAGE_BLOCK* message_block(PWS* p) {
  if (!p) return nullptr;
  if (!p->gblocks[zan::GB_ERROR]) {
    if (!p->heap) return nullptr;
    p->gblocks[zan::GB_ERROR] =
        static_cast<GBLOCK*>(win::HeapAlloc(p->heap, win::HEAP_ZERO_MEMORY, sizeof(MESSAGE_BLOCK)));
  }
  return reinterpret_cast<MESSAGE_BLOCK*>(p->gblocks[zan::GB_ERROR]);
}

void ini_G_error() {
  PWS* p = current_pws();
  if (!p || p->gblocks[zan::GB_ERROR]) return;
  MESSAGE_BLOCK* b = message_block(p);
  if (!b || !gbl || gbl->exit_state == 999) return;
  const std::string current = program_version();
  if (current == kVersion) return;
  warn_once(b, current, kVersion, "ERROR");
}

int16_t version_error(const char* version, const char* module) {
  PWS* p = current_pws();
  if (p && !p->gblocks[zan::GB_ERROR]) ini_G_error();
  MESSAGE_BLOCK* b = message_block(p);
  if (gbl && gbl->exit_state == 999) return 0;
  const std::string current = program_version();
  if (version && current == version) return 0;
  if (!b) return 1;
  return warn_once(b, current, version, module);
}

}  // namespace error
