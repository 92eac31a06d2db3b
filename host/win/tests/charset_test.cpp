// Windows-1252, the system's one character set, and its conversions.
#include <gtest/gtest.h>
#include <win/charset.h>

#include <string>

namespace {

TEST(Charset, BytesMapToTheirWindows1252Characters) {
  struct Case {
    unsigned char byte;
    char32_t c;
  };
  // An expected 0 marks a byte without a character: 0x81, 0x8D, 0x8F, 0x90 and 0x9D. Byte 0x00
  // also gives 0, there as the real NUL.
  const Case cases[] = {{0x00, 0},         {0x41, U'A'},      {0x7F, 0x7F},      {0x80, 0x20AC},
                        {0x81, 0},         {0x8A, 0x0160},    {0x8D, 0},         {0x8F, 0},
                        {0x90, 0},         {0x93, 0x201C},    {0x99, 0x2122},    {0x9D, 0},
                        {0x9F, 0x0178},    {0xA0, 0xA0},      {0xAE, 0xAE},      {0xE9, 0xE9},
                        {0xFE, 0xFE},      {0xFF, 0xFF}};
  for (const Case& c : cases) EXPECT_EQ(win::cp1252_char(c.byte), c.c) << std::hex << int(c.byte);
  // Every character maps back to its byte.
  for (int b = 1; b < 256; ++b) {
    // The loop starts at 1 because a result of 0 could not tell NUL from a byte without a
    // character.
    const char32_t c = win::cp1252_char(static_cast<unsigned char>(b));
    if (c != 0) {
      EXPECT_EQ(win::cp1252_byte(c), b) << std::hex << b;
    }
  }
  EXPECT_EQ(win::cp1252_byte(0x0100), 0) << "not in the code page";
  EXPECT_EQ(win::cp1252_byte(0x0081), 0) << "a C1 control the code page does not hold";
  EXPECT_EQ(win::cp1252_byte(0xFFFD), 0);
}

TEST(Charset, OnlyWellFormedUtf8WithHighCharactersCountsAsUtf8) {
  struct Case {
    const char* name;
    std::string text;
    bool utf8;
  };
  // Plain ASCII is well-formed but gives false, as it reads the same either way. C0 AE would be an
  // overlong '.', ED A0 80 is U+D800 and F4 90 80 80 is U+110000. One stray byte spoils the whole
  // text, even after a good character.
  const Case cases[] = {
      {"empty", "", false},
      {"plain ASCII", "Sablo Exchange", false},
      {"a two-byte character", "Sablo\xC2\xAE", true},
      {"a three-byte character", "\xE2\x82\xAC 5", true},
      {"a four-byte character", "\xF0\x9F\x8C\xBE", true},
      {"a Windows-1252 byte", "Sablo\xAE", false},
      {"an overlong form", "\xC0\xAE", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"cut short", "caf\xE2\x82", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a stray continuation byte", "a\x80z", false},
      {"UTF-8 and a stray byte", "\xC2\xAE\xAE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(win::is_utf8_text(c.text), c.utf8);
  }
}

TEST(Charset, Utf8TextsBecomeWindows1252AndOthersStayAsTheyAre) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // A text is converted as a whole or not at all. The NUL case gives explicit lengths, since a
  // literal would otherwise end at the NUL: 4 bytes in, because é takes two in UTF-8, and 3 out.
  const Case cases[] = {
      {"the registered sign of a source literal", "Sablo\u00ae Exchange", "Sablo\xAE Exchange"},
      {"euro and accents", "Total \u20AC 12,50 caf\u00E9", "Total \x80 12,50 caf\xE9"},
      {"quotes", "\u201CHay\u201D \u2013 Seed", "\x93Hay\x94 \x96 Seed"},
      {"a character the code page lacks", "\u4E2D 1", "? 1"},
      {"already Windows-1252", "caf\xE9 \xAE", "caf\xE9 \xAE"},
      {"ASCII", "Printer Setup", "Printer Setup"},
      {"not well-formed as a whole", "\xC2\xAE\xAE", "\xC2\xAE\xAE"},
      {"a NUL kept", std::string("a\0\u00e9", 4), std::string("a\0\xE9", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(win::cp1252_from_utf8(c.in), c.out);
  }
}

TEST(Charset, Windows1252BecomesUtf8AndBack) {
  EXPECT_EQ(win::utf8_from_cp1252("Sablo\xAE \x80 caf\xE9"), "Sablo\u00ae \u20ac caf\u00e9");
  // This direction loses information: the '?' does not turn back into 0x81, which is why the loop
  // below skips such bytes.
  EXPECT_EQ(win::utf8_from_cp1252("a\x81z"), "a?z") << "a byte without a character";
  EXPECT_EQ(win::utf8_from_cp1252(std::string("\0", 1)), std::string("\0", 1));
  // Starts at 0x80, as lower bytes are the same in both encodings. Byte 0x80 becomes the three
  // bytes E2 82 AC and must come back as the single 0x80.
  for (int b = 0x80; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    if (win::cp1252_char(static_cast<unsigned char>(b)) == 0) continue;
    EXPECT_EQ(win::cp1252_from_utf8(win::utf8_from_cp1252(one)), one) << std::hex << b;
  }
}

}  // namespace
