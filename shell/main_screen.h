#pragma once
// The main screen and the command loop. shell_run builds the screen, runs the
// loop until Quit is confirmed and takes the screen down.

constexpr int menu_item_count = 15;
// The fifteen item texts, 14 characters each, and the null entry that ends them.
extern const char* const menu_items[menu_item_count + 1];
// Handler of menu item i; the last entry is empty: the loop handles Quit itself.
extern void (*const command_table[menu_item_count])();

// The start-up picture in the CODE LIST interior, until the first page covers it.
void banner();
void shell_run();
