// Stand-in error.so and ledgerkit.so for the definition screen's tests
// (dialog_standin.cpp): the questions it asks, answered as the test says,
// and the registry values it reads and writes.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ptest {

struct Dialogs {
  bool yes = false;                  // the answer to yesno and noyes
  std::string typed;                 // the answer typed to a query
  std::vector<std::string> asked;    // the questions' texts, in order
  std::map<std::string, std::string> registry;
};

}  // namespace ptest
