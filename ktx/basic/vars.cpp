// Variables, temporaries and the compile spaces.
#include <cstdio>
#include <cstring>
#include <string>
#include <ktx/program.h>
#include "basic_exports.h"
#include "basic_internal.h"
#include "nucleus_exports.h"

namespace basic {
namespace {

// Sizes at set-up: normal and in-memory.
struct SpaceSizes {
  // Code and vars are byte counts, while vardefs, labels and labelrefs are entry counts that
  // set-up multiplies by the entry size.
  int32_t code, vardefs, labels, vars, labelrefs;
};
constexpr SpaceSizes kNormal{6144, 100, 50, 6144, 100};
constexpr SpaceSizes kInMemory{1024, 40, 6, 2048, 40};
// Spare room is allocated past the recorded capacity. The in-memory set-up needs it: 41 system
// variables go into a table with a capacity of 40, so the last sits in a spare entry. kSpareVars
// applies only when the variable space grows.
constexpr int32_t kSpareBytes = 100, kSpareEntries = 10, kSpareVars = 4000;

MMD* zeroed(int32_t bytes) {
  MMD* m = nucleus::getmod(bytes);
  if (m) std::memset(m->data, 0, size_t(bytes));
  return m;
}

// Covers from up to but not including to. Fresh modules are zeroed, and 0 would read as a real
// position, so -1 has to be written explicitly.
void undefine_labels(LABEL_ENTRY* l, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) l[i].position = -1;
}

struct SystemVariable {
  const char* name;
  uint8_t type;
  uint32_t size, elements;
};
// The order matters: entries get indexes 1 to 41 in this sequence, each address is worked out
// after the one before, and fndvar relies on index 39 being _RESULT_MMD.
constexpr SystemVariable kSystem[41] = {
    {"_ROW", 3, 2, 1},          {"_COL", 3, 2, 1},          {"_MARGIN", 3, 2, 1},
    {"_PAGE", 5, 4, 1},         {"_DATE", 9, 21, 1},        {"_TIME", 9, 11, 1},
    {"_DATAPRINTED", 3, 2, 1},  {"_STACK", 3, 2, 1},        {"_NULL$", 9, 7, 1},
    {"_KEY", 10, 256, 1},       {"_SUBFIELD", 3, 2, 1},     {"_DONE", 3, 2, 1},
    {"_CONAME(", 9, 199, 4},    {"_DATABASE_ID", 3, 2, 1},  {"_PRINTWIDTH", 3, 2, 1},
    {"_CENTER", 3, 2, 1},       {"_ARGS(", 9, 197, 6},      {"_THIS_DATA", 9, 399, 1},
    {"_THIS_FIELD", 9, 399, 1}, {"_PAGELENGTH", 3, 2, 1},   {"_BODYLENGTH", 3, 2, 1},
    {"_PAGEWIDTH", 3, 2, 1},    {"_HEADER", 5, 4, 1},       {"_FOOTER", 5, 4, 1},
    {"_FINISH", 5, 4, 1},       {"_SCREEN", 5, 4, 1},       {"_HOTPRINT", 3, 2, 1},
    {"_ENVIRONMENT", 5, 4, 1},  {"_FONT", 9, 31, 1},        {"_FONT_SIZE", 3, 2, 1},
    {"_DATABASE_NAME", 9, 21, 1}, {"_BREAKPOINT", 3, 2, 1}, {"_FITWIDTH", 3, 2, 1},
    {"_DBAPL", 4, 2, 1},        {"_DBACC", 4, 2, 1},        {"_DBZAN", 4, 2, 1},
    {"_IS_EXCEL", 3, 2, 1},     {"_LINE_NUMBER", 5, 4, 1},  {"_RESULT_MMD", 5, 4, 1},
    {"_SPARE_X", 7, 78, 1},     {"_SPARE_X", 7, 78, 1},
};

const char* type_name(int t) {
  static const char* const names[] = {"",       "CHAR",   "BYTE",    "WORD",      "UNSIGNED",
                                      "LWORD",  "DLWORD", "FLOAT",   "DOUBLE",    "FLSTR",
                                      "ELBUF",  "HANDLE", "ADDR",    "PCHAR",     "PUCHAR",
                                      "PSHORT", "PUSHORT", "PLONG",  "PDOUBLEINT", "PDOUBLE",
                                      "PMMD",   "PPWS",   "PGBL"};
  return (t >= 1 && t <= 22) ? names[t] : "ADDR";
}

// The entry named `name` (exact), 0 when none.
int32_t find_exact(KTX_COMPILER* k, const std::string& name, int32_t from) {
  // Entry 0 is never filled, which leaves index 0 free to mean "not found".
  for (int32_t i = from; i <= k->state->vardef_last; ++i)
    if (std::strncmp(k->vardefs[i].name, name.c_str(), sizeof k->vardefs[i].name) == 0) return i;
  return 0;
}

// Grows a space into a new module; false when there is no memory.
bool regrow(MMD*& m, int32_t bytes, size_t keep) {
  // The new module is obtained before the old one is released, so on failure m and its contents
  // are untouched. After success, pointers into the old data are dead and the caller must refresh
  // its own.
  MMD* n = zeroed(bytes);
  if (!n) return false;
  if (m) {
    const size_t have = ktx::module_size(m);
    std::memcpy(n->data, m->data, keep < have ? keep : have);
    nucleus::fremod(m);
  }
  m = n;
  return true;
}

}  // namespace

