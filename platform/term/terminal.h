#pragma once
// The terminal presenter on the controlling terminal.

// Whether standard input and output are a terminal the screen can be built
// on, asked before any file or port is touched. False after one line on
// standard error, as terminal_start gives it.
bool terminal_check();
// Starts it on standard input and output and attaches it; restores the
// terminal at exit and on fatal signals. False after one line on standard
// error (not a terminal, unknown terminal type).
bool terminal_start();
// Restores the terminal and detaches the presenter.
void terminal_stop();
// A test screen of colours, glyphs, key words and the mouse, left with Esc.
void terminal_demo();

// The presenter on another terminal (a pseudo-terminal in measurements), with
// no signal handling of its own; term is the terminal type.
bool terminal_start_on(int in_fd, int out_fd, const char* term);
