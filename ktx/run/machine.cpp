// The KTX instruction loop and its loader.
#include <ktx/machine.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zan/messages.h>

namespace ktx {

namespace {

// The text run() fails with when a handler gives R::bad while no stop is set, and when the code
// words run out in the middle of an instruction.
constexpr const char* kBadAddress = "Invalid address in ZANTOR KTX";
// The compiler leaves this position in a jump whose label it could not
// resolve (a label never defined, or defined on a line that did not compile).
constexpr uint32_t kUnresolvedLabel = 0xFFFFFFFF;
constexpr const char* kNoLabel = "Jump to a label that was not found when the program was compiled";
constexpr const char* kIllegal = "Illegal instruction in ZANTOR KTX";
// The line ending counts toward this limit, so a value of 198 characters keeps just the "\r" of
// its "\r\n".
constexpr size_t kPrintLineMax = 199;  // characters of a print line, value and tail

// Goes through memcpy because the offsets given here need not be aligned. The bytes are taken in
// the machine's own order.
uint32_t rd32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }

// Truncation as x86 does it: NaN and out-of-range values give the lowest value.
int32_t trunc32(double d) {
  // Written as a negated range so that NaN, which fails both comparisons, takes the INT32_MIN
  // path. The bounds lie one outside the type because the fraction is dropped: 2147483647.5 passes
  // and gives 2147483647.
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return int32_t(d);
}
int64_t trunc64(double d) {
  // The lower bound is inclusive here, unlike in trunc32: a double cannot hold -2^63 - 1, while
  // -2^63 itself is exact and a valid result.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return int64_t(d);
}

// Widens by the signedness of the type: the bytes FF FF read as WORD give -1, as UNSIGNED 65535.
// Types without a case of their own, the pointer types among them, are read as four signed bytes.
// The caller must have checked that the type's width fits the room.
int64_t get_int(const uint8_t* p, int t) {
  switch (t) {
    case CHAR: case BYTE: return int8_t(*p);
    case WORD: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case UNSIGNED: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case DLWORD: { int64_t v; std::memcpy(&v, p, 8); return v; }
    case FLOAT: { float v; std::memcpy(&v, p, 4); return trunc32(v); }
    case DOUBLE: { double v; std::memcpy(&v, p, 8); return trunc64(v); }
    default: { int32_t v; std::memcpy(&v, p, 4); return v; }
  }
}
// The low bytes of `v`, as many as the type is wide.
void put_int(uint8_t* p, int t, int64_t v) {
  // The case is chosen by width alone, so a FLOAT or DOUBLE would get integer bits; put_double
  // handles those two before it comes here. High bytes are dropped: 300 into a one-byte type
  // stores 44.
  switch (type_width(t)) {
    case 1: *p = uint8_t(v); break;
    case 2: { const uint16_t u = uint16_t(v); std::memcpy(p, &u, 2); break; }
    case 4: { const uint32_t u = uint32_t(v); std::memcpy(p, &u, 4); break; }
    case 8: { const uint64_t u = uint64_t(v); std::memcpy(p, &u, 8); break; }
    default: break;
  }
}
double get_double(const uint8_t* p, int t) {
  if (t == FLOAT) { float v; std::memcpy(&v, p, 4); return v; }
  if (t == DOUBLE) { double v; std::memcpy(&v, p, 8); return v; }
  return double(get_int(p, t));
}
void put_double(uint8_t* p, int t, double v) {
  if (t == FLOAT) { float f = float(v); std::memcpy(p, &f, 4); }
  else if (t == DOUBLE) std::memcpy(p, &v, 8);
  else put_int(p, t, t == DLWORD ? trunc64(v) : int64_t(trunc32(v)));
}
bool has_point(const char* s) { return std::strchr(s, '.') != nullptr; }

}  // namespace

// Foreign calls (opcode 79): arguments are built by the kinds the export's
// signature gives, when the value type may pass to them; the result is
// stored by the instruction's return type.
namespace {

constexpr int kFixedCallWords = 6;

// The test of c is needed because strchr also finds the terminating zero: without it the end of a
// signature would match whatever set is asked for.
bool one_of(char c, const char* set) { return c && std::strchr(set, c); }
bool pointer_type(int t) { return t == HANDLE || (t >= POINTER && t <= ADDR); }

// The argument codes of a signature "r(a...)" and whether a run follows.
struct Params {
  std::string fixed;
  bool texts = false;  // "...": a null-ended run of texts
  bool pairs = false;  // "~": a null-ended run of (pointer, length) pairs
};
// Reads up to the closing bracket or the first run mark, so "i(pt...)" gives fixed "pt" with texts
// set, and what follows the mark is not looked at. A signature without "(" has no parameters.
Params params_of(const char* sig) {
  Params p;
  const char* open = std::strchr(sig, '(');
  if (!open) return p;
  for (const char* c = open + 1; *c && *c != ')'; ++c) {
    if (*c == '.') { p.texts = true; break; }
    if (*c == '~') { p.pairs = true; break; }
    p.fixed += *c;
  }
  return p;
}

// Whether a routine returning `code` may store into return type `rt`.
bool result_fits(int rt, char code) {
  // Return type 0 stores nothing, so it agrees with whatever the routine returns.
  if (rt == 0) return true;
  if (rt >= CHAR && rt <= DLWORD) return one_of(code, "cCsSiIqQ");
  if (rt == FLOAT || rt == DOUBLE) return one_of(code, "fd");
  if (rt == FLSTR || rt == ELBUF) return one_of(code, "tp");
  if (rt >= HANDLE && rt <= ADDR) return one_of(code, "pt");
  return false;
}

}  // namespace

int32_t text_to_long(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  bool neg = false;
  if (*s == '-' || *s == '+') neg = *s++ == '-';
  // Accumulated unsigned so that too many digits wrap modulo 2^32 instead of overflowing:
  // "4294967297" gives 1. Reading stops at the first character that is not a digit, so "12ab"
  // gives 12 and a lone sign gives 0.
  uint32_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + uint32_t(*s - '0');
  return int32_t(neg ? 0u - v : v);
}

// Trailing text after the number is ignored, so "1.5x" gives 1.5; a text with no number at its
// start gives 0.
double text_to_double(const char* s) {
  char* end = nullptr;
  double v = std::strtod(s, &end);
  return end == s ? 0.0 : v;
}

// `out` must have room for max + 1 bytes, as the terminator comes after the cut. The cut is made
// on characters and does not round: 123456 with a maximum of 3 gives "123".
void double_to_text(double v, bool is_float, char* out, uint32_t max) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", is_float ? 7 : 15, v);
  // %g already drops trailing zeros; cut to the maximum.
  size_t n = std::strlen(buf);
  if (n > max) n = max;
  std::memcpy(out, buf, n);
  out[n] = 0;
}

// Rounds halves away from zero: 7 / 2 has q 3 and r 1, and 1 >= 2 - 1 raises q to 4, while 7 / 3
// has 1 < 3 - 1 and stays 2. -7 / 2 gives -4. A zero divisor gives 0.
int64_t rounded_div(int64_t a, int64_t b) {
  if (b == 0) return 0;
  // The true quotient, 2^63, does not fit the type and the division itself would be undefined, so
  // the wrapped value is returned directly.
  if (a == INT64_MIN && b == -1) return INT64_MIN;
  int64_t q = a / b, r = a % b;
  // Magnitudes are taken unsigned because INT64_MIN has no positive counterpart. The test below
  // compares with ab - ar rather than doubling ar, which could overflow.
  uint64_t ar = r < 0 ? 0 - uint64_t(r) : uint64_t(r);
  uint64_t ab = b < 0 ? 0 - uint64_t(b) : uint64_t(b);
  if (ar != 0 && ar >= ab - ar) q += ((a < 0) != (b < 0)) ? -1 : 1;
  return q;
}

LoadError Machine::load(const uint8_t* value, size_t length, bool load_only) {
  // Every check comes before the first store to the machine, so a value that is refused leaves the
  // previously loaded program and its state in place.
  if (length < 8) return LoadError::short_value;
  uint32_t de = rd32(value), ce = rd32(value + 4);
  if (de % 2 != 0 || de < kRunHeader || de > kMaxDataEnd) return LoadError::bad_data_end;
  // The order of the two tests matters: the difference is unsigned and would wrap if the code
  // ended before the data. The code must be whole 32-bit words.
  if (ce < de || (ce - de) % 4 != 0) return LoadError::bad_code_end;
  // Image offset n lies at n - kStoredFrom in the value, so this one test covers the data as well
  // as the whole code.
  if (length < size_t(ce) - kStoredFrom) return LoadError::truncated;
  data_end = de;
  code_end = ce;
  data_size = de + 8 + (load_only ? kLoadOnlySpare : 0);
  // The extra zero byte lies past data_size and ends a text that fills the data space to its last
  // byte; Loop::text() counts on it.
  data.assign(size_t(data_size) + 1, 0);
  // Image offsets 1520 .. data_end + 7, as far as the value holds them.
  size_t from = kRunHeader - kStoredFrom;
  size_t want = size_t(de) + 8 - kRunHeader;
  // The wanted range runs 8 bytes past the data end, into the start of the code. With less than
  // two words of code the value ends first and the rest stays zero. The subtraction cannot wrap,
  // because the length was checked against the code end above.
  size_t have = length - from < want ? length - from : want;
  std::memcpy(data.data() + kRunHeader, value + from, have);
  uint32_t code_bytes = ce - de;
  // Rounded up to whole words, with zeroed spare room behind the program's own code. next() tests
  // against this full size, so the spare words count as code too.
  code.assign((code_bytes + kCodeSpare + 3) / 4, 0);
  std::memcpy(code.data(), value + (de - kStoredFrom), code_bytes);
  // Both stacks grow downward: a pointer at its capacity means empty, 0 means full, and a push
  // decrements before it stores.
  sp = kStack;
  gsp = kGosub;
  pc = 0;
  stop = 0;
  run_error = false;
  // run() decrements before it tests, so the first instruction runs without a poll and the second
  // is preceded by one; after that the interval is kPollEvery.
  countdown = 2;
  first_row = true;
  // Entry 0 is taken by an empty extent, so that token 0 can stand for a null pointer in program
  // variables.
  tokens.assign(1, Extent{});
  token_of.clear();
  current_data = nullptr;
  current_room = 0;
  // Nothing may still point into the spaces just replaced.
  for (Extent& e : slots) e = Extent{};
  // Slot 0 is left out because kAbsolute with slot number 0 is the null reference.
  next_slot = 1;
  x = y = nullptr;
  xroom = yroom = 0;
  xref = yref = 0;
  return LoadError::none;
}

