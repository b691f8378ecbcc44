#include "platform/error_line.h"
#include <cstdio>

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

void error_line(std::string_view message) {
    // One write of the whole line: lines from programs sharing the stream stay whole.
    const std::string line = "wirelark: " + printable(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
