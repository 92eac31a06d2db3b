// The posting stand-in: one new TJ entry per request, in the journal layout
// (date, source kind, flags; relation 1 the document, 2 the counterparty;
// per posting line its amount in cents as a whole-number text in field 1,
// its account in relation 3 and its first four analysis ids in relations 4
// to 7).
#include <cstdint>
#include <cstring>
#include <string>
#include <nucleus/nucleus.h>
#include "field_exports.h"
#include "glpost_exports.h"
#include "record_exports.h"

namespace glpost {
namespace {

// Room for 3,000 lines, the balancing line and the end line.
constexpr size_t kMaxTable = 3002;
constexpr int16_t kDate = -2, kSourceKind = -4, kFlags = -6;
constexpr int16_t kAmounts = 1;
constexpr int16_t kRelSource = 1, kRelName = 2, kRelAccount = 3, kRelAnalysis = 4;
constexpr int kAnalysisKept = 4;

// The number of lines before the end line, or -1 when none ends the table
// within its room.
long table_length(const tj_line* lines) {
  for (size_t i = 0; i < kMaxTable; ++i)
    if (lines[i].account == kTjEndOfTable) return long(i);
  return -1;
}

bool balances(const tj_line* lines, long n) {
  __int128 total = 0;
  for (long i = 0; i < n; ++i) total += lines[i].amount;
  return total == 0;
}

// Cents as a whole-number text ("-250" for -2.50): the journal's one scale
// for line amounts, 2 implied decimals, as every reader of them expects.
std::string amount_text(int64_t cents) {
  char buf[32];
  nucleus::s8dtb(uint32_t(uint64_t(cents)), uint32_t(uint64_t(cents) >> 32), buf, sizeof buf);
  return buf;
}

bool put_rel(MMD* r, int16_t field, uint16_t element, uint64_t id) {
  return field::fld_put_rel(r, field, element, uint32_t(id), uint32_t(id >> 32)) != 0;
}

bool fill(MMD* r, const tj_request& q, long n) {
  const uint16_t flags = 0;
  bool ok = field::fld_put(r, kDate, 2, &q.date) && field::fld_put(r, kSourceKind, 2, &q.source_kind) &&
            field::fld_put(r, kFlags, 2, &flags) && put_rel(r, kRelSource, 1, q.source) &&
            put_rel(r, kRelName, 1, q.counterparty);
  // The amounts go in as one marked text, their elements in line order.
  std::string amounts;
  for (long i = 0; i < n; ++i) {
    if (i) amounts += '\xFF';
    amounts += amount_text(q.lines[i].amount);
  }
  ok = ok && (n == 0 || field::fld_put(r, kAmounts, 0, amounts.c_str()));
  for (long i = 0; ok && i < n; ++i) {
    const tj_line& l = q.lines[i];
    const auto element = uint16_t(i + 1);
    ok = put_rel(r, kRelAccount, element, l.account);
    for (int k = 0; ok && k < kAnalysisKept; ++k) ok = put_rel(r, int16_t(kRelAnalysis + k), element, l.analysis[k]);
  }
  return ok;
}

}  // namespace

// The new entry's id; 0, with nothing written, for a table that no end line
// ends within 3,002 lines, amounts that do not add up to 0, a file that is
// not the journal, a request naming an entry to post again (not carried by
// the stand-in) or a failed write.
uint64_t tj_post(uint16_t database, uint16_t tj_file, const tj_request* request) {
  if (!request || !request->lines || request->entry) return 0;
  const char* name = record::rec_file_name(database, tj_file);
  if (!name || std::strcmp(name, "TJ") != 0) return 0;
  const long n = table_length(request->lines);
  if (n < 0 || !balances(request->lines, n)) return 0;
  MMD* r = record::rec_new(database, tj_file);
  if (!r) return 0;
  if (!fill(r, *request, n)) {
    nucleus::fremod(r);
    return 0;
  }
  return record::rec_write_release(database, r);
}

}  // namespace glpost
