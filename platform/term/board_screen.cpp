#include "platform/term/board_screen.h"
#include "platform/term/signals.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// A crash or SIGQUIT mid-board: the shell's modes and screen again, with
// nothing but write(2) and tcsetattr(3), as a handler may.
struct BoardRestore final : TermRestore {
    termios shell{};
    bool have_shell = false;
    char leave_text[128] = {};
    size_t leave_size = 0;
    void add(const char* cap) {
        const char* s = tigetstr(cap);
        if (!s || s == reinterpret_cast<const char*>(-1)) return;
        const size_t n = std::strlen(s);
        if (leave_size + n > sizeof leave_text) return;
        std::memcpy(leave_text + leave_size, s, n);
        leave_size += n;
    }
    void leave() override {
        if (leave_size) (void)!::write(STDOUT_FILENO, leave_text, leave_size);
        if (have_shell) tcsetattr(STDOUT_FILENO, TCSADRAIN, &shell);
    }
    void reenter() override {}
};
} // namespace

struct BoardScreen::State {
    SCREEN* screen = nullptr;
    BoardRestore restore;
    std::vector<BoardLine> shown;
    bool colour = false;
    unsigned short rows = 0, cols = 0;
};

namespace {
// The screen's dialogs: yellow on blue, a failure in light red, white titles.
struct InkRow {
    BoardInk ink;
    short fg;
};
constexpr InkRow board_inks[] = {
    {BoardInk::text, COLOR_YELLOW}, {BoardInk::title, COLOR_WHITE}, {BoardInk::good, COLOR_GREEN},
    {BoardInk::bad, COLOR_RED},     {BoardInk::busy, COLOR_CYAN},
};

attr_t ink_attr(bool colour, BoardInk ink) {
    for (size_t k = 0; k < sizeof board_inks / sizeof board_inks[0]; ++k)
        if (board_inks[k].ink == ink)
            return colour ? attr_t(COLOR_PAIR(short(k + 1)) | A_BOLD)
                          : (ink == BoardInk::title ? A_REVERSE
                             : ink == BoardInk::bad ? A_BOLD
                                                    : A_NORMAL);
    return A_NORMAL;
}
} // namespace

std::unique_ptr<BoardScreen> BoardScreen::open() {
    std::unique_ptr<BoardScreen> b(new BoardScreen);
    b->s_ = std::make_unique<State>();
    State& s = *b->s_;
    // In the background (a job with &, under timeout) setting the terminal's
    // modes would stop the process until the shell brings it back: lines.
    if (tcgetpgrp(STDOUT_FILENO) != getpgrp()) return nullptr;
    s.restore.have_shell = tcgetattr(STDOUT_FILENO, &s.restore.shell) == 0;
    s.screen = newterm(nullptr, stdout, stdin);
    if (!s.screen) return nullptr;
    set_term(s.screen);
    for (const char* cap : {"sgr0", "cnorm", "rmcup"}) s.restore.add(cap);
    term_signals_install_fatal(&s.restore);
    // Ctrl+C stays a signal: the loop ends each chip after its instruction.
    cbreak();
    noecho();
    curs_set(0);
    if (has_colors() && start_color() == OK && COLOR_PAIRS > 5) {
        s.colour = true;
        for (size_t k = 0; k < sizeof board_inks / sizeof board_inks[0]; ++k)
            init_pair(short(k + 1), board_inks[k].fg, COLOR_BLUE);
        bkgd(COLOR_PAIR(1));
    }
    erase();
    refresh();
    return b;
}

BoardScreen::~BoardScreen() {
    if (!s_ || !s_->screen) return;
    term_signals_release();
    endwin();
    delscreen(s_->screen);
}

void BoardScreen::show(const std::vector<BoardLine>& lines) {
    State& s = *s_;
    // A terminal resized: everything again at the new size.
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row && ws.ws_col &&
        (ws.ws_row != s.rows || ws.ws_col != s.cols)) {
        if (s.rows) {
            resizeterm(ws.ws_row, ws.ws_col);
            clear();
            s.shown.clear();
        }
        s.rows = ws.ws_row;
        s.cols = ws.ws_col;
    }
    const int width = COLS;
    bool changed = false;
    for (size_t row = 0; row < lines.size() && int(row) < LINES; ++row) {
        if (row < s.shown.size() && s.shown[row].text == lines[row].text &&
            s.shown[row].ink == lines[row].ink)
            continue;
        std::string text = lines[row].text;
        text.resize(size_t(width), ' ');
        attrset(static_cast<int>(ink_attr(s.colour, lines[row].ink)));
        mvaddnstr(int(row), 0, text.c_str(), width);
        changed = true;
    }
    for (size_t row = lines.size(); row < s.shown.size() && int(row) < LINES; ++row) {
        move(int(row), 0);
        clrtoeol();
        changed = true;
    }
    s.shown = lines;
    if (changed) refresh();
}
