#include "programmer/passes.h"
#include "platform/console.h"
#include "programmer/microwire.h"
#include "shell/state.h"

namespace {
// The spinner cell, in the active window.
constexpr int spinner_x = 23;
constexpr int spinner_y = 3;
} // namespace

uint16_t read_all() {
    const uint16_t n = word_count();
    for (uint16_t w = 0; w < n; ++w) {
        uint16_t v = mw_read(w);
        image_buffer[2 * w] = uint8_t(v);
        image_buffer[2 * w + 1] = uint8_t(v >> 8);
    }
    return n;
}

uint16_t verify_all() {
    const uint16_t n = word_count();
    for (uint16_t w = 0; w < n; ++w) {
        uint16_t v = mw_read(w);
        if (image_buffer[2 * w + 1] != uint8_t(v >> 8) || image_buffer[2 * w] != uint8_t(v))
            return w;
    }
    return n;
}

uint16_t blank_check_all() {
    const uint16_t n = word_count();
    for (uint16_t w = 0; w < n; ++w)
        if (mw_read(w) != 0xFFFF) return 0;
    return 1;
}

uint16_t program_all() {
    static const char spinner[] = {'/', '\\', '-', '|'};
    const uint16_t n = word_count();
    for (uint16_t w = 0; w < n; ++w) {
        uint16_t v = uint16_t(image_buffer[2 * w] | image_buffer[2 * w + 1] << 8);
        if (mw_write(w, v) == -1) return w;
        if (w % 64 == 0) {
            con_goto(spinner_x, spinner_y);
            con_putc(spinner[w % 256 / 64]);
        }
    }
    return n;
}

uint16_t erase_all() {
    con_puts("  Erasing...");
    mw_erase_all(); // judged by the caller's blank check
    con_goto(spinner_x, spinner_y);
    con_putc(' ');
    return 1;
}
