#pragma once
// The vertical function menu.
#include "tui/window.h"
#include <cstdint>

struct FunctionMenu {
    const char* const* items;
    int16_t first_item;
    int16_t selected;
    uint16_t normal_attr;
    int16_t selected_row;
    int16_t item_count;
};

constexpr int menu_hotkey_count = 15;
extern const uint8_t menu_hotkeys[menu_hotkey_count];

FunctionMenu* menu_new(const char* const* items, int normal_attr);
void menu_free(FunctionMenu* menu);
void menu_draw(FunctionMenu* menu, TextWindow* window);
void menu_select(FunctionMenu* menu, TextWindow* window, int row);
void draw_item(const char* text, int x, int y, uint8_t attr);
int find_hotkey(const uint8_t* table, int scan);
int menu_run(FunctionMenu* menu, TextWindow* window);

// Redraws the code list after PgUp or PgDn changed current_page. The shell
// registers it at start-up, so that the menu needs no view of its own; while
// it is null, paging redraws nothing.
extern void (*menu_page_redraw)();
