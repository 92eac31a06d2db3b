// Runs assembled programs on a machine whose outside calls are recorded.
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <ktx/machine.h>
#include <testkit/ktxasm.h>
#include "string_exports.h"

namespace ktxtest {

// The host callbacks capture nothing and find their Run through the ctx pointer, so a Run must
// stay at the address where it was built: a copied or moved one would still carry the old address.
struct Run {
  ktx::Machine m;
  std::vector<std::string> messages, prints, calls;
  ktx::LoadError loaded = ktx::LoadError::none;
  // Read afresh at each callback, so a change made between two calls shows in the next one.
  uint16_t today = 0, minute = 0;  // the session date and the minute of the day

  Run() {
    m.host.today = [](void* c) { return static_cast<Run*>(c)->today; };
    m.host.minute = [](void* c) { return static_cast<Run*>(c)->minute; };
    m.host.to_day = string::str_to_day;
    m.host.day_text = string::str_day_to_mmddyyyy;
    m.host.ctx = this;
    m.host.message = [](void* c, uint32_t, const char* t) {
      static_cast<Run*>(c)->messages.emplace_back(t);
    };
    m.host.print = [](void* c, const char* t) { static_cast<Run*>(c)->prints.emplace_back(t); };
    m.host.outside = [](void* c, ktx::Machine& m, const char* r, int32_t a, int32_t b) {
      auto* self = static_cast<Run*>(c);
      // Recorded before the name is tested, so a refused call is listed too: "rt_x" with 1 and 2
      // gives "rt_x(1,2)".
      self->calls.push_back(std::string(r) + "(" + std::to_string(a) + "," + std::to_string(b) + ")");
      // Both tests match prefixes, so any longer name that begins this way also stops the machine.
      if (std::strncmp(r, "rt_", 3) == 0 || std::strncmp(r, "pout_op", 7) == 0) {
        m.message("KTX statement not supported");
        m.stop = 1;
      }
    };
  }
  ktx::LoadError load(const std::vector<uint8_t>& v) {
    loaded = m.load(v.data(), v.size());
    return loaded;
  }
  std::string message() const { return messages.empty() ? "" : messages.back(); }
  // The bytes are copied out because off need not be aligned for the type; the whole value must
  // lie inside the data.
  int16_t word(uint32_t off) const { int16_t v; std::memcpy(&v, &m.data[off], 2); return v; }
  int32_t lword(uint32_t off) const { int32_t v; std::memcpy(&v, &m.data[off], 4); return v; }
  int64_t dlword(uint32_t off) const { int64_t v; std::memcpy(&v, &m.data[off], 8); return v; }
  float flt(uint32_t off) const { float v; std::memcpy(&v, &m.data[off], 4); return v; }
  double dbl(uint32_t off) const { double v; std::memcpy(&v, &m.data[off], 8); return v; }
  // Reads up to the first zero byte, which must exist at or after off.
  std::string text(uint32_t off) const { return reinterpret_cast<const char*>(&m.data[off]); }
};

// Assembles, loads and runs; the run must load.
inline std::unique_ptr<Run> run(const ktxasm::Assembler& a, uint64_t budget = 0) {
  auto r = std::make_unique<Run>();
  // After a failed load nothing has run, and the reason stays in loaded for the caller to check.
  if (r->load(a.image()) != ktx::LoadError::none) return r;
  r->m.budget = budget;
  r->m.run();
  return r;
}

}  // namespace ktxtest
