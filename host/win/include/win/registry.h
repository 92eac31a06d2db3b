// The registry: HKEY_CURRENT_USER (the per-user key) and HKEY_CLASSES_ROOT
// (file associations), kept as files shared between processes.
//
// The store lives in the directory named by the environment variable
// ZAN_REGISTRY_DIR, else in $HOME/.zantor/registry, one file per root.
// Every change reads the file, changes it and writes it again (a temporary
// file renamed into place) under an exclusive lock on "registry.lock" in the
// same directory, so several processes may change it at once; every read
// sees the latest complete file. Key and value names compare without regard
// to case; values keep the order in which they were first written.
#pragma once
#include <win/kernel.h>

namespace win {

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001));

constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_SET_VALUE = 0x0002;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

struct SECURITY_ATTRIBUTES;

// The calls return ERROR_SUCCESS or a Windows error code: ERROR_FILE_NOT_FOUND
// for a missing key or value, ERROR_MORE_DATA when a buffer is too small (the
// size needed is stored), ERROR_NO_MORE_ITEMS at the end of an enumeration,
// ERROR_INVALID_HANDLE for a key that is not open. A null or empty value name
// is the key's default value.
WIN_API LONG RegOpenKeyExA(HKEY key, const char* subkey, DWORD options, DWORD access,
                           HKEY* result);
WIN_API LONG RegCreateKeyExA(HKEY key, const char* subkey, DWORD reserved, char* key_class,
                             DWORD options, DWORD access, SECURITY_ATTRIBUTES* security,
                             HKEY* result, DWORD* disposition);
WIN_API LONG RegCloseKey(HKEY key);
WIN_API LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type,
                              BYTE* data, DWORD* size);
WIN_API LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type,
                            const BYTE* data, DWORD size);
// `name_size` holds the buffer's size in characters and receives the name's
// length without its terminating zero.
WIN_API LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* name_size, DWORD* reserved,
                           DWORD* type, BYTE* data, DWORD* size);
WIN_API LONG RegDeleteValueA(HKEY key, const char* name);

}  // namespace win