// Native pointers are kept in program variables as 32-bit tokens. One base address has one token:
// asking again returns the same number and replaces the recorded size, so the newest size holds
// for the copies of the token that are already stored.
uint32_t Machine::token_for(uint8_t* base, uint32_t size) {
  if (!base) return 0;
  auto it = token_of.find(base);
  if (it != token_of.end()) {
    tokens[it->second].size = size;
    return it->second;
  }
  // A full table gives token 0, so the program sees a null pointer and not an error. Entry 0
  // counts toward the limit.
  if (tokens.size() >= kMaxTokens) return 0;
  uint32_t t = uint32_t(tokens.size());
  tokens.push_back(Extent{base, size});
  token_of.emplace(base, t);
  return t;
}

// A reference without the kAbsolute bit is an offset in the data space, and one with it names a
// slot that holds a native extent. `room` receives the bytes left from the address on, and callers
// must test widths against it. `which` selects the scratch cell used for a null or unknown slot,
// so operands X and Y can both be null without sharing memory.
uint8_t* Machine::address(uint32_t ref, uint32_t& room, int which) {
  if (!(ref & kAbsolute)) {
    // A null return with room 0 makes the handlers give R::bad, unlike a null slot reference,
    // which is readable and writable scratch.
    if (ref >= data_size) { room = 0; return nullptr; }
    room = data_size - ref;
    return data.data() + ref;
  }
  uint32_t slot = ref & ~kAbsolute;
  if (slot == 0 || slot >= kSlots || !slots[slot].base) {
    // Cleared at each use, so a null operand reads as zero or as an empty text, whatever an
    // earlier instruction wrote through it. A pointer obtained before with the same `which` sees
    // its cell cleared too.
    std::memset(scratch[which], 0, sizeof scratch[which]);
    room = kScratch;
    return scratch[which];
  }
  room = slots[slot].size;
  return slots[slot].base;
}

bool Machine::next_word(uint32_t& w) {
  if (pc >= code.size()) return false;
  w = code[pc++];
  return true;
}

bool Machine::push_ref(uint32_t ref) {
  if (sp == 0) { fail("KTX stack overflow"); return false; }
  stack[--sp] = ref;
  return true;
}

bool Machine::pop_ref(uint32_t& ref) {
  if (sp >= kStack) { fail("KTX stack underflow"); return false; }
  ref = stack[sp++];
  return true;
}

void Machine::message(const char* text) {
  if (host.message) host.message(host.ctx, zan::MSG_KTX, text);
}

namespace {

// The loop's working parts, kept out of the header.
struct Loop {
  // The state stays in the Machine; this object holds just the reference, so handlers and host
  // callbacks see the same stacks, position and stop flag.
  Machine& m;

  bool next(uint32_t& w) {
    if (m.pc >= m.code.size()) return false;
    w = m.code[m.pc++];
    return true;
  }
  // False, with the run stopped on a run error, for a jump the compiler
  // could not give its label's position.
  bool to_label(uint32_t target) {
    if (target != kUnresolvedLabel) return true;
    m.fail(kNoLabel);
    return false;
  }
  // The address and room of a reference; null when it lies outside.
  uint8_t* resolve(uint32_t ref, uint32_t& room, int which) { return m.address(ref, room, which); }
  // Slots are handed out in rotation and skip 0, so a slot reference stays good only until kSlots
  // - 1 further slots have been given out; after that its number names another extent. A null base
  // or an empty extent yields the null reference and uses no slot.
  uint32_t new_slot(uint8_t* base, uint32_t size) {
    if (!base || size == 0) return kAbsolute;
    uint32_t s = m.next_slot;
    m.next_slot = s + 1 >= Machine::kSlots ? 1 : s + 1;
    m.slots[s] = Extent{base, size};
    return kAbsolute | s;
  }
  bool push(uint32_t ref) {
    if (m.sp == 0) { m.fail("KTX stack overflow"); return false; }
    m.stack[--m.sp] = ref;
    return true;
  }
  bool pop() {
    if (m.sp >= Machine::kStack) { m.fail("KTX stack underflow"); return false; }
    ++m.sp;
    return true;
  }
  // Replaces the top entry without changing the depth; this is how an instruction leaves its
  // result's reference where an operand's was.
  bool set_top(uint32_t ref) {
    if (m.sp >= Machine::kStack) { m.fail("KTX stack underflow"); return false; }
    m.stack[m.sp] = ref;
    return true;
  }
  // A text that ends inside its room; null otherwise.
  const char* text(const uint8_t* p, uint32_t room) {
    if (!p) return nullptr;
    // The data space and the scratch cells end with a zero byte past the room.
    return std::memchr(p, 0, size_t(room) + 1) ? reinterpret_cast<const char*>(p) : nullptr;
  }
  // Copies at most n characters of s to the destination, cut to its room.
  bool put_text(uint8_t* d, uint32_t room, const char* s, size_t n) {
    // Room 0 is refused because room - 1 below would wrap. "abcdef" with n 4 and room 3 is first
    // limited to 4 characters and then to 2, giving "ab" and its terminator. The copy is a
    // memmove, since source and destination may overlap.
    if (!d || room == 0) return false;
    size_t len = strnlen(s, n);
    if (len > room - 1) len = room - 1;
    std::memmove(d, s, len);
    d[len] = 0;
    return true;
  }
  // The text-result rule: the next word is the destination's maximum length.
  bool text_result(uint8_t* d, uint32_t room, const char* s) {
    // The length word is part of the instruction, so a handler must take it exactly once on each
    // path that goes on; otherwise the loop would run it as the next instruction, or skip a real
    // one.
    uint32_t n;
    if (!next(n)) return false;
    return put_text(d, room, s, n);
  }
  // Without `floating` the value goes through int32_t, so the caller must pass one that fits 32
  // bits. It takes the length word through text_result().
  bool number_text(uint8_t* d, uint32_t room, double v, bool floating, bool is_float) {
    char buf[210];
    if (floating) m.numbers.from_double(v, is_float, buf, 199);
    else std::snprintf(buf, sizeof buf, "%d", int32_t(v));
    return text_result(d, room, buf);
  }

  // `next` goes on with the following instruction, `end` sets stop to 2, and `bad` fails with
  // kBadAddress. The last two leave a stop that is already set as it is.
  enum class R { next, end, bad };

