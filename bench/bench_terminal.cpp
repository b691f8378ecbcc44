// The terminal presenter on a pseudo-terminal: bytes it sends for a first
// screen and for a one-cell change, and the CPU it costs while it waits.
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/presenter.h"
#include "platform/screen.h"
#include "platform/term/terminal.h"
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {
// The terminal's side, read all the time by a thread of its own so that no
// screen, however busy, ever waits for room.
struct Pty {
    int master = -1, slave = -1;
    std::atomic<size_t> received{0};
    std::atomic<bool> done{false};
    std::thread reader;
    size_t counted = 0;

    Pty() {
        winsize ws{25, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) std::perror("openpty");
        reader = std::thread([this] {
            char buf[65536];
            pollfd p{master, POLLIN, 0};
            while (!done) {
                if (poll(&p, 1, 100) <= 0) continue;
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) received += static_cast<size_t>(n);
            }
        });
    }
    ~Pty() {
        done = true;
        reader.join();
        close(master);
        close(slave);
    }
    // Bytes the presenter has sent since the last call. The pseudo-terminal
    // hands written bytes over a moment later: wait until it has been quiet.
    size_t drain() {
        size_t seen = received;
        for (int quiet = 0; quiet < 5;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            size_t now = received;
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
        }
        size_t bytes = seen - counted;
        counted = seen;
        return bytes;
    }
};

bool start(Pty& pty, const char* term) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    return terminal_start_on(pty.slave, pty.slave, term);
}

void frame(int l, int t, int r, int b, int attr) {
    con_window(1, 1, 80, 25);
    con_attr(attr);
    for (int x = l; x <= r; ++x) {
        con_goto(x, t);
        con_put_glyph(x == l ? 0xC9 : x == r ? 0xBB : 0xCD);
        con_goto(x, b);
        con_put_glyph(x == l ? 0xC8 : x == r ? 0xBC : 0xCD);
    }
    for (int y = t + 1; y < b; ++y) {
        con_goto(l, y);
        con_put_glyph(0xBA);
        con_goto(r, y);
        con_put_glyph(0xBA);
    }
}

// A screen like the program's own: a framed hex list, a menu with red hot
// keys, a status line.
void typical_screen() {
    con_window(1, 1, 80, 25);
    con_attr(0x17);
    con_clear();
    con_attr(0x1F);
    con_goto(30, 1);
    con_puts("Microwire EEPROM programmer");
    frame(2, 3, 58, 20, 0x1E);
    con_attr(0x1F);
    for (int row = 0; row < 16; ++row) {
        con_goto(4, 4 + row);
        con_printf("%04X ", row * 16);
        con_attr(0x1B);
        for (int i = 0; i < 16; ++i) con_printf("%02X ", (row * 16 + i) * 7 & 0xFF);
        con_attr(0x1F);
    }
    frame(60, 4, 75, 21, 0x3F);
    static const char* const items[15] = {
        "Type          ", "Read          ", "Auto          ", "Blank check   ", "Erase         ",
        "Program       ", "Verify        ", "lock bit      ", "Load          ", "Save          ",
        "eDit          ", "clearMemory   ", "unlock        ", "abOut         ", "Quit          "};
    for (int i = 0; i < 15; ++i) {
        con_goto(61, 5 + i);
        for (const char* p = items[i]; *p; ++p) {
            con_attr(*p >= 'A' && *p <= 'Z' ? 0x34 : (i == 0 ? 0x60 : 0x30));
            con_putc(*p);
        }
    }
    frame(2, 21, 58, 23, 0x1E);
    con_attr(0x1E);
    con_goto(4, 22);
    con_puts("AT93C46   File: noname   Checksum: 7F80   Page 0");
}

// Every cell a different character and attribute from the cell before.
void busiest_screen(int seed) {
    for (int r = 0; r < screen_rows; ++r)
        for (int c = 0; c < screen_cols; ++c)
            screen.cells[r][c] = {static_cast<uint8_t>(0x20 + (r * 80 + c + seed) % 0xDF),
                                  static_cast<uint8_t>((r * 80 + c + seed) % 128)};
    screen_touch();
}

