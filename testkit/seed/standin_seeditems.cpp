// A stand-in seeditems.so for the seed tests: committed and expected
// quantities (4 implied decimals) and expected locations set by the test per
// lot and package text, and per item; with nothing set each is 0.
#include <array>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <zan/exports.h>
#include <zan/records.h>

namespace standin {
namespace {
// Keeps quantities that a test has set and answers queries from them, so that code under test sees
// known figures. Setters and queries meet in two maps, one keyed by lot id and package text and
// one by item id, and a single lock guards both. A key that was not set reads as zeros and an
// empty location, and clear_all brings everything back to that state.
struct LotEntry {
  int64_t committed = 0, expected = 0;
  std::string location;
};
std::mutex lock;
std::map<std::pair<uint64_t, std::string>, LotEntry> lots;
// Each array holds c1, c2, c3 and then the expected quantity.
std::map<uint64_t, std::array<int64_t, 4>> items;
}  // namespace

int16_t sinv_committed(uint64_t lot, const char*, const char* package, int64_t* committed, int64_t* expected,
                       char* location) {
  std::lock_guard hold(lock);
  // The package text has to match exactly; a null package is looked up as the empty text, just as
  // set_committed stores it.
  auto it = lots.find({lot, package ? package : ""});
  const LotEntry e = it == lots.end() ? LotEntry{} : it->second;
  if (committed) *committed = e.committed;
  if (expected) *expected = e.expected;
  if (location) {
    // At most 99 characters and a NUL are written, so the caller's buffer needs 100 bytes.
    const size_t n = std::min<size_t>(e.location.size(), 99);
    std::memcpy(location, e.location.data(), n);
    location[n] = '\0';
  }
  return 1;
}

int16_t sinv_quantities(uint64_t item, MMD*, int64_t* out) {
  std::lock_guard hold(lock);
  auto it = items.find(item);
  // Four values are written in any case, so out needs room for all of them.
  for (int i = 0; i < 4; ++i) out[i] = it == items.end() ? 0 : it->second[size_t(i)];
  return 1;
}

void set_committed(uint64_t lot, const char* package, int64_t committed, int64_t expected, const char* location) {
  std::lock_guard hold(lock);
  // Replaces the whole entry: an earlier location does not survive a call without one.
  lots[{lot, package ? package : ""}] = LotEntry{committed, expected, location ? location : ""};
}

void set_quantities(uint64_t item, int64_t c1, int64_t c2, int64_t c3, int64_t expected) {
  std::lock_guard hold(lock);
  items[item] = {c1, c2, c3, expected};
}

void clear_all() {
  std::lock_guard hold(lock);
  lots.clear();
  items.clear();
}
}  // namespace standin

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<int16_t(uint64_t, const char*, const char*, int64_t*, int64_t*, char*)>(
        200, "sinv_committed", &standin::sinv_committed),
    zan::make_entry<int16_t(uint64_t, MMD*, int64_t*)>(201, "sinv_quantities", &standin::sinv_quantities),
    zan::make_entry<void(uint64_t, const char*, int64_t, int64_t, const char*)>(210, "set_committed",
                                                                               &standin::set_committed),
    zan::make_entry<void(uint64_t, int64_t, int64_t, int64_t, int64_t)>(211, "set_quantities",
                                                                       &standin::set_quantities),
    zan::make_entry<void()>(212, "clear_all", &standin::clear_all),
};
}  // namespace

// The 5 has to equal the number of rows in entries; change both together.
extern "C" ZAN_API const zan::ExportTable seeditems_exports = {"seeditems", 5, entries};
