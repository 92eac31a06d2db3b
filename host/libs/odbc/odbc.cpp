// The ODBC calls the program makes at start-up, over unixODBC. The real
// handles stay in this library's table; callers hold their slot numbers,
// which fit the 16-bit words the program keeps them in.
#include <cstring>
#include <mutex>
#include <vector>
#include "odbc_exports.h"
// After the shared records: the ODBC headers define BOOL as a macro.
#include <sql.h>
#include <sqlext.h>

namespace odbc {
namespace {
struct Slot {
  SQLSMALLINT kind = 0;
  SQLHANDLE handle = SQL_NULL_HANDLE;
};
std::mutex table_lock;
std::vector<Slot> table(1);  // slot 0 stands for "none"
constexpr size_t kSlotMax = 0xFFFF;

SQLHANDLE handle_of(uint16_t slot, SQLSMALLINT kind) {
  std::lock_guard lock(table_lock);
  if (slot == 0 || slot >= table.size() || table[slot].kind != kind) return SQL_NULL_HANDLE;
  return table[slot].handle;
}

uint16_t keep(SQLSMALLINT kind, SQLHANDLE h) {
  std::lock_guard lock(table_lock);
  for (size_t i = 1; i < table.size(); ++i)
    if (table[i].kind == 0) {
      table[i] = Slot{kind, h};
      return static_cast<uint16_t>(i);
    }
  if (table.size() > kSlotMax) return 0;
  table.push_back(Slot{kind, h});
  return static_cast<uint16_t>(table.size() - 1);
}
}  // namespace

int16_t odbc_alloc_handle(int16_t kind, uint16_t input, uint16_t* out) {
  if (!out) return SQL_ERROR;
  *out = 0;
  if (kind != SQL_HANDLE_ENV && kind != SQL_HANDLE_DBC) return SQL_ERROR;
  SQLHANDLE parent = SQL_NULL_HANDLE;
  if (kind == SQL_HANDLE_DBC) {
    parent = handle_of(input, SQL_HANDLE_ENV);
    if (!parent) return SQL_INVALID_HANDLE;
  }
  SQLHANDLE h = SQL_NULL_HANDLE;
  const SQLRETURN rc = SQLAllocHandle(kind, parent, &h);
  if (!SQL_SUCCEEDED(rc)) return static_cast<int16_t>(rc);
  *out = keep(kind, h);
  if (*out == 0) {
    SQLFreeHandle(kind, h);
    return SQL_ERROR;
  }
  return static_cast<int16_t>(rc);
}

int16_t odbc_set_env(uint16_t env) {
  SQLHANDLE h = handle_of(env, SQL_HANDLE_ENV);
  if (!h) return SQL_INVALID_HANDLE;
  return static_cast<int16_t>(SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
}

int16_t odbc_data_sources(uint16_t env, uint16_t direction, char* name, int16_t name_size, char* description,
                          int16_t description_size) {
  SQLHANDLE h = handle_of(env, SQL_HANDLE_ENV);
  if (!h || !name || name_size <= 0 || !description || description_size <= 0) return SQL_INVALID_HANDLE;
  SQLSMALLINT name_len = 0, description_len = 0;
  const SQLRETURN rc = SQLDataSources(h, direction, reinterpret_cast<SQLCHAR*>(name), name_size, &name_len,
                                      reinterpret_cast<SQLCHAR*>(description), description_size, &description_len);
  // Texts too long for their fields are cut, ending in a zero.
  name[name_size - 1] = 0;
  description[description_size - 1] = 0;
  return static_cast<int16_t>(rc);
}

int16_t odbc_connect(uint16_t connection, const char* source, const char* user, const char* password) {
  SQLHANDLE h = handle_of(connection, SQL_HANDLE_DBC);
  if (!h || !source) return SQL_INVALID_HANDLE;
  auto text = [](const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s ? s : "")); };
  return static_cast<int16_t>(SQLConnect(h, text(source), SQL_NTS, text(user), SQL_NTS, text(password), SQL_NTS));
}

}  // namespace odbc
