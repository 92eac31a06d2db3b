// The driver's exports, reached by library and ordinal: `basic` is a
// plug-in that shows only its table. Each import is the same four lines: the
// slot, the target, the recorded call, the fallback.
#include <string>
#include <nucleus/late.h>
#include "codegen_internal.h"

namespace codegen::basic {

uint16_t nxtone(const char* text, char c) {
  // Function-local static: constructed once, at the first call, and shared by all later calls from
  // any thread.
  static late::Import<uint16_t(const char*, char)> imp("basic", 2, "nxtone");
  if (auto* f = imp.target()) return f(text, c);
  // A null text is recorded as an empty string, since a std::string can't be built from a null
  // pointer; c becomes a string of length 1, even when it is NUL.
  imp.record({text ? text : "", std::string(1, c)});
  return 0xFFFF;
}

void cknode(uint16_t kind) {
  static late::Import<void(uint16_t)> imp("basic", 3, "cknode");
  // Returning a void call is legal here and leaves before the record, so only calls without a
  // target are recorded.
  if (auto* f = imp.target()) return f(kind);
  imp.record({std::to_string(kind)});
}

uint16_t gettrm(const char* text) {
  static late::Import<uint16_t(const char*)> imp("basic", 4, "gettrm");
  if (auto* f = imp.target()) return f(text);
  imp.record({text ? text : ""});
  return 0;
}

void vspaceerr(uint16_t kind) {
  static late::Import<void(uint16_t)> imp("basic", 5, "vspaceerr");
  if (auto* f = imp.target()) return f(kind);
  imp.record({std::to_string(kind)});
}

uint16_t cmpil(uint16_t database, char* text, uint16_t mode) {
  static late::Import<uint16_t(uint16_t, char*, uint16_t)> imp("basic", 6, "cmpil");
  if (auto* f = imp.target()) return f(database, text, mode);
  imp.record({std::to_string(database), text ? text : "", std::to_string(mode)});
  // Unlike most fallbacks here, this one answers 1, and text is left as the caller passed it.
  return 1;
}

uint16_t ev_200(char* text, uint16_t kind) {
  static late::Import<uint16_t(char*, uint16_t)> imp("basic", 7, "ev_200");
  if (auto* f = imp.target()) return f(text, kind);
  imp.record({text ? text : "", std::to_string(kind)});
  // With 0 and the operand stack untouched, cut() finds operand_top still at `before` rather than
  // before + 1 and refuses the statement.
  return 0;
}

void arita(uint8_t cls) {
  static late::Import<void(uint8_t)> imp("basic", 8, "arita");
  if (auto* f = imp.target()) return f(cls);
  // to_string promotes the uint8_t to int, so the class 1 passed by operate() is recorded as "1",
  // not as a character.
  imp.record({std::to_string(cls)});
}

void cktype(uint16_t mode, uint16_t target) {
  static late::Import<void(uint16_t, uint16_t)> imp("basic", 9, "cktype");
  if (auto* f = imp.target()) return f(mode, target);
  imp.record({std::to_string(mode), std::to_string(target)});
}

int32_t tmpvar(uint16_t type, uint16_t length) {
  static late::Import<int32_t(uint16_t, uint16_t)> imp("basic", 10, "tmpvar");
  if (auto* f = imp.target()) return f(type, length);
  imp.record({std::to_string(type), std::to_string(length)});
  return 0;
}

uint16_t cktypa(uint16_t from, uint16_t to, int16_t* text_flag) {
  static late::Import<uint16_t(uint16_t, uint16_t, int16_t*)> imp("basic", 11, "cktypa");
  if (auto* f = imp.target()) return f(from, to, text_flag);
  // text_flag is neither recorded nor written, so it may be null, as convert_below() passes it;
  // convert() sets its own flag to 0 first.
  imp.record({std::to_string(from), std::to_string(to)});
  // 0 means no conversion: store() refuses it as a type mismatch, while convert() with
  // explicit_code may replace it by conversion_code().
  return 0;
}

uint16_t doldol(uint16_t database, const char* text) {
  static late::Import<uint16_t(uint16_t, const char*)> imp("basic", 15, "doldol");
  if (auto* f = imp.target()) return f(database, text);
  imp.record({std::to_string(database), text ? text : ""});
  // primary() takes 0 as unresolved and refuses the $...$ reference.
  return 0;
}

uint32_t fndvar(const char* name) {
  static late::Import<uint32_t(const char*)> imp("basic", 18, "fndvar");
  if (auto* f = imp.target()) return f(name);
  imp.record({name ? name : ""});
  return 0xFFFFFFFFu;
}

}  // namespace codegen::basic
