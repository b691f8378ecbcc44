#include "platform/screen.h"
#include "platform/presenter.h"

ScreenMemory screen;

void screen_reset() {
    for (auto& row : screen.cells)
        for (auto& cell : row) cell = {' ', 0x07};
    screen.cursor_row = 0;
    screen.cursor_col = 0;
    screen.cursor_start = 11;
    screen.cursor_end = 12;
    screen_touch();
}

CursorShape cursor_shape() {
    // The CRT controller draws nothing when the start line lies below the end
    // line (20, 16 is the usual "off" pair); otherwise a tall span is a block.
    if (screen.cursor_start > screen.cursor_end || screen.cursor_start > 15)
        return CursorShape::hidden;
    if (screen.cursor_end - screen.cursor_start >= 4) return CursorShape::block;
    return CursorShape::line;
}

void video_set_cursor_type(uint8_t start, uint8_t end) {
    screen.cursor_start = start;
    screen.cursor_end = end;
    screen_touch();
}

void video_set_cursor_pos(int row, int col) {
    if (row < 0 || row >= screen_rows || col < 0 || col >= screen_cols) return;
    screen.cursor_row = row;
    screen.cursor_col = col;
    screen_touch();
}

void video_write_char_attr(uint8_t ch, uint8_t attr) {
    screen.cells[screen.cursor_row][screen.cursor_col] = {ch, attr};
    screen_touch();
    if (Presenter* p = presenter_current()) p->output_hint();
}

void std_putc(uint8_t ch) {
    screen.cells[screen.cursor_row][screen.cursor_col].ch = ch;
    if (++screen.cursor_col == screen_cols) {
        screen.cursor_col = 0;
        if (screen.cursor_row < screen_rows - 1) ++screen.cursor_row;
    }
    screen_touch();
    if (Presenter* p = presenter_current()) p->show();
}
