#include "platform/term/input_decoder.h"
#include "platform/cp437.h"
#include "platform/keymap.h"

namespace {
constexpr char esc = 0x1B;
// A control sequence longer than this is line noise, not a key.
constexpr size_t max_sequence = 48;

using Out = std::vector<InputEvent>;

void emit_key(Out& out, uint16_t word) { out.push_back({InputEvent::key, word, 0, 0, 0}); }

void emit_mouse(InputDecoder& d, Out& out, int x, int y) {
    // Terminals count cells from 1.
    out.push_back({InputEvent::mouse, 0, x > 0 ? x - 1 : 0, y > 0 ? y - 1 : 0, d.buttons});
}

// Terminal button numbers 0, 1, 2 are left, middle, right; the driver's bits
// are left 1, right 2, middle 4.
int button_bit(int code) {
    static constexpr int bits[4] = {1, 4, 2, 0};
    return bits[code & 3];
}

// One mouse report: b is the button byte without the X10 offset of 32.
void mouse_report(InputDecoder& d, Out& out, int b, int x, int y, bool release) {
    int bit = button_bit(b);
    if (b & (64 | 128)) {
        // Wheel and the extra buttons: only the position counts.
    } else if (b & 32) {
        // Motion names the button held, or 3 for none: a missed release heals here.
        if ((b & 3) == 3)
            d.buttons = 0;
        else
            d.buttons |= bit;
    } else if ((b & 3) == 3) {
        d.buttons = 0; // X10 release: which button is not said
    } else if (release) {
        d.buttons &= ~bit;
    } else {
        d.buttons |= bit;
    }
    emit_mouse(d, out, x, y);
}

// Up to three decimal parameters; false on anything else.
bool three_numbers(std::string_view s, int v[3]) {
    int n = 0;
    size_t i = 0;
    while (n < 3) {
        int value = 0, digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (++digits > 5) return false;
            value = value * 10 + (s[i] - '0');
            ++i;
        }
        if (digits == 0) return false;
        v[n++] = value;
        if (i == s.size()) break;
        if (s[i] != ';') return false;
        ++i;
    }
    return n == 3 && i == s.size();
}

bool is_param(char c) { return c >= 0x30 && c <= 0x3F; }
bool is_intermediate(char c) { return c >= 0x20 && c <= 0x2F; }
bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }

// Esc [ ... ; s starts at the Esc. Returns bytes used, 0 to wait for more.
size_t control_sequence(InputDecoder& d, std::string_view s, bool flush, Out& out) {
    if (s.size() == 2) {
        if (!flush) return 0;
        if (uint16_t w = key_word_for_alt_char('[')) emit_key(out, w);
        return 2;
    }
    if (s[2] == '[') { // Esc [ [ A: the Linux console's function keys
        if (s.size() < 4) return flush ? s.size() : 0;
        int w = key_word_for_sequence(s.substr(1, 3));
        if (w >= 0) emit_key(out, static_cast<uint16_t>(w));
        return 4;
    }
    if (s[2] == 'M') { // X10 mouse report: three raw bytes follow
        if (s.size() < 6) return flush ? s.size() : 0;
        int b = static_cast<uint8_t>(s[3]) - 32;
        int x = static_cast<uint8_t>(s[4]) - 32;
        int y = static_cast<uint8_t>(s[5]) - 32;
        if (b >= 0) mouse_report(d, out, b, x, y, false);
        return 6;
    }
    size_t j = 2;
    while (j < s.size() && is_param(s[j])) ++j;
    const bool in_parameters = j == s.size();
    bool rxvt_dollar = j > 2 && j < s.size() && s[j] == '$'; // rxvt's Shift+key ends in $
    if (!rxvt_dollar)
        while (j < s.size() && is_intermediate(s[j])) ++j;
    if (j == s.size()) {
        if (j > max_sequence) {
            // The rest goes too when it comes.
            d.skipping =
                in_parameters ? InputDecoder::in_parameters : InputDecoder::in_intermediates;
            return j;
        }
        return flush ? j : 0;
    }
    char final = s[j];
    if (!rxvt_dollar && !is_final(final)) {
        if (j == 2) { // Alt+[ with another key after it
            if (uint16_t w = key_word_for_alt_char('[')) emit_key(out, w);
            return 2;
        }
        return j; // broken: drop what we have, go on from here
    }
    if (j > max_sequence) return j + 1;
    std::string_view params = s.substr(2, j - 2);
    int v[3];
    if ((final == 'M' || final == 'm') && !params.empty() && params[0] == '<') {
        if (three_numbers(params.substr(1), v))
            mouse_report(d, out, v[0], v[1], v[2], final == 'm');
    } else if (final == 'M' && three_numbers(params, v)) { // rxvt's decimal report
        if (v[0] >= 32) mouse_report(d, out, v[0] - 32, v[1], v[2], false);
    } else {
        int w = key_word_for_sequence(s.substr(1, j));
        if (w >= 0) emit_key(out, static_cast<uint16_t>(w));
    }
    return j + 1;
}

