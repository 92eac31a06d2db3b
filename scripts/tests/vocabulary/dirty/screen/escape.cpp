// A screen that takes Esc, with its keys declared again.
#include <string>
#include <zan/keys.h>

namespace {

constexpr uint16_t kEscKey = 27;
constexpr uint16_t kArrowLeft = 300, kPageUp = 306;
enum Answer : uint16_t { kNothing = 0, kEnterCode = 13 };
constexpr uint64_t kHome = 0x0A0A;  // vocabulary: a company, not a key
const std::string kF1 = "{F1:HELP}";

}  // namespace

bool leaves(uint16_t key) { return key == kEscKey || key == kArrowLeft || key == kPageUp; }
