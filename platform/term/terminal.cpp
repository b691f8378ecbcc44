#include "platform/term/terminal.h"
#include "platform/console.h"
#include "platform/error_line.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/presenter.h"
#include "platform/screen.h"
#include "platform/term/display.h"
#include "platform/term/input.h"
#include "platform/term/signals.h"
#include "platform/term/stderr_capture.h"
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

// The presenter puts the four parts together; none of them knows another.

namespace {
using Clock = std::chrono::steady_clock;

struct Terminal final : Presenter, TermRestore {
    Terminal(std::unique_ptr<TermDisplay> d, int in_fd, bool owns_process)
        : display(std::move(d)), input(in_fd, display->utf8(), owns_process) {}

    std::unique_ptr<TermDisplay> display;
    TermInput input;
    StderrCapture err;

    void show() override { display->show(term_take_resized()); }

    void poll_input(bool idle) override { input.poll(idle, !display->too_small()); }
    void take_input() override { input.take_all(!display->too_small()); }

    void output_hint() override {
        if (Clock::now() - display->last_show() < std::chrono::milliseconds(50)) return;
        input.read_some(0); // keep the terminal's input moving during long output
        show();
    }

    // What a command wrote just before a long pass (its dialog, "Reading")
    // would otherwise stay unseen until the pass ends.
    void busy_hint() override { output_hint(); }

    void delay(unsigned ms) override {
        show();
        display->tone_lasts(ms);
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0) break;
            if (term_resized()) show();
            // Keys typed meanwhile are decoded and kept for the next query.
            input.read_some(static_cast<int>((left + 999) / 1000));
        }
    }

    void tone_on(unsigned hz) override {
        show();
        display->tone_start(hz);
    }

    void tone_off() override {
        display->tone_stop();
        show();
    }

    // From signal handlers.
    void leave() override {
        display->leave();
        // What other layers said on standard error while the screen was up
        // goes to the terminal once it is restored.
        stderr_capture_replay(err);
    }
    void reenter() override {
        display->reenter();
        stderr_capture_resume(err);
    }
};

Terminal* active = nullptr;

bool start(int in_fd, int out_fd, const char* term, bool owns_process) {
    if (active) return true;
    std::string error;
    screen_reset();
    con_reset();
    key_flush();
    mouse_power_on();
    auto display = TermDisplay::open(in_fd, out_fd, term, error);
    if (!display) {
        error_line(error);
        return false;
    }
    auto* t = new Terminal(std::move(display), in_fd, owns_process);
    term_signals_watch_size();
    if (owns_process) stderr_capture_start(t->err);
    active = t;
    if (owns_process) term_signals_install(t);
    presenter_attach(t);
    return true;
}

void stop_at_exit() { terminal_stop(); }
} // namespace

bool terminal_start() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error_line("needs an interactive terminal");
        return false;
    }
    std::setlocale(LC_CTYPE, "");
    const char* term = std::getenv("TERM");
    if (!term || !*term) {
        error_line("TERM is not set");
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
    term_signals_release();
    active = nullptr;
    t->display.reset();
    std::fflush(stderr);
    stderr_capture_replay(t->err);
    stderr_capture_end(t->err);
    delete t;
}
