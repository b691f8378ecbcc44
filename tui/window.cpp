#include "tui/window.h"
#include "platform/console.h"
#include "platform/error_line.h"
#include "platform/screen.h"
#include "tui/primitives.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const uint16_t border_styles[5][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0xDA, 0xC0, 0xBF, 0xD9, 0xC4, 0xC4, 0xB3, 0xB3},
    {0xC9, 0xC8, 0xBB, 0xBC, 0xCD, 0xCD, 0xBA, 0xBA},
    {0xD6, 0xD3, 0xB7, 0xBD, 0xC4, 0xC4, 0xBA, 0xBA},
    {0xD5, 0xD4, 0xB8, 0xBE, 0xCD, 0xCD, 0xB3, 0xB3},
};

void* (*tui_allocate)(size_t size) = std::malloc;

void tui_out_of_memory(const char* what) {
    error_line(std::string("out of memory for ") + what);
    std::exit(1);
}

namespace {
enum Border { top_left, bottom_left, top_right, bottom_right, top_edge, bottom_edge, left, right };

// The saved rectangle: frame plus the shadow two columns right and one row down.
int save_left(const TextWindow* w) { return w->inner_left - 1; }
int save_top(const TextWindow* w) { return w->inner_top - 1; }
int save_right(const TextWindow* w) { return w->inner_right + 3; }
int save_bottom(const TextWindow* w) { return w->inner_bottom + 2; }

size_t saved_bytes(const TextWindow* w) {
    int cols = save_right(w) - save_left(w) + 1;
    int rows = save_bottom(w) - save_top(w) + 1;
    if (cols < 1 || rows < 1) return 1; // an upside-down rectangle: con_save refuses it
    return static_cast<size_t>(cols) * static_cast<size_t>(rows) * 2;
}

bool inside_on_screen(const TextWindow* w) {
    return w->inner_left >= 1 && w->inner_left <= w->inner_right && w->inner_right <= screen_cols &&
           w->inner_top >= 1 && w->inner_top <= w->inner_bottom && w->inner_bottom <= screen_rows;
}

void put(const TextWindow* w, uint16_t ch, int x, int y) {
    put_cell(static_cast<uint8_t>(ch), x, y, static_cast<uint8_t>(w->attr));
}
} // namespace

TextWindow* new_window(int left, int top, int right, int bottom, int style, int attr,
                       const char* title) {
    auto* w = static_cast<TextWindow*>(tui_allocate(sizeof(TextWindow)));
    if (!w) tui_out_of_memory("a window");
    *w = TextWindow{};
    w->inner_left = static_cast<int16_t>(left);
    w->inner_top = static_cast<int16_t>(top);
    w->inner_right = static_cast<int16_t>(right);
    w->inner_bottom = static_cast<int16_t>(bottom);
    // A style the table lacks draws no frame rather than read past it.
    if (style < 0 || style > 4) style = 0;
    std::memcpy(w->border, border_styles[style], sizeof w->border);
    w->attr = static_cast<uint16_t>(attr);
    w->title = title;
    return w;
}

void open_window(TextWindow* w) {
    if (!w || (w->open_flags & 1)) return;
    auto* block = static_cast<uint8_t*>(tui_allocate(saved_bytes(w)));
    if (!block) {
        con_puts("No space for buffer!");
        return;
    }
    w->saved_cells = block;
    if (!con_save(save_left(w), save_top(w), save_right(w), save_bottom(w), block))
        con_puts("Fail to save text");
    con_info(&w->previous);
    draw_frame(w);
    // con_window refuses an inside off the screen; clearing then would wipe
    // whatever window is active instead.
    if (inside_on_screen(w)) {
        con_window(w->inner_left, w->inner_top, w->inner_right, w->inner_bottom);
        con_clear();
    }
    w->open_flags |= 1;
}

void draw_frame(TextWindow* w) {
    if (!w) return;
    // Shadow: blank the inside, the frame's right and bottom and the shadow in
    // black; frame and inside then cover all of it but the shadow itself.
    // Clipped to the screen, so that a window off the edge never clears some
    // other window instead.
    con_background(colour::black);
    int l = std::max(w->inner_left + 1, 1), t = std::max<int>(w->inner_top, 1);
    int r = std::min(save_right(w), screen_cols), b = std::min(save_bottom(w), screen_rows);
    if (l <= r && t <= b) {
        con_window(l, t, r, b);
        con_clear();
    }
    con_attr(w->attr);

    const uint16_t* edge = w->border;
    if (edge[left] == 0 && edge[right] == 0) return;
    for (int x = w->inner_left; x <= w->inner_right; ++x) {
        put(w, edge[top_edge], x, w->inner_top - 1);
        put(w, edge[bottom_edge], x, w->inner_bottom + 1);
    }
    if (w->title) {
        int n = static_cast<int>(std::strlen(w->title));
        int sum = w->inner_left + w->inner_right - n;
        int start = sum >= 0 ? sum / 2 : (sum - 1) / 2; // rounded down
        for (int i = 0; i < n; ++i)
            put(w, static_cast<uint8_t>(w->title[i]), start + i, w->inner_top - 1);
    }
    for (int y = w->inner_top; y <= w->inner_bottom; ++y) {
        put(w, edge[left], w->inner_left - 1, y);
        put(w, edge[right], w->inner_right + 1, y);
    }
    // Corners last: they win over a title that reaches them.
    put(w, edge[top_left], w->inner_left - 1, w->inner_top - 1);
    put(w, edge[bottom_left], w->inner_left - 1, w->inner_bottom + 1);
    put(w, edge[top_right], w->inner_right + 1, w->inner_top - 1);
    put(w, edge[bottom_right], w->inner_right + 1, w->inner_bottom + 1);
}

void hide_window(TextWindow* w) {
    if (!w || !(w->open_flags & 1)) return;
    if (!con_restore(save_left(w), save_top(w), save_right(w), save_bottom(w), w->saved_cells))
        con_puts("Fail to restore text");
    std::free(w->saved_cells);
    w->saved_cells = nullptr;
    w->open_flags &= static_cast<uint16_t>(~1u);
    con_window(w->previous.win_left, w->previous.win_top, w->previous.win_right,
               w->previous.win_bottom);
}

void close_window(TextWindow* w) {
    if (!w) return;
    hide_window(w);
    std::free(w);
}
