#pragma once
// The mouse driver model: pixel positions, 8 pixels a text cell, a show/hide
// counter that nests as the PC driver's does, and a left-press counter.
#include <cstdint>

constexpr int mouse_px_per_cell = 8;

int mouse_reset(); // hidden, centred, counts cleared, buttons as held; returns -1 (driver present)
void mouse_show();
void mouse_hide();
bool mouse_visible();
// Button bits (bit 0 left, bit 1 right, bit 2 middle) and pixel position.
int mouse_status(int* x, int* y);
void mouse_set_position(int x, int y);
// Left button: bits now, presses since the previous call (the count restarts),
// pixel position of the last press.
int mouse_press_info(int* buttons, int* x, int* y);

// Presenter side: the pointer moved, the buttons changed.
void mouse_feed_position(int x, int y);
void mouse_feed_buttons(int bits);
// Cell under the pointer, 0-based, for the pointer overlay.
void mouse_cell(int* col, int* row);
// Fresh driver state (hidden, top-left, no buttons, no presses): the presenters' start.
void mouse_power_on();
