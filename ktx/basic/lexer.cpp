// The lexical helpers and the in-line structures of a line.
#include <cstring>
#include <ktx/program.h>
#include "basic_exports.h"
#include "basic_internal.h"

namespace basic {

// With word false only letters and codes 128 to 164 pass, the test for a first character; word
// true adds digits, punctuation and the other codes.
bool is_name_char(uint8_t c, bool word) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 128 && c <= 164)) return true;
  if (!word) return false;
  return (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '.' || c == 165 || (c >= 224 && c <= 239);
}

// Offset of the first c outside quotes and brackets, or 0xFFFF when there is none: a comma in
// "f(a,b),c" is found at 6, not 3.
uint16_t nxtone(const char* text, char c) {
  if (!text) return 0xFFFF;
  int depth = 0;
  for (size_t i = 0; text[i] && i < 0xFFFF; ++i) {
    const char x = text[i];
    // Tested before the quote and bracket cases, so c may itself be a quote or bracket.
    if (x == c && depth == 0) return uint16_t(i);
    if (x == '"') {
      const char* q = std::strchr(text + i + 1, '"');
      if (!q) return 0xFFFF;
      i = size_t(q - text);
    } else if (x == '(' || x == '[' || x == '{') {
      ++depth;
    } else if (x == ')' || x == ']' || x == '}') {
      // A closing bracket without its opener ends the search, as the enclosing group ends there.
      if (--depth < 0) return 0xFFFF;
    }
  }
  return 0xFFFF;
}

uint16_t gettrm(const char* text) {
  if (!text || !text[0]) return 0;
  static const char kEnds[] = "\t \"#$%&()*+,-/:;<=>[\\]^|";
  // The first character counts whatever it is, so "+A" gives 1 and "AB+C" gives 2; non-empty text
  // never gives 0.
  size_t n = 1;
  while (text[n] && !std::strchr(kEnds, text[n]) && n < 0xFFFF) ++n;
  return uint16_t(n);
}

namespace {

// Records a new entry whose target is the word at the next position.
void reserve(KTX_COMPILER* k, uint8_t kind) {
  COMPILE_STATE& s = *k->state;
  COMPILE_OPTIONS& o = *k->options;
  if (s.open_last + 1 >= ktx::kOpenEntries) {
    report(k, "\r\n{Statement too complex}");
    return;
  }
  ++s.pc;
  ++s.open_last;
  o.open_kind[s.open_last] = kind;
  o.open_level[s.open_last] = uint8_t(s.depth);
  // pc is the last word used, so this word stays a gap until a close writes the jump's destination
  // into it.
  o.open_target[s.open_last] = uint32_t(s.pc);
}

void jump(KTX_COMPILER* k, uint8_t kind) {
  emit(k, ktx::instruction(ktx::OP_GOTO, 0, ktx::kModeNone));
  reserve(k, kind);
}

bool in_group(uint8_t kind, uint16_t k) {
  if (k == 3 || k == 5) return kind == 3 || kind == 5;
  if (k == 6) return kind == 6;
  return kind == 1 || kind == 2 || kind == 4;
}

void close_kind(KTX_COMPILER* k, uint16_t group) {
  COMPILE_STATE& s = *k->state;
  COMPILE_OPTIONS& o = *k->options;
  for (int i = 0; i <= s.open_last && i < ktx::kOpenEntries; ++i) {
    if (!o.open_kind[i] || !in_group(o.open_kind[i], group)) continue;
    // Entries of outer levels stay open, and so does one just reserved at pc, which would
    // otherwise jump to the word after itself.
    if (o.open_level[i] < s.depth || int32_t(o.open_target[i]) >= s.pc) continue;
    k->code[o.open_target[i]] = uint32_t(s.pc + 1);
    o.open_kind[i] = 0;
  }
}

}  // namespace

void cknode(uint16_t kind) {
  KTX_COMPILER* k = current();
  if (!k->state || !k->code_space) return;
  code_room(k);
  const int16_t depth = k->state->depth;
  switch (kind) {
    case 1:
      if (depth > 0) reserve(k, 5);
      close_kind(k, 4);
      break;
    case 2:
      reserve(k, 5);
      close_kind(k, 2);
      break;
    case 3:
      // With pc at 20, the gap is word 21, the GOTO 22 and its target 23; close_kind then sets
      // word 21 to 24, just past the GOTO.
      reserve(k, 3);
      jump(k, 4);
      close_kind(k, 3);
      break;
    case 4:
      reserve(k, 5);
      close_kind(k, 4);
      break;
    case 5:
      // No close_kind call asks for group 6, so this target waits for close_all_open at the line's
      // end.
      jump(k, 6);
      close_kind(k, 5);
      break;
    default:
      break;
  }
}

void close_all_open(KTX_COMPILER* k) {
  if (!k->state || !k->code_space) return;
  COMPILE_STATE& s = *k->state;
  COMPILE_OPTIONS& o = *k->options;
  for (int i = 0; i <= s.open_last && i < ktx::kOpenEntries; ++i) {
    if (!o.open_kind[i]) continue;
    // Level is ignored here: whatever is still open leads to the next word after the line.
    if (o.open_target[i] < uint32_t(o.code_size / 4 + 25)) k->code[o.open_target[i]] = uint32_t(s.pc + 1);
    o.open_kind[i] = 0;
  }
}

}  // namespace basic
