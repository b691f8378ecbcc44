#include "platform/error_line.h"
#include "platform/term/terminal.h"
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

bool terminal_check() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error_line("needs an interactive terminal");
        return false;
    }
    const char* term = std::getenv("TERM");
    if (!term || !*term) {
        error_line("TERM is not set");
        return false;
    }
    // Only the terminfo entry is read; nothing is sent to the terminal.
    int err = 0;
    TERMINAL* before = cur_term;
    if (setupterm(term, STDOUT_FILENO, &err) != OK) {
        error_line(std::string("unknown terminal type \"") + term + "\"");
        return false;
    }
    char* cup = tigetstr("cup");
    const bool places = cup && cup != reinterpret_cast<char*>(-1) && *cup;
    del_curterm(set_curterm(before));
    if (!places) {
        error_line(std::string("the terminal type \"") + term + "\" cannot place the cursor");
        return false;
    }
    return true;
}
