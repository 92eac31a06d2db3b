// The running report's status line and accumulator, one of each per context.
#include <mutex>
#include <runstmt/accumulator.h>
#include "internal.h"
#include "runstmt_exports.h"
#include "screen_exports.h"

namespace runstmt {
namespace {

// Status texts and quantities are filed in one process-wide map under the calling thread's current
// context, and read back by naming a context. Map access goes through the one mutex, and readers
// get copies, so a result stays good after later calls or a forget_run. The first write for a
// context makes its entry; reading makes none.
constexpr size_t kPackageMax = 60;
constexpr size_t kStatusMax = 199;

struct Kept {
  Accumulator sums;
  std::string status;
};

std::mutex kept_lock;
std::map<const PWS*, Kept>& kept() {
  static std::map<const PWS*, Kept> k;
  return k;
}

const PWS* current_context() {
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  return p;
}

// Adds without wrapping: a sum that would leave 64 bits stays at its edge.
int64_t saturated_add(int64_t a, int64_t b) {
  int64_t r = 0;
  // An overflow needs two operands of the same sign, so the sign of b tells the edge: INT64_MAX -
  // 1 plus 5 gives INT64_MAX.
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace

void forget_run(const PWS* context) {
  std::lock_guard g(kept_lock);
  kept().erase(context);
}

void rt_status(const char* text) {
  std::string line = text ? text : "";
  if (line.size() > kStatusMax) line.resize(kStatusMax);
  log_call("rt_status " + line);
  const PWS* c = current_context();
  std::lock_guard g(kept_lock);
  kept()[c].status = std::move(line);
}

void rt_accumulate(uint64_t item, uint64_t lot, const char* package, int64_t quantity) {
  AccumKey key{item, lot, package ? package : ""};
  // Cut before the lookup, so texts that differ past character 60 share one sum.
  if (key.package.size() > kPackageMax) key.package.resize(kPackageMax);
  const PWS* c = current_context();
  std::lock_guard g(kept_lock);
  int64_t& sum = kept()[c].sums[key];
  sum = saturated_add(sum, quantity);
}

Accumulator accumulated(const PWS* context) {
  std::lock_guard g(kept_lock);
  auto it = kept().find(context);
  return it == kept().end() ? Accumulator{} : it->second.sums;
}

std::string status_line(const PWS* context) {
  std::lock_guard g(kept_lock);
  auto it = kept().find(context);
  return it == kept().end() ? std::string() : it->second.status;
}

}  // namespace runstmt
