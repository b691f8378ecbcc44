/*
 * Lays out bytes as hex listings, by 16-bit words or by single bytes, with the same bytes as text
 * at the end of each line. The word listing is put together from hex_dump_line, called once for
 * every eighth word, while the byte listing builds its lines itself. Line numbers count words in
 * the first and bytes in the second.
 */
#include "records/hex_dump.h"
#include <cstdio>

std::string hex_digits(uint64_t v, int digits) {
    char s[24];
    // The width is a minimum: 0x12345 asked for in four digits still prints as 12345.
    std::snprintf(s, sizeof s, "%0*llX", digits, static_cast<unsigned long long>(v));
    return s;
}

std::string hex4(unsigned v) { return hex_digits(v & 0xFFFF, 4); }

std::string hex_dump_line(const uint8_t* bytes, size_t size, size_t first_word) {
    char field[32];
    std::snprintf(field, sizeof field, "%04zX ", first_word);
    std::string line = field;
    size_t words = size / 2;
    std::string ascii;
    for (size_t k = 0; k < hex_dump_words_per_line; ++k) {
        size_t w = first_word + k;
        if (w < words) {
            std::snprintf(field, sizeof field, " %04X",
                          static_cast<unsigned>(image_word(bytes, w)));
            line += field;
            for (size_t b = 2 * w; b < 2 * w + 2; ++b) {
                // Plain ASCII only: the listing must read the same in any locale.
                char c = static_cast<char>(bytes[b]);
                ascii += bytes[b] >= 0x20 && bytes[b] < 0x7F ? c : '.';
            }
        } else {
            // As wide as a printed word with its leading blank, so the text column of a short last
            // line stays in place.
            line += "     ";
        }
    }
    return line + "  |" + ascii + "|";
}

std::string hex_dump(const uint8_t* bytes, size_t size) {
    std::string out;
    size_t words = size / 2;
    for (size_t w = 0; w < words; w += hex_dump_words_per_line)
        out += hex_dump_line(bytes, size, w) + "\n";
    return out;
}

std::string hex_dump_bytes(const uint8_t* bytes, size_t size) {
    std::string out;
    char field[32];
    for (size_t at = 0; at < size; at += 16) {
        std::snprintf(field, sizeof field, "%04zX ", at);
        std::string line = field, ascii;
        for (size_t b = at; b < at + 16; ++b) {
            if (b >= size) {
                line += "   ";
                continue;
            }
            std::snprintf(field, sizeof field, " %02X", static_cast<unsigned>(bytes[b]));
            line += field;
            ascii += bytes[b] >= 0x20 && bytes[b] < 0x7F ? static_cast<char>(bytes[b]) : '.';
        }
        out += line + "  |" + ascii + "|\n";
    }
    return out;
}
