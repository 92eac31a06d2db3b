// The fixture library of the foreign-call tests: routines that hand back
// what they were given, fill buffers, fault, stop the run or start another.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <type_traits>
#include <ktx/run_block.h>
#include "ktxtest_exports.h"
#include "run_exports.h"
#include "screen_exports.h"

namespace ktxfixture {
namespace {
std::atomic<int32_t> made{0};
std::atomic<uint64_t> last_value{0};  // the last argument, as its bits widened to 64

template <class T>
T echo(T v) {
  ++made;
  if constexpr (sizeof(T) == 8) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    last_value = bits;
  }
  else if constexpr (std::is_floating_point_v<T>) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    last_value = bits;
  }
  else last_value = uint64_t(v);
  return v;
}
PWS* current() {
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  return p;
}
std::atomic<int32_t (*)()> probe_fn{nullptr};

}  // namespace

int8_t echo_c(int8_t v) { return echo(v); }
uint8_t echo_uc(uint8_t v) { return echo(v); }
int16_t echo_s(int16_t v) { return echo(v); }
uint16_t echo_us(uint16_t v) { return echo(v); }
int32_t echo_i(int32_t v) { return echo(v); }
uint32_t echo_ui(uint32_t v) { return echo(v); }
int64_t echo_q(int64_t v) { return echo(v); }
uint64_t echo_uq(uint64_t v) { return echo(v); }
float echo_f(float v) { return echo(v); }
double echo_d(double v) { return echo(v); }
char* echo_t(char* v) { ++made; return v; }
void* echo_p(void* v) { ++made; return v; }

void fill(char* buffer, int32_t size) {
  ++made;
  const char text[] = "filled by ktxtest";
  if (size <= 0) return;
  const size_t n = std::min(size_t(size) - 1, sizeof text - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// The texts joined with '|' into `out`; their number.
int32_t join(char* out, ...) {
  ++made;
  va_list ap;
  va_start(ap, out);
  int32_t n = 0;
  out[0] = '\0';
  for (const char* s = va_arg(ap, const char*); s; s = va_arg(ap, const char*)) {
    if (n++) std::strcat(out, "|");
    std::strcat(out, s);
  }
  va_end(ap);
  return n;
}

int32_t* pair() {
  static int32_t two[2] = {7, 9};
  ++made;
  return two;
}

void fault() {
  ++made;
  // An address in the never-mapped first page (not null: the sanitizer
  // would stop at a null store before the fault).
  volatile int32_t* nowhere = reinterpret_cast<volatile int32_t*>(uintptr_t(64));
  *nowhere = 1;
}

// Runs program `name` from inside the call.
void nested(char* name) {
  ++made;
  PWS* p = current();
  if (!p || !name) return;
  std::memset(p->arg_text, 0, sizeof p->arg_text);
  std::strncpy(p->arg_text, name, sizeof p->arg_text - 1);
  run::run();
}

int32_t calls() { return made.load(); }

uint32_t flags11() {
  ++made;
  PWS* p = current();
  return p ? p->flags[11] : 0;
}

void stop_with(int16_t state) {
  ++made;
  PWS* p = current();
  if (p && p->run_block) p->run_block->stop_state = int8_t(state);
}

void nothing() { ++made; }

char* record_bytes() {
  static char bytes[] = {'a', 'b', '\xFF', 'c', 'd', '\0', 'e', 'f', '\0'};
  ++made;
  return bytes;
}

uint64_t last() { return last_value.load(); }

// A test's own check, run from inside a program (a plain function of the
// test giving a number).
void set_probe(void* fn) { probe_fn.store(reinterpret_cast<int32_t (*)()>(fn)); }

int32_t probe() {
  ++made;
  int32_t (*fn)() = probe_fn.load();
  return fn ? fn() : -1;
}

}  // namespace ktxfixture
