/*
 * Builds each error line in full, control characters replaced, then hands it to the diversion if
 * one is set or writes it to stderr.
 */
#include "platform/error_line.h"
#include <cstdio>

namespace {
std::string controls_shown(std::string_view text, bool keep_newlines) {
    std::string out(text);
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // controls, spoiling UTF-8 text.
    for (char& c : out)
        if ((static_cast<unsigned char>(c) < 0x20 && !(keep_newlines && c == '\n')) || c == 0x7F)
            c = '?';
    return out;
}
} // namespace

std::string printable(std::string_view text) { return controls_shown(text, false); }
std::string printable_lines(std::string_view text) { return controls_shown(text, true); }

void (*error_line_divert)(const std::string& line) = nullptr;

void error_line(std::string_view message) {
    // One write of the whole line: lines from programs sharing the stream stay whole.
    const std::string line = "wirelark: " + printable(message) + "\n";
    if (error_line_divert) {
        error_line_divert(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
