#include "platform/keymap.h"
#include <cstddef>

namespace {

// Keys without a character, with the words the BIOS gives for them alone and
// with Shift, Ctrl or Alt held.
enum Named {
    k_home,
    k_up,
    k_pgup,
    k_left,
    k_center,
    k_right,
    k_end,
    k_down,
    k_pgdn,
    k_ins,
    k_del,
    k_f1,
    k_f2,
    k_f3,
    k_f4,
    k_f5,
    k_f6,
    k_f7,
    k_f8,
    k_f9,
    k_f10,
    k_f11,
    k_f12,
    k_shift_tab,
    k_kp_enter,
    k_kp_star,
    k_kp_minus,
    k_kp_plus,
    k_kp_slash,
    k_kp_equal,
    k_none,
};

struct Words {
    uint16_t plain, shift, ctrl, alt;
};

constexpr Words named_words[k_none] = {
    {0x4700, 0x4700, 0x7700, 0x9700}, // Home
    {0x4800, 0x4800, 0x8D00, 0x9800}, // Up
    {0x4900, 0x4900, 0x8400, 0x9900}, // PgUp
    {0x4B00, 0x4B00, 0x7300, 0x9B00}, // Left
    {0x4C00, 0x4C00, 0x8F00, 0x4C00}, // keypad 5
    {0x4D00, 0x4D00, 0x7400, 0x9D00}, // Right
    {0x4F00, 0x4F00, 0x7500, 0x9F00}, // End
    {0x5000, 0x5000, 0x9100, 0xA000}, // Down
    {0x5100, 0x5100, 0x7600, 0xA100}, // PgDn
    {0x5200, 0x5200, 0x9200, 0xA200}, // Ins
    {0x5300, 0x5300, 0x9300, 0xA300}, // Del
    {0x3B00, 0x5400, 0x5E00, 0x6800}, // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},
    {0x3D00, 0x5600, 0x6000, 0x6A00},
    {0x3E00, 0x5700, 0x6100, 0x6B00},
    {0x3F00, 0x5800, 0x6200, 0x6C00},
    {0x4000, 0x5900, 0x6300, 0x6D00},
    {0x4100, 0x5A00, 0x6400, 0x6E00},
    {0x4200, 0x5B00, 0x6500, 0x6F00},
    {0x4300, 0x5C00, 0x6600, 0x7000},
    {0x4400, 0x5D00, 0x6700, 0x7100}, // F10
    {0x8500, 0x8700, 0x8900, 0x8B00}, // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00}, // F12
    {0x0F00, 0x0F00, 0x0F00, 0x0F00}, // Shift+Tab
    // The keypad's own keys keep the main keyboard's words, so that keypad
    // Enter confirms wherever Enter does.
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00}, // keypad Enter
    {0x372A, 0x372A, 0x372A, 0x372A}, // keypad *
    {0x4A2D, 0x4A2D, 0x4A2D, 0x4A2D}, // keypad -
    {0x4E2B, 0x4E2B, 0x4E2B, 0x4E2B}, // keypad +
    {0x352F, 0x352F, 0x352F, 0x352F}, // keypad /
    {0x0D3D, 0x0D3D, 0x0D3D, 0x0D3D}, // keypad =
};

// Modifier bits as xterm counts them in its "1 + bits" parameter.
constexpr int mod_shift = 1, mod_alt = 2, mod_ctrl = 4, mod_meta = 8;

uint16_t named_word(Named key, int mods) {
    const Words& w = named_words[key];
    if (mods & mod_ctrl) return w.ctrl;
    if (mods & (mod_alt | mod_meta)) return w.alt;
    if (mods & mod_shift) return w.shift;
    return w.plain;
}

// Final byte of a single-shift sequence (Esc O x). The keypad in application
// mode sends p..y for its digits whatever Num Lock says; they act as the
// navigation keys printed on them.
Named ss3_key(char final) {
    switch (final) {
    case 'A': return k_up;
    case 'B': return k_down;
    case 'C': return k_right;
    case 'D': return k_left;
    case 'E': return k_center;
    case 'F': return k_end;
    case 'H': return k_home;
    case 'P': return k_f1;
    case 'Q': return k_f2;
    case 'R': return k_f3;
    case 'S': return k_f4;
    case 'M': return k_kp_enter;
    case 'X': return k_kp_equal;
    case 'j': return k_kp_star;
    case 'k': return k_kp_plus;
    case 'l': return k_kp_plus; // the VT keypad's comma sits where the PC has +
    case 'm': return k_kp_minus;
    case 'n': return k_del; // keypad .
    case 'o': return k_kp_slash;
    case 'p': return k_ins;
    case 'q': return k_end;
    case 'r': return k_down;
    case 's': return k_pgdn;
    case 't': return k_left;
    case 'u': return k_center;
    case 'v': return k_right;
    case 'w': return k_home;
    case 'x': return k_up;
    case 'y': return k_pgup;
    default: return k_none;
    }
}

// Final letter of a control sequence (Esc [ ... x).
Named csi_letter_key(char final) {
    switch (final) {
    case 'A': return k_up;
    case 'B': return k_down;
    case 'C': return k_right;
    case 'D': return k_left;
    case 'E': return k_center; // xterm's keypad 5
    case 'F': return k_end;
    case 'G': return k_center; // the Linux console's keypad 5
    case 'H': return k_home;
    case 'P': return k_f1;
    case 'Q': return k_f2;
    case 'R': return k_f3;
    case 'S': return k_f4;
    case 'Z': return k_shift_tab;
    default: return k_none;
    }
}

