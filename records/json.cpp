/*
 * Builds JSON text by appending to one string, with no tree behind it. Keys and values pass
 * through before_value, which places commas from a stack of flags, one for each open container:
 * open pushes a flag, close pops it. A key leaves a mark so that its value gets no comma. Callers
 * must pair begin and end calls and write a key before each value in an object.
 */
#include "records/json.h"
#include "records/exit_status.h"
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {
void append_escape(std::string& out, unsigned unit) {
    char field[16];
    std::snprintf(field, sizeof field, "\\u%04X", unit);
    out += field;
}

// Length of the well-formed UTF-8 sequence at s[i] and its code point; 0 if
// the bytes there are not one (overlong forms and surrogates included).
size_t utf8_sequence(std::string_view s, size_t i, uint32_t& cp) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    size_t n;
    uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, min = 0x80, cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, min = 0x800, cp = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, min = 0x10000, cp = b0 & 0x07u;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to n - 1 bytes past the first.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b & 0x3Fu);
    }
    // E0 80 80 decodes to 0, below min 0x800, so it is overlong; ED A0 80 decodes to 0xD800, a
    // surrogate.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}
} // namespace

std::string json_quote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    append_escape(out, c);
                else
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t n = utf8_sequence(text, i, cp);
        if (n == 0) {
            append_escape(out, 0xFFFD);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            append_escape(out, 0xD800 + (cp >> 10));
            append_escape(out, 0xDC00 + (cp & 0x3FF));
        } else {
            append_escape(out, cp);
        }
        i += n;
    }
    return out + "\"";
}

void JsonWriter::before_value() {
    // The comma, if one was due, already went out before the key.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::open(char bracket) {
    // Runs before the push, because the comma belongs to the enclosing container, not the new one.
    before_value();
    out_ += bracket;
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    out_ += bracket;
    if (!first_.empty()) first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::begin_object() { return open('{'); }
JsonWriter& JsonWriter::end_object() { return close('}'); }
JsonWriter& JsonWriter::begin_array() { return open('['); }
JsonWriter& JsonWriter::end_array() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    out_ += json_quote(name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    before_value();
    out_ += json_quote(text);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::real(double v) {
    // null() calls before_value itself; calling it here first would put a stray comma after a key.
    if (!std::isfinite(v)) return null();
    before_value();
    // The shortest form that reads back as the same double.
    char field[32];
    // to_chars writes no terminating zero, so the text is appended by its end pointer.
    auto end = std::to_chars(field, field + sizeof field, v).ptr;
    out_.append(field, end);
    return *this;
}

JsonWriter& JsonWriter::signed_integer(int64_t v) {
    before_value();
    out_ += std::to_string(v);
    return *this;
}

JsonWriter& JsonWriter::unsigned_integer(uint64_t v) {
    before_value();
    out_ += std::to_string(v);
    return *this;
}

// The object is returned still open: the caller adds its keys and then calls end_object.
JsonWriter json_listing(std::string_view command) {
    JsonWriter j;
    j.begin_object();
    j.key("command").string(command);
    j.key("result").string("ok");
    j.key("exit_status").integer(exit_ok);
    return j;
}
