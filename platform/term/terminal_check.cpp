#include "platform/term/terminal.h"
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

bool terminal_check() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("wirelark: needs an interactive terminal\n", stderr);
        return false;
    }
    const char* term = std::getenv("TERM");
    if (!term || !*term) {
        std::fputs("wirelark: TERM is not set\n", stderr);
        return false;
    }
    // Only the terminfo entry is read; nothing is sent to the terminal.
    int err = 0;
    TERMINAL* before = cur_term;
    if (setupterm(term, STDOUT_FILENO, &err) != OK) {
        std::fprintf(stderr, "wirelark: unknown terminal type \"%s\"\n", term);
        return false;
    }
    char* cup = tigetstr("cup");
    const bool places = cup && cup != reinterpret_cast<char*>(-1) && *cup;
    del_curterm(set_curterm(before));
    if (!places) {
        std::fprintf(stderr, "wirelark: the terminal type \"%s\" cannot place the cursor\n", term);
        return false;
    }
    return true;
}
