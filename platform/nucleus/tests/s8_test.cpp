// The s8 family: 64-bit arithmetic through pointers, rounding division and
// the decimal text conversions, direct and through the export table.
#include <gtest/gtest.h>

#include <nucleus/nucleus.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The halves are cut from the unsigned value, so the shift in hi brings in zeros and not the sign.
// For kMin the halves are 0 and 0x80000000; for -1 both are 0xFFFFFFFF.
uint32_t lo(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }
uint32_t hi(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32); }

// Operations that change their second operand (b) or their first (a).
struct Binary {
  const char* what;
  // A case sets exactly one of these two pointers and leaves the other null; the loop picks the
  // call, and the operand that receives the result, by which one is set.
  void (*into_second)(const int64_t*, int64_t*);
  void (*into_first)(int64_t*, const int64_t*);
  int64_t a, b, want;
};

TEST(S8, BinaryOperationsChangeTheDocumentedOperand) {
  // Results wrap modulo 2^64: kMax * 2 is 2^64 - 2, whose low 64 bits read as -2. Subtraction
  // takes the first operand from the second, so 3 and 10 give 7, while division is first by
  // second. Dividing by zero and kMin / -1 have no defined result in plain C++, so the routines
  // must settle them themselves: 0 and kMin.
  const Binary cases[] = {
      {"add", nucleus::s8add_, nullptr, 2, 3, 5},
      {"add", nucleus::s8add_, nullptr, -7, 3, -4},
      {"add wraps up", nucleus::s8add_, nullptr, kMax, 1, kMin},
      {"add wraps down", nucleus::s8add_, nullptr, -1, kMin, kMax},
      {"sub is b - a", nucleus::s8sub_, nullptr, 3, 10, 7},
      {"sub", nucleus::s8sub_, nullptr, 10, 3, -7},
      {"sub wraps down", nucleus::s8sub_, nullptr, 1, kMin, kMax},
      {"sub wraps up", nucleus::s8sub_, nullptr, -1, kMax, kMin},
      {"and", nucleus::s8and_, nullptr, 0b1100, 0b1010, 0b1000},
      {"and high bits", nucleus::s8and_, nullptr, -1, kMin | 5, kMin | 5},
      {"or", nucleus::s8or_, nullptr, 0b1100, 0b1010, 0b1110},
      {"or high bits", nucleus::s8or_, nullptr, kMin, 1, kMin | 1},
      {"xor", nucleus::s8xor_, nullptr, 0b1100, 0b1010, 0b0110},
      {"xor with -1", nucleus::s8xor_, nullptr, -1, kMax, kMin},
      {"mul", nullptr, nucleus::s8mul_, 6, -7, -42},
      {"mul keeps low 64 bits", nullptr, nucleus::s8mul_, kMax, 2, -2},
      {"mul 2^32 * 2^32", nullptr, nucleus::s8mul_, int64_t{1} << 32, int64_t{1} << 32, 0},
      {"mul MIN * -1 wraps", nullptr, nucleus::s8mul_, kMin, -1, kMin},
      {"div is a / b", nullptr, nucleus::s8div_, 5, 10, 0},
      {"div", nullptr, nucleus::s8div_, 7, 2, 3},
      {"div truncates toward zero", nullptr, nucleus::s8div_, -7, 2, -3},
      {"div by negative", nullptr, nucleus::s8div_, 7, -2, -3},
      {"div both negative", nullptr, nucleus::s8div_, -7, -2, 3},
      {"div MIN / -1 wraps", nullptr, nucleus::s8div_, kMin, -1, kMin},
      {"div MAX / -1", nullptr, nucleus::s8div_, kMax, -1, -kMax},
      {"div MIN / 1", nullptr, nucleus::s8div_, kMin, 1, kMin},
      {"div by zero gives 0", nullptr, nucleus::s8div_, 123, 0, 0},
      {"div MIN by zero gives 0", nullptr, nucleus::s8div_, kMin, 0, 0},
  };
  for (const Binary& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " a=" << c.a << " b=" << c.b);
    int64_t a = c.a, b = c.b;
    if (c.into_second) {
      c.into_second(&a, &b);
      EXPECT_EQ(b, c.want);
      // The operand that does not receive the result must come through unchanged.
      EXPECT_EQ(a, c.a);
    } else {
      c.into_first(&a, &b);
      EXPECT_EQ(a, c.want);
      EXPECT_EQ(b, c.b);
    }
  }
}