// Number of an Esc [ n ~ sequence (VT220 editing keypad and function keys).
Named tilde_key(int n) {
    switch (n) {
    case 1: return k_home;
    case 2: return k_ins;
    case 3: return k_del;
    case 4: return k_end;
    case 5: return k_pgup;
    case 6: return k_pgdn;
    case 7: return k_home; // rxvt
    case 8: return k_end;
    case 11: return k_f1;
    case 12: return k_f2;
    case 13: return k_f3;
    case 14: return k_f4;
    case 15: return k_f5;
    case 17: return k_f6;
    case 18: return k_f7;
    case 19: return k_f8;
    case 20: return k_f9;
    case 21: return k_f10;
    case 23: return k_f11;
    case 24: return k_f12;
    default: return k_none;
    }
}

// Up to two numeric parameters "n;m"; false if anything else is there.
bool parse_params(std::string_view s, int* p, int* count) {
    *count = 0;
    p[0] = p[1] = 0;
    if (s.empty()) return true;
    size_t i = 0;
    for (;;) {
        if (*count == 2) return false;
        int v = 0, digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            v = v * 10 + (s[i] - '0');
            if (++digits > 4) return false;
            ++i;
        }
        p[(*count)++] = v;
        if (i == s.size()) return true;
        if (s[i] != ';') return false;
        ++i;
    }
}

int modifiers_from(int param) { return param > 1 ? param - 1 : 0; }

int word_or_unknown(Named key, int mods) { return key == k_none ? -1 : named_word(key, mods); }
} // namespace

uint16_t key_word_for_char(uint8_t ch) {
    switch (ch) {
    case 0x00: return 0x0300; // Ctrl+@ on the 2 key
    case 0x08: return keys::backspace;
    case 0x7F: return keys::backspace;
    case 0x09: return keys::tab;
    case 0x0D: return keys::enter;
    case 0x1B: return keys::esc;
    case 0x1C: return 0x2B1C; // Ctrl+backslash
    case 0x1D: return 0x1B1D; // Ctrl+]
    case 0x1E: return 0x071E; // Ctrl+^
    case 0x1F: return 0x0C1F; // Ctrl+_
    default: break;
    }
    if (ch < 0x20) // Ctrl+letter: the control character on the letter's key
        return static_cast<uint16_t>(keymap_printable_scan['a' + ch - 1 - 0x20] << 8 | ch);
    if (ch < 0x7F) return static_cast<uint16_t>(keymap_printable_scan[ch - 0x20] << 8 | ch);
    return ch; // beyond ASCII: no key of its own, scan code 0
}

uint16_t key_word_for_alt_char(uint8_t ch) {
    switch (ch) {
    case 0x08:
    case 0x7F: return 0x0E00; // Alt+Backspace
    case 0x09: return 0xA500; // Alt+Tab
    case 0x0D: return 0x1C00; // Alt+Enter
    case ' ': return 0x3920;  // the BIOS keeps the space
    default: break;
    }
    uint8_t scan = 0;
    if (ch >= 0x20 && ch <= 0x7E)
        scan = keymap_printable_scan[ch - 0x20];
    else if (ch >= 0x01 && ch <= 0x1A) // Ctrl+Alt+letter
        scan = keymap_printable_scan['a' + ch - 1 - 0x20];
    if (scan == 0) return 0;
    // Alt with the top row's digits, - and = moves to codes of its own.
    if (scan >= 0x02 && scan <= 0x0D) return static_cast<uint16_t>((scan + 0x76) << 8);
    return static_cast<uint16_t>(scan << 8);
}

int key_word_for_sequence(std::string_view seq) {
    if (seq.size() < 2) return -1;
    char intro = seq[0];
    char final = seq.back();
    std::string_view body = seq.substr(1, seq.size() - 2);
    int p[2], n;

    if (intro == 'O') {
        // Some terminals put the modifier between O and the final byte.
        if (!parse_params(body, p, &n) || n > 1) return -1;
        int mods = modifiers_from(p[0]);
        if (final >= 'a' && final <= 'd') // rxvt's Ctrl+arrows
            return named_word(csi_letter_key(static_cast<char>(final - 'a' + 'A')), mod_ctrl);
        return word_or_unknown(ss3_key(final), mods);
    }
    if (intro != '[') return -1;

    if (seq.size() == 3 && seq[1] == '[') { // the Linux console's F1..F5
        if (final >= 'A' && final <= 'E') return named_word(Named(k_f1 + (final - 'A')), 0);
        return -1;
    }
    if (!parse_params(body, p, &n)) return -1;
    switch (final) {
    case '~': return n ? word_or_unknown(tilde_key(p[0]), modifiers_from(p[1])) : -1;
    case '^': return n == 1 ? word_or_unknown(tilde_key(p[0]), mod_ctrl) : -1; // rxvt
    case '$': return n == 1 ? word_or_unknown(tilde_key(p[0]), mod_shift) : -1;
    case '@': return n == 1 ? word_or_unknown(tilde_key(p[0]), mod_ctrl | mod_shift) : -1;
    default: break;
    }
    if (final >= 'a' && final <= 'd' && n == 0) // rxvt's Shift+arrows
        return named_word(csi_letter_key(static_cast<char>(final - 'a' + 'A')), mod_shift);
    // Esc [ A, or Esc [ 1 ; m A with a modifier.
    if (n == 2 && p[0] != 1) return -1;
    if (n == 1 && p[0] > 1) return -1;
    return word_or_unknown(csi_letter_key(final), n == 2 ? modifiers_from(p[1]) : 0);
}
