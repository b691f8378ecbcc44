#include "tui/primitives.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/screen.h"
#include "platform/speaker.h"

int16_t pointer_ready = 0;

namespace {
void fill_cell(MouseState* state, int x, int y, int bits) {
    // Pixels to 1-based cells, 8 pixels a cell; the driver never reports a
    // negative position, and unsigned division keeps it that way if it did.
    state->cell_col = static_cast<int16_t>(static_cast<unsigned>(x) / mouse_px_per_cell + 1);
    state->cell_row = static_cast<int16_t>(static_cast<unsigned>(y) / mouse_px_per_cell + 1);
    state->button_bits = static_cast<int16_t>(bits);
}
} // namespace

void set_cursor_shape(uint8_t start, uint8_t end) { video_set_cursor_type(start, end); }

void put_cell(uint8_t ch, int x, int y, uint8_t attr) {
    // The cursor service ignores a position off the screen; writing then would
    // land on whatever cell the cursor was on.
    if (x < 1 || x > screen_cols || y < 1 || y > screen_rows) return;
    video_set_cursor_pos(y - 1, x - 1);
    video_write_char_attr(ch, attr);
}

void pointer_reset() {
    mouse_reset();
    pointer_move(0, 0);
}

void pointer_move(int col, int row) {
    mouse_set_position(col * mouse_px_per_cell, row * mouse_px_per_cell);
}

int pointer_status(MouseState* state) {
    int x = 0, y = 0;
    int bits = mouse_status(&x, &y);
    fill_cell(state, x, y, bits);
    return bits;
}

int pointer_press_info(MouseState* state) {
    int bits = 0, x = 0, y = 0;
    int presses = mouse_press_info(&bits, &x, &y);
    fill_cell(state, x, y, bits);
    return presses;
}

void pointer_show() { mouse_show(); }
void pointer_hide() { mouse_hide(); }

void pointer_init() {
    if (pointer_ready) return;
    pointer_reset();
    pointer_move(0, 0);
    pointer_show();
    pointer_ready = 1;
}

bool pointer_left_click(MouseState* at) {
    // Left alone held, and exactly one new press: a button held over many
    // polls is one click, since the first press query uses the count up.
    if (pointer_status(at) != 1) return false;
    MouseState press;
    return pointer_press_info(&press) == 1;
}

void beep_error() {
    tone_on(1000);
    delay_ms(500);
    tone_off();
}

void beep_done() {
    tone_on(500);
    delay_ms(200);
    tone_off();
}

void wait_any_input() {
    pointer_show();
    MouseState state;
    // Presses from before the wait do not count, those made during a pass
    // included: the presenter may not have handed them on yet.
    input_take_arrived();
    pointer_press_info(&state);
    for (;;) {
        if (key_ready()) {
            key_read();
            break;
        }
        if (pointer_left_click(&state)) break;
    }
    pointer_hide();
}
