// Stand-ins for the resets at the start and end of a KTX run: the calls are
// kept until the state they reset exists.
#include <storehub/calls.h>
#include <zan/standin.h>
#include "storehub_exports.h"

namespace storehub {
namespace {

zan::CallLog& log() {
  static zan::CallLog l;
  return l;
}

}  // namespace

std::vector<std::string> calls() { return log().calls(); }
void clear_calls() { log().clear(); }

void storehub_init() { log().add("storehub_init"); }
void storehub_end_run() { log().add("storehub_end_run"); }

}  // namespace storehub
