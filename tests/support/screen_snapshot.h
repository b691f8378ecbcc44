#pragma once
// The whole screen memory as comparable rows: each row's character bytes, a
// bar, then its attributes in hex.
#include "platform/screen.h"
#include <string>
#include <vector>

using Cells = std::vector<std::string>;

inline Cells snapshot() {
    static const char hex[] = "0123456789ABCDEF";
    Cells rows;
    for (int r = 0; r < screen_rows; ++r) {
        std::string row;
        for (const Cell& c : screen.cells[r]) row += char(c.ch);
        row += '|';
        for (const Cell& c : screen.cells[r]) row += {hex[c.attr >> 4], hex[c.attr & 15]};
        rows.push_back(row);
    }
    return rows;
}
