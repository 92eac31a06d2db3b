// The open-library table: files opened into slots 1 to 23 by name, the two
// system libraries in slots 24 and 25, and the name each slot was opened
// under (element n of field 1 of GBL.libnames).
#include "libtable.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <zan/messages.h>
#include "attached.h"

namespace nucleus {
namespace {

// The names record, made at first use; two first users keep one record.
MMD* names(GBL* g) {
  std::atomic_ref<MMD*> ref(g->libnames);
  MMD* r = ref.load(std::memory_order_acquire);
  if (r) return r;
  MMD* made = late::rec_new_buffer();
  if (!made) return nullptr;
  if (ref.compare_exchange_strong(r, made, std::memory_order_acq_rel)) return made;
  fremod(made);
  return r;
}

void set_slot_name(GBL* g, uint16_t slot, const char* name) {
  if (MMD* r = names(g)) late::fld_put(r, 1, slot, name);
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

bool slot_open(const GBL* g, uint16_t slot) { return g->lib_handles[slot] != 0; }

void copy_out(GBL* g, uint16_t slot, char* out, uint16_t length) {
  if (!out || !length) return;
  const std::string name = slot_name(g, slot);
  const size_t n = std::min<size_t>(name.size(), length - 1);  // the end mark stays inside
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
}

// Enumeration from slot n (0 counts as 1).
uint16_t enumerate(GBL* g, int n, char* out, uint16_t length) {
  if (n <= 0) n = 1;
  uint16_t start = uint16_t(n);
  if (n <= kLastOrdinary) {
    int empty = 0;
    for (int s = n; s < kWarnSlot; ++s) {
      if (slot_name(g, uint16_t(s)).empty()) {
        if (++empty >= 4) break;
        continue;
      }
      copy_out(g, uint16_t(s), out, length);
      if (slot_open(g, uint16_t(s))) return uint16_t(s);
      break;
    }
    start = kSystemA;
  } else if (n == kWarnSlot) {
    start = kSystemA;
  }
  if (start == kSystemA && !slot_open(g, kSystemA)) start = kSystemB;
  if (start == kSystemA) {
    if (g->search_libs[2] != 0) {
      copy_out(g, kSystemA, out, length);
      return kSystemA;
    }
    start = kSystemB;
  }
  if (start == kSystemB) {
    copy_out(g, kSystemB, out, length);
    return kSystemB;
  }
  return 0;
}

void header_check(GBL* g, uint16_t slot) {
  if (late::rec_check_header(slot) != 0) return;
  const std::string text = "DB header size doesn't match file size!\n\n    " + slot_name(g, slot) +
                           "\n\nCondition this file NOW!";
  late::message(zan::MSG_IMPORTANT | zan::MSG_TRACE, text.c_str());
}

// True when a slot opened as `have` is the file asked for as `want`.
bool same_file(const GBL* g, const std::string& have, const std::string& want) {
  if (have == want) return true;
  if (have.size() >= 2 && std::strncmp(have.c_str(), g->drive, 2) == 0 && have.substr(2) == want) return true;
  const size_t dir = std::strlen(g->program_dir);
  if (dir && have.compare(0, dir, g->program_dir) == 0) {
    std::string rest = have.substr(dir);
    if (rest == want || (!rest.empty() && rest[0] == '/' && rest.substr(1) == want)) return true;
  }
  if (want.find_first_of("/\\") == std::string::npos) {
    size_t cut = have.rfind('/');
    if (cut == std::string::npos) cut = have.rfind('\\');
    if (cut != std::string::npos && have.substr(cut + 1) == want) return true;
  }
  return false;
}

uint16_t find_or_open(GBL* g, const char* name, int n) {
  const int wanted = n == 0 ? 1 : n;
  if (wanted > kWarnSlot) {
    header_check(g, uint16_t(wanted));
    return uint16_t(wanted);
  }
  std::string want = name;
  std::replace(want.begin(), want.end(), '\\', '/');
  for (uint16_t s = 1; s <= kSystemB; ++s) {
    if (s >= kSystemA && slot_open(g, kSystemA) && slot_open(g, kSystemB)) break;
    const std::string have = trimmed(slot_name(g, s));
    if (have.empty()) {
      if (s >= 4 && s <= kWarnSlot) s = kWarnSlot;  // on at slot 24
      continue;
    }
    if (!same_file(g, have, want)) continue;
    if (slot_open(g, s)) return s;
    break;  // opened again below
  }

  if (!(wanted == 2 && !slot_open(g, 1)) && slot_open(g, kWarnSlot))
    late::message(zan::MSG_SHOW | zan::MSG_NOLOG, "You've opened more than 25 libraries");
  g->opened_name[0] = '\0';
  const uint16_t s = late::rec_open_database(want.c_str());
  const std::string caps = upper(want);
  if (s == 0) {
    if (contains(caps, ".LIB") && !contains(caps, "RIVEZI.LIB") && !contains(caps, "BRENLOWE.LIB")) return 0;
    late::message(zan::MSG_IMPORTANT | zan::MSG_TRACE, (std::string(name) + " not found").c_str());
    return 0;
  }
  if (g->opened_name[0]) set_slot_name(g, s, g->opened_name);
  if (s >= 2 && s <= kWarnSlot && contains(caps, ".LIB")) {
    g->lib_kind[s] = 1;
    g->last_lib_slot = s;
  }
  header_check(g, s);
  return s;
}

// Closes the file of `slot` (the record library frees its two index modules).
void close_slot(GBL* g, uint16_t slot) {
  late::rec_close_database(slot);
  g->lib_handles[slot] = 0;
  g->dd_by_name[slot] = nullptr;
  g->dd_by_number[slot] = nullptr;
  g->lib_kind[slot] = 0;
}

// Slot `to` takes over the open file of slot `from`, which is left free.
void move_slot(GBL* g, uint16_t from, uint16_t to) {
  g->lib_handles[to] = g->lib_handles[from];
  g->database_handles[to] = g->database_handles[from];
  g->dd_by_name[to] = g->dd_by_name[from];
  g->dd_by_number[to] = g->dd_by_number[from];
  g->lib_kind[to] = g->lib_kind[from];
  if (g->last_lib_slot == from) g->last_lib_slot = to;
  set_slot_name(g, to, slot_name(g, from).c_str());
  g->lib_handles[from] = 0;
  g->database_handles[from] = -1;
  g->dd_by_name[from] = nullptr;
  g->dd_by_number[from] = nullptr;
  g->lib_kind[from] = 0;
  set_slot_name(g, from, "");
}

uint16_t close_one(GBL* g, const char* name) {
  std::string x = name + 1;
  while (!x.empty() && x.back() == ' ') x.pop_back();
  uint16_t found = 0;
  for (uint16_t s = 1; s <= kWarnSlot; ++s) {
    const std::string have = slot_name(g, s);
    if (have.empty()) {
      if (s >= 4) return 0;
      continue;
    }
    if (contains(have, x.c_str())) {
      found = s;
      break;
    }
  }
  if (!found || !slot_open(g, found)) return found;
  close_slot(g, found);
  if (g->last_lib_slot == found) g->last_lib_slot = 0;
  set_slot_name(g, found, "");
  for (uint16_t s = found + 1; s <= kWarnSlot && slot_open(g, s); ++s) move_slot(g, s, s - 1);
  return found;
}

uint16_t close_all(GBL* g) {
  bool any = false;
  for (uint16_t s = 1; s <= kLastOrdinary; ++s) {
    if (!slot_open(g, s)) continue;
    close_slot(g, s);
    any = true;
  }
  if (any) g->search_libs[1] = g->search_libs[2];
  for (uint16_t s = 1; s <= kLastOrdinary; ++s) set_slot_name(g, s, "");
  g->last_lib_slot = 0;
  return 0;
}

}  // namespace

std::string slot_name(GBL* g, uint16_t slot) {
  MMD* r = std::atomic_ref<MMD*>(g->libnames).load(std::memory_order_acquire);
  if (!r) return {};
  const char* name = late::fld_get(r, 1, slot);
  if (!name) return {};
  return std::string(name, std::strcspn(name, "\xFF"));  // an element ends at the next one's mark
}

// The session opens its company database through storehub, which keeps the
// database's file table, not through otherlib: the slot gets its name here,
// so that the enumeration, the look-up by name and the calls by ordinal find
// it as they find a file otherlib opened. A name is refused for a slot that
// is not open; taking a name out is not.
uint16_t register_library(uint16_t slot, const char* name) {
  zan::Trace t(zan::TraceId::OTHERLIB);
  GBL* g = attached_gbl;
  if (!g || slot < 1 || slot > kSystemB) return 0;
  const bool naming = name && *name;
  if (naming && !slot_open(g, slot)) return 0;
  set_slot_name(g, slot, naming ? name : "");
  return slot;
}

uint16_t otherlib(char* name, int16_t n, uint16_t length) {
  zan::Trace t(zan::TraceId::OTHERLIB);
  GBL* g = attached_gbl;
  if (!g) return 0;
  if (n == -1) return close_all(g);
  if (!name || !*name) return enumerate(g, n, name, length);
  if (*name == '-' || *name == ';') return close_one(g, name);
  return find_or_open(g, name, n);
}

}  // namespace nucleus
