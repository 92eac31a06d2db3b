// The posting request that journal modules hand to tj_post: a header and a
// table of 56-byte lines, ended by a line whose account is all ones. The
// layout crosses the library boundary and is kept as it stands.
#pragma once
#include <cstddef>
#include <cstdint>

struct MMD;

struct tj_line {
  int64_t amount;         // cents; positive debit, negative credit
  uint64_t account;       // G/L account id; kTjEndOfTable ends the table
  uint64_t analysis[5];   // analysis ids 1 to 5
};
static_assert(sizeof(tj_line) == 56);
static_assert(offsetof(tj_line, account) == 8 && offsetof(tj_line, analysis) == 16);

constexpr uint64_t kTjEndOfTable = ~uint64_t{0};

struct tj_request {
  uint64_t counterparty;  // NAME id, 0 for none
  uint64_t source;        // the document record posted
  uint16_t constant;      // 8 ordinary, 24 automatic reversal
  uint16_t date;          // day number
  uint16_t source_kind;   // TJ.source_kind
  const tj_line* lines;
  MMD* entry;             // an entry to post again in place, or null
};
