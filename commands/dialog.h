#pragma once
// The pattern every command dialog repeats: a double-line, yellow-on-blue
// window; a yes/no question answered from the keyboard; failure lines in
// light red that return to yellow at once.
#include "tui/layout.h"
#include "tui/window.h"

constexpr int dialog_style = 2;
constexpr int dialog_attr = 0x1E;

// new_window with the dialog style and colours, then open_window.
TextWindow* open_dialog(const ScreenRect& box, const char* title);

enum class Echo { none, yes_only, both };
// Waits for Y/y (true) or N/n/Enter/Esc (false); every other key is dropped.
// Echoes "Y" or "N" with con_putc as asked.
bool ask_yes_no(Echo echo);

// Light red text, then back to yellow.
void con_puts_failure(const char* text);
[[gnu::format(printf, 1, 2)]] void con_printf_failure(const char* format, ...);
