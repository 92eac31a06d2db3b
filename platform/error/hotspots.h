// Hot spots: the text a click on one leaves in PWS.hot_spot, parsed.
#pragma once
#include <cstdint>
#include <string>
#include <zan/exports.h>

namespace error {

// Action kinds, numbered as the hot spots number them.
enum class HotAction { VALUE = 0, DRILL_DOWN = 1, POPUP = 2, HELP = 3, RUN = 4, LIST = 5, INSTEAD = 6 };

struct HotSpot {
  std::string value;
  HotAction action = HotAction::VALUE;
  std::string argument;  // of the action option that decided
  bool keep = false, append = false, once = false, toggle = false, sort = false;
};

// Splits a hot spot's text (at most 799 characters are used) into its value
// and options: "value;option,option...".
ZAN_API HotSpot parse_hot_spot(const std::string& text);

}  // namespace error
