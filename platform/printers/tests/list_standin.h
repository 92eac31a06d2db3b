// The pick list of a stand-in storehub.so (list_standin.cpp): the rows a
// library adds, and the user's answer as the test scripts it. The seed
// library's tests build it too.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <zan/records.h>

namespace ptest {

struct ListScript {
  uint64_t pick = 0;     // the entry the user picks once the list is complete
  int stop_after = -1;   // the user asks to stop after this many rows (Esc),
                         // then closes the list with nothing (Esc again)
  std::function<void(PWS*)> on_open;      // run when the list opens
  std::function<void(PWS*)> on_complete;  // run before the answer
  std::function<void(PWS*, size_t)> on_add;  // run after row n (from 1) is added
  // What the list saw.
  std::vector<std::string> titles;
  std::vector<uint16_t> widths;
  std::vector<uint32_t> kinds;
  std::vector<std::vector<std::string>> rows;
  std::vector<uint64_t> ids;
  uint32_t flags_at_open = 0;
  uint16_t size_at_open = 0;
  bool completed = false;
};

}  // namespace ptest
