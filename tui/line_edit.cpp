#include "tui/line_edit.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "tui/primitives.h"
#include <cstring>

namespace {
// Positions are 1-based as the cursor column: position p is buffer[p - 1].
struct Field {
    char* text;
    int width; // W
    int c = 1; // cursor
    int e = 0; // end of the text typed so far
};

// Typed text is shown as glyphs: a control character stored in the field must
// neither move the cursor nor ring the bell.
void redraw(const Field& f) {
    con_goto(1, 1);
    con_write_glyphs(f.text, static_cast<size_t>(f.width));
    con_goto(f.c, 1);
}

// Removes position p, pulling positions p + 1 .. e one place left.
void remove_at(Field& f, int p) {
    std::memmove(f.text + p - 1, f.text + p, static_cast<size_t>(f.e - p));
    --f.e;
    f.text[f.e] = ' ';
}
} // namespace

int16_t line_edit(char* buffer) {
    if (!buffer) return -1;
    con_goto(1, 1);
    set_cursor_shape(11, 12);
    Field f{buffer, static_cast<int>(std::strlen(buffer))};
    bool insert = false;

    for (;;) {
        while (!key_ready()) {
        }
        uint16_t key = key_read();
        const uint8_t ch = char_of(key);
        if (ch == char_of(keys::enter)) {
            f.text[f.e] = '\0';
            return 0;
        }
        if (ch == char_of(keys::esc)) return -1;
        if (ch == char_of(keys::backspace)) {
            if (f.c > 1) {
                remove_at(f, f.c - 1);
                --f.c;
                redraw(f);
            } else if (f.e > 0) {
                remove_at(f, 1);
                redraw(f);
            }
            continue;
        }
        if (ch != 0) {
            if (!insert) {
                if (f.c > f.width) continue; // the field is full
                con_put_glyph(ch);
                f.text[f.c - 1] = static_cast<char>(ch);
                if (f.c == f.e + 1) ++f.e;
                ++f.c;
            } else {
                if (f.e == f.width) continue;
                std::memmove(f.text + f.c, f.text + f.c - 1, static_cast<size_t>(f.e - f.c + 1));
                f.text[f.c - 1] = static_cast<char>(ch);
                ++f.c;
                ++f.e;
                redraw(f);
            }
            continue;
        }
        switch (scan_of(key)) {
        case scan_of(keys::home):
            f.c = 1;
            con_goto(f.c, 1);
            break;
        case scan_of(keys::end):
            f.c = f.e + 1;
            con_goto(f.c, 1);
            break;
        case scan_of(keys::left):
            if (f.c > 1) con_goto(--f.c, 1);
            break;
        case scan_of(keys::right):
            if (f.c <= f.e) con_goto(++f.c, 1);
            break;
        case scan_of(keys::ins):
            insert = !insert;
            if (insert)
                set_cursor_shape(1, 12);
            else
                set_cursor_shape(11, 12);
            break;
        case scan_of(keys::del):
            if (f.c <= f.e) {
                remove_at(f, f.c);
                redraw(f);
            }
            break;
        default: break; // keys that do not apply are ignored without a sound
        }
    }
}
