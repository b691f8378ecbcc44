#include "tui/menu.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "state/state.h"
#include "tui/layout.h"
#include "tui/primitives.h"
#include <cstdlib>
#include <cstring>

void (*menu_page_redraw)() = nullptr;

namespace {
constexpr uint8_t highlight_attr = 0x60;

// The paging labels in the status window's top edge, row 21: the up arrow and
// "PgUp" on columns 43 to 47, the down arrow and "PgDn" on 49 to 53.
constexpr int label_row = status_row.top - 1;
constexpr int pgup_first = 43, pgup_last = 47, pgdn_first = 49, pgdn_last = 53;

void draw_row(FunctionMenu* m, TextWindow* w, int row, uint8_t attr) {
    int index = m->first_item + row - 1;
    if (index < 0 || index >= m->item_count) return;
    draw_item(m->items[index], w->inner_left, w->inner_top + row - 1, attr);
}

// The key a click stands for, or 0 for a click on nothing.
uint16_t click_key(FunctionMenu* m, TextWindow* w, const MouseState& at) {
    int row = at.cell_row - w->inner_top;
    if (row >= 0 && row < m->item_count) {
        int length = static_cast<int>(std::strlen(m->items[m->first_item + row]));
        if (at.cell_col >= w->inner_left && at.cell_col < w->inner_left + length) {
            pointer_hide();
            menu_select(m, w, row + 1);
            pointer_show();
            return keys::enter;
        }
    }
    if (at.cell_row == label_row) {
        if (at.cell_col >= pgup_first && at.cell_col <= pgup_last) return keys::pgup;
        if (at.cell_col >= pgdn_first && at.cell_col <= pgdn_last) return keys::pgdn;
    }
    return 0;
}
} // namespace

FunctionMenu* menu_new(const char* const* items, const uint8_t* hotkeys, int normal_attr) {
    auto* m = static_cast<FunctionMenu*>(tui_allocate(sizeof(FunctionMenu)));
    if (!m) tui_out_of_memory("the menu");
    int count = 0;
    while (items && items[count]) ++count;
    *m = FunctionMenu{
        items, hotkeys, 0, 0, static_cast<uint16_t>(normal_attr), 1, static_cast<int16_t>(count)};
    return m;
}

void menu_free(FunctionMenu* menu) { std::free(menu); }

void menu_draw(FunctionMenu* menu, TextWindow* window) {
    for (int i = 0; i < menu->item_count; ++i)
        draw_item(menu->items[i], window->inner_left, window->inner_top + i,
                  static_cast<uint8_t>(menu->normal_attr));
    menu_select(menu, window, menu->selected_row);
}

void menu_select(FunctionMenu* menu, TextWindow* window, int row) {
    if (row < 1 || row > menu->item_count) return; // no such item: nothing to highlight
    pointer_hide();
    draw_row(menu, window, menu->selected_row, static_cast<uint8_t>(menu->normal_attr));
    menu->selected_row = static_cast<int16_t>(row);
    menu->selected = static_cast<int16_t>(menu->first_item + row - 1);
    draw_row(menu, window, row, highlight_attr);
    con_attr(menu->normal_attr);
    pointer_show();
}

void draw_item(const char* text, int x, int y, uint8_t attr) {
    // Upper-case letters hint at the hot keys: red on the item's background.
    for (; *text; ++text, ++x) {
        auto ch = static_cast<uint8_t>(*text);
        bool hint = ch >= 'A' && ch <= 'Z';
        put_cell(ch, x, y, static_cast<uint8_t>(hint ? (attr & 0xF0) | 4 : attr & 0xF7));
    }
}

int find_hotkey(const uint8_t* table, int count, int scan) {
    if (!table || scan == 0) return -1;
    for (int i = 0; i < count; ++i)
        if (table[i] == scan) return i;
    return -1;
}

int menu_run(FunctionMenu* menu, TextWindow* window) {
    set_cursor_shape(20, 16);
    pointer_hide();
    con_attr(menu->normal_attr);
    menu_draw(menu, window);
    pointer_show();
    MouseState at;
    input_take_arrived();    // a click made during the last command is one of them
    pointer_press_info(&at); // presses from before the menu do not count

    for (;;) {
        uint16_t key = 0;
        if (key_ready())
            key = key_read();
        else if (pointer_left_click(&at))
            key = click_key(menu, window, at);
        if (key == 0) continue;

        // Hot keys by scan code alone: Shift, Ctrl and Alt choose the item too.
        int hot = find_hotkey(menu->hotkeys, menu->item_count, scan_of(key));
        if (hot >= 0) {
            menu_select(menu, window, hot + 1);
            key = keys::enter;
        }

        switch (scan_of(key)) {
        case scan_of(keys::enter): return menu->selected;
        case scan_of(keys::home): menu_select(menu, window, 1); break;
        case scan_of(keys::end): menu_select(menu, window, menu->item_count); break;
        case scan_of(keys::up):
            if (menu->selected_row > 1)
                menu_select(menu, window, menu->selected_row - 1);
            else if (menu->selected == 0)
                menu_select(menu, window, menu->item_count);
            break;
        case scan_of(keys::down):
            if (menu->selected_row < menu->item_count)
                menu_select(menu, window, menu->selected_row + 1);
            else if (menu->selected_row == menu->item_count)
                menu_select(menu, window, 1);
            break;
        case scan_of(keys::pgup):
            if (current_page > 0) {
                --current_page;
                if (menu_page_redraw) menu_page_redraw();
            }
            break;
        case scan_of(keys::pgdn):
            if (current_page < last_page(device_type)) ++current_page;
            if (menu_page_redraw) menu_page_redraw();
            break;
        default: break; // Esc, digits and the rest do nothing
        }
    }
}