// Both pointers name one variable, so a routine must have read both operands before it stores: 21
// + 21 is 42, 42 - 42 is 0 and -9 * -9 is 81.
TEST(S8, OperandsMayBeTheSameValue) {
  int64_t v = 21;
  nucleus::s8add_(&v, &v);
  EXPECT_EQ(v, 42);
  nucleus::s8sub_(&v, &v);
  EXPECT_EQ(v, 0);
  v = -9;
  nucleus::s8mul_(&v, &v);
  EXPECT_EQ(v, 81);
}

TEST(S8, UnaryOperations) {
  struct Case {
    const char* what;
    void (*fn)(int64_t*);
    int64_t in, want;
  };
  // The range has one more negative value than positive ones, so kMin has no counterpart and
  // negating it gives kMin back. Stepping past either end comes out at the other.
  const Case cases[] = {
      {"inc", nucleus::s8inc_, 41, 42},
      {"inc -1", nucleus::s8inc_, -1, 0},
      {"inc wraps", nucleus::s8inc_, kMax, kMin},
      {"dec", nucleus::s8dec_, 0, -1},
      {"dec wraps", nucleus::s8dec_, kMin, kMax},
      {"neg", nucleus::s8neg_, 5, -5},
      {"neg negative", nucleus::s8neg_, -kMax, kMax},
      {"neg 0", nucleus::s8neg_, 0, 0},
      {"neg MIN wraps", nucleus::s8neg_, kMin, kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " " << c.in);
    int64_t v = c.in;
    c.fn(&v);
    EXPECT_EQ(v, c.want);
  }
}

TEST(S8, Shifts) {
  struct Case {
    const char* what;
    void (*fn)(int64_t*, int32_t);
    int64_t in;
    int32_t n;
    int64_t want;
  };
  // A plain C++ shift by 64 or more, or by a negative count, is undefined, so the routines need
  // rules for both. Negative counts act as 0. From 64 up, a left shift gives 0 and a right shift
  // leaves just the sign: 0 or -1. Right shifts round down, so -7 by 1 is -4, where division by 2
  // would give -3.
  const Case cases[] = {
      {"shl", nucleus::s8shl_, 1, 3, 8},
      {"shl negative value", nucleus::s8shl_, -1, 1, -2},
      {"shl into the sign bit", nucleus::s8shl_, 1, 63, kMin},
      {"shl out of range", nucleus::s8shl_, kMax, 1, -2},
      {"shl by 64 gives 0", nucleus::s8shl_, -1, 64, 0},
      {"shl by 100 gives 0", nucleus::s8shl_, 5, 100, 0},
      {"shl by 0", nucleus::s8shl_, 5, 0, 5},
      {"shl by negative is by 0", nucleus::s8shl_, 5, -1, 5},
      {"shl by INT32_MIN is by 0", nucleus::s8shl_, 5, std::numeric_limits<int32_t>::min(), 5},
      {"shr", nucleus::s8shr_, 40, 3, 5},
      {"shr keeps the sign", nucleus::s8shr_, -8, 1, -4},
      {"shr odd negative rounds down", nucleus::s8shr_, -7, 1, -4},
      {"shr MIN by 63", nucleus::s8shr_, kMin, 63, -1},
      {"shr MAX by 62", nucleus::s8shr_, kMax, 62, 1},
      {"shr negative by 64 gives -1", nucleus::s8shr_, -1, 64, -1},
      {"shr MIN by 200 gives -1", nucleus::s8shr_, kMin, 200, -1},
      {"shr positive by 64 gives 0", nucleus::s8shr_, kMax, 64, 0},
      {"shr by negative is by 0", nucleus::s8shr_, -8, -5, -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " " << c.in << " by " << c.n);
    int64_t v = c.in;
    c.fn(&v, c.n);
    EXPECT_EQ(v, c.want);
  }
}

