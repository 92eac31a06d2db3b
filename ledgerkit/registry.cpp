// Per-user values under HKEY_CURRENT_USER "SOFTWARE\BRENLOWE\VARNO": the
// station id, window geometry, open screens, printer choices and the paths
// of outside programs. All are strings.
//
// The key is opened (made when missing) by the first call of the process
// and kept in GBL.reg_key for its life. Two threads that open it at once
// both succeed; the first to store its handle wins and the other closes its
// own.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>
#include <ledgerkit/ledgerkit.h>
#include <nucleus/trace.h>
#include <win/registry.h>

namespace ledgerkit {
namespace {

constexpr const char* kUserKey = "SOFTWARE\\BRENLOWE\\VARNO";
constexpr size_t kValueMax = 999;

win::HKEY user_key() {
  GBL* g = gbl();
  if (!g) return nullptr;
  std::atomic_ref<void*> slot(g->reg_key);
  if (void* k = slot.load(std::memory_order_acquire)) return k;
  win::HKEY key = nullptr;
  win::DWORD disposition = 0;
  if (win::RegCreateKeyExA(win::HKEY_CURRENT_USER, kUserKey, 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                           win::KEY_ALL_ACCESS, nullptr, &key, &disposition) != win::ERROR_SUCCESS)
    return nullptr;
  void* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, key, std::memory_order_acq_rel)) {
    win::RegCloseKey(key);
    return expected;
  }
  return key;
}

}  // namespace

// A value longer than the caller's buffer is cut to it.
int16_t get_reg_value(const char* name, char* out, uint16_t size) {
  zan::Trace trace(zan::TraceId::GETREGISTRY);
  if (!out || size == 0) return 0;
  out[0] = 0;
  win::HKEY key = user_key();
  if (!key) return 0;
  std::vector<char> value(size);
  win::DWORD type = 0, bytes = size;
  auto* data = reinterpret_cast<win::BYTE*>(value.data());
  win::LONG rc = win::RegQueryValueExA(key, name, nullptr, &type, data, &bytes);
  if (rc == static_cast<win::LONG>(win::ERROR_MORE_DATA)) {
    value.resize(bytes);
    data = reinterpret_cast<win::BYTE*>(value.data());
    rc = win::RegQueryValueExA(key, name, nullptr, &type, data, &bytes);
  }
  if (rc != static_cast<win::LONG>(win::ERROR_SUCCESS) || type != win::REG_SZ) return 0;
  const size_t n = std::min({strnlen(value.data(), bytes), static_cast<size_t>(size - 1)});
  std::memcpy(out, value.data(), n);
  out[n] = 0;
  return n > 0 ? 1 : 0;
}

int16_t put_reg_value(const char* name, const char* text) {
  zan::Trace trace(zan::TraceId::PUTREGISTRYVALUE);
  win::HKEY key = user_key();
  if (!key) return 0;
  std::string value(text ? text : "", text ? strnlen(text, kValueMax) : 0);
  const auto* data = reinterpret_cast<const win::BYTE*>(value.c_str());
  return win::RegSetValueExA(key, name, 0, win::REG_SZ, data, static_cast<win::DWORD>(value.size() + 1)) ==
                 static_cast<win::LONG>(win::ERROR_SUCCESS)
             ? 1
             : 0;
}

}  // namespace ledgerkit
