#pragma once
// The key table: what a US PC keyboard's BIOS reports, scan code << 8 |
// character, for everything a terminal can send us.
#include <cstdint>
#include <string_view>

// Key word of a character as typed on a US keyboard: printable characters keep
// Shift in the character and carry their key's scan code; control characters
// are Ctrl+letter on the letter's key, except Tab, Enter, Backspace (0x08 and
// DEL) and Esc. Bytes beyond ASCII have no key of their own: scan code 0.
uint16_t key_word_for_char(uint8_t ch);
// Scan code of the key that types an ASCII character, 0 if none.
uint8_t scan_code_for_char(uint8_t ch);
// Alt held with the key of an ASCII character (the terminal's Esc prefix):
// the key's scan code and no character, as the BIOS reports Alt combinations.
// 0 when the BIOS has no word for it.
uint16_t key_word_for_alt_char(uint8_t ch);
// A terminal key sequence, the bytes after its Esc: a control sequence
// ("[A", "[5~", "[1;5C", "[[A") or a single-shift one ("OA", "Ox", "OP").
// Returns the key word, or -1 for a sequence that is no key we know.
int key_word_for_sequence(std::string_view seq);

namespace keys {
constexpr uint16_t esc = 0x011B, enter = 0x1C0D, tab = 0x0F09, backspace = 0x0E08;
constexpr uint16_t home = 0x4700, up = 0x4800, pgup = 0x4900, left = 0x4B00, center = 0x4C00;
constexpr uint16_t right = 0x4D00, end = 0x4F00, down = 0x5000, pgdn = 0x5100;
constexpr uint16_t ins = 0x5200, del = 0x5300, f1 = 0x3B00, f10 = 0x4400;
constexpr uint16_t f11 = 0x8500, f12 = 0x8600, shift_tab = 0x0F00;
} // namespace keys