void free_space(MMD*& m) {
  if (m) nucleus::fremod(m);
  m = nullptr;
}

bool setup_spaces(KTX_COMPILER* k, bool in_memory) {
  const SpaceSizes& s = in_memory ? kInMemory : kNormal;
  COMPILE_OPTIONS* o = k->options;
  // Spaces from an earlier set-up are released first, so calling this again does not leak them.
  for (MMD** m : {&k->code_space, &k->vardef_space, &k->var_space, &k->label_space, &k->labelref_space})
    free_space(*m);
  k->code_space = zeroed(s.code + kSpareBytes);
  k->vardef_space = zeroed((s.vardefs + kSpareEntries) * int32_t(sizeof(VARDEF)));
  k->label_space = zeroed((s.labels + kSpareEntries) * int32_t(sizeof(LABEL_ENTRY)));
  k->var_space = zeroed(s.vars + kSpareBytes);
  k->labelref_space = zeroed((s.labelrefs + kSpareEntries) * int32_t(sizeof(LABEL_REF)));
  // Set-up is all or nothing: one failed allocation frees the others and clears the cached
  // pointers, and tmpvar and fndvar then return early on the null vardefs.
  if (!k->code_space || !k->vardef_space || !k->label_space || !k->var_space || !k->labelref_space) {
    for (MMD** m : {&k->code_space, &k->vardef_space, &k->var_space, &k->label_space, &k->labelref_space})
      free_space(*m);
    k->code = nullptr;
    k->vardefs = nullptr;
    return false;
  }
  o->code_size = s.code;
  o->vardef_capacity = s.vardefs;
  o->label_capacity = s.labels;
  o->var_size = s.vars;
  o->labelref_capacity = s.labelrefs;
  undefine_labels(labels(k), 0, s.labels + kSpareEntries);
  k->code = code(k);
  k->vardefs = reinterpret_cast<VARDEF*>(k->vardef_space->data);
  // The value -1 means no instruction yet; growing the code space copies pc + 1 words, which is
  // then none.
  k->state->pc = -1;
  // Needs the vardefs pointer and the recorded sizes set above, because placement reads both.
  define_system_variables(k);
  o->default_text_len = 256;
  return true;
}

// Belongs before setup_spaces: clearing the options afterwards would zero the recorded capacities
// while the spaces stay allocated.
void reset_compile(KTX_COMPILER* k) {
  std::memset(k->state, 0, sizeof *k->state);
  std::memset(k->options, 0, sizeof *k->options);
  std::memset(k->texts, 0, sizeof k->texts);
  std::memset(k->text4, 0, sizeof k->text4);
  k->append_start = 0;
  k->no_codegen = 0;
}

