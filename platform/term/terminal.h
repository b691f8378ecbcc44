#pragma once
// The terminal presenter on the controlling terminal.

// Starts it and attaches it; false after one line on standard error.
bool terminal_start();
// Restores the terminal (also done on fatal signals).
void terminal_stop();
// A test screen of colours, glyphs, key words and the mouse, left with Esc.
void terminal_demo();
