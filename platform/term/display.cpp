#include "platform/term/display.h"
#include "platform/cp437.h"
#include "platform/fd_io.h"
#include "platform/mouse.h"
#include "platform/screen.h"
#include "platform/term/tones.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace {
using Clock = std::chrono::steady_clock;

// PC colour numbers to ANSI ones: the PC counts blue as 1, ANSI red.
constexpr short ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr const char* mouse_on = "\033[?1003h\033[?1006h";
constexpr const char* mouse_off = "\033[?1006l\033[?1003l";
// DECKPAM; terminfo entries such as linux send no keypad-transmit string.
constexpr const char* keypad_app = "\033=";
constexpr const char* keypad_num = "\033>";

// What ncurses is told of the terminal's size at most: it keeps three
// screens of cells that size, and only the top-left 80 x 25 is ours.
constexpr int max_known_rows = 200, max_known_cols = 400;

using ::write_all;
void write_all(int fd, const std::string& s) { write_all(fd, s.data(), s.size()); }

std::string capability(const char* name) {
    char* s = tigetstr(name);
    if (!s || s == reinterpret_cast<char*>(-1)) return {};
    return s;
}

// Terminals whose terminfo entries often lack Ss although they take DECSCUSR;
// inside tmux, TERM may still say screen.
bool takes_decscusr(const std::string& name) {
    for (const char* prefix : {"xterm", "tmux", "rxvt"})
        if (name.rfind(prefix, 0) == 0) return true;
    return name.rfind("screen", 0) == 0 && std::getenv("TMUX");
}

// newterm on a size ncurses can hold: LINES and COLUMNS, which it takes
// over the real size, say the bounded one for the call.
SCREEN* new_screen_bounded(const char* term, FILE* out, FILE* in, int out_fd) {
    winsize ws{};
    if (ioctl(out_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
        return newterm(term, out, in);
    std::string saved[2];
    bool had[2];
    const char* names[2] = {"LINES", "COLUMNS"};
    int values[2] = {std::min<int>(ws.ws_row, max_known_rows),
                     std::min<int>(ws.ws_col, max_known_cols)};
    for (int i = 0; i < 2; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
        setenv(names[i], std::to_string(values[i]).c_str(), 1);
    }
    SCREEN* s = newterm(term, out, in);
    for (int i = 0; i < 2; ++i)
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    return s;
}

struct Look {
    attr_t attrs;
    short pair;
};

struct Shown {
    uint8_t ch, attr;
    bool pointer, valid;
};

} // namespace

struct TermDisplay::State {
    int in_fd = 0, out_fd = 1;
    FILE* out_file = nullptr;
    FILE* in_file = nullptr;
    SCREEN* scr = nullptr;
    WINDOW* win = nullptr; // the 80 x 25 screen; none while the terminal is too small
    bool utf8 = true;
    bool bold_for_bright = false; // 8 colours: no bright background to swap into
    Look looks[256]{};
    Clock::time_point last_show{};
    Shown shown[screen_rows][screen_cols]{};
    uint64_t shown_generation = 0;
    int shown_pointer_col = -1, shown_pointer_row = -1;
    bool redraw = true;
    int rows = 0, cols = 0;
    bool too_small = false;
    int shown_shape = -1;
    std::string cursor_style; // DECSCUSR as terminfo spells it, if the terminal takes it
    std::string cursor_style_reset;
    ToneOutput tones;
    termios shell_tty{}, prog_tty{};
    bool have_tty = false;
    std::string enter_seq, leave_seq; // also written from signal handlers

    bool open(int in, int out, const char* term, std::string& error);
    void close();
    void release();
    void init_colours();
    void check_size();
    void draw_notice();
    void draw_cell(int row, int col, Cell cell, bool pointer);
    void set_shape(CursorShape shape);
    void show();
};

bool TermDisplay::State::open(int in, int out, const char* term, std::string& error) {
    in_fd = in;
    out_fd = out;
    have_tty = tcgetattr(in_fd, &shell_tty) == 0;
    // ncurses closes nothing of ours: it gets copies of the descriptors.
    int ofd = fcntl(out_fd, F_DUPFD_CLOEXEC, 3);
    int ifd = fcntl(in_fd, F_DUPFD_CLOEXEC, 3);
    if (ofd >= 0) out_file = fdopen(ofd, "w");
    if (ifd >= 0) in_file = fdopen(ifd, "r");
    if (!out_file || !in_file) {
        if (out_file)
            std::fclose(out_file);
        else if (ofd >= 0)
            ::close(ofd);
        if (in_file)
            std::fclose(in_file);
        else if (ifd >= 0)
            ::close(ifd);
        out_file = in_file = nullptr;
        error = "cannot open the terminal";
        return false;
    }
    scr = new_screen_bounded(term, out_file, in_file, out_fd);
    if (!scr) {
        std::fclose(out_file);
        std::fclose(in_file);
        out_file = in_file = nullptr;
        error = std::string("unknown terminal type \"") + (term ? term : "") + "\"";
        return false;
    }
    set_term(scr);
    if (capability("cup").empty()) { // a full screen needs the cursor placed anywhere
        endwin();
        release();
        error =
            std::string("the terminal type \"") + (term ? term : "") + "\" cannot place the cursor";
        return false;
    }
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE); // sends the keypad-transmit string; the keys we decode ourselves
    meta(stdscr, TRUE);
    // ncurses would cut an update short while input waits; the input is ours to read.
    typeahead(-1);
    if (have_tty) tcgetattr(in_fd, &prog_tty);

    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
    init_colours();

    std::string term_name = term ? term : "";
    cursor_style = capability("Ss");
    if (cursor_style.empty() && takes_decscusr(term_name)) cursor_style = "\033[%p1%d q";
    // Style 0 is the user's own cursor; Se often names a steady block instead.
    if (!cursor_style.empty())
        if (const char* seq = tiparm(cursor_style.c_str(), 0)) cursor_style_reset = seq;

    tones = tone_output_open(out_fd, term);

    enter_seq = capability("smcup") + capability("smkx") + keypad_app + mouse_on;
    leave_seq = std::string(mouse_off) + cursor_style_reset + capability("cnorm") +
                capability("rmkx") + keypad_num + capability("sgr0") + capability("rmcup") +
                tone_output_restore(tones);

    getmaxyx(stdscr, rows, cols);
    check_size();
    write_all(out_fd, std::string(keypad_app) + mouse_on);
    last_show = Clock::now();
    return true;
}