void define_system_variables(KTX_COMPILER* k) {
  COMPILE_STATE& s = *k->state;
  s.vardef_last = 0;
  s.var_used = 0;
  for (const SystemVariable& v : kSystem) {
    const ktx::Placement at = ktx::place_after(s, *k->options, k->vardefs, true);
    // var_used holds the start address of the newest variable, not the end of the used area.
    s.var_used = int32_t(at.address);
    VARDEF& d = k->vardefs[++s.vardef_last];
    std::memset(&d, 0, sizeof d);
    std::snprintf(d.name, sizeof d.name, "%s", v.name);
    d.type = v.type;
    d.address = at.address;
    d.size = v.size;
    d.elements = v.elements;
  }
  k->system_area = uint16_t(ktx::kRunHeader);
}

int32_t place_variable(KTX_COMPILER* k, const char* name, int type, uint32_t size, uint32_t elements) {
  COMPILE_STATE& s = *k->state;
  ktx::Placement at = ktx::place_after(s, *k->options, k->vardefs);
  // Placement is not told the new variable's size. The address is an offset, so it still holds
  // after the space has moved.
  if (at.grow_vars) vspaceerr(5);
  s.var_used = int32_t(at.address);
  // Must come before the reference below is taken, since growing replaces the vardefs array. With
  // a capacity of 100, index 100 still fits and index 101 triggers growth.
  if (s.vardef_last + 1 > k->options->vardef_capacity) vspaceerr(2);
  VARDEF& d = k->vardefs[++s.vardef_last];
  std::memset(&d, 0, sizeof d);
  std::snprintf(d.name, sizeof d.name, "%s", name);
  d.type = uint8_t(type);
  d.address = at.address;
  d.size = size;
  d.elements = elements;
  return s.vardef_last;
}

// Builds a name from the type and a running counter, then reuses the entry of that name or places
// a new one. Returns its index, or 0 when no compile space is set up.
int32_t tmpvar(uint16_t type, uint16_t length) {
  KTX_COMPILER* k = current();
  if (!k->state || !k->vardefs) return 0;
  COMPILE_STATE& s = *k->state;
  int32_t index = 0;
  if ((type >= ktx::CHAR && type <= ktx::DOUBLE) || type == ktx::HANDLE) {
    const int c = type == ktx::HANDLE ? ktx::kTempHandle : type - 1;
    const std::string name = std::string("ZAN$") + type_name(type) + std::to_string(++s.temp_counts[c]);
    index = find_exact(k, name, 1);
    if (!index) index = place_variable(k, name.c_str(), type, ktx::type_width(type), 1);
  } else if (type == ktx::FLSTR || type == ktx::ELBUF) {
    // The default length is a minimum. With a default of 256, a FLSTR of length 100 gives d = 256
    // and a new variable of 512 bytes; length 300 gives d = 300, counts as long, and takes 2 * 300
    // + 256 = 856 bytes.
    const uint32_t d = length > k->options->default_text_len ? length : k->options->default_text_len;
    const bool elbuf = type == ktx::ELBUF;
    const bool long_text = !elbuf && d > 256;
    uint16_t& counter = s.temp_counts[elbuf ? ktx::kTempElbuf : long_text ? ktx::kTempFlstrLong : ktx::kTempFlstrShort];
    const std::string base = elbuf ? "ZAN$ELBUF" : "ZAN$FLSTR";
    for (;;) {
      // Long strings are numbered from 201, so the first is ZAN$FLSTR201 while the first short one
      // is ZAN$FLSTR1.
      const int number = ++counter + (long_text ? 200 : 0);
      const std::string name = base + std::to_string(number);
      const int32_t found = find_exact(k, name, 1);
      // An existing entry is reused only if it holds at least d bytes. A smaller one is passed
      // over and the counter moves on to the next number.
      if (found && k->vardefs[found].size >= d) {
        index = found;
        break;
      }
      if (!found) {
        index = place_variable(k, name.c_str(), type, 2 * d + (long_text ? 256 : 0), 1);
        break;
      }
    }
  } else {
    std::string name;
    if (type >= 13 && type <= 22)
      name = std::string("ZAN$") + type_name(type) + std::to_string(++s.temp_counts[ktx::kTempPointerFirst + type - 13]);
    else
      name = "ZAN$ADDR" + std::to_string(uint32_t(++s.addr_count));
    index = find_exact(k, name, 1);
    // Only the low five bits of the type are stored: 44 becomes 12.
    if (!index) index = place_variable(k, name.c_str(), type & 0x1F, 4, 1);
    // Set again for a reused entry too, because ZAN$ADDR names are shared by different types. The
    // mark must follow placement, which zeroes the entry.
    k->vardefs[index].type = uint8_t(type & 0x1F);
    k->vardefs[index].temp_mark = 1;
  }
  s.last_temp = index;
  return index;
}

