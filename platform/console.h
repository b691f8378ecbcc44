#pragma once
// The text console: one active window, one cursor, one current attribute.
// Positions are 1-based; window-relative for con_goto and output.
#include <cstddef>
#include <cstdint>

struct ConsoleInfo {
    int win_left, win_top, win_right, win_bottom; // absolute, inclusive
    uint8_t attr;
    int cur_x, cur_y; // window-relative
};

// The sixteen PC text colours, numbered as con_textcolor, con_background and
// the attribute byte (background << 4 | foreground) take them.
namespace colour {
constexpr int black = 0, blue = 1, green = 2, cyan = 3, red = 4, magenta = 5, brown = 6;
constexpr int light_grey = 7, dark_grey = 8, light_blue = 9, light_green = 10, light_cyan = 11;
constexpr int light_red = 12, light_magenta = 13, yellow = 14, white = 15;
} // namespace colour

void con_window(int left, int top, int right, int bottom);
void con_goto(int x, int y);
void con_textcolor(int color);
void con_background(int color);
void con_attr(int attr);
uint8_t con_current_attr();
// Output at the cursor in the current attribute. "\r" and "\n" act; every other
// byte shows as its glyph. Wrap at the right edge, scroll past the bottom.
void con_puts(const char* s);
void con_putc(char c);
[[gnu::format(printf, 1, 2)]] void con_printf(const char* format, ...);
// Raw output: every byte, "\r" and "\n" included, shows as its glyph.
void con_put_glyph(uint8_t c);
void con_write_glyphs(const char* s, size_t n);
void con_clear();
// Rectangles are absolute and inclusive, 2 bytes a cell (character, attribute),
// top row first. 0 and nothing copied unless wholly on the screen.
int con_save(int left, int top, int right, int bottom, void* buffer);
int con_restore(int left, int top, int right, int bottom, const void* buffer);
void con_info(ConsoleInfo* out);
// Whole screen window, attribute 0x07, cursor at (1, 1): the state at power-up.
void con_reset();
