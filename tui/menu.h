#pragma once
// The vertical function menu.
#include "tui/window.h"
#include <cstdint>

struct FunctionMenu {
    const char* const* items;
    const uint8_t* hotkeys; // the scan code of each item's hot key, 0 for none; may be null
    int16_t first_item;
    int16_t selected;
    uint16_t normal_attr;
    int16_t selected_row;
    int16_t item_count;
};

// items ends with a null entry; hotkeys, when given, has one entry an item.
FunctionMenu* menu_new(const char* const* items, const uint8_t* hotkeys, int normal_attr);
void menu_free(FunctionMenu* menu);
void menu_draw(FunctionMenu* menu, TextWindow* window);
void menu_select(FunctionMenu* menu, TextWindow* window, int row);
void draw_item(const char* text, int x, int y, uint8_t attr);
// The item whose hot key has this scan code, or -1.
int find_hotkey(const uint8_t* table, int count, int scan);
int menu_run(FunctionMenu* menu, TextWindow* window);

// Redraws the code list after PgUp or PgDn changed current_page. The shell
// registers it at start-up, so that the menu needs no view of its own; while
// it is null, paging redraws nothing.
extern void (*menu_page_redraw)();
