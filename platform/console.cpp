/*
 * Draws text into the shared screen cells through one active window, whose edges and current
 * attribute live in file-level variables. The edges are 1-based and inclusive while the screen's
 * cursor is 0-based, which is where the many minus ones come from. Output calls first pull the
 * cursor into the window, then place their bytes, and report the change once at the end. A colour
 * change touches no cell already drawn; it shows in what is written, scrolled in or cleared later.
 */
#include "platform/console.h"
#include "platform/presenter.h"
#include "platform/screen.h"
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
int win_l = 1, win_t = 1, win_r = screen_cols, win_b = screen_rows; // absolute, 1-based
uint8_t cur_attr = 0x07;

bool on_screen(int l, int t, int r, int b) {
    return l >= 1 && t >= 1 && r <= screen_cols && b <= screen_rows && l <= r && t <= b;
}

// A presenter may not be attached, so the hint is optional while the touch is not.
void changed() {
    screen_touch();
    if (Presenter* p = presenter_current()) p->output_hint();
}

// The cursor is shared with the video services; output starts from wherever it
// is, pulled into the active window if something moved it outside.
void clamp_cursor() {
    screen.cursor_col = std::clamp(screen.cursor_col, win_l - 1, win_r - 1);
    screen.cursor_row = std::clamp(screen.cursor_row, win_t - 1, win_b - 1);
}

// Rows move from the top down, so each is read before it is overwritten. win_r, used as a 0-based
// index, is one past the last column. In a one-row window the loop does not run and the row is
// just blanked.
void scroll_up() {
    for (int row = win_t - 1; row < win_b - 1; ++row)
        std::copy(&screen.cells[row + 1][win_l - 1], &screen.cells[row + 1][win_r],
                  &screen.cells[row][win_l - 1]);
    std::fill(&screen.cells[win_b - 1][win_l - 1], &screen.cells[win_b - 1][win_r],
              Cell{' ', cur_attr});
}

// The column stays as it is: a lone "\n" goes straight down, and only "\r" returns to the left
// edge.
void line_feed() {
    if (screen.cursor_row == win_b - 1)
        scroll_up();
    else
        ++screen.cursor_row;
}

void put_glyph(uint8_t c) {
    screen.cells[screen.cursor_row][screen.cursor_col] = {c, cur_attr};
    // The wrap comes at once, not with the next glyph. In a window 80 wide, a glyph in column 79
    // takes the cursor to 0 on the next row, so filling the bottom right cell scrolls the window.
    if (++screen.cursor_col > win_r - 1) {
        screen.cursor_col = win_l - 1;
        line_feed();
    }
}

void put_char(uint8_t c) {
    if (c == '\r')
        screen.cursor_col = win_l - 1;
    else if (c == '\n')
        line_feed();
    else
        put_glyph(c);
}
} // namespace

void con_window(int left, int top, int right, int bottom) {
    if (!on_screen(left, top, right, bottom)) return;
    win_l = left;
    win_t = top;
    win_r = right;
    win_b = bottom;
    screen.cursor_col = left - 1;
    screen.cursor_row = top - 1;
    screen_touch();
}

void con_goto(int x, int y) {
    // A position outside the window is ignored, not clamped. With win_l at 10, x = 1 gives column
    // 9, the window's first.
    if (x < 1 || y < 1 || x > win_r - win_l + 1 || y > win_b - win_t + 1) return;
    screen.cursor_col = win_l + x - 2;
    screen.cursor_row = win_t + y - 2;
    screen_touch();
}

void con_textcolor(int color) {
    cur_attr = static_cast<uint8_t>((cur_attr & 0xF0) | (color & 0x0F));
}
void con_background(int color) {
    // Three bits of colour are kept and bit 7 is cleared: background 1 turns 0x87 into 0x17.
    cur_attr = static_cast<uint8_t>((cur_attr & 0x0F) | ((color & 0x07) << 4));
}
void con_attr(int attr) { cur_attr = static_cast<uint8_t>(attr); }
uint8_t con_current_attr() { return cur_attr; }

void con_puts(const char* s) {
    clamp_cursor();
    for (; *s; ++s) put_char(static_cast<uint8_t>(*s));
    changed();
}

void con_putc(char c) {
    clamp_cursor();
    put_char(static_cast<uint8_t>(c));
    changed();
}

void con_printf(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // n leaves out the closing zero: 255 characters still fit in small, 256 do not. A negative n,
    // a format error, prints nothing.
    if (n >= static_cast<int>(sizeof small)) {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        con_puts(big.data());
    } else if (n > 0) {
        con_puts(small);
    }
    va_end(again);
}

void con_put_glyph(uint8_t c) {
    clamp_cursor();
    put_glyph(c);
    changed();
}

void con_write_glyphs(const char* s, size_t n) {
    clamp_cursor();
    for (size_t i = 0; i < n; ++i) put_glyph(static_cast<uint8_t>(s[i]));
    changed();
}

void con_clear() {
    for (int row = win_t - 1; row < win_b; ++row)
        std::fill(&screen.cells[row][win_l - 1], &screen.cells[row][win_r], Cell{' ', cur_attr});
    screen.cursor_col = win_l - 1;
    screen.cursor_row = win_t - 1;
    changed();
}

// The caller's buffer must hold two bytes for each cell: 10 columns by 3 rows take 60. The active
// window plays no part.
int con_save(int left, int top, int right, int bottom, void* buffer) {
    if (!on_screen(left, top, right, bottom)) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    for (int row = top - 1; row < bottom; ++row)
        for (int col = left - 1; col < right; ++col) {
            *out++ = screen.cells[row][col].ch;
            *out++ = screen.cells[row][col].attr;
        }
    return 1;
}

int con_restore(int left, int top, int right, int bottom, const void* buffer) {
    if (!on_screen(left, top, right, bottom)) return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (int row = top - 1; row < bottom; ++row)
        for (int col = left - 1; col < right; ++col) {
            screen.cells[row][col].ch = *in++;
            screen.cells[row][col].attr = *in++;
        }
    changed();
    return 1;
}

void con_info(ConsoleInfo* out) {
    out->win_left = win_l;
    out->win_top = win_t;
    out->win_right = win_r;
    out->win_bottom = win_b;
    out->attr = cur_attr;
    // The cursor is not clamped here, so one moved outside the window gives a position outside it.
    out->cur_x = screen.cursor_col - win_l + 2;
    out->cur_y = screen.cursor_row - win_t + 2;
}

void con_reset() {
    win_l = 1;
    win_t = 1;
    win_r = screen_cols;
    win_b = screen_rows;
    cur_attr = 0x07;
    screen.cursor_col = 0;
    screen.cursor_row = 0;
    screen_touch();
}
