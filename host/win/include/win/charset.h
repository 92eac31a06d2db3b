// The system's one character set: Windows-1252, one byte a character. Its
// files, records and screens keep single bytes, and the drawing shows each
// byte as the glyph of its character. Texts that come in as UTF-8 (C++
// source literals, text files written on Linux) are made Windows-1252 where
// they enter; texts that leave for a UTF-8 world (PDF text, X window titles)
// are made UTF-8 where they leave.
#pragma once
#include <string>
#include <string_view>
#include <win/types.h>

namespace win {

// The Unicode character of a byte: the byte itself below 0x80 and from 0xA0,
// the Windows-1252 table between; 0 for the five bytes without a character
// (0x81, 0x8D, 0x8F, 0x90, 0x9D).
WIN_API char32_t cp1252_char(unsigned char byte);
// The byte of a Unicode character; 0 when Windows-1252 has none (and for
// U+0000).
WIN_API unsigned char cp1252_byte(char32_t c);
// True when `text` is well-formed UTF-8 (shortest forms, no surrogates, at
// most U+10FFFF) and holds at least one byte above 0x7F.
WIN_API bool is_utf8_text(std::string_view text);
// The text in Windows-1252: a text for which is_utf8_text holds has each
// character made its byte ('?' for characters Windows-1252 lacks); any
// other text is taken to be Windows-1252 already and comes back unchanged.
WIN_API std::string cp1252_from_utf8(std::string_view text);
// Windows-1252 to UTF-8; a byte without a character becomes '?'.
WIN_API std::string utf8_from_cp1252(std::string_view text);

}  // namespace win
