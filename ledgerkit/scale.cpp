// The weighing scale on a serial port: opened once per process as the
// settings "scaleport" and "scalestrobe" say, then polled until it answers
// with a stable reading.
//
// One lock covers the open and each call's poll sequence, so that the
// replies of two screens' calls do not interleave. Reads end after 100 ms in
// all or 20 ms between bytes, so a silent scale ends the call after its 21
// polls instead of holding the screen.
#include <cstring>
#include <mutex>
#include <string>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <win/serial.h>
#include "internal.h"
#include "nucleus_exports.h"
#include "userdefs_exports.h"

namespace ledgerkit {
namespace {

constexpr int kPolls = 21;
constexpr uint16_t kPollPause = 5;  // pause units of 10 ms
constexpr win::DWORD kReplyMax = 199;
constexpr size_t kSettingMax = 100;

std::mutex scale_lock;

std::string scale_setting(const char* key) {
  char value[kSettingMax + 1] = "";
  userdefs::usr_setting_max(nullptr, 0, key, value, kSettingMax);
  return value;
}

// The port, opened and set on the first call; INVALID_HANDLE_VALUE when that
// failed (reported then, not tried again). Under scale_lock.
win::HANDLE port_locked(GBL* g) {
  if (g->scale_open) return g->scale_port;
  g->scale_open = 1;
  g->scale_port = win::INVALID_HANDLE_VALUE;
  const rules::ScalePort how = rules::scale_port(scale_setting("scaleport"));
  win::HANDLE h = win::CreateFileA(how.device.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                   win::OPEN_EXISTING, 0, nullptr);
  win::DCB dcb{};
  win::COMMTIMEOUTS timeouts{20, 0, 100, 0, 0};
  bool ok = h != win::INVALID_HANDLE_VALUE;
  if (ok) {
    dcb.DCBlength = sizeof dcb;
    ok = win::GetCommState(h, &dcb) && win::BuildCommDCBA(how.mode.c_str(), &dcb) && win::SetCommState(h, &dcb) &&
         win::GetCommState(h, &dcb) && win::SetCommTimeouts(h, &timeouts);
  }
  if (!ok) {
    const win::DWORD error = win::GetLastError();
    if (h != win::INVALID_HANDLE_VALUE) win::CloseHandle(h);
    const std::string text = "CreateFile() failed for " + how.device + "\rwith error " + std::to_string(error);
    say(text.c_str());
    return g->scale_port;
  }
  g->scale_port = h;
  return h;
}

}  // namespace

int16_t get_weight(char* weight, char* unit) {
  if (weight) weight[0] = '\0';
  if (unit) unit[0] = '\0';
  GBL* g = gbl();
  if (!g) return -1;
  std::lock_guard hold(scale_lock);
  win::HANDLE port = port_locked(g);
  const std::string strobe = scale_setting("scalestrobe");
  const std::string poll = strobe.empty() ? std::string("XN\r\n") : strobe.substr(0, 1);
  for (int i = 0; i < kPolls; ++i) {
    win::DWORD n = 0;
    win::WriteFile(port, poll.data(), win::DWORD(poll.size()), &n, nullptr);
    nucleus::pause(kPollPause);
    char reply[kReplyMax + 1] = "";
    n = 0;
    if (!win::ReadFile(port, reply, kReplyMax, &n, nullptr)) n = 0;
    reply[n] = '\0';
    std::string text;
    char letter = 0;
    if (!rules::scale_reply(std::string_view(reply, n), &text, &letter)) continue;
    if (weight) std::strcpy(weight, text.c_str());
    if (unit) {
      unit[0] = letter;
      unit[1] = '\0';
    }
    return 1;
  }
  return -1;
}

}  // namespace ledgerkit