  R arith(uint8_t op);
  R compare(uint8_t op);
  R convert(uint8_t op);
  R convert_value(int code, bool reverse, const uint8_t* s, uint32_t sroom, uint8_t* d,
                  uint32_t droom);
  R path();
  R subscript();
  R substring();
  R texts(uint8_t op);
  R print();
  R row_advance();
  R date_time(uint8_t op);
  R foreign_call();
  R data_access();
  bool argument(int t, uint8_t* p, uint32_t room, char code, zan::ExportValue& v);
  uint32_t returned_extent(int rt, const uint8_t* p);
  bool store_result(int rt, const uint32_t* words, const zan::ExportValue& r);
  uint32_t token_for_source(const uint8_t* s, uint32_t room) {
    return m.token_for(const_cast<uint8_t*>(s), room);
  }
  void outside(const char* routine, int32_t a = 0, int32_t b = 0) {
    if (m.host.outside) m.host.outside(m.host.ctx, m, routine, a, b);
  }
  // Differs from outside() when the host has no such callback: outside() then does nothing, while
  // this fails the run.
  void statement(const char* routine) {
    if (m.host.outside) m.host.outside(m.host.ctx, m, routine, 0, 0);
    else m.fail("KTX statement not supported");
  }
  void poll() {
    // A budget of 0 on entry means no limit. It is charged in steps of kPollEvery, not per
    // instruction, and the run stops at the poll that brings it to 0.
    if (m.budget) {
      m.budget = m.budget > Machine::kPollEvery ? m.budget - Machine::kPollEvery : 0;
      if (m.budget == 0) m.stop = 2;
    }
    if (m.host.poll) m.host.poll(m.host.ctx, m);
    // Read and cleared in one atomic step, so a request made from another thread is acted on once
    // and one that arrives meanwhile is not lost. DONE is set to 0 unless the request was
    // kStopKeepingDone.
    if (const uint32_t request = m.stop_request.exchange(0, std::memory_order_acq_rel)) {
      m.stop = 2;
      if (request != Machine::kStopKeepingDone) put_int(m.data.data() + sys::DONE, WORD, 0);
    }
  }
  void run();
};

// Computes X op Y into X's storage and puts X's reference on top of the stack. The text forms take
// one further word, the maximum length; the numeric forms take none.
Loop::R Loop::arith(uint8_t op) {
  int t = m.type;
  if (t == FLSTR || t == ELBUF) {
    const char* a = text(m.x, m.xroom);
    const char* b = text(m.y, m.yroom);
    if (!a || !b) return R::bad;
    // For texts, adding means joining: "abc" and "defg" with a maximum of 5 give "abcde". When X
    // already has the maximum length or more it is left as it is, not cut.
    if (op == OP_ADD) {
      uint32_t n;
      if (!next(n)) return R::bad;
      size_t la = std::strlen(a);
      size_t room = m.xroom - 1;
      size_t lim = n < room ? n : room;
      if (la < lim) {
        // Measured before the move, because a text added to itself overwrites its own terminator
        // while it is copied.
        size_t lb = std::strlen(b);
        if (lb > lim - la) lb = lim - la;
        std::memmove(m.x + la, b, lb);
        m.x[la + lb] = 0;
      }
      return set_top(m.xref) ? R::next : R::end;
    }
    bool logic = op == OP_AND || op == OP_OR || op == OP_XOR || op == OP_SHL || op == OP_SHR;
    if (logic) {
      // Bit operations on number texts work in 32 bits, and the shift count is taken modulo 32, so
      // a count of 33 shifts by 1.
      int32_t p = m.numbers.to_long(a), q = m.numbers.to_long(b), r = 0;
      switch (op) {
        case OP_AND: r = p & q; break;
        case OP_OR: r = p | q; break;
        case OP_XOR: r = p ^ q; break;
        case OP_SHL: r = int32_t(uint32_t(p) << (q & 31)); break;
        default: r = p >> (q & 31); break;
      }
      if (!number_text(m.x, m.xroom, r, false, false)) return R::bad;
    } else {
      double p = m.numbers.to_double(a), q = m.numbers.to_double(b), r = 0;
      switch (op) {
        case OP_SUB: r = p - q; break;
        case OP_MUL: r = p * q; break;
        // A zero divisor gives 0 and no error, in the remainder below as well. The remainder has
        // the sign of the first operand: -7 and 3 give -7 + 6 = -1.
        case OP_DIV: r = q == 0 ? 0 : p / q; break;
        default: r = q == 0 ? 0 : p - std::trunc(p / q) * q; break;
      }
      if (!number_text(m.x, m.xroom, r, true, false)) return R::bad;
    }
    return set_top(m.xref) ? R::next : R::end;
  }
  uint32_t w = type_width(t);
  if (w == 0) return R::bad;
  if (w > m.xroom || w > m.yroom) return R::bad;
  if (t == FLOAT || t == DOUBLE) {
    double p = get_double(m.x, t), q = get_double(m.y, t), r = 0;
    switch (op) {
      case OP_ADD: r = p + q; break;
      case OP_SUB: r = p - q; break;
      case OP_MUL: r = p * q; break;
      case OP_DIV: r = q == 0 ? 0 : p / q; break;
      case OP_REM: r = q == 0 ? 0 : p - std::trunc(p / q) * q; break;
      // Bit operations on floating values first truncate both operands to 32 bits: 6.9 AND 3.2
      // becomes 6 AND 3, which is 2.
      default: {
        int32_t a = trunc32(p), b = trunc32(q), c;
        if (op == OP_AND) c = a & b;
        else if (op == OP_OR) c = a | b;
        else if (op == OP_XOR) c = a ^ b;
        else if (op == OP_SHL) c = int32_t(uint32_t(a) << (b & 31));
        else c = a >> (b & 31);
        r = c;
      }
    }
    put_double(m.x, t, r);
    return set_top(m.xref) ? R::next : R::end;
  }
  int64_t p = get_int(m.x, t), q = get_int(m.y, t), r = 0;
  bool wide = t == DLWORD;
  switch (op) {
    // Done unsigned so that overflow wraps. put_int() then keeps the low bytes, so 32767 + 1 in a
    // WORD stores -32768.
    case OP_ADD: r = int64_t(uint64_t(p) + uint64_t(q)); break;
    case OP_SUB: r = int64_t(uint64_t(p) - uint64_t(q)); break;
    case OP_MUL: r = int64_t(uint64_t(p) * uint64_t(q)); break;
    case OP_DIV:
      // DLWORD divides through the machine's number routines, while the narrower types truncate
      // toward zero here: 7 / 2 as WORD gives 3.
      if (wide) r = m.numbers.div_rounded(p, q);
      else r = q == 0 ? 0 : (p == INT64_MIN && q == -1) ? p : p / q;
      break;
    // -1 is singled out because INT64_MIN % -1 is undefined; the remainder by -1 is 0 in any case.
    case OP_REM: r = (q == 0 || q == -1) ? 0 : p % q; break;
    case OP_AND: r = p & q; break;
    case OP_OR: r = p | q; break;
    case OP_XOR: r = p ^ q; break;
    case OP_SHL: r = int64_t(uint64_t(p) << (q & 31)); break;
    default: r = p >> (q & 31); break;
  }
  put_int(m.x, t, r);
  return set_top(m.xref) ? R::next : R::end;
}

// Reduces the pair to the sign of d, and then lets the opcode decide on it. One stack entry is
// dropped first. The words after the operands are the length, for FLSTR and ELBUF alone, and then
// the jump target.
Loop::R Loop::compare(uint8_t op) {
  if (!pop()) return R::end;
  int t = m.type;
  const uint8_t* a = m.x;
  const uint8_t* b = m.y;
  uint32_t ar = m.xroom, br = m.yroom;
  // Exchanges the operands and their rooms together, then clears the bit so that the plain type
  // selects the case.
  if (t & kSwapBit) { std::swap(a, b); std::swap(ar, br); t &= ~kSwapBit; }
  int64_t d = 0;
  switch (t) {
    case CHAR: case BYTE: case WORD: case UNSIGNED: case LWORD: case HANDLE: {
      uint32_t w = type_width(t);
      if (w > ar || w > br) return R::bad;
      // The operands are at most 32 bits wide and are widened to 64, so the difference cannot
      // overflow and its sign is right.
      d = get_int(a, t) - get_int(b, t);
      break;
    }
    case DLWORD: {
      if (8 > ar || 8 > br) return R::bad;
      int64_t p = get_int(a, t), q = get_int(b, t);
      d = p < q ? -1 : p > q ? 1 : 0;
      break;
    }
    case FLOAT: case DOUBLE: {
      uint32_t w = type_width(t);
      if (w > ar || w > br) return R::bad;
      double p = get_double(a, t), q = get_double(b, t);
      // When either value is NaN both comparisons are false, so d is 0 and the pair counts as
      // equal.
      d = p < q ? -1 : p > q ? 1 : 0;
      break;
    }
    case FLSTR: case ELBUF: {
      uint32_t len;
      // Taken even when the comparison turns out not to need it, because the jump target is the
      // word after it.
      if (!next(len)) return R::bad;
      const char* p = text(a, ar);
      const char* q = text(b, br);
      if (!p || !q) return R::bad;
      uint8_t pa = uint8_t(p[0]), qa = uint8_t(q[0]);
      // A first byte of 0xFF counts as 0 and settles the result from the first bytes alone: such a
      // text equals an empty one and is less than "a".
      if (pa == 0xFF || qa == 0xFF) {
        d = int(pa == 0xFF ? 0 : pa) - int(qa == 0xFF ? 0 : qa);
      } else if (pa != qa) {
        d = pa > qa ? 1 : -1;
      } else {
        // str_compare (Y, X): the sign as seen from X.
        int c = t == FLSTR ? std::strcmp(q, p) : std::strncmp(q, p, len);
        // The library call had the second operand first, so its sign is turned round: "b" against
        // "a" makes c negative and d 1. ELBUF looks at no more than `len` characters, FLSTR at the
        // whole text.
        d = c > 0 ? -1 : c < 0 ? 1 : 0;
      }
      break;
    }
    case POINTER: d = 0; break;
    case PCHAR: case PUCHAR: {
      if (4 > ar || 4 > br) return R::bad;
      uint32_t ta = rd32(a), tb = rd32(b);
      // A zero or unknown token, an empty extent and an extent without a zero byte all count as
      // the empty text, so a null pointer equals an empty string.
      auto obj = [&](uint32_t tok) -> const char* {
        if (tok == 0 || tok >= m.tokens.size()) return "";
        const Extent& e = m.tokens[tok];
        if (e.size == 0 || !std::memchr(e.base, 0, e.size)) return "";
        return reinterpret_cast<const char*>(e.base);
      };
      int c = std::strcmp(obj(ta), obj(tb));
      d = c < 0 ? -1 : c > 0 ? 1 : 0;
      break;
    }
    default:
      m.fail(kIllegal);
      return R::end;
  }
  bool jump = false;
  switch (op) {
    case OP_JNE: jump = d != 0; break;
    case OP_JEQ: jump = d == 0; break;
    case OP_JGE: jump = d >= 0; break;
    case OP_JGT: jump = d > 0; break;
    case OP_JLE: jump = d <= 0; break;
    default: jump = d < 0; break;
  }
  uint32_t target;
  // Read whether or not the jump is taken, so that the position moves past it. An unresolved label
  // fails the run just when the jump would be made.
  if (!next(target)) return R::bad;
  if (jump && !to_label(target)) return R::end;
  if (jump) m.pc = target;
  return R::next;
}

// Converts one value; `code` is a conversion code.
Loop::R Loop::convert_value(int code, bool reverse, const uint8_t* s, uint32_t sroom,
                            uint8_t* d, uint32_t droom) {
  // First settles the source and target types from the code, or finishes right away for the codes
  // that move a handle, a token or an address; the value types then share the rules at the end.
  // Each path takes exactly the extra words its code carries.
  if (!s || !d) return R::bad;
  int from = 0, to = 0;
  if (conversion_pair(code, from, to)) {
    // Codes above 55 keep their direction, but `reverse` still matters for them in the rounding
    // step further down.
    if (reverse && code <= 55) std::swap(from, to);
  } else if (code == kCopyPointer || code == kCopyToken || code == kPointerToLong ||
             code == kHandleFirst || code == kHandleLast) {
    if (4 > sroom || 4 > droom) return R::bad;
    std::memmove(d, s, 4);
    return R::next;
  } else if (code >= kAddressFirst && code <= kAddressLast) {
    if (4 > droom) return R::bad;
    // Stores a token for the source's storage, not its value; the token's size is the room left
    // from there.
    uint32_t tok = token_for_source(s, sroom);
    std::memcpy(d, &tok, 4);
    // These codes carry one word more, which is taken and dropped to keep the position right.
    if (code >= 60) { uint32_t skip; if (!next(skip)) return R::bad; }
    return R::next;
  } else if (code == kHandleFirst + 1) {
    if (4 > sroom || 8 > droom) return R::bad;
    put_int(d, DLWORD, int32_t(rd32(s)));
    return R::next;
  } else if (code == kHandleFirst + 2) {
    if (4 > sroom) return R::bad;
    return number_text(d, droom, int32_t(rd32(s)), false, false) ? R::next : R::bad;
  } else {
    int rd = 0, tg = 0;
    if (!pointee_pair(code, rd, tg)) {
      m.fail("Invalid conversion type");
      return R::end;
    }
    // Read through the pointer: a token whose object holds the value.
    if (4 > sroom) return R::bad;
    // Read before the scratch cell is cleared below, since a null source reference points at that
    // very cell.
    uint32_t tok = rd32(s);
    const uint8_t* src = m.scratch[0];
    uint32_t room = Machine::kScratch;
    // Text needs at least one byte and must end inside its extent; other types need their full
    // width. When that fails the value is read from the cleared cell, so a null pointer gives 0 or
    // an empty text.
    uint32_t need = rd == FLSTR ? 1 : type_width(rd);
    if (tok != 0 && tok < m.tokens.size() && m.tokens[tok].size >= need &&
        (rd != FLSTR || std::memchr(m.tokens[tok].base, 0, m.tokens[tok].size))) {
      src = m.tokens[tok].base;
      room = m.tokens[tok].size;
    } else {
      std::memset(m.scratch[0], 0, sizeof m.scratch[0]);
    }
    if (rd == HANDLE) rd = LWORD;
    if (tg == HANDLE) tg = LWORD;
    from = rd;
    to = tg;
    s = src;
    sroom = room;
  }
  // Between value types 1 to 10.
  uint32_t sw = type_width(from), dw = type_width(to);
  if (sw > sroom || dw > droom) return R::bad;
  bool text_from = is_text(from), text_to = is_text(to);
  if (text_from || text_to) {
    if (text_from && text_to) {
      const char* t = text(s, sroom);
      if (!t) return R::bad;
      return text_result(d, droom, t) ? R::next : R::bad;
    }
    if (text_to) {
      if (from == CHAR) {
        char one[2] = {char(*s), 0};
        return text_result(d, droom, one) ? R::next : R::bad;
      }
      if (from == FLOAT || from == DOUBLE)
        return number_text(d, droom, get_double(s, from), true, from == FLOAT) ? R::next : R::bad;
      // Kept apart from the smaller integers, which go through a double: a double is exact for 32
      // bits but not for each 64-bit value.
      if (from == DLWORD) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(get_int(s, DLWORD)));
        return text_result(d, droom, buf) ? R::next : R::bad;
      }
      return number_text(d, droom, double(get_int(s, from)), false, false) ? R::next : R::bad;
    }
    const char* t = text(s, sroom);
    if (!t) return R::bad;
    uint32_t skip;
    // The length word has no use for a numeric target but is present, so it is dropped. One- and
    // two-byte targets are narrowed through 16 bits: "70000" into a WORD stores 4464.
    if (!next(skip)) return R::bad;
    if (to == FLOAT || to == DOUBLE) put_double(d, to, m.numbers.to_double(t));
    else if (to == DLWORD) put_int(d, to, std::strtoll(t, nullptr, 10));
    else if (dw == 4) put_int(d, to, m.numbers.to_long(t));
    else put_int(d, to, int16_t(m.numbers.to_long(t)));
    return R::next;
  }
  // Same width and same kind means a plain copy of the bits: WORD -1 becomes UNSIGNED 65535. This
  // also takes CHAR to BYTE, before the digit rule below, so '7' stays 55 there.
  if (sw == dw && (from == FLOAT) == (to == FLOAT) && (from == DOUBLE) == (to == DOUBLE)) {
    std::memmove(d, s, sw);
    return R::next;
  }
  if (from == CHAR) {
    // To a wider number a CHAR converts as a digit: '7' is 55, less 48 gives 7. There is no check
    // that it is a digit, so 'A' gives 17.
    int64_t v = int64_t(int8_t(*s)) - '0';
    if (to == FLOAT || to == DOUBLE) put_double(d, to, double(v));
    else put_int(d, to, v);
    return R::next;
  }
  if (from == FLOAT || from == DOUBLE) {
    double v = get_double(s, from);
    if (to == FLOAT || to == DOUBLE) { put_double(d, to, v); return R::next; }
    // A small push away from zero before the truncation, so that a value just under a whole number
    // reaches it: 2.99995 becomes 3.00005 and gives 3.
    if (reverse) v += v >= 0 ? 0.0001 : -0.0001;
    put_int(d, to, to == DLWORD ? trunc64(v) : int64_t(trunc32(v)));
    return R::next;
  }
  int64_t v = get_int(s, from);
  if (to == FLOAT || to == DOUBLE) put_double(d, to, double(v));
  else put_int(d, to, v);
  return R::next;
}

