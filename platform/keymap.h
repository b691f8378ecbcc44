#pragma once
// Printable characters and control keys of a US keyboard as BIOS key words.
#include <cstdint>

// Key word of an ASCII character as typed on a US keyboard (Shift kept in the
// character, scan code of its key); 0 for bytes no key gives.
uint16_t key_word_for_char(uint8_t ch);
// Scan code of an ASCII letter or digit key (no character), 0 if none.
uint8_t scan_code_for_char(uint8_t ch);

namespace keys {
constexpr uint16_t esc = 0x011B, enter = 0x1C0D, tab = 0x0F09, backspace = 0x0E08;
constexpr uint16_t home = 0x4700, up = 0x4800, pgup = 0x4900, left = 0x4B00, center = 0x4C00;
constexpr uint16_t right = 0x4D00, end = 0x4F00, down = 0x5000, pgdn = 0x5100;
constexpr uint16_t ins = 0x5200, del = 0x5300, f1 = 0x3B00, f10 = 0x4400;
} // namespace keys
