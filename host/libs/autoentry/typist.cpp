// The exerciser's keys: one entry at a time from the run's seeded draws.
// Every choice below takes a fixed number of draws in a fixed order, so the
// seed alone decides the keys.
#include <autoentry/autoentry.h>

namespace autoentry {
namespace {

constexpr char kWordCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -";
constexpr uint32_t kWordCharacterCount = sizeof kWordCharacters - 1;
constexpr uint16_t kMoves[] = {kUp, kDown, kLeft, kRight};

}  // namespace

void Typist::word(std::vector<uint16_t>& keys) {
  const uint32_t length = 1 + draw(12);
  for (uint32_t i = 0; i < length; ++i) keys.push_back(static_cast<uint8_t>(kWordCharacters[draw(kWordCharacterCount)]));
}

// Up to 7 digits, and in half the cases 2 decimals after a point.
void Typist::number(std::vector<uint16_t>& keys) {
  const uint32_t digits = 1 + draw(7);
  for (uint32_t i = 0; i < digits; ++i) keys.push_back(static_cast<uint16_t>('0' + draw(10)));
  if (draw(2)) {
    keys.push_back('.');
    keys.push_back(static_cast<uint16_t>('0' + draw(10)));
    keys.push_back(static_cast<uint16_t>('0' + draw(10)));
  }
}

// Out of 20: 12 texts (words and numbers alike), 3 Backspaces, 3 arrows and
// 2 Enters alone.
std::vector<uint16_t> Typist::entry() {
  std::vector<uint16_t> keys;
  const uint32_t pick = draw(20);
  if (pick < 12) {
    if (pick % 2)
      number(keys);
    else
      word(keys);
    keys.push_back(draw(2) ? kTab : kEnter);
  } else if (pick < 15) {
    keys.push_back(kBackspace);
  } else if (pick < 18) {
    keys.push_back(kMoves[draw(4)]);
  } else {
    keys.push_back(kEnter);
  }
  return keys;
}

}  // namespace autoentry
