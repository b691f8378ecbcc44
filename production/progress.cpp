#include "production/progress.h"
#include "platform/ports.h"
#include "production/interrupt.h"
#include "programmer/passes.h"
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

// One a pass, held by the socket's progress hook: sockets on threads of
// their own each draw their own.
struct Bar {
    std::string pass;
    uint16_t total = 0;
    unsigned later = 0; // words of the passes still to come at this one's pace
    bool shown = false; // standard error is a terminal
    bool drawn = false;
    Clock::time_point start, last_draw;
};
bool quiet = false; // set before any pass

// Ten redraws a second are enough to read and cost nothing next to the port.
constexpr auto redraw_every = std::chrono::milliseconds(100);

std::string time_left(double seconds) {
    const unsigned long s = static_cast<unsigned long>(seconds + 0.5);
    char text[32];
    if (s < 60)
        std::snprintf(text, sizeof text, "%lu s left", s);
    else
        std::snprintf(text, sizeof text, "%lu:%02lu left", s / 60, s % 60);
    return text;
}

} // namespace

std::string progress_text(const std::string& pass, uint16_t done, uint16_t total, unsigned later,
                          double seconds) {
    constexpr unsigned width = 20;
    const double rate = seconds > 0 ? done / seconds : 0;
    const unsigned filled = total ? done * width / total : width;
    std::string line = pass + " [" + std::string(filled, '#') + std::string(width - filled, '.') +
                       "] " + std::to_string(done) + "/" + std::to_string(total) + " words";
    if (rate > 0) {
        char tail[64];
        std::snprintf(tail, sizeof tail, ", %.0f words/s, ", rate);
        line += tail + time_left((total - done + later) / rate);
    }
    return line;
}

namespace {
void draw(Bar& bar, uint16_t done, Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - bar.start).count();
    std::string line = progress_text(bar.pass, done, bar.total, bar.later, seconds);
    // A line that wrapped could not be drawn over again.
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && line.size() >= ws.ws_col)
        line.resize(ws.ws_col - 1u);
    line = "\r" + line + "\033[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    bar.drawn = true;
    bar.last_draw = now;
}

// The words done; false once a signal came or the socket's port reported a
// failure.
struct BarHook {
    std::shared_ptr<Bar> bar;
    const SocketContext* socket;
    bool operator()(uint16_t done) const {
        if (interrupt_signal() || socket->port_failed()) return false;
        if (!bar->shown) return true;
        const auto now = Clock::now();
        // A pass shorter than one redraw shows nothing at all.
        if (now - bar->last_draw >= redraw_every) draw(*bar, done, now);
        return true;
    }
};
thread_local ProgressWatch* watcher = nullptr;

// The same for a socket whose thread has a watcher (the board's row).
struct WatchHook {
    ProgressWatch* watch;
    const SocketContext* socket;
    bool operator()(uint16_t done) const {
        if (interrupt_signal() || socket->port_failed()) return false;
        watch->words_done(done);
        return true;
    }
};
} // namespace

void progress_begin(SocketContext& socket, const std::string& pass, uint16_t total,
                    unsigned later) {
    if (watcher) {
        watcher->pass_begun(pass, total);
        socket.progress = WatchHook{watcher, &socket};
        return;
    }
    auto bar = std::make_shared<Bar>();
    bar->pass = pass;
    bar->total = total;
    bar->later = later;
    bar->shown = !quiet && isatty(STDERR_FILENO) == 1;
    bar->start = bar->last_draw = Clock::now();
    socket.progress = BarHook{std::move(bar), &socket};
}

void progress_quiet(bool q) { quiet = q; }

void progress_watch(ProgressWatch* watch) { watcher = watch; }

void progress_end(SocketContext& socket) {
    if (const BarHook* hook = socket.progress.target<BarHook>(); hook && hook->bar->drawn) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    socket.progress = nullptr;
}
