// Stand-ins for the change tracking that ends with a run: the calls are kept.
#include <changed/calls.h>
#include <zan/standin.h>
#include "changed_exports.h"

namespace changed {
namespace {

zan::CallLog& log() {
  static zan::CallLog l;
  return l;
}

}  // namespace

std::vector<std::string> calls() { return log().calls(); }
void clear_calls() { log().clear(); }

void chg_end_a() { log().add("chg_end_a"); }
void chg_end_b() { log().add("chg_end_b"); }

}  // namespace changed
