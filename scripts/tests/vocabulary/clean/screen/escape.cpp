// A screen that takes Esc through the names of the key header.
#include <string>
#include <zan/keys.h>

namespace {

constexpr uint16_t kQuitKey = zan::kEsc;
constexpr uint64_t kHome = 0x0A0A;  // vocabulary: a company, not a key
const std::string kF1 = "{F1:HELP}";
enum Zone { kTopLeft, kLeft, kRight };

}  // namespace

bool leaves(uint16_t key) { return key == kQuitKey || key == zan::kF9 || key == zan::kLeft; }
