// The foreign call (opcode 79) in the machine: arguments built by the kinds
// of the export's signature, results stored by the return type, refusals.
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "harness.h"

namespace {

using ktxasm::Assembler;
using namespace ktx;

// What the last routine was given, as bits widened to 64.
uint64_t seen = 0;
// Counts the calls that reached a fixture routine. Tests reset it before a run, so 0 afterwards
// proves that the machine refused before calling.
int made = 0;

// Records its argument in seen and returns it, so a single template serves as the routine for each
// argument kind and, for texts, as a source of returned pointers.
template <class T>
T take(T v) {
  ++made;
  seen = 0;
  // Pointers and doubles can be 8 bytes wide too, so their branches must come before the size
  // test. Floating values are multiplied by 100 to keep two decimals in an integer: 1.5 is seen as
  // 150. Signed values are sign-extended and unsigned ones zero-extended.
  if constexpr (std::is_pointer_v<T>) seen = uint64_t(reinterpret_cast<uintptr_t>(v));
  else if constexpr (std::is_floating_point_v<T>) seen = uint64_t(double(v) * 100);
  else if constexpr (sizeof(T) == 8) std::memcpy(&seen, &v, 8);
  else if constexpr (std::is_signed_v<T>) seen = uint64_t(int64_t(v));
  else seen = uint64_t(v);
  return v;
}
// The four bytes differ, so the stored result shows which of them were taken and in what order.
int32_t give_i() { ++made; return 0x12345678; }
// The same 32 bits as give_minus but unsigned, so the two part only when the result is widened to
// 64 bits.
uint32_t give_ui() { ++made; return 0xFFFFFFFFu; }
int32_t give_minus() { ++made; return -1; }
double give_d() { ++made; return 2.5; }
float give_f() { ++made; return 0.75f; }
// The buffer is static because the machine uses the returned pointer after the routine has ended.
char* give_text() { static char t[] = "hello world"; ++made; return t; }
// A 0xFF inside the text and a NUL before the last letters make it visible whether a copy ends at
// the mark, at the NUL or at the given byte count.
char* give_bytes() {
  static char b[] = {'a', 'b', '\xFF', 'c', 'd', '\0', 'e', 'f', '\0'};
  ++made;
  return b;
}
int32_t* give_pair() { static int32_t two[2] = {7, 9}; ++made; return two; }
void nothing() { ++made; }
// Reads text pointers until a null one, so the call has to end its variable arguments with null.
// The output is not bounded here; the test's variable must be large enough.
int32_t join(char* out, ...) {
  ++made;
  va_list ap;
  va_start(ap, out);
  int32_t n = 0;
  out[0] = '\0';
  for (const char* s = va_arg(ap, const char*); s; s = va_arg(ap, const char*)) {
    // The counter is tested before it is raised, so no bar is written ahead of the first text.
    if (n++) std::strcat(out, "|");
    std::strcat(out, s);
  }
  va_end(ap);
  return n;
}

// Ordinals 1 to 12 take one argument of kind c C s S i I q Q f d t p.
const zan::ExportEntry kEntries[] = {
    zan::make_entry(1, "c", &take<int8_t>),     zan::make_entry(2, "C", &take<uint8_t>),
    zan::make_entry(3, "s", &take<int16_t>),    zan::make_entry(4, "S", &take<uint16_t>),
    zan::make_entry(5, "i", &take<int32_t>),    zan::make_entry(6, "I", &take<uint32_t>),
    zan::make_entry(7, "q", &take<int64_t>),    zan::make_entry(8, "Q", &take<uint64_t>),
    zan::make_entry(9, "f", &take<float>),      zan::make_entry(10, "d", &take<double>),
    zan::make_entry(11, "t", &take<char*>),     zan::make_entry(12, "p", &take<void*>),
    zan::make_entry(20, "give_i", &give_i),     zan::make_entry(21, "give_ui", &give_ui),
    zan::make_entry(22, "give_minus", &give_minus), zan::make_entry(23, "give_d", &give_d),
    zan::make_entry(24, "give_f", &give_f),     zan::make_entry(25, "give_text", &give_text),
    zan::make_entry(26, "give_bytes", &give_bytes), zan::make_entry(27, "give_pair", &give_pair),
    zan::make_entry(28, "nothing", &nothing),   zan::make_entry(29, "join", &join),
};
const zan::ExportTable kTable{"fixture", sizeof kEntries / sizeof kEntries[0], kEntries};
// The order must match ordinals 1 to 12 in kEntries, because ordinal_of derives the number from
// the position: 'i' is at index 4 and gives ordinal 5.
constexpr char kCodes[] = "cCsSiIqQfdtp";
int ordinal_of(char code) { return int(std::strchr(kCodes, code) - kCodes) + 1; }

// A test run whose host resolves calls in the fixture table and keeps messages with their flags.
// The callbacks are plain functions that reach the object through their context pointer.
struct CallRun : ktxtest::Run {
  bool lists = false;
  std::vector<uint32_t> flags;
  CallRun() {
    // Word 4 of the instruction carries the ordinal in its low 13 bits; call() puts it there.
    m.host.resolve = [](void*, Machine&, uint32_t* w) {
      return ForeignExport{zan::find_export(&kTable, uint16_t(w[4] & 0x1FFF)), "fixture"};
    };
    // Read at the time of the call, so a test can still switch lists on after construction.
    m.host.list_results = [](void* c) { return static_cast<CallRun*>(c)->lists; };
    m.host.message = [](void* c, uint32_t f, const char* t) {
      static_cast<CallRun*>(c)->messages.emplace_back(t);
      static_cast<CallRun*>(c)->flags.push_back(f);
    };
  }
};

// Pushes the arguments and emits the call.
void call(Assembler& a, uint32_t result, uint32_t max, int ordinal, int rt,
          const std::vector<std::pair<uint32_t, int>>& args) {
  // The fixed part of the instruction: result reference, byte limit, two more words, ordinal at
  // index 4 and return type at index 5. One type word per argument follows, in the order in which
  // the arguments are pushed.
  std::vector<uint32_t> words{result, max, 0, 7, uint32_t(ordinal), uint32_t(rt)};
  for (auto& [ref, type] : args) {
    a.op(OP_PUSH, 0, 3, {ref});
    words.push_back(uint32_t(type));
  }
  // The argument count travels in the operand type position, so it has to equal the number of type
  // words appended above.
  a.op(OP_CALL, int(args.size()), 3, words);
}

struct ArgCase {
  int type;
  char code;
  // When false, the machine must report the mismatch and stop without entering the routine; expect
  // is then not looked at.
  bool allowed;
  uint64_t expect;  // numbers: the value the routine saw
};

// One argument of `type` holding `bytes` passed to the routine of `code`.
TEST(ForeignCall, ArgumentsPassByTheSignatureKinds) {
  // All ones is -1 widened to 64 bits. m1 - 55 is therefore -56, which is the byte 200 read as
  // signed.
  const uint64_t m1 = ~uint64_t(0);
  // Small variables are zero-extended unless the routine's kind is signed and of the same width:
  // WORD -1 reaches 's' as -1 but 'i' as 65535, and the byte 200 turns negative for 'c' alone. The
  // refused pairs include narrowing, widening to 64 bits, and mixing of integers, floats, texts
  // and pointers.
  const ArgCase cases[] = {
      {CHAR, 'c', true, uint64_t(int64_t(-56))}, {CHAR, 'C', true, 200}, {CHAR, 's', true, 200},
      {CHAR, 'S', true, 200}, {CHAR, 'i', true, 200}, {CHAR, 'I', true, 200},
      {BYTE, 'c', true, m1 - 55}, {BYTE, 'C', true, 200}, {BYTE, 's', true, 200},
      {BYTE, 'S', true, 200}, {BYTE, 'i', true, 200}, {BYTE, 'I', true, 200},
      {WORD, 's', true, m1}, {WORD, 'S', true, 65535}, {WORD, 'i', true, 65535},
      {WORD, 'I', true, 65535}, {UNSIGNED, 's', true, m1}, {UNSIGNED, 'S', true, 65535},
      {UNSIGNED, 'i', true, 65535}, {UNSIGNED, 'I', true, 65535},
      {LWORD, 'i', true, m1}, {LWORD, 'I', true, 0xFFFFFFFFu},
      {DLWORD, 'q', true, m1}, {DLWORD, 'Q', true, m1},
      {FLOAT, 'f', true, 150}, {DOUBLE, 'd', true, 225},
      // refused pairs
      {CHAR, 'q', false, 0}, {CHAR, 'f', false, 0}, {CHAR, 't', false, 0},
      {WORD, 'c', false, 0}, {WORD, 'C', false, 0}, {WORD, 'q', false, 0}, {WORD, 'p', false, 0},
      {LWORD, 's', false, 0}, {LWORD, 'q', false, 0}, {LWORD, 'f', false, 0},
      {DLWORD, 'i', false, 0}, {DLWORD, 'd', false, 0},
      {FLOAT, 'd', false, 0}, {FLOAT, 'i', false, 0}, {DOUBLE, 'f', false, 0}, {DOUBLE, 'q', false, 0},
      {FLSTR, 'i', false, 0}, {ELBUF, 'q', false, 0},
      {PCHAR, 'i', false, 0}, {PLONG, 't', false, 0}, {HANDLE, 'i', false, 0},
      {ADDR, 't', false, 0}, {PGBL, 'q', false, 0},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " to " + c.code);
    Assembler a;
    uint32_t v;
    // WORD -1 and UNSIGNED 65535 hold the same bits, so equal results for both show that the
    // signature decides the sign, not the variable's type.
    switch (c.type) {
      case CHAR: case BYTE: v = a.var(c.type); break;
      case WORD: v = a.word(-1); break;
      case UNSIGNED: v = a.unsigned16(65535); break;
      case LWORD: v = a.lword(-1); break;
      case DLWORD: v = a.dlword(-1); break;
      case FLOAT: v = a.flt(1.5f); break;
      case DOUBLE: v = a.dbl(2.25); break;
      case FLSTR: case ELBUF: v = a.text(5, "abc"); break;
      default: v = a.var(c.type); break;
    }
    if (c.type == CHAR || c.type == BYTE) {
      const uint8_t b = 200;
      a.poke(v, &b, 1);
    }
    const uint32_t after = a.lword(0), one = a.lword(1);
    call(a, 0, 0, ordinal_of(c.code), 0, {{v, c.type}});
    // This addition runs only if the program continues behind the call, so after tells a completed
    // call (1) from a stopped one (0).
    a.op(OP_ADD, LWORD, 1, {after, one});
    CallRun r;
    ASSERT_EQ(r.load(a.image()), LoadError::none);
    made = 0;
    // A value that no case expects, so a routine that was not reached cannot pass for one that saw
    // the right number.
    seen = 0xDEAD;
    r.m.run();
    if (c.allowed) {
      EXPECT_EQ(made, 1);
      EXPECT_EQ(seen, c.expect);
      EXPECT_EQ(r.lword(after), 1);
      EXPECT_TRUE(r.messages.empty()) << r.message();
    } else {
      EXPECT_EQ(made, 0);
      EXPECT_EQ(r.lword(after), 0);
      EXPECT_EQ(r.m.stop, 1u);
      EXPECT_EQ(r.message(), "KTX call does not match fixture ordinal " +
                                 std::to_string(ordinal_of(c.code)) + ".");
      // An assertion rather than an expectation, because back() on an empty vector is undefined.
      ASSERT_FALSE(r.flags.empty());
      EXPECT_EQ(r.flags.back(), 0x800000u);
    }
  }
}

