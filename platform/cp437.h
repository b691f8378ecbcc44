#pragma once
// Code page 437 <-> Unicode.
#include <cstdint>
#include <string>

extern const char32_t cp437_unicode[256];
// The glyph as UTF-8 (0x00 and 0xFF show as a blank).
const char* cp437_utf8(uint8_t ch);
// ASCII look-alike for terminals without UTF-8.
char cp437_ascii(uint8_t ch);
// Code page 437 byte of a code point, or -1 if the code page lacks it.
int cp437_from_unicode(char32_t cp);
// A code page 437 string as UTF-8 (a path typed by the user).
std::string cp437_to_utf8(const char* s);
