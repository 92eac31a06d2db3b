// What the statement run-time keeps for the running report of a context: the
// accumulator that rt_accumulate adds into, keyed by item, lot and package
// text (at most 60 characters), and the status line of rt_status. rt_init
// starts both afresh for its context.
#pragma once
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <zan/exports.h>

struct PWS;

namespace runstmt {

struct AccumKey {
  uint64_t item = 0;
  uint64_t lot = 0;
  std::string package;
  auto operator<=>(const AccumKey&) const = default;
};
// Sums with 4 implied decimals.
using Accumulator = std::map<AccumKey, int64_t>;

// A copy of the accumulator of `context` (null: calls made outside any
// screen context).
ZAN_API Accumulator accumulated(const PWS* context);
// The status line last shown for `context`, empty when none.
ZAN_API std::string status_line(const PWS* context);

}  // namespace runstmt
