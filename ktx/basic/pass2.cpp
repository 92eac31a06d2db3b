// Pass 2: closing the code, special labels, page figures, label patches,
// "vars.cod", the image and the program record; delete requests.
//
// A program is stored only when the run-time can load it again: its data
// space ends by ktx::kMaxDataEnd (the loader's limit) and its record, image
// and debugging information included, fits a record of the store. A
// program that breaks a limit, or whose record cannot be written, is not
// stored, and the log says "{Program not stored:}" and why.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <ktx/machine.h>
#include <ktx/program.h>
#include <ktx/run_block.h>
#include <store/buffer.h>
#include <store/format.h>
#include "basic_internal.h"
#include "field_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "textfiles_exports.h"
#include "using_exports.h"

namespace basic {
namespace {

constexpr uint16_t kProgramKind = 32;

uint16_t today() {
  static late::Import<uint16_t()> imp("ledgerkit", 18, "zan_date");
  if (auto* f = imp.target()) return f();
  return late::zan_date();
}

void put16(uint8_t* d, uint32_t off, uint16_t v) { std::memcpy(d + off, &v, 2); }

// 25000000 as "25,000,000".
std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

// The program is not stored, and why (the log cuts its lines at 80
// characters: a longer account goes on in `more`).
void not_stored(KTX_COMPILER* k, const std::string& why, const std::string& more = "") {
  say(k, "\r\n{Program not stored:} " + why);
  if (!more.empty()) say(k, more);
  wait_key(k, false);
}

// A record error of the store in words.
std::string record_error(int32_t e) {
  switch (e) {
    case store::ERR_IO: return "the database file could not be written";
    case store::ERR_LOCKED: return "another station holds the program's lock";
    case store::ERR_NO_MEMORY: return "out of memory";
    case store::ERR_NOT_OPEN: return "the database is not open";
    case store::ERR_DAMAGED: return "the database's structures are damaged";
    case store::ERR_TOO_LARGE: return "its record would pass " + grouped(store::format::kMaxRecordBlock) + " bytes";
    default: return "record error " + std::to_string(e);
  }
}

// The special label `name` among the labels; -1 when none matches.
bool find_special(KTX_COMPILER* k, const char* name, int32_t& position) {
  const LABEL_ENTRY* l = labels(k);
  for (int32_t i = 1; i <= k->state->label_count; ++i) {
    if (std::strncmp(l[i].name, name, 2) != 0) continue;
    if (upper(std::string(l[i].name, strnlen(l[i].name, sizeof l[i].name))) != upper(name)) continue;
    position = l[i].position;
    return true;
  }
  return false;
}

void special_labels(KTX_COMPILER* k) {
  COMPILE_OPTIONS& o = *k->options;
  struct Special {
    const char* label;
    uint32_t offset;
    const char* what;
  };
  const Special specials[] = {{o.header_label, ktx::sys::HEADER, "Header"},
                              {o.footer_label, ktx::sys::FOOTER, "Footer"},
                              {o.finish_label, ktx::sys::FINISH, "Finish"},
                              {o.screen_label, ktx::sys::SCREEN, "Screen"}};
  for (const Special& s : specials) {
    std::string name(s.label, strnlen(s.label, 34));
    if (name.empty()) {
      vars(k)[s.offset] = 0;
      continue;
    }
    int32_t position = 0;
    if (find_special(k, name.c_str(), position)) {
      std::memcpy(vars(k) + s.offset, &position, 4);
    } else {
      say(k, std::string("\r\n{") + s.what + " label could not be resolved}");
      wait_key(k, false);
    }
  }
}

// Patches every label reference; false when the user answered Q.
bool patch_labels(KTX_COMPILER* k) {
  COMPILE_STATE& s = *k->state;
  const LABEL_REF* r = labelrefs(k);
  const LABEL_ENTRY* l = labels(k);
  const int32_t words = (k->options->code_size + 100) / 4;
  for (int32_t i = 1; i <= s.labelref_count; ++i) {
    const uint32_t label = r[i].label, at = r[i].word;
    if (label == 0 || int32_t(label) > s.label_count + 10 || at >= uint32_t(words)) continue;
    const int32_t position = l[label].position;
    k->code[at] = uint32_t(position);
    if (position == -1) {
      say(k, std::string("\r\n{Label not found:} ") + std::string(l[label].name, strnlen(l[label].name, 36)));
      wait_key(k, true);
      if (k->quit) return false;
    }
  }
  return true;
}

void write_listing(KTX_COMPILER* k) {
  const int32_t f = textfiles::seq_create("vars.cod");
  if (f <= 0) return;
  textfiles::seq_write_line(f, "Var Name         Permanent Value       Type   Addr   Size  ", 80);
  textfiles::seq_write_line(f, std::string(59, '-').c_str(), 80);
  const uint32_t have = ktx::module_size(k->var_space);
  for (int32_t i = 1; i <= k->state->vardef_last; ++i) {
    const VARDEF& d = k->vardefs[i];
    std::string value;
    for (uint32_t a = d.address; a < have && a < d.address + 20 && vars(k)[a]; ++a) value += char(vars(k)[a]);
    char line[128];
    using_::use_format(80, "/--------------/ /------------------/  /---/  /---/  /---/ ", line,
                       std::string(d.name, strnlen(d.name, sizeof d.name)).c_str(), value.c_str(),
                       std::to_string(d.type & 0x1F).c_str(), std::to_string(d.address).c_str(),
                       std::to_string(d.size).c_str(), nullptr);
    textfiles::seq_write_line(f, line, 80);
  }
  textfiles::seq_close(f);
}

// The id of the program record named `name` in `db`, 0 when none.
uint64_t find_program(uint16_t db, const std::string& name) { return dictionary_id(db, name, kProgramKind); }

uint16_t next_number(uint16_t db) {
  GBL* g = gbl();
  if (!g->dd_by_number[db]) return 1;
  uint16_t key[32] = {kProgramKind, 0, 0xFFFF};
  const uint64_t id = record::rec_step(db, g->dd_by_number[db], key, -1);
  if (!id) return 1;
  MMD* r = record::rec_read(db, id);
  if (!r) return 1;
  uint16_t kind = 0, number = 0;
  std::memcpy(&kind, field::fld_get(r, -2, 2), 2);
  std::memcpy(&number, field::fld_get(r, -6, 2), 2);
  nucleus::fremod(r);
  return kind == kProgramKind ? uint16_t(number + 1) : 1;
}

void free_work_spaces(KTX_COMPILER* k) {
  free_space(k->code_space);
  free_space(k->vardef_space);
  free_space(k->var_space);
  k->code = nullptr;
  k->vardefs = nullptr;
}

std::string program_name(const KTX_COMPILER* k) {
  return std::string(k->options->program_name, strnlen(k->options->program_name, sizeof k->options->program_name));
}

// Steps 8 and 9: the loaded program of the context takes the new code and
// variables; its variables keep their values, the new ones their initial ones.
bool hand_over(KTX_COMPILER* k, PWS* p, uint32_t V, uint32_t P) {
  RUN_BLOCK* b = p->run_block;
  if (!b || !b->machine || b->machine->data.empty()) return false;
  ktx::Machine& m = *b->machine;
  uint32_t kept_vars = std::min<uint32_t>(uint32_t(k->vars_handed), uint32_t(m.data.size()));
  // Variables added since may begin below the end handed last (its rounding).
  if (k->append_vardefs > 0 && k->append_vardefs <= k->state->vardef_last)
    kept_vars = std::min(kept_vars, k->vardefs[k->append_vardefs].address);
  std::vector<uint8_t> data(size_t(V) + 10 + 1, 0);
  std::memcpy(data.data(), m.data.data(), std::min<size_t>(kept_vars, V));
  const uint32_t have = ktx::module_size(k->var_space);
  if (V > kept_vars) std::memcpy(data.data() + kept_vars, vars(k) + kept_vars, std::min(V, have) - std::min(kept_vars, have));
  // Tokens and slots that point into the old data space move with it.
  uint8_t* old_base = m.data.data();
  const size_t old_size = m.data.size();
  auto moved = [&](uint8_t* q) {
    return (q >= old_base && q < old_base + old_size) ? data.data() + (q - old_base) : q;
  };
  m.token_of.clear();
  for (size_t t = 1; t < m.tokens.size(); ++t) {
    m.tokens[t].base = moved(m.tokens[t].base);
    if (m.tokens[t].base) m.token_of.emplace(m.tokens[t].base, uint32_t(t));
  }
  for (ktx::Extent& e : m.slots) e.base = moved(e.base);
  m.current_data = moved(m.current_data);
  m.data.swap(data);
  m.data_size = V + 10;
  m.data_end = V;
  const uint32_t code_bytes = 4 * P;
  std::vector<uint32_t> words((code_bytes + 10 + 3) / 4, 0);
  const uint32_t kept_code = std::min<uint32_t>(uint32_t(k->code_handed), uint32_t(m.code.size() * 4));
  std::memcpy(words.data(), m.code.data(), std::min(kept_code, code_bytes));
  if (code_bytes > kept_code)
    std::memcpy(reinterpret_cast<uint8_t*>(words.data()) + kept_code, reinterpret_cast<uint8_t*>(k->code) + kept_code,
                code_bytes - kept_code);
  m.code.swap(words);
  m.code_end = V + code_bytes;
  k->vars_handed = int32_t(V);
  k->code_handed = int32_t(code_bytes);
  free_space(k->program);  // the loaded program is the one to run now
  return true;
}

}  // namespace

void delete_program(KTX_COMPILER* k, PWS*, uint16_t database, const char* name) {
  const uint64_t id = find_program(database, name);
  MMD* r = id ? record::rec_read_lock(database, id) : nullptr;
  const bool deleted = r && record::rec_delete(database, r) != 0;
  say(k, deleted ? "\r\nProgram deleted" : "\r\nNo program found to delete");
  wait_key(k, false);
  nucleus::pause(100);
}

void pass2(KTX_COMPILER* k, PWS* p, uint16_t database) {
  COMPILE_STATE& s = *k->state;
  COMPILE_OPTIONS& o = *k->options;
  if (!k->code_space || !k->var_space || !k->vardefs || k->no_codegen) return;
  code_room(k);
  for (int i = 0; i < 4; ++i) emit(k, ktx::kEndWord);
  const uint32_t P = uint32_t(s.pc);
  const VARDEF& last = k->vardefs[s.vardef_last];
  uint32_t V = uint32_t(s.var_used) + last.size + ((last.type & 0x1F) >= 9 ? 1 : 0);
  if (V % 2) ++V;
  if (V + 8 > ktx::module_size(k->var_space)) {
    vspaceerr(5);
    if (V + 8 > ktx::module_size(k->var_space)) return;
  }
  special_labels(k);
  if (s.page_given) {
    put16(vars(k), ktx::sys::PAGELENGTH, s.page_length);
    put16(vars(k), ktx::sys::BODYLENGTH, s.body_length);
    put16(vars(k), ktx::sys::PAGEWIDTH, s.page_width);
  }
  if (!patch_labels(k)) return;
  if (o.sw_C) write_listing(k);
  const bool in_memory = p->flags[10] & F10_IN_MEMORY;
  if (in_memory && hand_over(k, p, V, P)) return;

  if (V > ktx::kMaxDataEnd) {
    not_stored(k, "its variables end at " + grouped(V) + ", past " + grouped(ktx::kMaxDataEnd),
               "The run-time loads a program whose variables end by " + grouped(ktx::kMaxDataEnd) + ".");
    return;
  }

  // The image.
  k->vars_handed = int32_t(V);
  k->code_handed = int32_t(4 * P);
  const uint32_t body = V + 4 * P - ktx::kRunHeader;
  free_space(k->image);
  k->image = nucleus::getmod(int32_t(body + 28));
  if (!k->image) {
    report(k, "\r\n{Out of memory; program not stored}");
    return;
  }
  uint8_t* image = reinterpret_cast<uint8_t*>(k->image->data);
  const uint32_t code_end = V + 4 * P;
  std::memcpy(image, &V, 4);
  std::memcpy(image + 4, &code_end, 4);
  std::memset(image + 8, 0, body + 20);
  const uint32_t have = ktx::module_size(k->var_space);
  std::memcpy(image + 8, vars(k) + ktx::kRunHeader, std::min(V - ktx::kRunHeader, have - ktx::kRunHeader));
  std::memcpy(image + 8 + V - ktx::kRunHeader, k->code, std::min<size_t>(4 * P + 2, ktx::module_size(k->code_space)));
  const std::string name = program_name(k);
  say(k, name + " - Compile finished\r\nVariable space " + std::to_string(V - ktx::kRunHeader) + " bytes");
  say(k, "Code space " + std::to_string(4 * P) + " bytes");
  if (!k->batch && o.mode == 0 && !in_memory) wait_key(k, false);

  // The record: an older one of the same name is rewritten in place.
  MMD* rec = nullptr;
  uint16_t number = 0;
  uint64_t old = 0;
  // A record not written goes back with the lock it holds.
  auto give_back = [&] {
    if (old) record::rec_unlock(database, uint32_t(old), uint32_t(old >> 32));
    free_space(rec);
    free_space(k->image);
  };
  const uint32_t stored = V + 4 * P + 8 - ktx::kRunHeader;
  size_t with_debug = 0;  // field 3 with the debugging information (switch D)
  // The first field that does not go into the record: nothing is stored.
  auto refused = [&] {
    const int32_t e = record::rec_last_error();
    give_back();
    std::string more;
    if (e == store::ERR_TOO_LARGE)
      more = "Its image is " + grouped(stored) + " bytes" +
             (with_debug ? ", " + grouped(with_debug) + " with the debugging information" : std::string()) + ".";
    not_stored(k, record_error(e), more);
  };
  if (in_memory) {
    rec = record::rec_new_buffer();
    if (!rec || !field::fld_put(rec, 1, 1, name.c_str())) return refused();
  } else {
    old = find_program(database, name);
    if (old) {
      rec = record::rec_read_lock(database, old);
      if (!rec) {
        old = 0;
        say(k, "\r\n{Program is in use; not stored}");
        free_space(k->image);
        return;
      }
      std::memcpy(&number, field::fld_get(rec, -6, 2), 2);
      if (!field::fld_put(rec, 2, 0, "")) return refused();
    } else {
      rec = record::rec_new(database, 1);
      number = next_number(database);
    }
    if (!rec) {
      free_space(k->image);
      return;
    }
    // In capitals, as the loader and the look-ups search the dictionary.
    if (!field::fld_put(rec, 1, 0, upper(name).substr(0, 59).c_str())) return refused();
    if (o.mode != 0 && !field::fld_put(rec, 1, 4, "RG REPORT")) return refused();
    if (!field::fld_put(rec, -6, 2, &number)) return refused();
  }
  const uint16_t kind = kProgramKind;
  const uint16_t date = today();
  if (!field::fld_put(rec, -2, 2, &kind) || !field::fld_put(rec, -14, 2, &date)) return refused();
  if (o.sw_D) {
    const uint32_t vardef_bytes = uint32_t(o.vardef_capacity + 10) * sizeof(VARDEF);
    const uint32_t sizes[7] = {stored, vardef_bytes, uint32_t(sizeof(COMPILE_OPTIONS)), uint32_t(sizeof(COMPILE_STATE)),
                               ktx::module_size(k->var_space), ktx::module_size(k->label_space),
                               ktx::module_size(k->labelref_space)};
    // Field 2: subfield 1 empty, the sizes, the marker, then the source lines.
    std::string debug;
    for (uint32_t v : sizes) debug += "\xFF" + std::to_string(v);
    debug += "\xFF" "DEBUG";
    const char* lines = k->debug_source ? field::fld_get(k->debug_source, 1, 0) : nullptr;
    if (lines && *lines) debug += std::string("\xFF") + lines;
    free_space(k->debug_source);
    if (!field::fld_put(rec, 2, 0, debug.c_str())) return refused();
    std::string tail(reinterpret_cast<char*>(image), stored);
    tail.append(reinterpret_cast<const char*>(k->vardefs), std::min<size_t>(vardef_bytes, ktx::module_size(k->vardef_space)));
    tail.resize(stored + vardef_bytes, '\0');
    tail.append(reinterpret_cast<const char*>(k->options), sizeof(COMPILE_OPTIONS));
    tail.append(reinterpret_cast<const char*>(k->state), sizeof(COMPILE_STATE));
    for (MMD* m : {k->var_space, k->label_space, k->labelref_space})
      tail.append(m ? m->data : "", ktx::module_size(m));
    with_debug = tail.size();
    if (!field::fld_put_bytes(rec, ktx::kProgramField, 1, tail.data(), uint32_t(tail.size()))) return refused();
  } else if (!field::fld_put_bytes(rec, ktx::kProgramField, 1, image, stored)) {
    return refused();
  }
  if (in_memory) {
    free_space(k->program);
    k->program = rec;
  } else {
    // The write releases the buffer and its lock, written or not.
    const bool written = record::rec_write_release(database, rec) != 0;
    const int32_t e = record::rec_last_error();
    free_work_spaces(k);
    if (!written) not_stored(k, record_error(e));
  }
  free_space(k->image);
}

}  // namespace basic