// The result is -1 when the first value is the greater and 1 when it is the smaller, the opposite
// of strcmp. Callers that sort by it depend on this sign.
TEST(S8, CompareHasAnInvertedSign) {
  struct Case {
    int64_t x, y;
    int32_t want;
  };
  // In the pair -1 and -2^32 both high halves are 0xFFFFFFFF and the low halves are 0xFFFFFFFF and
  // 0. Unsigned, the first is greater and the answer is -1; a signed comparison of the low halves
  // would turn it round.
  const Case cases[] = {
      {2, 1, -1},
      {1, 2, 1},
      {-1, 1, 1},
      {1, -1, -1},
      {-1, -2, -1},
      {7, 7, 0},
      {kMin, kMin, 0},
      {kMin, kMax, 1},
      {kMax, kMin, -1},
      // Equal high halves: the low halves compare unsigned.
      {0xFFFFFFFF, 1, -1},
      {-1, int64_t{-1} << 32, -1},
      // High halves decide before low halves.
      {int64_t{1} << 32, 0xFFFFFFFF, -1},
      {-(int64_t{1} << 32), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " vs " << c.y);
    EXPECT_EQ(nucleus::s8cmp_(&c.x, &c.y), c.want);
  }
}

TEST(S8, TestSign) {
  // 2^32 has an empty low half, and 0xFFFFFFFF has a low half that would be negative as 32 bits.
  // Both must count as positive, so the sign has to come from the whole value.
  const std::pair<int64_t, int32_t> cases[] = {
      {0, 0}, {1, 1}, {-1, -1}, {kMax, 1}, {kMin, -1}, {int64_t{1} << 32, 1}, {0xFFFFFFFF, 1},
  };
  for (const auto& [v, want] : cases) {
    SCOPED_TRACE(v);
    EXPECT_EQ(nucleus::s8tst_(&v), want);
  }
}

TEST(S8, ConversionsTo32AndBack) {
  // The conversion keeps the low 32 bits and does not clamp: 0x123456789 loses its leading 1, kMax
  // becomes -1 and kMin becomes 0.
  const std::pair<int64_t, int32_t> low_halves[] = {
      {0x123456789, 0x23456789},
      {-1, -1},
      {0xFFFFFFFF, -1},
      {0x80000000, std::numeric_limits<int32_t>::min()},
      {kMin, 0},
      {kMax, -1},
      {-2, -2},
  };
  for (const auto& [v, want] : low_halves) {
    SCOPED_TRACE(v);
    EXPECT_EQ(nucleus::s8dtl_(&v), want);
  }

  const std::pair<int32_t, int64_t> widened[] = {
      {7, 7},
      {-1, -1},
      {std::numeric_limits<int32_t>::min(), -2147483648LL},
      {std::numeric_limits<int32_t>::max(), 2147483647LL},
  };
  for (const auto& [v, want] : widened) {
    SCOPED_TRACE(v);
    // The pattern fills both halves beforehand, so a routine that stored only the low half would
    // leave 0x55555555 in the high one.
    int64_t out = 0x5555555555555555;
    nucleus::s8ltd_(v, &out);
    EXPECT_EQ(out, want);
  }

  // Both halves of this value are non-zero, so a copy of one half alone would not match.
  const int64_t src = kMin + 12345;
  int64_t dst = 0;
  nucleus::s8mov_(&src, &dst);
  EXPECT_EQ(dst, src);
}

