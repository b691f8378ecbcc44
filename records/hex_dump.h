#pragma once
// The dump listing, and the word numbers and values of every listing.
#include "state/image.h"
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t hex_dump_words_per_line = 8;

// "0008  3412 7856 BC9A F0DE 0000 FFFF 4241 4443  |4.Vx........ABCD|"
// word number, eight words, the sixteen bytes in file order (dot when not printable)
std::string hex_dump_line(const uint8_t* bytes, size_t size, size_t first_word);
// Every line of an image (size even), each ending in a newline.
std::string hex_dump(const uint8_t* bytes, size_t size);

// 8-bit organisation: byte address, sixteen bytes, the same bytes as text.
// "0010  34 12 78 56 BC 9A F0 DE 00 00 FF FF 42 41 44 43  |4.Vx........BADC|"
std::string hex_dump_bytes(const uint8_t* bytes, size_t size);

// value in upper-case hex, at least digits of them: "002A"
std::string hex_digits(uint64_t value, int digits);
// "002A": four upper-case hex digits
std::string hex4(unsigned value);