// The opcode decides where source and destination lie and what happens to the stack; the type
// field holds the conversion code. Cases without a branch here convert X into Y and leave the
// stack as the operand decode left it.
Loop::R Loop::convert(uint8_t op) {
  bool reverse = op == OP_CONV3_REV || op == OP_CONV1_REV || op == OP_CONV2_REV ||
                 op == OP_CONV0_REV || op == OP_CONV5_REV || op == OP_CONV6_REV ||
                 op == OP_CONV7_REV;
  const uint8_t* s = m.x;
  uint8_t* d = m.y;
  uint32_t sr = m.xroom, dr = m.yroom;
  switch (op) {
    case OP_CONV2: case OP_CONV2_REV: {  // the entry below the top is the source; the next word the destination
      if (m.sp + 1 >= Machine::kStack) { m.fail("KTX stack underflow"); return R::end; }
      uint32_t dref;
      if (!next(dref)) return R::bad;
      s = resolve(m.stack[m.sp + 1], sr, 0);
      d = resolve(dref, dr, 1);
      // The destination's reference takes the place of the source's, one below the top; the top
      // entry itself stays.
      m.stack[m.sp + 1] = dref;
      break;
    }
    case OP_CONV3: case OP_CONV3_REV: case OP_CONV6: case OP_CONV6_REV:
      // The other direction, Y into X. Both were resolved during the operand decode, so dropping
      // the stack entry does not affect them.
      s = m.y; sr = m.yroom; d = m.x; dr = m.xroom;
      if (!pop()) return R::end;
      break;
    case OP_CONV5: case OP_CONV5_REV: case OP_CONV7: case OP_CONV7_REV:
      if (!pop()) return R::end;
      break;
    case OP_CONV_DATA:
      // Without a current value the conversion reads the data space from NULL_ on, so the
      // destination still gets a value.
      if (m.current_data) {
        s = m.current_data;
        sr = m.current_room;
      } else {
        s = m.data.data() + sys::NULL_;
        sr = m.data_size - sys::NULL_;
      }
      break;
    default: break;
  }
  return convert_value(m.type, reverse, s, sr, d, dr);
}