void TermDisplay::State::close() {
    tone_output_close(tones);
    if (win) delwin(win);
    win = nullptr;
    curs_set(1);
    endwin();
    write_all(out_fd, std::string(mouse_off) + cursor_style_reset + capability("rmkx") +
                          keypad_num + tone_output_restore(tones));
    release();
}

// After endwin: the screen and our copies of the descriptors go, the modes
// come back.
void TermDisplay::State::release() {
    delscreen(scr);
    scr = nullptr;
    std::fclose(out_file);
    std::fclose(in_file);
    out_file = in_file = nullptr;
    if (have_tty) tcsetattr(in_fd, TCSANOW, &shell_tty);
}

void TermDisplay::State::init_colours() {
    enum { mono, eight, sixteen } mode = mono;
    int combos = 0;
    bool first_pair_free = false;
    if (has_colors() && start_color() == OK) {
        if (COLORS >= 16 && COLOR_PAIRS >= 128) {
            mode = sixteen;
            combos = 128;
        } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
            mode = eight;
            combos = 64;
            bold_for_bright = true;
        }
        // Pair 0 is the terminal's own default colours and cannot be set; we
        // use it only when the terminal has no pair to spare, for light grey
        // on black, the colours the console starts in.
        first_pair_free = COLOR_PAIRS > combos;
        if (first_pair_free)
            use_default_colors(); // pair 0 unused: resetting to it then costs no colour codes
        else
            assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    }
    for (int a = 0; a < 256; ++a) {
        int fg = a & 0x0F, bg = (a >> 4) & 0x07;
        Look look{(a & 0x80) ? A_BLINK : A_NORMAL, 0};
        if (mode == mono) {
            if (bg > (fg & 7)) look.attrs |= A_REVERSE;
            if (fg & 8) look.attrs |= A_BOLD;
        } else {
            int combo = mode == sixteen ? bg * 16 + fg : bg * 8 + (fg & 7);
            if (mode == eight && (fg & 8)) look.attrs |= A_BOLD; // bold shows bright there
            // combo ^ 7 puts light grey on black (combo 7) on pair 0.
            look.pair = static_cast<short>(first_pair_free ? combo + 1 : combo ^ 7);
            short ansi_fg =
                static_cast<short>(ansi_colour[fg & 7] + (mode == sixteen && (fg & 8) ? 8 : 0));
            if (look.pair != 0) init_pair(look.pair, ansi_fg, ansi_colour[bg]);
        }
        looks[a] = look;
    }
}