// Esc O x, perhaps with a modifier digit before x.
size_t single_shift(std::string_view s, bool flush, Out& out) {
    if (s.size() == 2) {
        if (!flush) return 0;
        if (uint16_t w = key_word_for_alt_char('O')) emit_key(out, w);
        return 2;
    }
    size_t j = 2;
    while (j < s.size() && j < 6 && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
    if (j == s.size()) return flush ? j : 0;
    if (!is_final(s[j])) {
        if (j == 2) { // Alt+O with another key after it
            if (uint16_t w = key_word_for_alt_char('O')) emit_key(out, w);
            return 2;
        }
        return j;
    }
    int w = key_word_for_sequence(s.substr(1, j));
    if (w >= 0) emit_key(out, static_cast<uint16_t>(w));
    return j + 1;
}

size_t escape(InputDecoder& d, std::string_view s, bool flush, Out& out) {
    if (s.size() == 1) {
        if (!flush) return 0;
        emit_key(out, keys::esc);
        return 1;
    }
    char c = s[1];
    if (c == '[') return control_sequence(d, s, flush, out);
    if (c == 'O') return single_shift(s, flush, out);
    if (c == esc) { // Esc Esc: the first is a key of its own
        emit_key(out, keys::esc);
        return 1;
    }
    if (static_cast<uint8_t>(c) >= 0x80) return 1; // Alt with a non-ASCII character: no such key
    if (uint16_t w = key_word_for_alt_char(static_cast<uint8_t>(c))) emit_key(out, w);
    return 2;
}

void emit_code_point(Out& out, char32_t cp) {
    if (cp < 0x80) return; // overlong forms smuggle ASCII; not a key
    int ch = cp437_from_unicode(cp);
    if (ch >= 0) emit_key(out, static_cast<uint16_t>(ch)); // no key of its own: scan code 0
}

size_t non_ascii(InputDecoder& d, std::string_view s, bool flush, Out& out) {
    auto b = static_cast<uint8_t>(s[0]);
    if (!d.utf8) {
        emit_code_point(out, b);
        return 1;
    }
    size_t len;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
    } else {
        return 1; // a stray continuation or an impossible lead byte
    }
    for (size_t k = 1; k < len; ++k) {
        if (k == s.size()) return flush ? k : 0;
        auto c = static_cast<uint8_t>(s[k]);
        if ((c & 0xC0) != 0x80) return k; // cut short: drop it, go on from this byte
        cp = cp << 6 | (c & 0x3F);
    }
    constexpr char32_t shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp >= shortest[len] && cp <= 0x10FFFF) emit_code_point(out, cp);
    return len;
}

size_t item(InputDecoder& d, std::string_view s, bool flush, Out& out) {
    auto b = static_cast<uint8_t>(s[0]);
    if (d.skipping != InputDecoder::none) {
        // The scan of control_sequence, resumed: parameters, then intermediates
        // (or rxvt's $ after parameters), then the final byte; anything else
        // ends it and is read as itself.
        const char c = s[0];
        if (d.skipping == InputDecoder::in_parameters) {
            if (is_param(c)) return 1;
            if (c == '$') {
                d.skipping = InputDecoder::none;
                return 1;
            }
            if (is_intermediate(c)) {
                d.skipping = InputDecoder::in_intermediates;
                return 1;
            }
        } else if (is_intermediate(c)) {
            return 1;
        }
        d.skipping = InputDecoder::none;
        if (is_final(c)) return 1;
    }
    if (b == esc) return escape(d, s, flush, out);
    if (b < 0x80) {
        emit_key(out, key_word_for_char(b));
        return 1;
    }
    return non_ascii(d, s, flush, out);
}
} // namespace

void decode_input(InputDecoder& d, std::string_view bytes, bool flush, Out& out) {
    d.pending.append(bytes);
    std::string_view s = d.pending;
    size_t i = 0;
    while (i < s.size()) {
        size_t n = item(d, s.substr(i), flush, out);
        if (n == 0) break;
        i += n;
    }
    d.pending.erase(0, i);
}