// Texts pass the variable's address, pointer types the pointer their token names.
TEST(ForeignCall, AddressesAndTokensPassAsPointers) {
  struct Case {
    int type;
    char code;
  };
  // The character pointers go to 't' as well as 'p'. The other pointer types are listed with 'p'
  // alone; the table above has PLONG and ADDR refused for 't'.
  const Case cases[] = {{FLSTR, 't'}, {FLSTR, 'p'}, {ELBUF, 't'}, {ELBUF, 'p'},
                        {PCHAR, 't'}, {PCHAR, 'p'}, {PUCHAR, 't'}, {PUCHAR, 'p'},
                        {POINTER, 'p'}, {PLONG, 'p'}, {PDOUBLE, 'p'}, {PMMD, 'p'},
                        {PPWS, 'p'}, {PGBL, 'p'}, {HANDLE, 'p'}, {ADDR, 'p'}};
  static char outside[] = "outside";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " to " + c.code);
    Assembler a;
    const bool text = is_text(c.type);
    const uint32_t v = text ? a.text(9, "abc") : a.var(c.type);
    call(a, 0, 0, ordinal_of(c.code), 0, {{v, c.type}});
    CallRun r;
    ASSERT_EQ(r.load(a.image()), LoadError::none);
    // Variables are offsets into the data space, so the address can be formed only after the image
    // is loaded.
    uint64_t expect = uint64_t(reinterpret_cast<uintptr_t>(&r.m.data[v]));
    if (!text) {
      // A pointer variable holds a 4-byte token, not an address. The token is made in the loaded
      // machine and written over the variable before the run; the routine must then receive the
      // address behind it.
      const uint32_t token = r.m.token_for(reinterpret_cast<uint8_t*>(outside), sizeof outside);
      std::memcpy(&r.m.data[v], &token, 4);
      expect = uint64_t(reinterpret_cast<uintptr_t>(outside));
    }
    made = 0;
    r.m.run();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(seen, expect);
    EXPECT_TRUE(r.messages.empty()) << r.message();
  }
  // Token 0 passes null.
  Assembler a;
  const uint32_t v = a.var(PLONG);
  call(a, 0, 0, ordinal_of('p'), 0, {{v, PLONG}});
  CallRun r;
  ASSERT_EQ(r.load(a.image()), LoadError::none);
  // Preset to nonzero so that the 0 below has to come from the call.
  seen = 1;
  r.m.run();
  EXPECT_EQ(seen, 0u);
}

