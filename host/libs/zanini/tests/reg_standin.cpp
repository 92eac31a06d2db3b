// A stand-in ledgerkit.so holding only get_reg_value: the values are the
// test's ("name=value" lines handed over with set_values).
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <zan/exports.h>

namespace {

// Keeps a map from names to text, filled by set_values and read by get_reg_value. Both are reached
// by ordinal through the export table and take the same lock, because the session's worker may
// read on a thread other than the test's.
std::mutex lock;
std::map<std::string, std::string> values;

int16_t get_reg_value(const char* name, char* out, uint16_t size) {
  if (!out || !size) return 0;
  out[0] = 0;
  std::lock_guard g(lock);
  auto it = values.find(name ? name : "");
  if (it == values.end()) return 0;
  // strncpy writes no terminator when the value fills the space, hence the next line: with size 3,
  // "2048" comes out as "20".
  std::strncpy(out, it->second.c_str(), size - 1);
  out[size - 1] = 0;
  return 1;
}

void set_values(const char* lines) {
  std::lock_guard g(lock);
  values.clear();
  std::string text = lines ? lines : "";
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // The split is at the first '=', so "A=B=C" stores "B=C" under "A"; a line without one is
    // skipped.
    if (size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
}

const zan::ExportEntry entries[] = {
    zan::make_entry<int16_t(const char*, char*, uint16_t)>(75, "get_reg_value", &get_reg_value),
    zan::make_entry<void(const char*)>(200, "set_values", &set_values),
};

}  // namespace

// The 2 is the number of rows in entries and has to change with them.
extern "C" ZAN_API const zan::ExportTable ledgerkit_exports = {"ledgerkit", 2, entries};
