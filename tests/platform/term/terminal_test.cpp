// The terminal presenter on a pseudo-terminal: what it sends, what it takes.
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/presenter.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "platform/term/terminal.h"
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
struct TermPresenter : ::testing::Test {
    int master = -1, slave = -1;

    void SetUp() override {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        winsize ws{25, 80, 0, 0};
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        ASSERT_TRUE(terminal_start_on(slave, slave, "xterm-256color"));
    }
    void TearDown() override {
        terminal_stop();
        drain();
        close(master);
        close(slave);
        std::setlocale(LC_CTYPE, "C");
    }
    // Everything the presenter has sent so far.
    std::string drain() {
        std::string out;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 50) > 0) { // until it has been quiet a while
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    void type(const std::string& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Polls as the program's loops do, for at most two seconds.
    uint16_t next_key() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until)
            if (key_ready()) return key_read();
        return 0;
    }
    void resize(unsigned short cols, unsigned short rows) {
        winsize ws{rows, cols, 0, 0};
        ioctl(master, TIOCSWINSZ, &ws);
        std::raise(SIGWINCH); // we are not the terminal's foreground process
    }
};

TEST_F(TermPresenter, SendsOnlyWhatChanged) {
    con_attr(0x1E);
    con_clear();
    con_goto(1, 1);
    con_put_glyph(0xC9);
    presenter_current()->show();
    std::string first = drain();
    EXPECT_NE(first.find("\xE2\x95\x94"), std::string::npos); // the double corner
    EXPECT_GT(first.size(), 80u);

    presenter_current()->show();
    EXPECT_EQ(drain(), ""); // nothing changed, nothing sent

    con_goto(40, 12);
    con_put_glyph(0x18);
    presenter_current()->show();
    std::string change = drain();
    EXPECT_NE(change.find("\xE2\x86\x91"), std::string::npos); // the up arrow
    EXPECT_LT(change.size(), 48u) << change;
}

TEST_F(TermPresenter, KeysFromTheTerminal) {
    type("\033OA\033[1;5Da\xC3\xA9");
    EXPECT_EQ(next_key(), 0x4800);
    EXPECT_EQ(next_key(), 0x7300);
    EXPECT_EQ(next_key(), 0x1E61);
    EXPECT_EQ(next_key(), 0x0082);
    type("\033");
    EXPECT_EQ(next_key(), 0x011B); // once the Esc delay has passed
    EXPECT_FALSE(key_ready());
}

TEST_F(TermPresenter, TooSmallShowsANoticeThenTheWholeScreen) {
    con_attr(0x07);
    con_clear();
    con_puts("hello");
    presenter_current()->show();
    drain();
    resize(60, 20);
    type("q"); // typed blind: dropped
    key_ready();
    std::string notice = drain();
    EXPECT_NE(notice.find("Terminal too small (60 x 20): wirelark needs 80 x 25"),
              std::string::npos);
    EXPECT_FALSE(key_ready());
    resize(80, 25);
    key_ready();
    std::string back = drain();
    EXPECT_NE(back.find("hello"), std::string::npos);
}
TEST_F(TermPresenter, AHugeTerminalStillShowsTheScreen) {
    con_attr(0x07);
    con_clear();
    con_puts("hello");
    resize(65535, 65535); // ncurses would keep screens of cells this size
    key_ready();
    EXPECT_NE(drain().find("hello"), std::string::npos);
    terminal_stop(); // and one that is huge from the start
    ASSERT_TRUE(terminal_start_on(slave, slave, "xterm-256color"));
    con_puts("again");
    key_ready();
    EXPECT_NE(drain().find("again"), std::string::npos);
    resize(80, 25);
    key_ready();
    drain();
}

TEST_F(TermPresenter, CursorShapesAndPlace) {
    presenter_current()->show();
    drain();
    struct Case {
        uint8_t start, end;
        const char* sent;
    } cases[] = {
        {1, 12, "\033[1 q"},   // block
        {20, 16, "\033[?25l"}, // hidden
        {11, 12, "\033[3 q"},  // underline, shown again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cursor lines " << int(c.start) << "," << int(c.end));
        video_set_cursor_type(c.start, c.end);
        presenter_current()->show();
        std::string out = drain();
        EXPECT_NE(out.find(c.sent), std::string::npos)
            << int(c.start) << "," << int(c.end) << " sent " << out;
    }
    // Inside tmux TERM often names screen, whose entry has no Ss; tmux takes it.
    terminal_stop();
    setenv("TMUX", "/tmp/tmux-0/default,1,0", 1);
    ASSERT_TRUE(terminal_start_on(slave, slave, "screen-256color"));
    unsetenv("TMUX");
    presenter_current()->show();
    drain();
    video_set_cursor_type(1, 12);
    presenter_current()->show();
    EXPECT_NE(drain().find("\033[1 q"), std::string::npos);
    video_set_cursor_pos(4, 9);
    presenter_current()->show();
    EXPECT_NE(drain().find("\033[5;10H"), std::string::npos);
}

TEST_F(TermPresenter, TheTerminalsOwnCursorComesBackAtExit) {
    // xterm's Se would give a steady block, whatever the user had before.
    for (const char* term : {"xterm-256color", "rxvt"}) {
        terminal_stop();
        drain();
        ASSERT_TRUE(terminal_start_on(slave, slave, term)) << term;
        video_set_cursor_type(1, 12);
        presenter_current()->show();
        drain();
        terminal_stop();
        std::string out = drain();
        EXPECT_NE(out.find("\033[0 q"), std::string::npos) << term << ": " << out;
        EXPECT_EQ(out.find("\033[2 q"), std::string::npos) << term << ": " << out;
    }
    ASSERT_TRUE(terminal_start_on(slave, slave, "xterm-256color"));
}

TEST_F(TermPresenter, DelaysWaitAndKeepTheKeysTypedMeanwhile) {
    type("xy");
    auto before = std::chrono::steady_clock::now();
    delay_ms(30);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
    EXPECT_EQ(next_key(), 0x2D78);
    EXPECT_EQ(next_key(), 0x1579);
}

// Two clicks and a key typed while nothing polled (a pass ran): taking in
// what arrived counts both presses at once and keeps the key.
TEST_F(TermPresenter, TakingInWhatArrivedCountsEveryPress) {
    type("\033[<0;10;5M\033[<0;10;5m\033[<0;12;6M\033[<0;12;6mz");
    pollfd in{slave, POLLIN, 0};
    ASSERT_EQ(poll(&in, 1, 2000), 1);
    input_take_arrived();
    int buttons = -1, x = 0, y = 0;
    EXPECT_EQ(mouse_press_info(&buttons, &x, &y), 2);
    EXPECT_EQ(buttons, 0);
    EXPECT_EQ(x / 8, 11); // the last press, 0-based cell
    EXPECT_EQ(next_key(), 0x2C7A);
}
} // namespace
