#include "platform/term/terminal.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/fd_io.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/presenter.h"
#include "platform/screen.h"
#include "platform/signal_defer.h"
#include "platform/term/input_decoder.h"
#include "platform/term/input_feed.h"
#include "platform/term/tones.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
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

volatile sig_atomic_t size_changed = 0;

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

int ms_since(Clock::time_point t) {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    return d > 1000000 ? 1000000 : static_cast<int>(d);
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

struct Terminal final : Presenter {
    int in_fd = 0, out_fd = 1;
    FILE* out_file = nullptr;
    FILE* in_file = nullptr;
    SCREEN* scr = nullptr;
    WINDOW* win = nullptr; // the 80 x 25 screen; none while the terminal is too small
    bool utf8 = true;
    bool bold_for_bright = false; // 8 colours: no bright background to swap into
    Look looks[256]{};
    int esc_delay_ms = 25;
    InputDecoder decoder;
    InputFeed feed;
    Clock::time_point last_byte{}, last_show{};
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
    bool input_gone = false;
    bool owns_process = false; // started by terminal_start: a lost terminal ends the program
    termios shell_tty{}, prog_tty{};
    bool have_tty = false;
    std::string enter_seq, leave_seq; // also written from signal handlers
    int saved_stderr = -1, stderr_log = -1;

    bool open(int in, int out, const char* term, std::string* error);
    void close();
    void init_colours();
    void check_size();
    void draw_notice();
    void draw_cell(int row, int col, Cell cell, bool pointer);
    void set_shape(CursorShape shape);
    void read_some(int timeout_ms);
    void lost();

    void show() override;
    void poll_input(bool idle) override;
    void output_hint() override;
    void delay(unsigned ms) override;
    void tone_on(unsigned hz) override;
    void tone_off() override;
};

Terminal* active = nullptr;

bool Terminal::open(int in, int out, const char* term, std::string* error) {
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
        *error = "wirelark: cannot open the terminal";
        return false;
    }
    scr = new_screen_bounded(term, out_file, in_file, out_fd);
    if (!scr) {
        std::fclose(out_file);
        std::fclose(in_file);
        out_file = in_file = nullptr;
        *error = std::string("wirelark: unknown terminal type \"") + (term ? term : "") + "\"";
        return false;
    }
    set_term(scr);
    if (capability("cup").empty()) { // a full screen needs the cursor placed anywhere
        endwin();
        delscreen(scr);
        scr = nullptr;
        std::fclose(out_file);
        std::fclose(in_file);
        out_file = in_file = nullptr;
        if (have_tty) tcsetattr(in_fd, TCSANOW, &shell_tty);
        *error = std::string("wirelark: the terminal type \"") + (term ? term : "") +
                 "\" cannot place the cursor";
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
    decoder.utf8 = utf8;
    init_colours();

    if (const char* e = std::getenv("ESCDELAY")) {
        char* end = nullptr;
        long v = std::strtol(e, &end, 10);
        if (end != e && *end == '\0' && v >= 0 && v <= 10000) esc_delay_ms = static_cast<int>(v);
    }

    std::string term_name = term ? term : "";
    cursor_style = capability("Ss");
    cursor_style_reset = capability("Se");
    if (cursor_style.empty() && takes_decscusr(term_name)) {
        cursor_style = "\033[%p1%d q";
        cursor_style_reset = "\033[0 q";
    }
    if (cursor_style.empty()) cursor_style_reset.clear();

    tones = tone_output_open(out_fd, term);

    enter_seq = capability("smcup") + capability("smkx") + keypad_app + mouse_on;
    leave_seq = std::string(mouse_off) + cursor_style_reset + capability("cnorm") +
                capability("rmkx") + keypad_num + capability("sgr0") + capability("rmcup") +
                tone_output_restore(tones);

    getmaxyx(stdscr, rows, cols);
    check_size();
    write_all(out_fd, std::string(keypad_app) + mouse_on);
    last_show = last_byte = Clock::now();
    return true;
}

void Terminal::close() {
    tone_output_close(tones);
    if (win) delwin(win);
    win = nullptr;
    curs_set(1);
    endwin();
    write_all(out_fd, std::string(mouse_off) + cursor_style_reset + capability("rmkx") +
                          keypad_num + tone_output_restore(tones));
    delscreen(scr);
    scr = nullptr;
    std::fclose(out_file);
    std::fclose(in_file);
    out_file = in_file = nullptr;
    if (have_tty) tcsetattr(in_fd, TCSANOW, &shell_tty);
}

void Terminal::init_colours() {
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

void Terminal::check_size() {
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

void Terminal::draw_notice() {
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

void Terminal::draw_cell(int row, int col, Cell cell, bool pointer) {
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

void Terminal::set_shape(CursorShape shape) {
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

void Terminal::show() {
    if (size_changed) {
        size_changed = 0;
        check_size();
    }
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

void Terminal::lost() {
    input_gone = true;
    if (!owns_process) return;
    // Nobody can answer us any more; end as a hangup ends a terminal program.
    std::signal(SIGHUP, SIG_DFL);
    std::raise(SIGHUP);
    std::_Exit(129);
}

void Terminal::read_some(int timeout_ms) {
    if (input_gone) {
        if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
        return;
    }
    pollfd p{in_fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return; // nothing, or a signal such as a resize
    if (p.revents & POLLIN) {
        char buf[4096];
        ssize_t n = ::read(in_fd, buf, sizeof buf);
        if (n > 0) {
            std::vector<InputEvent> events;
            decode_input(decoder, std::string_view(buf, static_cast<size_t>(n)), false, events);
            feed_queue(feed, events);
            last_byte = Clock::now();
            return;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        lost();
    } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        lost();
    }
}

void Terminal::poll_input(bool idle) {
    int timeout = idle && !feed_pending(feed) ? 10 : 0;
    if (decoder_waiting(decoder))
        timeout = std::min(timeout, std::max(0, esc_delay_ms - ms_since(last_byte)));
    read_some(timeout);
    if (decoder_waiting(decoder) && ms_since(last_byte) >= esc_delay_ms) {
        std::vector<InputEvent> events;
        decode_input(decoder, {}, true, events);
        feed_queue(feed, events);
    }
    feed_deliver(feed, !too_small);
}

void Terminal::output_hint() {
    if (Clock::now() - last_show < std::chrono::milliseconds(50)) return;
    read_some(0); // keep the terminal's input moving during long output
    show();
}

void Terminal::delay(unsigned ms) {
    show();
    tone_output_lasts(tones, ms);
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        if (size_changed) show();
        // Keys typed meanwhile are decoded and kept for the next query.
        read_some(static_cast<int>((left + 999) / 1000));
    }
}

void Terminal::tone_on(unsigned hz) {
    show();
    tone_output_start(tones, hz);
}

void Terminal::tone_off() {
    tone_output_stop(tones);
    show();
}

// Signal side: only async-signal-safe calls from here on.

// What other layers said on standard error while the screen was up goes to
// the terminal once it is restored.
void replay_stderr(const Terminal& t) {
    if (t.saved_stderr < 0) return;
    dup2(t.saved_stderr, 2);
    char buf[1024];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(t.stderr_log, buf, sizeof buf, at);
        if (n <= 0) break;
        write_all(2, buf, static_cast<size_t>(n));
        at += n;
    }
}

void restore_async() {
    Terminal* t = active;
    if (!t) return;
    tone_output_stop(t->tones); // the speaker device would go on sounding after we are gone
    write_all(t->out_fd, t->leave_seq.data(), t->leave_seq.size());
    if (t->have_tty) tcsetattr(t->in_fd, TCSANOW, &t->shell_tty);
    replay_stderr(*t);
}

void on_size_change(int) { size_changed = 1; }

void on_end_signal(int sig) {
    if (signal_deferred(sig)) return; // ends us once the chip instruction is complete
    restore_async();
    active = nullptr;
    std::signal(sig, SIG_DFL);
    std::raise(sig); // delivered as the handler returns: the default action, the right status
}

void install(int sig, void (*handler)(int), bool keep_ignored) {
    struct sigaction sa {};
    if (keep_ignored && sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) return;
    sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(sig, &sa, nullptr);
}

void on_suspend(int) {
    Terminal* t = active;
    restore_async();
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(SIGTSTP); // stopped here until continued
    install(SIGTSTP, on_suspend, false);
    if (!t) return;
    if (t->have_tty) tcsetattr(t->in_fd, TCSANOW, &t->prog_tty);
    write_all(t->out_fd, t->enter_seq.data(), t->enter_seq.size());
    size_changed = 1; // redraws everything at the next show
}

void install_signals() {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) install(sig, on_end_signal, true);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP})
        install(sig, on_end_signal, false);
    install(SIGTSTP, on_suspend, true);
}

// Standard error goes to a log while the screen is up, and to the terminal
// again, log first, when it is restored: a last message stays readable.
void capture_stderr(Terminal& t) {
    if (!isatty(2)) return;
    int log = memfd_create("wirelark-stderr", MFD_CLOEXEC);
    if (log < 0) return;
    int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (saved < 0 || dup2(log, 2) < 0) {
        ::close(log);
        if (saved >= 0) ::close(saved);
        return;
    }
    t.saved_stderr = saved;
    t.stderr_log = log;
}

void release_stderr(Terminal& t) {
    if (t.saved_stderr < 0) return;
    ::close(t.saved_stderr);
    ::close(t.stderr_log);
    t.saved_stderr = t.stderr_log = -1;
}

bool start(int in_fd, int out_fd, const char* term, bool owns_process) {
    if (active) return true;
    auto* t = new Terminal;
    std::string error;
    screen_reset();
    con_reset();
    key_flush();
    mouse_power_on();
    if (!t->open(in_fd, out_fd, term, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        delete t;
        return false;
    }
    t->owns_process = owns_process;
    install(SIGWINCH, on_size_change, false);
    if (owns_process) capture_stderr(*t);
    active = t;
    if (owns_process) install_signals();
    presenter_attach(t);
    return true;
}

void stop_at_exit() { terminal_stop(); }
} // namespace

bool terminal_start() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("wirelark: needs an interactive terminal\n", stderr);
        return false;
    }
    std::setlocale(LC_CTYPE, "");
    const char* term = std::getenv("TERM");
    if (!term || !*term) {
        std::fputs("wirelark: TERM is not set\n", stderr);
        return false;
    }
    if (!start(STDIN_FILENO, STDOUT_FILENO, term, true)) return false;
    static bool registered = false;
    if (!registered) registered = std::atexit(stop_at_exit) == 0;
    return true;
}

bool terminal_start_on(int in_fd, int out_fd, const char* term) {
    return start(in_fd, out_fd, term, false);
}

void terminal_stop() {
    Terminal* t = active;
    if (!t) return;
    if (presenter_current() == t) presenter_attach(nullptr);
    // Signals from here on find nothing left to restore.
    active = nullptr;
    t->close();
    std::fflush(stderr);
    replay_stderr(*t);
    release_stderr(*t);
    delete t;
}