// Texts and DLWORDs start with a visible filling, so bytes that a result should have overwritten
// would show. Return type 0 gets an LWORD that must stay zero.
uint32_t result_var(Assembler& a, int rt) {
  switch (rt) {
    case FLSTR: case ELBUF: return a.text(20, "xxxxxxxxxxxxxxxxxxxx");
    case DLWORD: return a.dlword(0x1111111111111111);
    default: return a.var(rt == 0 ? LWORD : rt);
  }
}

TEST(ForeignCall, ResultsAreStoredByTheReturnType) {
  struct Case {
    int ordinal, rt;
    uint32_t max;
    std::string expect;  // bytes of the result variable, as hex or text
  };
  auto hex = [](const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) { std::snprintf(b, sizeof b, "%02x", p[i]); s += b; }
    return s;
  };
  // A narrow variable takes the low bytes: 0x12345678 into a WORD is stored as 78 56. Widening
  // follows the routine's own return type, so the same 32 one-bits fill a DLWORD with zeros above
  // for give_ui and with ones for give_minus.
  const Case cases[] = {
      {20, CHAR, 0, "78"}, {20, BYTE, 0, "78"}, {20, WORD, 0, "7856"}, {20, UNSIGNED, 0, "7856"},
      {20, LWORD, 0, "78563412"}, {21, DLWORD, 0, "ffffffff00000000"},
      {22, DLWORD, 0, "ffffffffffffffff"}, {20, 0, 0, "00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ordinal) + " into " + std::to_string(c.rt));
    Assembler a;
    const uint32_t v = result_var(a, c.rt);
    // A call without a return type passes reference 0, and the variable then serves to show that
    // nothing was written.
    call(a, c.rt ? v : 0, c.max, c.ordinal, c.rt, {});
    CallRun r;
    ASSERT_EQ(r.load(a.image()), LoadError::none);
    r.m.run();
    EXPECT_TRUE(r.messages.empty()) << r.message();
    EXPECT_EQ(hex(&r.m.data[v], type_width(c.rt ? c.rt : LWORD)), c.expect);
    // The result reference is pushed for a return type, not without.
    EXPECT_EQ(r.m.sp, c.rt ? Machine::kStack - 1 : Machine::kStack);
  }
}