// Follows a chain of pointers and pushes a reference to where it ends. The first word is the data
// offset of a token; each later one is an offset in the current object, and its kAbsolute bit says
// to load the token stored there. With 8 marked and then 4, the token at byte 8 is loaded and byte
// 4 of its object is the result.
Loop::R Loop::path() {
  uint32_t off;
  if (!next(off)) return R::bad;
  if (off >= m.data_size || 4 > m.data_size - off) return R::bad;
  uint32_t tok = rd32(m.data.data() + off);
  const Extent* e = tok && tok < m.tokens.size() ? &m.tokens[tok] : nullptr;
  // Kept in 64 bits so that adding an offset and the pointer's width cannot wrap before the test
  // against the size.
  uint64_t at = 0;
  bool follow = true;  // the word before has bit 31 set (or this is the first)
  bool null = e == nullptr;
  while (follow) {
    uint32_t w;
    if (!next(w)) return R::bad;
    follow = (w & kAbsolute) != 0;
    // Once the chain is broken the remaining words are still taken, since the next instruction
    // starts after the last of them.
    if (null) continue;
    at += w & ~kAbsolute;
    if (follow) {
      // Read the pointer stored there, only inside the object.
      if (at + 4 > e->size) { null = true; continue; }
      uint32_t t2 = rd32(e->base + at);
      e = t2 && t2 < m.tokens.size() ? &m.tokens[t2] : nullptr;
      null = e == nullptr;
      at = 0;
    }
  }
  uint32_t ref = kAbsolute;
  // The reference covers just the rest of the object. A broken chain or an offset outside pushes
  // the null reference, which later reads as zero, and is not an error in itself.
  if (!null && at < e->size) ref = new_slot(e->base + at, uint32_t(e->size - at));
  return push(ref) ? R::next : R::end;
}

// Moves Y's reference to the element that the one-based index in X selects. The type field counts
// the words that follow; of these the last holds the bound in its low 16 bits and the one before
// it the element size. Index 3 with size 10 moves 20 bytes on.
Loop::R Loop::subscript() {
  if (2 > m.xroom) return R::bad;
  int32_t n = int32_t(get_int(m.x, WORD));
  int words = m.type;
  // At least two words are needed because the last two are read below.
  if (words < 2 || m.pc + uint32_t(words) > m.code.size()) return R::bad;
  m.pc += uint32_t(words);
  uint32_t bound = m.code[m.pc - 1] & 0xFFFF;
  uint32_t size = m.code[m.pc - 2];
  if (n < 1 || uint32_t(n) > bound) {
    char buf[48];
    // Shown as an unsigned 16-bit number, so index -1 is reported as 65535.
    std::snprintf(buf, sizeof buf, "Illegal subscript: %u", unsigned(uint16_t(n)));
    m.message(buf);
    if (!m.worker) {
      m.run_error = true;  // the run ends as at END, but on an error
      m.stop = 2;
      return R::end;
    }
    // A worker goes on with the first element after the message; other runs have ended above.
    n = 1;
  }
  // Widened before the multiplication, since index times size can exceed 32 bits.
  uint64_t delta = uint64_t(n - 1) * size;
  uint32_t ref;
  if (!(m.yref & kAbsolute)) {
    uint64_t r = uint64_t(m.yref) + delta;
    ref = r < m.data_size ? uint32_t(r) : m.data_size;  // past the end: refused at use
  } else {
    // A native extent cannot be addressed by offset, so the element gets a slot of its own with
    // the room that remains.
    ref = (m.y && delta < m.yroom) ? new_slot(m.y + delta, uint32_t(m.yroom - delta)) : kAbsolute;
  }
  return set_top(ref) ? R::next : R::end;
}

// Source, start and count come from the stack entry under the top, X and Y. The destination is the
// next word, and its reference replaces the source's. Type bit 0x20 selects a fixed-width element
// copy; otherwise bit 0x1 makes Y an end position, and bit 0x2 bounds the work by the text's real
// length.
Loop::R Loop::substring() {
  if (!pop()) return R::end;
  uint32_t dref;
  if (!next(dref)) return R::bad;
  if (m.sp >= Machine::kStack) { m.fail("KTX stack underflow"); return R::end; }
  uint32_t sr, dr;
  uint8_t* s = resolve(m.stack[m.sp], sr, 0);
  m.stack[m.sp] = dref;
  uint8_t* d = resolve(dref, dr, 1);
  if (!s || !d || dr == 0) return R::bad;
  int t = m.type;
  if (t & 0x20) {
    uint32_t size = uint32_t(t & 0x1F);
    if (size != 1 && size != 2 && size != 4 && size != 8) return R::next;
    if (4 > m.xroom) return R::bad;
    // Here the index is zero-based: index 3 with size 4 copies bytes 12 to 15. A negative index
    // turns into a large unsigned one, which the test below refuses.
    uint64_t at = uint64_t(uint32_t(get_int(m.x, LWORD))) * size;
    if (at + size > sr || size > dr) return R::bad;
    std::memmove(d, s + at, size);
    return R::next;
  }
  if (2 > m.xroom || 2 > m.yroom) return R::bad;
  int32_t start = int32_t(get_int(m.x, WORD));
  int32_t n = int32_t(get_int(m.y, WORD));
  if (start == 0) start = 1;
  const char* st = text(s, sr);
  if (!st) return R::bad;
  if (n == 0) { d[0] = 0; return R::next; }
  int32_t slen = int32_t(std::strlen(st));
  int32_t L;
  if (t & 0x2) {
    L = slen;
    if (L == 0) { d[0] = 0; return R::next; }
    if (start > L) start = L + 1;
    // Keeps the result empty when the start is past the end. Otherwise an end of -1 would mean the
    // last character, and the exchange of start and end below would return it.
    if (n < 0 && start == L + 1) n = L + 1;
  } else {
    L = start + n;
  }
  // A negative start counts from the end: in "abcdef", -2 becomes 6 + 1 - 2 = 5, the "e". One that
  // reaches before the text becomes 1.
  if (start < 0) { start = L + 1 + start; if (start < 1) start = 1; }
  int32_t first, count;
  if (t & 0x1) {
    // Both ends are included and may come in either order: in "abcdef" start 4 and end 2 give
    // first 2, last 4 and count 3, so "bcd". A negative end counts back as a negative start does.
    int32_t end = n;
    if (end < 0) { end = L + 1 + end; if (end < 0) end = 0; }
    first = start < end ? start : end;
    int32_t last = start < end ? end : start;
    if (first < 1) first = 1;
    if (first > L) { d[0] = 0; return R::next; }
    count = last - first + 1;
  } else {
    if (start > L) { d[0] = 0; return R::next; }
    first = start;
    // As a count, the sign of n is dropped, so -3 copies three characters forward from the start.
    count = n < 0 ? -n : n;
  }
  // Copy only inside the source text (or its room) and the destination's room.
  int64_t avail = (t & 0x2) ? int64_t(slen) - (first - 1) : int64_t(sr) - (first - 1);
  if (avail < 0) avail = 0;
  int64_t c = count < avail ? count : avail;
  // With bit 0x2 the copy is cut to what the text and the destination hold; without it a count
  // that does not fit refuses the instruction.
  if (t & 0x2) {
    if (c > int64_t(dr) - 1) c = int64_t(dr) - 1;
    std::memmove(d, s + first - 1, size_t(c));
    d[c] = 0;
  } else {
    if (count > avail || int64_t(count) > int64_t(dr) - 1) return R::bad;
    std::memmove(d, s + first - 1, size_t(count));
    d[count] = 0;
  }
  return R::next;
}

Loop::R Loop::texts(uint8_t op) {
  uint32_t skip;
  switch (op) {
    case OP_LOWER: case OP_TRIM: case OP_TRIML: case OP_TRIMR: {
      const char* a = text(m.x, m.xroom);
      if (!a || !m.y || m.yroom == 0) return R::bad;
      // Trims X's own text in place before the copy, so the source variable changes too. OP_TRIM
      // takes the trailing blanks from the copy in Y instead.
      if (op == OP_TRIMR) {
        size_t n = std::strlen(a);
        while (n > 0 && (a[n - 1] == ' ' || a[n - 1] == '\t')) --n;
        m.x[n] = 0;
      }
      const char* from = a;
      if (op == OP_TRIML || op == OP_TRIM)
        while (*from == ' ' || *from == '\t') ++from;
      put_text(m.y, m.yroom, from, SIZE_MAX);
      if (op == OP_TRIM) {
        size_t n = std::strlen(reinterpret_cast<char*>(m.y));
        while (n > 0 && (m.y[n - 1] == ' ' || m.y[n - 1] == '\t')) --n;
        m.y[n] = 0;
      } else if (op == OP_LOWER) {
        for (uint8_t* p = m.y; *p; ++p)
          if (*p >= 'A' && *p <= 'Z') *p = uint8_t(*p - 'A' + 'a');
      }
      // The length word is dropped: the copy above was bounded by Y's room and not by this word.
      return next(skip) ? R::next : R::bad;
    }
    case OP_LEFT: case OP_LEFT19: case OP_LEFT20: case OP_LEFT21: case OP_RIGHT: {
      if (2 > m.xroom) return R::bad;
      int32_t n = int32_t(get_int(m.x, WORD));
      const char* b = text(m.y, m.yroom);
      if (!b) return R::bad;
      int32_t len = int32_t(std::strlen(b));
      if (op == OP_RIGHT) {
        // RIGHT and LEFT shorten Y in place. RIGHT 2 of "abcdef" moves "ef" to the front. A count
        // beyond the length leaves the text alone, and a negative one empties it.
        if (n < len) {
          int32_t k = n < 0 ? 0 : n;
          std::memmove(m.y, m.y + (len - k), size_t(k));
          m.y[k] = 0;
        }
      } else if (n <= len) {
        m.y[n < 0 ? 0 : n] = 0;
      }
      return R::next;
    }
    case OP_MID: {
      if (2 > m.yroom) return R::bad;
      // Read before the start operand is resolved, because that uses scratch cell 1 again and
      // would clear a null Y.
      int32_t n = int32_t(get_int(m.y, WORD));
      if (!pop()) return R::end;
      if (m.sp >= Machine::kStack) { m.fail("KTX stack underflow"); return R::end; }
      uint32_t r;
      uint8_t* sp = resolve(m.stack[m.sp], r, 1);
      if (!sp || 2 > r) return R::bad;
      uint32_t start = uint32_t(get_int(sp, UNSIGNED));
      const char* a = text(m.x, m.xroom);
      if (!a) return R::bad;
      uint32_t len = uint32_t(std::strlen(a));
      // The start is one-based, with 0 taken as 1: start 2 and count 3 turn "abcdef" into "bcd".
      // The count is limited to what is left of the text, and a start past the end gives an empty
      // text.
      if (start == 0) start = 1;
      if (start > len) {
        m.x[0] = 0;
      } else {
        uint32_t k = n < 0 ? 0 : uint32_t(n);
        if (k > len - (start - 1)) k = len - (start - 1);
        std::memmove(m.x, m.x + start - 1, k);
        m.x[k] = 0;
      }
      return set_top(m.xref) ? R::next : R::end;
    }
    default: return R::bad;
  }
}

