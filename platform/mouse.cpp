#include "platform/mouse.h"
#include <algorithm>

namespace {
constexpr int max_x = 80 * mouse_px_per_cell - 1;
constexpr int max_y = 25 * mouse_px_per_cell - 1;

// The driver's pointer flag: 0 shown, below 0 hidden. Show stops at 0, so a
// show while visible changes nothing; hides go on counting down.
int visibility = -1;
int pos_x = 0, pos_y = 0;
int buttons = 0;
int left_presses = 0;
int press_x = 0, press_y = 0;
} // namespace

int mouse_reset() {
    visibility = -1;
    pos_x = (max_x + 1) / 2;
    pos_y = (max_y + 1) / 2;
    left_presses = 0;
    press_x = press_y = 0;
    return -1;
}

void mouse_show() {
    if (visibility < 0) ++visibility;
}
void mouse_hide() { --visibility; }
bool mouse_visible() { return visibility == 0; }

int mouse_status(int* x, int* y) {
    *x = pos_x;
    *y = pos_y;
    return buttons;
}

void mouse_set_position(int x, int y) {
    pos_x = std::clamp(x, 0, max_x);
    pos_y = std::clamp(y, 0, max_y);
}

int mouse_press_info(int* bits, int* x, int* y) {
    *bits = buttons;
    *x = press_x;
    *y = press_y;
    int count = left_presses;
    left_presses = 0;
    return count;
}

void mouse_feed_position(int x, int y) { mouse_set_position(x, y); }

void mouse_feed_buttons(int bits) {
    if ((bits & 1) && !(buttons & 1)) {
        ++left_presses;
        press_x = pos_x;
        press_y = pos_y;
    }
    buttons = bits;
}

void mouse_cell(int* col, int* row) {
    *col = pos_x / mouse_px_per_cell;
    *row = pos_y / mouse_px_per_cell;
}

void mouse_power_on() {
    visibility = -1;
    pos_x = pos_y = 0;
    buttons = 0;
    left_presses = 0;
    press_x = press_y = 0;
}