TEST(ForeignCall, FloatingResultsTextsAndTokens) {
  {  // a DOUBLE result into return type 7 is stored as FLOAT, a float into 8 as DOUBLE
    Assembler a;
    const uint32_t f = a.flt(0), d = a.dbl(0);
    call(a, f, 0, 23, FLOAT, {});
    call(a, d, 0, 24, DOUBLE, {});
    CallRun r;
    ASSERT_EQ(r.load(a.image()), LoadError::none);
    r.m.run();
    // 2.5 and 0.75 are exact in both widths, so the conversions can be compared without a
    // tolerance.
    EXPECT_EQ(r.flt(f), 2.5f);
    EXPECT_EQ(r.dbl(d), 0.75);
  }
  {  // a text is cut at word +1; return type 10 copies exactly word +1 bytes, or as a list
    Assembler a;
    const uint32_t t = a.text(20, ""), e = a.text(20, "zzzzzzzzzz");
    call(a, t, 5, 25, FLSTR, {});
    call(a, e, 7, 26, ELBUF, {});
    CallRun r;
    ASSERT_EQ(r.load(a.image()), LoadError::none);
    r.m.run();
    EXPECT_EQ(r.text(t), "hello");
    // Seven bytes are copied, through the NUL and the 'e' behind it; the two z that follow are the
    // old filling. Nine bytes are compared to prove that the copy stopped there.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.m.data[e]), 9),
              std::string("ab\xFF" "cd\0ezz", 9));
    Assembler b;
    const uint32_t l2 = b.text(20, "zzzzzzzzzz");
    call(b, l2, 7, 26, ELBUF, {});
    CallRun s;
    // With list results the same call and limit end at the NUL, so the 'e' is not taken over.
    s.lists = true;
    ASSERT_EQ(s.load(b.image()), LoadError::none);
    s.m.run();
    EXPECT_EQ(s.text(l2), "ab\xFF" "cd");
  }
  {  // pointers become tokens with the pointed object's extent
    Assembler a;
    const uint32_t pl = a.var(PLONG), pc = a.var(PCHAR), pp = a.var(POINTER), in = a.var(POINTER);
    const uint32_t text = a.text(9, "abc");
    call(a, pl, 0, 27, PLONG, {});
    call(a, pc, 0, 25, PCHAR, {});
    call(a, pp, 0, 26, POINTER, {});
    // The routine returns the argument it was given, so the result points into the machine's own
    // data space and its extent can run to the end of that space.
    call(a, in, 0, ordinal_of('t'), POINTER, {{text, FLSTR}});
    CallRun r;
    ASSERT_EQ(r.load(a.image()), LoadError::none);
    r.m.run();
    EXPECT_TRUE(r.messages.empty()) << r.message();
    auto extent = [&](uint32_t var) {
      const uint32_t token = uint32_t(r.lword(var));
      EXPECT_NE(token, 0u);
      // A token is an index into the machine's table; one out of range gives an empty extent
      // instead of a read outside the table.
      return token < r.m.tokens.size() ? r.m.tokens[token] : Extent{};
    };
    EXPECT_EQ(extent(pl).size, 4u);
    // The token leads to the routine's static array itself, of which the 4-byte extent covers the
    // first number.
    EXPECT_EQ(*reinterpret_cast<int32_t*>(extent(pl).base), 7);
    EXPECT_EQ(extent(pc).size, 12u);  // "hello world" and its NUL
    EXPECT_EQ(extent(pp).size, 0u);   // can only be passed on
    EXPECT_EQ(extent(in).base, &r.m.data[text]);
    EXPECT_EQ(extent(in).size, r.m.data_size - text);
  }
}

