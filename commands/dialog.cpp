#include "commands/dialog.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include <cstdarg>
#include <cstdio>

namespace {
constexpr int light_red = 12;
constexpr int yellow = 14;
} // namespace

TextWindow* open_dialog(int left, int top, int right, int bottom, const char* title) {
    TextWindow* w = new_window(left, top, right, bottom, dialog_style, dialog_attr, title);
    open_window(w);
    return w;
}

bool ask_yes_no(Echo echo) {
    for (;;) {
        while (!key_ready()) {
        }
        switch (char_of(key_read())) {
        case 'Y':
        case 'y':
            if (echo != Echo::none) con_putc('Y');
            return true;
        case 'N':
        case 'n':
        case char_of(keys::enter):
        case char_of(keys::esc):
            if (echo == Echo::both) con_putc('N');
            return false;
        default: break; // not an answer: keep waiting
        }
    }
}

void con_puts_failure(const char* text) {
    con_textcolor(light_red);
    con_puts(text);
    con_textcolor(yellow);
}

void con_printf_failure(const char* format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    con_puts_failure(line);
}