Loop::R Loop::print() {
  // The low two bits choose the tail: 0 a line end, which a snippet leaves out, 1 nothing, 2 five
  // spaces, and 3 a line end alone, with no value taken. Bit 4 says the value's reference is the
  // next word and not on the stack.
  int form = m.type & 3;
  if (form == 3) {
    if (m.host.line_end) m.host.line_end(m.host.ctx);
    else if (m.host.print) m.host.print(m.host.ctx, "\r\n");
    return R::next;
  }
  const char* v = "";
  if (m.type & 4) {
    uint32_t off, r;
    if (!next(off)) return R::bad;
    uint8_t* p = resolve(off, r, 0);
    v = text(p, r);
  } else {
    if (m.sp >= Machine::kStack) { m.fail("KTX stack underflow"); return R::end; }
    uint32_t ref = m.stack[m.sp++], r;
    uint8_t* p = resolve(ref, r, 0);
    v = ref == kAbsolute ? "" : text(p, r);
  }
  if (!v) return R::bad;
  // A print line, value and tail, holds at most 199 characters: a longer one
  // is cut, its tail first.
  std::string line = v;
  line += form == 2 ? "     " : form == 1 || m.snippet ? "" : "\r\n";
  if (line.size() > kPrintLineMax) line.resize(kPrintLineMax);
  if (m.host.print) m.host.print(m.host.ctx, line.c_str());
  return R::next;
}

// 10 to 16: the session date as MMDDYY; 17: the time of day on the 12-hour
// clock ("01:00pm"), also into _TIME. X's reference replaces the top and Y's
// is pushed.
Loop::R Loop::date_time(uint8_t op) {
  uint32_t skip;
  if (op != OP_TIME && !next(skip)) return R::bad;
  if (!set_top(m.xref) || !push(m.yref)) return R::end;
  char out[16] = "";
  if (op == OP_TIME) {
    // Minutes since midnight, kept within one day: 780 gives hour 13 and "01:00pm", while 0 gives
    // "12:00am".
    const int t = (m.host.minute ? m.host.minute(m.host.ctx) : 0) % 1440;
    const int h = t / 60;
    std::snprintf(out, sizeof out, "%02d:%02d%cm", h % 12 == 0 ? 12 : h % 12, t % 60,
                  h >= 12 ? 'p' : 'a');
    // Limited to the distance to the next field, so the text cannot run over into DATAPRINTED.
    put_text(m.data.data() + sys::TIME, sys::DATAPRINTED - sys::TIME, out, SIZE_MAX);
  } else if (m.host.day_text) {
    char day[16] = "";
    m.host.day_text(m.host.today ? m.host.today(m.host.ctx) : 0, day);
    // Drops the two century digits: an eight-character "12312099" becomes "123199".
    std::snprintf(out, sizeof out, "%.4s%.2s", day, day + 6);
  }
  return put_text(m.y, m.yroom, out, 7) ? R::next : R::bad;
}

Loop::R Loop::row_advance() {
  // In the modes that read Y from the code, the operand decode took one word more than this
  // instruction has. Stepping back makes that word the next instruction, and the pop below removes
  // the entry it left on the stack.
  --m.pc;
  if (!pop()) return R::end;
  if (2 > m.xroom) return R::bad;
  uint8_t* d = m.data.data();
  int32_t add = int32_t(get_int(m.x, WORD));
  int32_t row = int32_t(get_int(d + sys::ROW, WORD)) + add;
  if (row < 0) row = 0;
  put_int(d + sys::COL, WORD, 0);
  // The first advance of a report that has a header takes back the added rows and lets the host
  // start the page. The row is stored after that call, and the body and page lengths are read
  // after it, so what the host changes in those two counts at once.
  if (m.first_row) {
    m.first_row = false;
    if (get_int(d + sys::HEADER, LWORD) != 0) {
      row -= add;
      if (row < 0) row = 0;
      m.type |= 0x8;
      outside("pout_start", 0, 0);
    }
  }
  put_int(d + sys::ROW, WORD, row);
  int32_t body = int32_t(get_int(d + sys::BODYLENGTH, WORD));
  int32_t page = int32_t(get_int(d + sys::PAGELENGTH, WORD));
  // Past the body the host is asked to handle the page end, unless bit 0x4000 of ENVIRONMENT is
  // set. With `paging` nonzero the host is not called and the row is held at the page length
  // instead.
  if (row >= body && !(get_int(d + sys::ENVIRONMENT, LWORD) & 0x4000)) {
    if (m.paging == 0) outside("pout_control", 0, 2);
    else if (row >= page) put_int(d + sys::ROW, WORD, page);
  }
  return R::next;
}

// A value for a parameter of kind `code` from a variable of type `t` at `p`
// (`room` bytes); false when the type may not pass to that kind.
bool Loop::argument(int t, uint8_t* p, uint32_t room, char code, zan::ExportValue& v) {
  v.kind = code;
  v.u = 0;
  auto allowed = [&](const char* kinds, uint32_t width) {
    return one_of(code, kinds) && width <= room;
  };
  switch (t) {
    case CHAR: case BYTE:
      if (!allowed("cCsSiI", 1)) return false;
      // One- and two-byte values are passed zero-extended, so a WORD of -1 arrives in v.u as
      // 65535; LWORD below is sign-extended.
      v.u = *p;
      return true;
    case WORD: case UNSIGNED: {
      if (!allowed("sSiI", 2)) return false;
      uint16_t x;
      std::memcpy(&x, p, 2);
      v.u = x;
      return true;
    }
    case LWORD:
      if (!allowed("iI", 4)) return false;
      v.i = int32_t(rd32(p));
      return true;
    case DLWORD:
      if (!allowed("qQ", 8)) return false;
      std::memcpy(&v.i, p, 8);
      return true;
    case FLOAT:
    case DOUBLE:
      if (!allowed(t == FLOAT ? "f" : "d", type_width(t))) return false;
      v.d = get_double(p, t);
      return true;
    case FLSTR: case ELBUF:
      if (!allowed("tp", 1)) return false;
      // Passes the variable's own address, so the routine works directly on the program's storage.
      v.p = p;
      return true;
    default: {
      const bool text = t == PCHAR || t == PUCHAR;
      if (!pointer_type(t) || !allowed(text ? "tp" : "p", 4)) return false;
      // The variable holds a token, which is turned back into its native address; token 0 gives
      // the null base of entry 0. An unknown token refuses the argument.
      const uint32_t token = rd32(p);
      if (token >= m.tokens.size()) return false;
      v.p = m.tokens[token].base;
      return true;
    }
  }
}

// Bytes a pointer returned as type `rt` reaches.
uint32_t Loop::returned_extent(int rt, const uint8_t* p) {
  const uint8_t* d = m.data.data();
  if (p >= d && p < d + m.data_size) return uint32_t(d + m.data_size - p);
  switch (rt) {
    case PCHAR: case PUCHAR: return uint32_t(std::strlen(reinterpret_cast<const char*>(p)) + 1);
    case PSHORT: case PUSHORT: case PLONG: case PDOUBLEINT: case PDOUBLE:
      return type_width(pointee_of(rt));
    case PMMD: case PPWS: case PGBL:
      return m.host.extent ? m.host.extent(m.host.ctx, rt, p) : 0;
    default: return 0;
  }
}

