// Names in capitals (a-z only), as the dictionary keeps them.
#pragma once
#include <string>

namespace storehub {

inline std::string upper(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

}  // namespace storehub