void TermDisplay::State::check_size() {
    winsize ws{};
    if (ioctl(out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        cols = ws.ws_col;
    }
    resizeterm(std::min(rows, max_known_rows), std::min(cols, max_known_cols));
    if (rows < screen_rows || cols < screen_cols) {
        if (win) delwin(win);
        win = nullptr;
        too_small = true;
        draw_notice();
        return;
    }
    too_small = false;
    if (!win) win = newwin(screen_rows, screen_cols, 0, 0);
    // Come back whole: the terminal may have reflowed or lost what it showed.
    werase(stdscr);
    wnoutrefresh(stdscr);
    clearok(curscr, TRUE);
    for (auto& row : shown)
        for (auto& cell : row) cell.valid = false;
    redraw = true;
    shown_shape = -1;
}

void TermDisplay::State::draw_notice() {
    char text[96];
    std::snprintf(text, sizeof text, "Terminal too small (%d x %d): wirelark needs 80 x 25", cols,
                  rows);
    werase(stdscr);
    wattrset(stdscr, A_NORMAL);
    mvwaddnstr(stdscr, 0, 0, text, std::min(cols, max_known_cols));
    wnoutrefresh(stdscr);
    doupdate();
    curs_set(0);
    shown_shape = -1;
}

void TermDisplay::State::draw_cell(int row, int col, Cell cell, bool pointer) {
    Look look = looks[cell.attr];
    attr_t attrs = look.attrs;
    // The text-mode mouse pointer: the cell's colours swapped. Reverse video
    // would swap the bold brightening along on 8-colour terminals.
    if (pointer && bold_for_bright) {
        int a = cell.attr;
        look = looks[(a & 0x80) | (a & 7) << 4 | (a >> 4 & 7)];
        attrs = look.attrs;
    } else if (pointer) {
        attrs ^= A_REVERSE;
    }
    if (utf8) {
        wchar_t wc[2] = {static_cast<wchar_t>(cp437_unicode[cell.ch]), 0};
        if (cell.ch == 0x00 || cell.ch == 0xFF) wc[0] = L' ';
        cchar_t cc;
        setcchar(&cc, wc, attrs, look.pair, nullptr);
        mvwadd_wchnstr(win, row, col, &cc, 1);
    } else {
        chtype ch = static_cast<unsigned char>(cp437_ascii(cell.ch)) | attrs |
                    static_cast<chtype>(COLOR_PAIR(look.pair));
        mvwaddchnstr(win, row, col, &ch, 1);
    }
}

void TermDisplay::State::set_shape(CursorShape shape) {
    int want = static_cast<int>(shape);
    if (want == shown_shape) return;
    shown_shape = want;
    if (shape == CursorShape::hidden) {
        curs_set(0);
        return;
    }
    if (cursor_style.empty()) {
        curs_set(shape == CursorShape::block ? 2 : 1); // very visible is a block where it differs
        return;
    }
    curs_set(1);
    // Blinking, as the PC's hardware cursor: 1 block, 3 underline.
    const char* seq = tiparm(cursor_style.c_str(), shape == CursorShape::block ? 1 : 3);
    if (seq) write_all(out_fd, seq, std::strlen(seq));
}

void TermDisplay::State::show() {
    last_show = Clock::now();
    if (too_small || !win) return;
    int pcol = -1, prow = -1;
    if (mouse_visible()) mouse_cell(&pcol, &prow);
    if (!redraw && screen.generation == shown_generation && pcol == shown_pointer_col &&
        prow == shown_pointer_row)
        return;
    for (int r = 0; r < screen_rows; ++r)
        for (int c = 0; c < screen_cols; ++c) {
            Cell cell = screen.cells[r][c];
            bool pointer = r == prow && c == pcol;
            Shown& s = shown[r][c];
            if (s.valid && s.ch == cell.ch && s.attr == cell.attr && s.pointer == pointer) continue;
            draw_cell(r, c, cell, pointer);
            s = {cell.ch, cell.attr, pointer, true};
        }
    wmove(win, std::clamp(screen.cursor_row, 0, screen_rows - 1),
          std::clamp(screen.cursor_col, 0, screen_cols - 1));
    wnoutrefresh(win);
    doupdate();
    set_shape(cursor_shape());
    shown_generation = screen.generation;
    shown_pointer_col = pcol;
    shown_pointer_row = prow;
    redraw = false;
}

TermDisplay::TermDisplay(std::unique_ptr<State> s) : s_(std::move(s)) {}

std::unique_ptr<TermDisplay> TermDisplay::open(int in_fd, int out_fd, const char* term,
                                               std::string& error) {
    auto s = std::make_unique<State>();
    if (!s->open(in_fd, out_fd, term, error)) return nullptr;
    return std::unique_ptr<TermDisplay>(new TermDisplay(std::move(s)));
}

TermDisplay::~TermDisplay() { s_->close(); }

void TermDisplay::show(bool resized) {
    if (resized) s_->check_size();
    s_->show();
}

Clock::time_point TermDisplay::last_show() const { return s_->last_show; }
bool TermDisplay::too_small() const { return s_->too_small; }
bool TermDisplay::utf8() const { return s_->utf8; }

void TermDisplay::tone_start(unsigned hz) { tone_output_start(s_->tones, hz); }
void TermDisplay::tone_lasts(unsigned ms) { tone_output_lasts(s_->tones, ms); }
void TermDisplay::tone_stop() { tone_output_stop(s_->tones); }

// Signal side: only async-signal-safe calls.

void TermDisplay::leave() {
    State& t = *s_;
    tone_output_stop(t.tones); // the speaker device would go on sounding after we are gone
    write_all(t.out_fd, t.leave_seq.data(), t.leave_seq.size());
    if (t.have_tty) tcsetattr(t.in_fd, TCSANOW, &t.shell_tty);
}

void TermDisplay::reenter() {
    State& t = *s_;
    if (t.have_tty) tcsetattr(t.in_fd, TCSANOW, &t.prog_tty);
    write_all(t.out_fd, t.enter_seq.data(), t.enter_seq.size());
}
