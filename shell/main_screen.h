#pragma once
// The main screen and the command loop. shell_run builds the screen, runs the
// loop until Quit is confirmed and takes the screen down.

#include <cstdint>

// An item of the function menu: its text (14 characters; the upper-case
// letters are drawn red as hints), its hot key and what it does. Quit has no
// handler: the loop asks and ends itself.
struct MenuEntry {
    const char* text;
    char hotkey;
    void (*run)();
};
constexpr int menu_item_count = 15;
extern const MenuEntry menu_entries[menu_item_count];
// Taken from menu_entries for the menu engine: the texts with the null entry
// that ends them, and the hot keys as scan codes.
extern const char* const* const menu_items;
extern const uint8_t* const menu_hotkeys;

// The start-up picture in the CODE LIST interior, until the first page covers it.
void banner();
void shell_run();
