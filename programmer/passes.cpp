#include "programmer/passes.h"
#include "platform/console.h"
#include "programmer/microwire.h"
#include "state/state.h"

namespace {
// The spinner cell, in the active window.
constexpr int spinner_x = 23;
constexpr int spinner_y = 3;

// After word w: true to go on.
bool word_done(uint16_t w) {
    if (!pass_progress || pass_progress(uint16_t(w + 1))) return true;
    pass_stopped = true;
    return false;
}
} // namespace

bool (*pass_progress)(uint16_t done) = nullptr;
bool pass_stopped = false;

uint16_t read_all() {
    const uint16_t n = word_count();
    pass_stopped = false;
    for (uint16_t w = 0; w < n; ++w) {
        uint16_t v = mw_read(w);
        image_buffer[2 * w] = uint8_t(v);
        image_buffer[2 * w + 1] = uint8_t(v >> 8);
        if (!word_done(w)) return uint16_t(w + 1);
    }
    return n;
}

uint16_t verify_all() {
    const uint16_t n = word_count();
    pass_stopped = false;
    for (uint16_t w = 0; w < n; ++w) {
        uint16_t v = mw_read(w);
        if (image_buffer[2 * w + 1] != uint8_t(v >> 8) || image_buffer[2 * w] != uint8_t(v))
            return w;
        if (!word_done(w)) return uint16_t(w + 1);
    }
    return n;
}

uint16_t blank_check_all() {
    const uint16_t n = word_count();
    pass_stopped = false;
    for (uint16_t w = 0; w < n; ++w) {
        if (mw_read(w) != 0xFFFF) return 0;
        if (!word_done(w)) return 0;
    }
    return 1;
}

uint16_t compare_all(std::vector<WordDifference>& differences) {
    const uint16_t n = word_count();
    pass_stopped = false;
    for (uint16_t w = 0; w < n; ++w) {
        uint16_t v = mw_read(w);
        uint16_t expected = uint16_t(image_buffer[2 * w] | image_buffer[2 * w + 1] << 8);
        if (v != expected) differences.push_back({w, v, expected});
        if (!word_done(w)) return uint16_t(w + 1);
    }
    return n;
}

uint16_t program_all() {
    static const char spinner[] = {'/', '\\', '-', '|'};
    const uint16_t n = word_count();
    pass_stopped = false;
    for (uint16_t w = 0; w < n; ++w) {
        uint16_t v = uint16_t(image_buffer[2 * w] | image_buffer[2 * w + 1] << 8);
        if (mw_write(w, v) == -1) return w;
        if (w % 64 == 0) {
            con_goto(spinner_x, spinner_y);
            con_putc(spinner[w % 256 / 64]);
        }
        if (!word_done(w)) return uint16_t(w + 1);
    }
    return n;
}

uint16_t erase_all() {
    pass_stopped = false;
    con_puts("  Erasing...");
    mw_erase_all(); // judged by the caller's blank check
    con_goto(spinner_x, spinner_y);
    con_putc(' ');
    return 1;
}