bool Loop::store_result(int rt, const uint32_t* words, const zan::ExportValue& r) {
  uint32_t room;
  uint8_t* d = resolve(words[0], room, 1);
  if (!d) return false;
  if (rt >= CHAR && rt <= DLWORD) {
    if (type_width(rt) > room) return false;
    put_int(d, rt, r.i);  // the invoker widened the value by its signedness
  } else if (rt == FLOAT || rt == DOUBLE) {
    if (type_width(rt) > room) return false;
    put_double(d, rt, r.d);
  } else if (rt == FLSTR || rt == ELBUF) {
    const char* s = static_cast<const char*>(r.p);
    const uint32_t max = words[1];
    // A text result is cut and ended like other texts. An ELBUF that is not a list result is
    // copied as raw bytes, up to the maximum or the room, without a terminator.
    const bool list = rt == FLSTR || (m.host.list_results && m.host.list_results(m.host.ctx));
    if (list) return put_text(d, room, s ? s : "", max);
    const uint32_t n = max < room ? max : room;
    if (s) std::memmove(d, s, n);
    else std::memset(d, 0, n);
  } else {
    if (4 > room) return false;
    uint8_t* p = static_cast<uint8_t*>(r.p);
    // A program pointer has four bytes, so the native address is registered and its token is
    // stored.
    const uint32_t token = p ? m.token_for(p, returned_extent(rt, p)) : 0;
    std::memcpy(d, &token, 4);
  }
  return true;
}

// The type field gives the number of arguments. Six fixed words follow, with the destination in
// word 0, its maximum length in word 1 and the return type in the low byte of word 5, and then one
// type word per argument. Arguments are checked against the export's signature before the call is
// made.
Loop::R Loop::foreign_call() {
  const int n = m.type;
  if (n < 0 || size_t(m.pc) + size_t(n) + kFixedCallWords > m.code.size()) return R::bad;
  if (m.sp + uint32_t(n) > Machine::kStack) { m.fail("KTX stack underflow"); return R::next; }
  // Points into the code itself, so the code vector must not be reallocated before the result has
  // been stored.
  uint32_t* words = &m.code[m.pc];
  const uint32_t remembered = m.stop;
  // A call that is not made: its words skipped, its arguments popped.
  auto skip = [&] {
    // Leaves position and stack as a finished call would, apart from the result entry, and sets
    // stop to 1 unless a stop is already set.
    m.pc += uint32_t(n) + kFixedCallWords;
    m.sp += uint32_t(n);
    if (m.stop == 0) m.stop = 1;
    return R::next;
  };
  const ForeignExport fx = m.host.resolve(m.host.ctx, m, words);
  if (!fx.entry) return skip();
  auto refuse = [&] {
    const std::string t = "KTX call does not match " + std::string(fx.library ? fx.library : "") +
                          " ordinal " + std::to_string(words[4] & 0x1FFF) + ".";
    if (m.host.message) m.host.message(m.host.ctx, zan::MSG_TRACE, t.c_str());
    m.run_error = true;
    m.stop = 1;
    return skip();
  };
  const int rt = int(words[5] & 0xFF);
  if (!result_fits(rt, fx.entry->signature[0])) return refuse();
  const Params ps = params_of(fx.entry->signature);
  std::vector<zan::ExportValue> args;
  args.reserve(size_t(n));
  bool ended = false;
  for (int k = 0; k < n; ++k) {
    uint32_t room;
    // The first argument was pushed first and so lies deepest: with three arguments, k = 0 reads
    // the entry two below the top.
    uint8_t* p = resolve(m.stack[m.sp + uint32_t(n - 1 - k)], room, 0);
    if (!p) return R::bad;
    const int t = int(words[kFixedCallWords + k] & 0xFF);
    zan::ExportValue v;
    // Token 0 must be the last argument; one more after it refuses the call.
    if (ended) return refuse();
    if (size_t(k) < ps.fixed.size()) {
      if (!argument(t, p, room, ps.fixed[size_t(k)], v)) return refuse();
    } else if (!ps.texts && !ps.pairs) {
      return refuse();
    } else if (ps.pairs && (size_t(k) - ps.fixed.size()) % 2 == 1) {
      if (!argument(t, p, room, 'i', v)) return refuse();  // a pair's length
    } else if (pointer_type(t) && room >= 4 && rd32(p) == 0) {
      ended = true;  // token 0 ends the run
      continue;
    } else if (!argument(t, p, room, 't', v) &&
               !(ps.pairs && pointer_type(t) && argument(t, p, room, 'p', v))) {
      return refuse();
    }
    args.push_back(v);
  }
  if (args.size() < ps.fixed.size()) return refuse();
  // The ending null is not in args, so this counts just the texts, or the pointers and lengths of
  // the pairs, which must come out even.
  const size_t run = args.size() - ps.fixed.size();
  if (ps.texts && run > size_t(zan::kMaxVariadicTexts)) return refuse();
  if (ps.pairs && (run % 2 != 0 || run > size_t(2 * zan::kMaxPairs))) return refuse();

  zan::ExportValue result;
  // Cleared so that a stop set during the call can be told from an earlier one; the earlier value
  // comes back below if the call set none.
  m.stop = 0;
  const bool made =
      m.host.invoke
          ? m.host.invoke(m.host.ctx, m, *fx.entry, words, args.data(), int(args.size()), &result)
          : fx.entry->invoke(fx.entry->function, args.data(), int(args.size()), &result);
  if (!made) return refuse();
  if (m.stop == 0) m.stop = remembered;
  if (rt != 0 && !store_result(rt, words, result)) return R::bad;
  m.sp += uint32_t(n);
  m.pc += uint32_t(n) + kFixedCallWords;
  if (rt != 0 && !push(words[0])) return R::next;
  return R::next;
}

Loop::R Loop::data_access() {
  const bool list = m.type >= 56;
  // List forms are numbered 5 above the conversion they use: type 56 converts with code 51. The
  // host finds the value and names the destination, and the conversion is done here only when it
  // answers Access::convert.
  const int code = list ? m.type - 5 : m.type;
  uint32_t dest = 0;
  switch (m.host.data(m.host.ctx, m, code, list, dest)) {
    case Access::bad: return R::bad;
    case Access::leave: return R::end;
    case Access::stored: return R::next;
    case Access::convert: break;
  }
  if (m.stop) return R::next;
  uint32_t droom;
  uint8_t* d = resolve(dest, droom, 1);
  if (!d) return R::bad;
  const uint8_t* s = m.current_data ? m.current_data : m.data.data() + sys::NULL_;
  const uint32_t sr = m.current_data ? m.current_room : m.data_size - sys::NULL_;
  return convert_value(code, false, s, sr, d, droom);
}

