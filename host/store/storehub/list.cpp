// The pick list: storehub's list operations over the list block of the
// calling thread's current PWS, shown by the screen library's list window.
#include <string>
#include <vector>
#include <nucleus/nucleus.h>
#include <screen/list.h>
#include <screen/run.h>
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

void storehub_choice_list(uint16_t, uint16_t prompt, const char* list) {
  std::vector<std::string> choices;
  for (const char* at = list; at && *at;) {
    const char* end = at;
    while (*end && uint8_t(*end) != 0xFF) ++end;
    choices.emplace_back(at, end);
    at = *end ? end + 1 : end;
  }
  screen::set_prompt_choices(nucleus::current_pws(), prompt, std::move(choices));
}

}  // namespace storehub