void FirstScreen(benchmark::State& state, const char* term, bool busiest) {
    Pty pty;
    size_t bytes = 0;
    for (auto _ : state) {
        if (!start(pty, term)) {
            state.SkipWithError("terminal did not start");
            return;
        }
        if (busiest)
            busiest_screen(0);
        else
            typical_screen();
        presenter_current()->show();
        state.PauseTiming();
        bytes += pty.drain();
        terminal_stop();
        pty.drain();
        state.ResumeTiming();
    }
    state.counters["bytes"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

void OneCellChange(benchmark::State& state, const char* term) {
    Pty pty;
    if (!start(pty, term)) {
        state.SkipWithError("terminal did not start");
        return;
    }
    typical_screen();
    presenter_current()->show();
    pty.drain();
    size_t bytes = 0;
    int turn = 0;
    static const char spinner[4] = {'|', '/', '-', '\\'};
    for (auto _ : state) {
        // The programming spinner: one cell, one character, same attribute.
        screen.cells[10][40] = {static_cast<uint8_t>(spinner[turn++ & 3]), 0x1E};
        screen_touch();
        presenter_current()->show();
        state.PauseTiming();
        bytes += pty.drain();
        state.ResumeTiming();
    }
    terminal_stop();
    state.counters["bytes"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

void FullRepaint(benchmark::State& state) {
    Pty pty;
    if (!start(pty, "xterm-256color")) {
        state.SkipWithError("terminal did not start");
        return;
    }
    size_t bytes = 0;
    int seed = 0;
    for (auto _ : state) {
        busiest_screen(++seed);
        presenter_current()->show();
        state.PauseTiming();
        bytes += pty.drain();
        state.ResumeTiming();
    }
    terminal_stop();
    state.counters["bytes"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

void ShowUnchanged(benchmark::State& state) {
    Pty pty;
    if (!start(pty, "xterm-256color")) {
        state.SkipWithError("terminal did not start");
        return;
    }
    typical_screen();
    presenter_current()->show();
    pty.drain();
    for (auto _ : state) presenter_current()->show();
    terminal_stop();
}

// This thread's CPU only: the pseudo-terminal's reader is not the program.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The menu's wait: key_ready in a loop with nothing typed, for five seconds.
void IdleFiveSeconds(benchmark::State& state) {
    Pty pty;
    if (!start(pty, "xterm-256color")) {
        state.SkipWithError("terminal did not start");
        return;
    }
    typical_screen();
    presenter_current()->show();
    pty.drain();
    double cpu = 0;
    long polls = 0;
    for (auto _ : state) {
        double before = cpu_seconds();
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            benchmark::DoNotOptimize(key_ready());
            ++polls;
        }
        cpu += cpu_seconds() - before;
    }
    terminal_stop();
    state.counters["cpu_seconds"] = cpu;
    state.counters["cpu_percent_of_a_core"] = cpu / 5.0 * 100.0;
    state.counters["polls"] = static_cast<double>(polls);
}
// The floor on this machine: a bare 10 ms poll(2) timeout, no terminal.
void IdleFiveSecondsBarePoll(benchmark::State& state) {
    double cpu = 0;
    for (auto _ : state) {
        double before = cpu_seconds();
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) poll(nullptr, 0, 10);
        cpu += cpu_seconds() - before;
    }
    state.counters["cpu_seconds"] = cpu;
    state.counters["cpu_percent_of_a_core"] = cpu / 5.0 * 100.0;
}
} // namespace

// Byte counts need the pseudo-terminal drained after every step: a fixed,
// modest number of iterations keeps the waiting short.
BENCHMARK_CAPTURE(FirstScreen, typical_256colour, "xterm-256color", false)
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FirstScreen, typical_linux, "linux", false)
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FirstScreen, busiest_256colour, "xterm-256color", true)
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(OneCellChange, xterm_256colour, "xterm-256color")->Iterations(200);
BENCHMARK_CAPTURE(OneCellChange, linux, "linux")->Iterations(200);
BENCHMARK(FullRepaint)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShowUnchanged);
BENCHMARK(IdleFiveSeconds)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(IdleFiveSecondsBarePoll)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
