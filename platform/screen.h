#pragma once
// Screen memory: the PC text buffer. Console output, the video services and
// std_putc write only here; presenters show it.
#include <cstdint>

constexpr int screen_cols = 80;
constexpr int screen_rows = 25;

struct Cell {
    uint8_t ch;
    uint8_t attr;
};

enum class CursorShape { line, block, hidden };

struct ScreenMemory {
    Cell cells[screen_rows][screen_cols]; // [row][col], 0-based
    int cursor_row;                       // 0-based, absolute
    int cursor_col;
    uint8_t cursor_start; // BIOS cursor scan lines
    uint8_t cursor_end;
    uint64_t generation; // bumped on every change, so presenters skip idle redraws
};

extern ScreenMemory screen;

// Blank screen (light grey on black), underline cursor at the top-left.
void screen_reset();
// Call after every change of screen memory.
inline void screen_touch() { ++screen.generation; }
// How the BIOS scan-line pair looks: start above end hides it; a tall pair is a block.
CursorShape cursor_shape();

// Video services (page 0), as the primitives use them.
void video_set_cursor_type(uint8_t start, uint8_t end);
void video_set_cursor_pos(int row, int col);          // 0-based, absolute
void video_write_char_attr(uint8_t ch, uint8_t attr); // once at the cursor; cursor stays

// std_putc: one character at the cursor, keeping that cell's attribute; the
// cursor advances (to the next row after column 80). Shows at once.
void std_putc(uint8_t ch);
