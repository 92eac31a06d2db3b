// The G/L accounts and the journal entries of the company databases of the
// journal and sums tests; each test adds its own files after them.
#pragma once
#include <string>

namespace lktest {

inline const std::string kLedgerFiles = R"(
file 2 GL
  elastic number
  elastic name
  index by_number number:40
file 3 TJ
  fixed date day 2
  fixed source_kind u16 2
  fixed flags flags16 2
  elastic line_amounts
  relation source
  relation name
  relation accounts
  relation analysis1
  relation analysis2
  relation analysis3
  relation analysis4
)";

}  // namespace lktest
