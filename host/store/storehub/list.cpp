// The pick list: storehub's list operations over the list block of the
// calling thread's current PWS, shown by the screen library's list window.
#include <nucleus/nucleus.h>
#include <screen/list.h>
#include "storehub_exports.h"

namespace storehub {
namespace {

// The PWS whose list block `block` is: only the current one's is taken.
PWS* owner_of(void* block) {
  PWS* p = nucleus::current_pws();
  return p && block == &p->list_flags ? p : nullptr;
}

}  // namespace

int16_t storehub_list_open(uint16_t, void* block) {
  PWS* p = owner_of(block);
  return p ? screen::list_open(p) : 0;
}

int16_t storehub_list_add(void* block) {
  PWS* p = owner_of(block);
  return p ? screen::list_add(p) : 0;
}

}  // namespace storehub