// Quotients go to the nearest whole number, and halves go away from zero: 15 / 10 is 2, -15 / 10
// is -2, 14 / 10 is 1. A zero divisor gives 0.
TEST(S8, RoundingDivision) {
  struct Case {
    int64_t a, divisor, want;
  };
  // The large divisors test the rounding decision. For 2^62 / kMax the remainder is 2^62, and its
  // double, 2^63, no longer fits in a signed 64-bit value, yet it exceeds kMax and the answer is
  // 1. With 2^62 - 1 the double is 2^63 - 2, just under kMax, and the answer is 0.
  const Case cases[] = {
      {15, 10, 2},
      {14, 10, 1},
      {-15, 10, -2},
      {-14, 10, -1},
      {-6, 10, -1},
      {6, -10, -1},
      {4, 10, 0},
      {5, 10, 1},
      {-5, 10, -1},
      {-4, 10, 0},
      {15, -10, -2},
      {-15, -10, 2},
      {-14, -10, 1},
      {25, -10, -3},
      {20, 10, 2},
      {-20, 10, -2},
      {0, 7, 0},
      // Zero divisor: 0 for any a.
      {0, 0, 0},
      {123, 0, 0},
      {kMin, 0, 0},
      {kMax, 0, 0},
      // Extremes.
      {kMin, -1, kMin},
      {kMax, -1, -kMax},
      {kMin, 1, kMin},
      {kMin, kMin, 1},
      {kMax, kMax, 1},
      {kMin, 3, -3074457345618258603},
      {kMax, 2, int64_t{1} << 62},
      {kMin, 2, -(int64_t{1} << 62)},
      // Divisors near the range limit: 2|r| would not fit in 64 bits.
      {kMax, kMin, -1},
      {kMin, kMax, -1},
      {int64_t{1} << 62, kMax, 1},
      {(int64_t{1} << 62) - 1, kMax, 0},
      {-(int64_t{1} << 62), kMin, 1},
      {-(int64_t{1} << 62) + 1, kMin, 0},
      {1, kMax, 0},
      // The high half of the divisor counts: 3.5 * 2^32 / 2^32.
      {(int64_t{7} << 31), int64_t{1} << 32, 4},
      {-(int64_t{7} << 31), int64_t{1} << 32, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.divisor);
    int64_t a = c.a;
    // The divisor travels as two unsigned halves, low one first. The quotient is both returned and
    // stored over the dividend, so both are checked.
    EXPECT_EQ(nucleus::s8dvr(&a, lo(c.divisor), hi(c.divisor)), c.want);
    EXPECT_EQ(a, c.want);
  }
}

TEST(S8, TextToValue) {
  // The zeros add length but no value, so the two texts differ only in whether the closing minus
  // lies within the part that is read: -7 if it does, 7 if not.
  const std::string zeros97(97, '0');
  const std::string zeros98(98, '0');
  const std::string at_limit = zeros97 + "7-";   // the "-" is the 99th character
  const std::string past_limit = zeros98 + "7-";  // the "-" is the 100th
  struct Case {
    const char* text;
    int64_t want;
  };
  // Commas are dropped, and a minus after the digits applies to the whole number, so "1,234-" is
  // -1234 and "12-34" is -1234 too. The value ends at the first character that cannot continue it:
  // "12.50" gives 12 and "1 2" gives 1. Two leading minuses, or a blank after the minus, leave no
  // number and give 0. Values beyond the range stop at kMax or kMin instead of wrapping.
  const Case cases[] = {
      {"1,234-", -1234},
      {"12.50", 12},
      {"--5", 0},
      {"", 0},
      {nullptr, 0},
      {"42", 42},
      {"-42", -42},
      {"+17", 17},
      {"  42", 42},
      {"\t 7", 7},
      {"1 2", 1},
      {"abc", 0},
      {"12abc", 12},
      {"-", 0},
      {" ", 0},
      {"- 5", 0},
      {"1,234,567", 1234567},
      {"-1,234", -1234},
      {"1,234.56-", -1234},
      {"12-34", -1234},
      {"5-5-", -55},
      {"-5-", -5},
      {",,,", 0},
      // Leading blanks stay ahead of the moved minus.
      {"  -42", -42},
      {"   1,234-", -1234},
      {"  --5", 0},
      // Extremes and saturation.
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"-99999999999999999999999", kMin},
      {"9,223,372,036,854,775,808-", kMin},
      {"9,223,372,036,854,775,807-", -kMax},
      {"0009223372036854775807", kMax},
      // Only the first 99 characters are read.
      {at_limit.c_str(), -7},
      {past_limit.c_str(), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(nucleus::s8btd(c.text), c.want);
  }
}