TEST(ForeignCall, RefusedResultsAndRunsOfTexts) {
  {  // a void routine with return type 5, a number into a text, a text into a number
    const std::pair<int, int> refused[] = {{28, LWORD}, {20, FLSTR}, {25, LWORD}, {23, PLONG}, {20, 24}};
    for (auto [ordinal, rt] : refused) {
      SCOPED_TRACE(ordinal);
      Assembler a;
      const uint32_t v = a.text(10, "");
      call(a, v, 4, ordinal, rt, {});
      CallRun r;
      ASSERT_EQ(r.load(a.image()), LoadError::none);
      made = 0;
      r.m.run();
      // The return type is checked before the call, so a mismatch has no side effects from the
      // routine.
      EXPECT_EQ(made, 0);
      EXPECT_EQ(r.m.stop, 1u);
      EXPECT_EQ(r.message(), "KTX call does not match fixture ordinal " + std::to_string(ordinal) + ".");
      // These calls push no arguments, and a refused one must not leave its result reference on
      // the stack.
      EXPECT_EQ(r.m.sp, Machine::kStack);
    }
  }
  {  // three texts and a trailing token 0
    Assembler a;
    const uint32_t out = a.text(40, ""), n = a.lword(0), zero = a.var(POINTER);
    const uint32_t x = a.text(3, "a"), y = a.text(3, "b"), z = a.text(3, "c");
    // The last argument is a POINTER variable still holding 0. It arrives as null and ends the
    // list, so join counts three texts.
    call(a, n, 0, 29, LWORD, {{out, FLSTR}, {x, FLSTR}, {y, ELBUF}, {z, FLSTR}, {zero, POINTER}});
    CallRun r;
    ASSERT_EQ(r.load(a.image()), LoadError::none);
    r.m.run();
    EXPECT_TRUE(r.messages.empty()) << r.message();
    EXPECT_EQ(r.text(out), "a|b|c");
    EXPECT_EQ(r.lword(n), 3);
  }
  for (int texts : {16, 17}) {  // at most 16 texts
    Assembler a;
    const uint32_t out = a.text(80, ""), n = a.lword(0), x = a.text(3, "x");
    std::vector<std::pair<uint32_t, int>> args{{out, FLSTR}};
    // No closing zero is pushed here, so with 16 texts join can stop only if the call supplies the
    // null. The 17th text makes the machine refuse: made and the result both stay 0.
    for (int i = 0; i < texts; ++i) args.push_back({x, FLSTR});
    call(a, n, 0, 29, LWORD, args);
    CallRun r;
    ASSERT_EQ(r.load(a.image()), LoadError::none);
    made = 0;
    r.m.run();
    EXPECT_EQ(made, texts == 16 ? 1 : 0) << texts;
    EXPECT_EQ(r.lword(n), texts == 16 ? 16 : 0);
  }
}

// An instruction the host cannot resolve skips its words and stops.
TEST(ForeignCall, AnUnresolvedCallStops) {
  Assembler a;
  const uint32_t v = a.lword(5), after = a.lword(0), one = a.lword(1);
  // Ordinal 99 is not in kEntries. One argument is pushed all the same, to see what becomes of the
  // stack.
  call(a, v, 0, 99, LWORD, {{v, LWORD}});
  a.op(OP_ADD, LWORD, 1, {after, one});
  CallRun r;
  ASSERT_EQ(r.load(a.image()), LoadError::none);
  r.m.run();
  EXPECT_EQ(r.m.stop, 1u);
  EXPECT_EQ(r.lword(after), 0);
  // The pushed argument is removed even though no routine was called.
  EXPECT_EQ(r.m.sp, Machine::kStack);
}

}  // namespace
