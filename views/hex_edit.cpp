#include "views/hex_edit.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "platform/screen.h"
#include "state/state.h"
#include "tui/layout.h"
#include "tui/primitives.h"
#include "views/code_list.h"
#include <cstdint>

namespace {
// Columns are relative to the code-list interior.
constexpr int first_col = 6, last_col = 52; // high digit of byte 0, low digit of byte 15
constexpr int page_rows = 16;

struct Cursor {
    int col = first_col;
    int row = 1;
};

// Digit value of a key by its scan code alone, so Shift and Caps Lock do not
// matter; -1 for any other key.
int digit_value(uint8_t scan_code) {
    constexpr char digits[] = "0123456789ABCDEF";
    for (int v = 0; v < 16; ++v)
        if (scan_code == scan_code_for_char(static_cast<uint8_t>(digits[v]))) return v;
    return -1;
}

bool high_digit(const Cursor& c) { return (c.col - first_col) % 3 == 0; }

void move_right(Cursor& c, uint16_t last) {
    if (c.col < last_col) {
        c.col += high_digit(c) ? 1 : 2; // the blank between bytes is never entered
        return;
    }
    if (c.row < page_rows) {
        c.col = first_col;
        ++c.row;
        return;
    }
    if (current_page < last) {
        ++current_page;
        c.col = first_col;
        c.row = 1;
    }
    draw_code_list(); // also on the last page, where the cursor stays
}

void move_left(Cursor& c) {
    if (c.col > first_col) {
        c.col -= high_digit(c) ? 2 : 1;
    } else if (c.row > 1) {
        c.col = last_col;
        --c.row;
    } else if (current_page > 0) {
        --current_page;
        c.col = last_col;
        c.row = page_rows;
    }
    draw_code_list();
}

void move_up(Cursor& c) {
    if (c.row > 1) {
        --c.row;
    } else if (current_page > 0) {
        --current_page;
        c.row = page_rows;
        draw_code_list();
    }
}

void move_down(Cursor& c, uint16_t last) {
    if (c.row < page_rows) {
        ++c.row;
        return;
    }
    if (current_page < last) {
        ++current_page;
        c.row = 1;
    }
    draw_code_list();
}

void enter_digit(Cursor& c, int value, uint16_t last) {
    int col = c.col - first_col;
    uint8_t& b = image_buffer[current_page * 256 + (c.row - 1) * 16 + col / 3];
    if (col % 3 == 0)
        b = static_cast<uint8_t>((b & 0x0F) | (value << 4));
    else
        b = static_cast<uint8_t>((b & 0xF0) | value);
    // One cell, in the list's own colours; the page is not redrawn for a digit.
    std_putc(static_cast<uint8_t>("0123456789ABCDEF"[value]));
    move_right(c, last);
}

void to_page(Cursor& c, uint16_t page) {
    current_page = page;
    c = Cursor{};
    draw_code_list();
}
} // namespace

void hex_edit() {
    con_window(code_list_area);
    set_cursor_shape(1, 12);
    pointer_hide();
    Cursor c;
    con_goto(c.col, c.row);

    const uint16_t last = last_page(device_type);
    bool quit = false;
    while (!quit) {
        if (!key_ready()) continue;
        uint16_t key = key_read();
        if (key == 0) continue;
        const uint8_t scan_code = scan_of(key);
        int value = digit_value(scan_code);
        if (value >= 0) {
            enter_digit(c, value, last);
        } else {
            switch (scan_code) {
            case scan_of(keys::esc): quit = true; break;
            case scan_of(keys::home): to_page(c, 0); break;
            case scan_of(keys::end): to_page(c, last); break;
            case scan_of(keys::pgup): to_page(c, current_page > 0 ? current_page - 1 : 0); break;
            case scan_of(keys::pgdn):
                to_page(c, current_page < last ? current_page + 1 : current_page);
                break;
            case scan_of(keys::up): move_up(c); break;
            case scan_of(keys::down): move_down(c, last); break;
            case scan_of(keys::right): move_right(c, last); break;
            case scan_of(keys::left): move_left(c); break;
            default: break;
            }
        }
        // A redraw leaves the status row active; the cursor comes back to the list.
        con_window(code_list_area);
        con_goto(c.col, c.row);
    }

    current_page = 0;
    pointer_show();
    draw_code_list();
}
