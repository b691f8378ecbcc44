#pragma once
// Framed text windows that save and restore what they cover.
#include "platform/console.h"
#include <cstddef>
#include <cstdint>

struct TextWindow {
    int16_t inner_left;
    int16_t inner_top;
    int16_t inner_right;
    int16_t inner_bottom;
    uint16_t border[8]; // TL, BL, TR, BR, top, bottom, left, right
    uint16_t attr;
    uint8_t* saved_cells;
    const char* title;
    uint16_t open_flags;
    ConsoleInfo previous;
};

extern const uint16_t border_styles[5][8];

TextWindow* new_window(int left, int top, int right, int bottom, int style, int attr,
                       const char* title);
void open_window(TextWindow* w);
void draw_frame(TextWindow* w);
void hide_window(TextWindow* w);
void close_window(TextWindow* w);

// Where window records, saved blocks and menu records come from (std::malloc;
// released with std::free). Tests swap it to reach the out-of-memory paths.
extern void* (*tui_allocate)(size_t size);
// A record that cannot be had ends the program: one line on standard error,
// exit status 1.
[[noreturn]] void tui_out_of_memory(const char* what);
