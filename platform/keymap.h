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
// Scan code of the US-keyboard key that types each ASCII character 0x20..0x7E.
inline constexpr uint8_t keymap_printable_scan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, // space ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35, // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, // 0 .. 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, // @ A .. G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, // H .. O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, // P .. W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C, // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, // ` a .. g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, // h .. o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, // p .. w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,       // x y z { | } ~
};

// Scan code of the key that types an ASCII character, 0 if none.
constexpr uint8_t scan_code_for_char(uint8_t ch) {
    return ch >= 0x20 && ch <= 0x7E ? keymap_printable_scan[ch - 0x20] : 0;
}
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

// The two halves of a key word: the key's scan code and its character.
constexpr uint8_t scan_of(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
constexpr uint8_t char_of(uint16_t word) { return static_cast<uint8_t>(word & 0xFF); }
