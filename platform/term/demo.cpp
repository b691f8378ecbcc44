// The terminal test screen, drawn only through the console services, as the
// program's own screens are.
#include "platform/console.h"
#include "platform/error_line.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "platform/mouse.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "platform/term/terminal.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr int frame_attr = 0x1E, text_attr = 0x17, value_attr = 0x1F;

void glyph_at(int x, int y, uint8_t ch) {
    con_goto(x, y);
    con_put_glyph(ch);
}

void frame() {
    con_attr(frame_attr);
    for (int x = 2; x < 80; ++x) {
        glyph_at(x, 1, 0xCD);
        glyph_at(x, 24, 0xCD);
    }
    for (int y = 2; y < 24; ++y) {
        glyph_at(1, y, 0xBA);
        glyph_at(80, y, 0xBA);
    }
    glyph_at(1, 1, 0xC9);
    glyph_at(80, 1, 0xBB);
    glyph_at(1, 24, 0xC8);
    glyph_at(80, 24, 0xBC);
    con_goto(29, 1);
    con_puts(" Wirelark terminal test ");
}

void colours() {
    con_attr(text_attr);
    con_goto(3, 3);
    con_puts("Colours: background 0-7 down, foreground 0-F across");
    for (int bg = 0; bg < 8; ++bg) {
        con_goto(4, 4 + bg);
        for (int fg = 0; fg < 16; ++fg) {
            con_attr(bg << 4 | fg);
            con_printf("%X%X ", bg, fg);
        }
    }
}

void glyphs() {
    static const uint8_t used[12] = {0xC9, 0xCD, 0xBB, 0xBA, 0xB3, 0xD5,
                                     0xB8, 0xD4, 0xBE, 0x18, 0x19, 0xDF};
    con_attr(text_attr);
    con_goto(56, 3);
    con_puts("Glyphs in use:");
    for (int i = 0; i < 12; ++i) {
        con_goto(56 + (i % 4) * 6, 4 + i / 4);
        con_attr(text_attr);
        con_printf("%02X ", used[i]);
        con_attr(value_attr);
        con_put_glyph(used[i]);
    }
    static const char* const boxes[4] = {
        "\xC9\xCD\xCD\xBB  \xD5\xCD\xCD\xB8", "\xBA\x18\x19\xBA  \xB3\x18\x19\xB3",
        "\xC8\xCD\xCD\xBC  \xD4\xCD\xCD\xBE", "\xDF\xDF\xDF\xDF  \xDF\xDF\xDF\xDF"};
    con_attr(value_attr);
    for (int i = 0; i < 4; ++i) {
        con_goto(60, 8 + i);
        con_puts(boxes[i]);
    }
}

void code_page() {
    con_attr(text_attr);
    con_goto(3, 13);
    con_puts("Code page 437:");
    for (int r = 0; r < 8; ++r) {
        con_goto(3, 14 + r);
        con_attr(text_attr);
        con_printf("%02X ", r * 32);
        con_attr(value_attr);
        for (int c = 0; c < 32; ++c) con_put_glyph(static_cast<uint8_t>(r * 32 + c));
    }
}

struct DemoState {
    uint16_t recent[7] = {};
    int seen = 0;
    int presses = 0;
    int shape = 0; // line, block, hidden
};

const char* const shape_names[3] = {"line  ", "block ", "hidden"};
const uint8_t shape_lines[3][2] = {{11, 12}, {1, 12}, {20, 16}};

void show_keys(const DemoState& s) {
    con_attr(text_attr);
    con_goto(42, 13);
    con_puts("Last key:   ");
    con_attr(value_attr);
    if (s.seen)
        con_printf("%04X", s.recent[6]);
    else
        con_puts("----");
    con_attr(text_attr);
    con_goto(42, 14);
    con_printf("Keys seen:  %-6d", s.seen);
    con_goto(42, 15);
    con_puts("Recent:");
    con_goto(42, 16);
    con_attr(value_attr);
    // Oldest first, newest last, from the left.
    int count = s.seen < 7 ? s.seen : 7;
    for (int i = 7 - count; i < 7; ++i) con_printf("%04X ", s.recent[i]);
    for (int i = count; i < 7; ++i) con_puts("     ");
}

void show_mouse(const DemoState& s, int bits, int x, int y) {
    con_attr(text_attr);
    con_goto(42, 18);
    con_printf("Mouse: col %-2d row %-2d buttons %d", x / 8 + 1, y / 8 + 1, bits);
    con_goto(42, 19);
    con_printf("Left presses: %-6d", s.presses);
}

void show_cursor(const DemoState& s) {
    con_attr(text_attr);
    con_goto(42, 21);
    con_puts("Cursor: ");
    con_attr(value_attr);
    con_puts(shape_names[s.shape]);
    video_set_cursor_type(shape_lines[s.shape][0], shape_lines[s.shape][1]);
    con_goto(50, 21); // the cursor sits on the shape's name
}
} // namespace

void terminal_demo() {
    con_reset();
    con_attr(text_attr);
    con_clear();
    frame();
    colours();
    glyphs();
    code_page();
    con_attr(0x70);
    con_goto(1, 25);
    con_puts(" Esc leaves  F5 cursor shape  F6 beep  F9 exit(1)  keys and mouse show above");

    DemoState s;
    mouse_reset();
    mouse_set_position(0, 0);
    mouse_show();
    int shown_bits = -1, shown_x = -1, shown_y = -1, shown_presses = -1;
    show_keys(s);
    show_cursor(s);
    for (;;) {
        if (key_ready()) {
            uint16_t key = key_read();
            if (key == keys::esc) break;
            for (int i = 0; i < 6; ++i) s.recent[i] = s.recent[i + 1];
            s.recent[6] = key;
            ++s.seen;
            if (key == 0x3F00) s.shape = (s.shape + 1) % 3; // F5
            show_keys(s);
            if (key == 0x4000) { // F6
                tone_on(1000);
                delay_ms(200);
                tone_off();
            }
            if (key == 0x4300) { // F9: the way out of a failed allocation elsewhere
                error_line("leaving through exit(1)");
                std::exit(1);
            }
            show_cursor(s);
        }
        int x, y, px, py, pbits;
        int bits = mouse_status(&x, &y);
        s.presses += mouse_press_info(&pbits, &px, &py);
        if (bits != shown_bits || x != shown_x || y != shown_y || s.presses != shown_presses) {
            show_mouse(s, bits, x, y);
            show_cursor(s);
            shown_bits = bits;
            shown_x = x;
            shown_y = y;
            shown_presses = s.presses;
        }
    }
    mouse_hide();
    con_attr(0x07);
    con_clear();
    video_set_cursor_type(11, 12);
}