void Loop::run() {
  // Held for the whole run, so neither a handler nor a host callback may reallocate the data space
  // while the loop is active.
  uint8_t* const d = m.data.data();
  while (m.stop == 0) {
    if (--m.countdown == 0) {
      m.countdown = Machine::kPollEvery;
      poll();
      if (m.stop) break;
    }
    uint32_t w;
    if (!next(w)) { m.fail(kBadAddress); break; }
    uint8_t op = op_of(w);
    m.type = type_of(w);
    // The operands' references in locals first: the stores to the machine
    // would otherwise be read back.
    uint32_t xr = 0, yr = 0;
    const uint32_t mode = mode_of(w);
    // Each mode with operands leaves Y's entry on top of the stack. Handlers build on that:
    // compare() pops it, and arith() overwrites it with X's reference through set_top().
    switch (mode) {
      case kModeStack:
        if (m.sp >= Machine::kStack) { m.fail("KTX stack underflow"); goto out; }
        if (!next(yr)) { m.fail(kBadAddress); goto out; }
        xr = m.stack[m.sp];
        m.stack[m.sp] = yr;
        break;
      case kModeWords:
        if (!next(xr) || !next(yr)) { m.fail(kBadAddress); goto out; }
        if (m.sp == 0) { m.fail("KTX stack overflow"); goto out; }
        m.stack[--m.sp] = yr;
        break;
      // Both references come from the stack, with Y on top and X below it, and the two entries
      // become one.
      case kModePopped:
        if (m.sp + 1 >= Machine::kStack) { m.fail("KTX stack underflow"); goto out; }
        yr = m.stack[m.sp];
        xr = m.stack[m.sp + 1];
        ++m.sp;
        m.stack[m.sp] = yr & ~kAbsolute;
        break;
      default:
        break;
    }
    m.xref = xr;
    m.yref = yr;
    if (mode != 3) {
      m.x = resolve(xr, m.xroom, 0);
      m.y = resolve(yr, m.yroom, 1);
    } else {
      // With room 0 the width tests in the handlers refuse an instruction that needs operands but
      // was coded without them.
      m.x = m.y = nullptr;
      m.xroom = m.yroom = 0;
    }
    // Mirrors the stack pointer into the program's own data after the operand decode, so a push or
    // pop by the handler shows from the next instruction on.
    put_int(d + sys::STACK, WORD, m.sp);
    R r = R::next;
    switch (op) {
      case OP_ABS: case OP_NEG: {
        int t = m.type;
        if (is_text(t)) {
          const char* a = text(m.x, m.xroom);
          if (!a || !m.y) { r = R::bad; break; }
          char buf[210];
          // A text with a point is handled as a double. Without one, ABS works in 64 bits, with
          // the magnitude taken unsigned so that the lowest value has a result, and NEG works in
          // 32 bits.
          if (has_point(a)) {
            double v = m.numbers.to_double(a);
            m.numbers.from_double(op == OP_ABS ? std::fabs(v) : -v, false, buf, 199);
          } else if (op == OP_ABS) {
            long long v = std::strtoll(a, nullptr, 10);
            unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v)
                                         : static_cast<unsigned long long>(v);
            std::snprintf(buf, sizeof buf, "%llu", u);
          } else {
            std::snprintf(buf, sizeof buf, "%d", int32_t(0u - uint32_t(m.numbers.to_long(a))));
          }
          r = put_text(m.y, m.yroom, buf, SIZE_MAX) ? R::next : R::bad;
          break;
        }
        uint32_t wd = type_width(t);
        if (wd == 0 || wd > m.xroom || wd > m.yroom) { r = R::bad; break; }
        if (t == FLOAT || t == DOUBLE) {
          double v = get_double(m.x, t);
          put_double(m.y, t, op == OP_ABS ? std::fabs(v) : -v);
        } else {
          int64_t v = get_int(m.x, t);
          // Negated unsigned, so the lowest value wraps back to itself: a WORD of -32768 stays
          // -32768.
          uint64_t u = (op == OP_NEG || v < 0) ? 0 - uint64_t(v) : uint64_t(v);
          put_int(m.y, t, int64_t(u));
        }
        break;
      }
      case OP_LOWER: case OP_TRIM: case OP_TRIML: case OP_TRIMR:
      case OP_LEFT: case OP_LEFT19: case OP_LEFT20: case OP_LEFT21: case OP_MID: case OP_RIGHT:
        r = texts(op);
        break;
      case OP_BYTE: case OP_BYTE8: case OP_BYTE9:
        if (1 > m.xroom || 1 > m.yroom) r = R::bad;
        else *m.y = *m.x;
        break;
      case OP_BEEP: case OP_BEEP25: case OP_BEEP26: outside("MessageBeep", 0x30); break;
      case OP_CLS: outside("xtcrt", -1, 0); outside("xtcrt", 1, 1); break;
      case OP_TERM:
        if (!pop()) goto out;
        if (1 > m.xroom || 1 > m.yroom) r = R::bad;
        else outside("xtcrt", int8_t(*m.x), int8_t(*m.y));
        break;
      case OP_PRINT: r = print(); break;
      case OP_NOP: break;
      case OP_OUT31: outside("pout_control", 0, 0); break;
      case OP_ROW: r = row_advance(); break;
      case OP_OUT33:
        // As in row_advance(), gives back the word the operand decode took too many.
        --m.pc;
        if (!pop()) goto out;
        if (2 > m.xroom) r = R::bad;
        else outside("pout_control", 0, get_int(m.x, WORD) ? 1 : 0xFFFF);
        break;
      case OP_SHR: case OP_SHL: case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV:
      case OP_AND: case OP_OR: case OP_XOR: case OP_REM:
        r = arith(op);
        break;
      case OP_STMT37: case OP_STMT38: case OP_STMT39: case OP_STMT40: statement("rt_op37"); break;
      case OP_STMT47: case OP_STMT48: case OP_STMT49: case OP_STMT50: case OP_STMT51:
      case OP_STMT52:
        statement("rt_op47");
        break;
      case OP_STMT95: statement("rt_op95"); break;
      // Goes through statement(), so without a host callback it fails the run, where the other
      // pout calls here are passed over.
      case OP_OUT104: statement("pout_op104"); break;
      case OP_STMT105: statement("rt_op105"); break;
      case OP_STMT108: statement("rt_op108"); break;
      case OP_STMT109: statement("rt_op109"); break;
      case OP_STMT110: statement("rt_op110"); break;
      case OP_STMT111: statement("rt_op111"); break;
      case OP_GOSUB: case OP_GOSUB42: {
        uint32_t target;
        if (!next(target)) { r = R::bad; break; }
        if (!to_label(target)) goto out;
        if (m.gsp == 0) { m.fail("GOSUB stack overflow"); goto out; }
        // Saved after the target word was taken, so RETURN goes on behind the whole GOSUB
        // instruction.
        m.gosub[--m.gsp] = m.pc;
        m.pc = target;
        // A nonzero counter goes up with each GOSUB and down with each RETURN, but RETURN does not
        // take it below 1, so it cannot become 0 here.
        if (m.host.single_step && *m.host.single_step) ++*m.host.single_step;
        break;
      }
      case OP_GOTO: {
        uint32_t target;
        if (!next(target)) { r = R::bad; break; }
        if (!to_label(target)) goto out;
        m.pc = target;
        break;
      }
      case OP_RETURN: case OP_RETURN45: case OP_RETURN46:
        if (m.gsp >= Machine::kGosub) { m.fail("RETURN without GOSUB"); goto out; }
        if (m.host.single_step && *m.host.single_step > 1) --*m.host.single_step;
        m.pc = m.gosub[m.gsp++];
        // A GOSUB saves a position behind its own two words, so 0 cannot come from one; a 0 on
        // this stack marks the end of the run.
        if (m.pc == 0) {
          m.returned_to_zero = true;  // an entry's or a snippet's end
          r = R::end;
        }
        break;
      case OP_PUSH: case OP_PUSH54: {
        uint32_t ref;
        if (!next(ref)) { r = R::bad; break; }
        if (!push(ref)) goto out;
        break;
      }
      case OP_POP: if (!pop()) goto out; break;
      case OP_JNE: case OP_JEQ: case OP_JGE: case OP_JGT: case OP_JLE: case OP_JLT:
        r = compare(op);
        break;
      case OP_CONV3: case OP_CONV3_REV: case OP_CONV1: case OP_CONV1_REV: case OP_CONV2:
      case OP_CONV2_REV: case OP_CONV0: case OP_CONV0_REV: case OP_CONV_DATA:
      case OP_CONV5: case OP_CONV5_REV: case OP_CONV6: case OP_CONV6_REV: case OP_CONV7:
      case OP_CONV7_REV:
        r = convert(op);
        break;
      case OP_END: r = R::end; break;
      case OP_PATH: r = path(); break;
      // Foreign calls, data access and select handles need the run-time's
      // host; a bare machine takes them as illegal.
      case OP_CALL:
        if (!m.host.resolve) { m.fail(kIllegal); goto out; }
        r = foreign_call();
        break;
      case OP_DATA:
        if (!m.host.data) { m.fail(kIllegal); goto out; }
        r = data_access();
        break;
      case OP_NEXT: case OP_RELEASE: case OP_SELECT: case OP_RESTART: case OP_REVERSE:
      case OP_RELEASE99: case OP_FIND: case OP_CLOSE: case OP_NEXT_MARKED:
        if (!m.host.records) { m.fail(kIllegal); goto out; }
        if (!m.host.records(m.host.ctx, m, op)) r = R::bad;
        break;
      case OP_SUBSCRIPT: r = subscript(); break;
      case OP_OUT86: outside("pout_control", 0, 4); break;
      case OP_LEN: {
        const char* a = text(m.x, m.xroom);
        if (!a || 2 > m.yroom) { r = R::bad; break; }
        // Stored in 16 bits: a length of 40000 reads back from the WORD as -25536.
        put_int(m.y, WORD, int64_t(std::strlen(a)));
        break;
      }
      case OP_SUBSTR: r = substring(); break;
      case OP_DATE: case OP_DATE11: case OP_DATE12: case OP_DATE13: case OP_DATE14:
      case OP_DATE15: case OP_DATE16: case OP_TIME:
        r = date_time(op);
        break;
      case OP_TODAY: {
        const char* a = text(m.x, m.xroom);
        if (!a || 2 > m.yroom) { r = R::bad; break; }
        put_int(m.y, UNSIGNED, m.host.to_day ? m.host.to_day(a) : 0);
        break;
      }
      case OP_FROMDAY: {
        uint32_t skip;
        if (2 > m.xroom || !next(skip)) { r = R::bad; break; }
        const uint16_t day = uint16_t(get_int(m.x, UNSIGNED));
        char out[16] = "";
        // The highest day number has a fixed text and is not passed to the host.
        if (day == 0xFFFF) std::strcpy(out, "12312099");
        else if (m.host.day_text) m.host.day_text(day, out);
        r = put_text(m.y, m.yroom, out, 8) ? R::next : R::bad;
        break;
      }
      case OP_LINE: {
        uint32_t line;
        if (!next(line)) r = R::bad;
        else if (m.host.line && !m.host.line(m.host.ctx, m, line)) r = R::end;
        break;
      }
      case OP_TRAP: m.error_trap = 1; break;
      case OP_EOL: case OP_DATALEN:
        if (2 > m.yroom) { r = R::bad; break; }
        put_int(m.y, WORD, op == OP_EOL ? (m.end_of_list ? 1 : 0) : int64_t(m.data_length));
        if (!set_top(m.yref)) goto out;
        break;
      case OP_OPT80: case OP_OPT100: case OP_OPT200: {
        uint32_t bit = op == OP_OPT80 ? 0x80 : op == OP_OPT100 ? 0x100 : 0x200;
        put_int(d + sys::ENVIRONMENT, LWORD, get_int(d + sys::ENVIRONMENT, LWORD) | bit);
        break;
      }
      default:
        m.fail(kIllegal);
        goto out;
    }
    // A stop set while the instruction ran, by the handler or the host, is kept and not replaced
    // by a new failure.
    if (r == R::bad) { if (m.stop == 0) m.fail(kBadAddress); break; }
    if (r == R::end) { if (m.stop == 0) m.stop = 2; break; }
  }
out:
  return;
}

}  // namespace

void Machine::run() {
  // Only this flag is reset. Position, stacks and stop are used as they stand, so a run goes on
  // from where they were left, and with stop already nonzero it returns without executing an
  // instruction.
  returned_to_zero = false;
  Loop loop{*this};
  loop.run();
}

}  // namespace ktx
