// Several sockets on the default simulator (1 us a port access, 3 ms write
// cycles), each its own chip behind a socket file: N sockets programming and
// verifying N AT93C66 against one socket doing one (x_one: their ratio,
// the mark is 1.15), and the CPU the loop takes while every socket waits
// for a chip (cpu_percent of one core, the mark is 1). The same write on N
// CH341As, each its own fake with the modelled bus of bench_adapters (a
// round trip a millisecond, 0.75 us a stream sub-command, a 2 ms write
// cycle on the adapter's clock): x_one, the slowest socket's modelled time
// against one adapter's; host_ms, what the host itself spent (the fakes
// answer at once, so this is the program's own work and its threads).
#include "cli/cli.h"
#include "cli/command_line.h"
#include "state/state.h"
#include "tests/support/fake_ch341a.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;

struct Scratch {
    fs::path dir;
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "wirelark-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data())) dir = tmpl;
    }
    ~Scratch() {
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }
};

// The socket files for n sockets, each holding a 93C66 with its chip file
// (or none), and the command line that names them.
std::vector<std::string> socket_args(const fs::path& dir, unsigned n, bool empty) {
    std::vector<std::string> args;
    for (unsigned k = 1; k <= n; ++k) {
        const fs::path socket = dir / ("socket" + std::to_string(k));
        std::ofstream(socket) << (empty
                                      ? std::string("empty")
                                      : "93C66 " +
                                            (dir / ("chip" + std::to_string(k) + ".bin")).string())
                              << "\n";
        args.push_back("--socket-file=" + socket.string());
    }
    return args;
}

int run_args(std::vector<std::string> args) {
    args.insert(args.begin(), "wirelark");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    CliOptions options;
    if (parse_command_line(int(argv.size()), argv.data(), options) >= 0) return 2;
    const int status = cli_run(options);
    state_reset();
    return status;
}

// An AT93C66's image in dir, byte i being i * mul + add.
std::string image_file(const fs::path& dir, unsigned mul, unsigned add) {
    const std::string image = (dir / "image.bin").string();
    std::vector<char> bytes(512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * mul + add);
    std::ofstream(image, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return image;
}

// The run's seconds; ok false once a run has failed.
double timed_run(const std::vector<std::string>& args, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = ok && run_args(args) == 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double one_socket_seconds = 0;

void BM_gang_write(benchmark::State& state) {
    const unsigned n = unsigned(state.range(0));
    Scratch scratch;
    const std::string image = image_file(scratch.dir, 7, 3);
    bool ok = true;
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (unsigned k = 1; k <= n; ++k)
            fs::remove(scratch.dir / ("chip" + std::to_string(k) + ".bin"));
        std::vector<std::string> args = {"write", "-q", "-t", "93C66"};
        for (const std::string& a : socket_args(scratch.dir, n, false)) args.push_back(a);
        args.push_back(image);
        state.ResumeTiming();
        total += timed_run(args, ok);
    }
    if (!ok) state.SkipWithError("the write failed");
    const double each = total / double(state.iterations());
    if (n == 1) one_socket_seconds = each;
    if (one_socket_seconds > 0) state.counters["x_one"] = each / one_socket_seconds;
    state.SetLabel(std::to_string(n) + " socket" + (n == 1 ? "" : "s") +
                   ": program and verify an AT93C66 in each");
}

double one_adapter_ms = 0;

void BM_gang_ch341a(benchmark::State& state) {
    const unsigned n = unsigned(state.range(0));
    Scratch scratch;
    const std::string image = image_file(scratch.dir, 5, 1);
    bool ok = true;
    double total = 0, modelled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SimOptions chip;
        chip.part = 2; // 93C66
        chip.latency_ns = 0;
        chip.busy_polls = 2000; // modelled microseconds: the fakes poll in time
        std::deque<FakeCh341a> fakes;
        std::vector<std::string> args = {"write", "-q", "-t", "93C66"};
        for (unsigned k = 0; k < n; ++k) {
            FakeCh341a& f = fakes.emplace_back(chip);
            f.round_trip_us = 1000;
            f.us_per_byte = 0.75;
            f.polls_in_time = true;
            args.push_back("--port=ch341a:" + std::to_string(k));
        }
        args.push_back(image);
        state.ResumeTiming();
        total += timed_run(args, ok);
        for (const FakeCh341a& f : fakes) modelled = std::max(modelled, f.host_us / 1000);
    }
    if (!ok) state.SkipWithError("the write failed");
    if (n == 1) one_adapter_ms = modelled;
    if (one_adapter_ms > 0) state.counters["x_one"] = modelled / one_adapter_ms;
    state.counters["modelled_ms"] = modelled;
    state.counters["host_ms"] = 1000 * total / double(state.iterations());
    state.SetLabel(std::to_string(n) + " CH341A" + (n == 1 ? "" : "s") +
                   " on the modelled bus: program and verify an AT93C66 on each");
}

// The loop's CPU while every socket is empty: on the simulator, whose 1 us
// a port access is spent by the CPU as on a printer port (each look at an
// empty socket is some 260 accesses), or on CH341A fakes, which answer at
// once, so that what is left is the loop's own.
void waiting(benchmark::State& state, bool adapters) {
    const unsigned n = unsigned(state.range(0));
    Scratch scratch;
    const std::string image = (scratch.dir / "image.bin").string();
    std::ofstream(image, std::ios::binary) << std::string(512, 'Z');
    double percent = 0;
    for (auto _ : state) {
        std::vector<std::string> args = {"write", "--repeat", "-q", "--plain", "-t", "93C66"};
        SimOptions empty;
        empty.empty_socket = true;
        empty.latency_ns = 0;
        std::deque<FakeCh341a> fakes;
        for (unsigned k = 0; adapters && k < n; ++k) {
            fakes.emplace_back(empty);
            args.push_back("--port=ch341a:" + std::to_string(k));
        }
        if (!adapters)
            for (const std::string& a : socket_args(scratch.dir, n, true)) args.push_back(a);
        args.push_back(image);
        std::thread loop([&] { run_args(args); });
        // Every socket settled into its wait first.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        getrusage(RUSAGE_SELF, &after);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto cpu = [](const rusage& r) {
            return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                   double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        };
        percent = 100.0 * (cpu(after) - cpu(before)) / wall;
        std::raise(SIGINT);
        loop.join();
    }
    state.counters["cpu_percent"] = percent;
    state.SetLabel(std::to_string(n) + (adapters ? " empty CH341As" : " empty sockets") +
                   ", the loop waiting for chips");
}

void BM_gang_waiting(benchmark::State& state) { waiting(state, false); }
void BM_gang_waiting_ch341a(benchmark::State& state) { waiting(state, true); }
} // namespace

BENCHMARK(BM_gang_write)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_gang_ch341a)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_gang_waiting)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_gang_waiting_ch341a)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1);