uint32_t fndvar(const char* name) {
  KTX_COMPILER* k = current();
  if (!name || !k->state || !k->vardefs) return 0xFFFFFFFFu;
  // Names without a leading underscore skip the first 38 system entries. A miss is returned as
  // 0xFFFFFFFF, not as 0.
  const int32_t i = find_exact(k, name, name[0] == '_' ? 1 : 39);
  return i ? uint32_t(i) : 0xFFFFFFFFu;
}

// Enlarges one space by kind: 1 code, 2 variable definitions, 3 labels, 4 label references, 5
// variables. The recorded capacity rises only after a successful regrow; otherwise the old space
// stays and the failure is reported.
void vspaceerr(uint16_t kind) {
  KTX_COMPILER* k = current();
  if (!k->state || !k->options) return;
  COMPILE_STATE& s = *k->state;
  COMPILE_OPTIONS& o = *k->options;
  const char* failed = nullptr;
  switch (kind) {
    case 1:
      // pc indexes the last four-byte word, so pc + 1 words are kept; at pc 1535 that is 6144
      // bytes.
      if (regrow(k->code_space, o.code_size + 4096 + kSpareBytes, size_t(s.pc + 1) * 4)) {
        o.code_size += 4096;
        k->code = code(k);
      } else {
        failed = "{PWS->bass->code is too large; out of memory}";
      }
      break;
    case 2: {
      const int32_t cap = o.vardef_capacity + 30;
      if (regrow(k->vardef_space, (cap + kSpareEntries) * int32_t(sizeof(VARDEF)),
                 size_t(s.vardef_last + 1) * sizeof(VARDEF))) {
        o.vardef_capacity = cap;
        k->vardefs = reinterpret_cast<VARDEF*>(k->vardef_space->data);
      } else {
        failed = "{Var def space is too large; out of memory}";
      }
      break;
    }
    case 3: {
      const int32_t cap = o.label_capacity + 20;
      if (regrow(k->label_space, (cap + kSpareEntries) * int32_t(sizeof(LABEL_ENTRY)),
                 size_t(s.label_count + 1) * sizeof(LABEL_ENTRY))) {
        o.label_capacity = cap;
        // Entries after label_count were not copied and are zero, so they are marked undefined up
        // to the end of the spare ones.
        undefine_labels(labels(k), s.label_count + 1, cap + kSpareEntries);
      } else {
        failed = "{Label space is too large; out of memory}";
      }
      break;
    }
    case 4: {
      const int32_t cap = o.labelref_capacity + 30;
      if (regrow(k->labelref_space, (cap + kSpareEntries) * int32_t(sizeof(LABEL_REF)),
                 size_t(s.labelref_count + 1) * sizeof(LABEL_REF)))
        o.labelref_capacity = cap;
      else
        failed = "{Label list space is too large; out of memory}";
      break;
    }
    case 5: {
      const uint32_t last = s.vardef_last > 0 ? k->vardefs[s.vardef_last].size : 0;
      // Growth follows the last defined variable: a size of 2000 adds 2100 bytes, and anything
      // below 1024 adds 1024.
      const int32_t size = o.var_size + (last >= 1024 ? int32_t(last) + 100 : 1024);
      if (regrow(k->var_space, size + kSpareVars, size_t(o.var_size) + kSpareBytes))
        o.var_size = size;
      else
        failed = "{Vars space is too large; out of memory}";
      break;
    }
    default:
      return;
  }
  // Messages are cut to 59 characters.
  if (failed) report(k, std::string(failed).substr(0, 59));
}

}  // namespace basic
