// The pick list: storehub's list operations over the list block of the
// calling thread's current PWS, shown by the screen library's list window.
#include <algorithm>
#include <cstring>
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
  // The block is compared by address and never read through, so a null pointer or another PWS's
  // block just gives null, and the callers then return 0, an empty text or do nothing.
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

int16_t storehub_list_has(void* block, uint64_t id) {
  PWS* p = owner_of(block);
  return p && screen::list_has(p, id) ? 1 : 0;
}

int16_t storehub_list_row(void* block) {
  PWS* p = owner_of(block);
  return p ? screen::list_row(p) : 0;
}

void storehub_list_keep(void* block, uint64_t owner, const char* text1, const char* text2) {
  if (PWS* p = owner_of(block)) screen::list_keep(p, owner, text1, text2);
}

// Gives 0 and leaves the outputs untouched when there is no such row. Any output pointer may be
// null to skip that value.
int16_t storehub_list_checked(void* block, uint32_t n, uint64_t* id, uint64_t* owner, char* text1, char* text2) {
  PWS* p = owner_of(block);
  screen::CheckedRow row;
  if (!p || !screen::list_checked(p, n, &row)) return 0;
  auto copy = [](char* out, const std::string& t) {
    if (!out) return;
    // At most 99 characters and a NUL are written, so text1 and text2 each need room for 100
    // bytes.
    const size_t k = std::min<size_t>(t.size(), 99);
    std::memcpy(out, t.data(), k);
    out[k] = '\0';
  };
  if (id) *id = row.id;
  if (owner) *owner = row.owner;
  copy(text1, row.text1);
  copy(text2, row.text2);
  return 1;
}

char* storehub_list_picked(void* block, uint16_t column, char* out, uint16_t max) {
  if (!out) return out;
  PWS* p = owner_of(block);
  const std::string cell = p ? screen::list_picked_cell(p, column) : std::string();
  // max does not count the NUL: with max 10, up to 11 bytes are written, so out needs max + 1.
  const size_t k = std::min<size_t>(cell.size(), max);
  std::memcpy(out, cell.data(), k);
  out[k] = '\0';
  return out;
}

void storehub_list_signal(void* block) {
  if (PWS* p = owner_of(block)) screen::list_signal(p);
}

int16_t storehub_list_wait(void* block, uint32_t ms) {
  PWS* p = owner_of(block);
  // For a block that is not the current one this returns 0 at once, without waiting.
  return p && screen::list_wait(p, ms) ? 1 : 0;
}

void storehub_choice_list(uint16_t, uint16_t prompt, const char* list) {
  std::vector<std::string> choices;
  // Choices are separated by 0xFF bytes: A, 0xFF, B gives two choices. A separator at the end adds
  // none, two in a row give an empty choice between them, and a null list gives no choices.
  for (const char* at = list; at && *at;) {
    const char* end = at;
    while (*end && uint8_t(*end) != 0xFF) ++end;
    choices.emplace_back(at, end);
    at = *end ? end + 1 : end;
  }
  screen::set_prompt_choices(nucleus::current_pws(), prompt, std::move(choices));
}

}  // namespace storehub