TEST(S8, ValueToText) {
  struct Case {
    int64_t value;
    int32_t length;
    const char* want;
  };
  // The length counts the terminator, so at most length - 1 characters are written and the rest
  // are cut from the right. kMin takes 20 characters: it is whole at length 21 and loses its last
  // digit at 20. A length of 1 leaves an empty text, and -12345 at length 2 leaves only the minus.
  const Case cases[] = {
      {0, 10, "0"},
      {7, 10, "7"},
      {-1, 10, "-1"},
      {1234567, 10, "1234567"},
      {kMin, 25, "-9223372036854775808"},
      {kMax, 25, "9223372036854775807"},
      {kMin, 21, "-9223372036854775808"},
      {kMin, 20, "-922337203685477580"},
      {kMax, 20, "9223372036854775807"},
      {kMax, 19, "922337203685477580"},
      {12345, 6, "12345"},
      {12345, 4, "123"},
      {-12345, 2, "-"},
      {-5, 3, "-5"},
      {42, 1, ""},
      // Both halves count; the low half is not sign-extended.
      {int64_t{1} << 32, 25, "4294967296"},
      {0xFFFFFFFF, 25, "4294967295"},
      {-(int64_t{1} << 32), 25, "-4294967296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " in " << c.length);
    // Exactly `length` bytes, so a write past the end is caught.
    auto buffer = std::make_unique<char[]>(static_cast<size_t>(c.length));
    // make_unique fills the array with zeros, which would hide a missing terminator. With 'x' in
    // every byte, the text can end inside the buffer only if the routine ended it.
    std::memset(buffer.get(), 'x', static_cast<size_t>(c.length));
    EXPECT_EQ(nucleus::s8dtb(lo(c.value), hi(c.value), buffer.get(), c.length), buffer.get());
    EXPECT_STREQ(buffer.get(), c.want);
  }
}

TEST(S8, ValueToTextWithNoRoomWritesNothing) {
  // Not even a terminator fits in these lengths, so the buffer must stay as it was, though its
  // address is still returned.
  for (int32_t length : {0, -1, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(length);
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(nucleus::s8dtb(lo(-123), hi(-123), buffer, length), buffer);
    // Nothing has ended this buffer, so it is compared as 8 counted bytes and not as a C string.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'x'));
  }
  // The length is ample here; the missing buffer alone makes the routine return null.
  EXPECT_EQ(nucleus::s8dtb(lo(-123), hi(-123), nullptr, 25), nullptr);
}

TEST(S8, TextRoundTripsAtTheExtremes) {
  for (int64_t v : {kMin, kMin + 1, int64_t{-1}, int64_t{0}, int64_t{1}, kMax - 1, kMax}) {
    SCOPED_TRACE(v);
    char buffer[25];
    // s8dtb returns its buffer, so its result can go straight into s8btd. The longest text, that
    // of kMin, needs 21 bytes with its terminator.
    EXPECT_EQ(nucleus::s8btd(nucleus::s8dtb(lo(v), hi(v), buffer, sizeof buffer)), v);
  }
}

// Calls by ordinal through the library's export table.
class S8Exports : public testing::Test {
 protected:
  // Checks the name as well as the ordinal, so a renumbered table fails here and does not quietly
  // call another routine. A failed lookup is recorded and returned as null. The fatal ASSERT
  // macros cannot be used in a function that returns a value, so callers must assert on the
  // pointer before using it.
  const zan::ExportEntry* entry(uint16_t ordinal, const char* name) {
    const zan::ExportEntry* e = zan::find_export(&nucleus_exports, ordinal);
    EXPECT_NE(e, nullptr);
    if (e) {
      EXPECT_STREQ(e->name, name);
    }
    return e;
  }
};

TEST_F(S8Exports, RoundingDivisionByOrdinal) {
  const zan::ExportEntry* e = entry(29, "s8dvr");
  ASSERT_NE(e, nullptr);
  int64_t a = -15;
  // The halves 10 and 0 make up the divisor 10. They have to be uint32_t, since the call is
  // matched on argument types. -15 / 10 is -1.5, which rounds away from zero to -2.
  const zan::ExportValue args[] = {zan::arg(&a), zan::arg(uint32_t{10}), zan::arg(uint32_t{0})};
  zan::ExportValue result;
  ASSERT_TRUE(e->invoke(e->function, args, 3, &result));
  // The kind tells which member of the result is filled: 'q' is a 64-bit number in i, and 't'
  // further down is text in p.
  EXPECT_EQ(result.kind, 'q');
  EXPECT_EQ(result.i, -2);
  EXPECT_EQ(a, -2);
}

TEST_F(S8Exports, TextConversionsByOrdinal) {
  const zan::ExportEntry* dtb = entry(27, "s8dtb");
  const zan::ExportEntry* btd = entry(23, "s8btd");
  ASSERT_NE(dtb, nullptr);
  ASSERT_NE(btd, nullptr);

  char buffer[25];
  // Taking the address of the first element passes a char pointer rather than the array.
  const zan::ExportValue dtb_args[] = {zan::arg(lo(kMin)), zan::arg(hi(kMin)), zan::arg(&buffer[0]),
                                       zan::arg(int32_t{25})};
  zan::ExportValue text;
  ASSERT_TRUE(dtb->invoke(dtb->function, dtb_args, 4, &text));
  EXPECT_EQ(text.kind, 't');
  EXPECT_EQ(text.p, buffer);
  EXPECT_STREQ(buffer, "-9223372036854775808");

  const char* accounting = "1,234-";
  const zan::ExportValue btd_args[] = {zan::arg(accounting)};
  zan::ExportValue value;
  ASSERT_TRUE(btd->invoke(btd->function, btd_args, 1, &value));
  EXPECT_EQ(value.kind, 'q');
  EXPECT_EQ(value.i, -1234);
}

TEST_F(S8Exports, CompareByOrdinal) {
  const zan::ExportEntry* e = entry(24, "s8cmp_");
  ASSERT_NE(e, nullptr);
  // The first value is the smaller, so the inverted comparison answers 1, here with kind 'i' for a
  // 32-bit result.
  const int64_t x = -1, y = 1;
  const zan::ExportValue args[] = {zan::arg(&x), zan::arg(&y)};
  zan::ExportValue result;
  ASSERT_TRUE(e->invoke(e->function, args, 2, &result));
  EXPECT_EQ(result.kind, 'i');
  EXPECT_EQ(result.i, 1);
}

// Arguments must match the routine's parameters in number and type; invoke converts nothing and
// returns false.
TEST_F(S8Exports, MismatchedArgumentsAreRefused) {
  const zan::ExportEntry* e = entry(29, "s8dvr");
  ASSERT_NE(e, nullptr);
  int64_t a = 15;
  zan::ExportValue result;

  // Signed halves where the routine takes unsigned ones.
  const zan::ExportValue signed_halves[] = {zan::arg(&a), zan::arg(int32_t{10}), zan::arg(int32_t{0})};
  EXPECT_FALSE(e->invoke(e->function, signed_halves, 3, &result));

  // The divisor as one 64-bit value instead of two halves.
  const zan::ExportValue one_value[] = {zan::arg(&a), zan::arg(int64_t{10})};
  EXPECT_FALSE(e->invoke(e->function, one_value, 2, &result));

  // The value itself instead of a pointer to it.
  const zan::ExportValue by_value[] = {zan::arg(int64_t{15}), zan::arg(uint32_t{10}),
                                       zan::arg(uint32_t{0})};
  EXPECT_FALSE(e->invoke(e->function, by_value, 3, &result));

  // Too many arguments.
  const zan::ExportValue extra[] = {zan::arg(&a), zan::arg(uint32_t{10}), zan::arg(uint32_t{0}),
                                    zan::arg(uint32_t{0})};
  EXPECT_FALSE(e->invoke(e->function, extra, 4, &result));

  // A call that had gone through would have stored 2, the rounded 15 / 10, in a. The 15 shows that
  // the refusals came before the routine ran.
  EXPECT_EQ(a, 15);
}

}  // namespace
