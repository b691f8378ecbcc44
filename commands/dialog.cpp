#include "commands/dialog.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include <cstdarg>
#include <cstdio>

TextWindow* open_dialog(const ScreenRect& box, const char* title) {
    TextWindow* w =
        new_window(box.left, box.top, box.right, box.bottom, dialog_style, dialog_attr, title);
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
    con_textcolor(colour::light_red);
    con_puts(text);
    con_textcolor(colour::yellow);
}

void con_printf_failure(const char* format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    con_puts_failure(line);
}
