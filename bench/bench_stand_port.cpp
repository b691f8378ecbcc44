// The real ppdev backend against the stand-in printer port (tests/stands/):
// one ioctl, and a full Read and Program of an AT93C86, each ioctl a round
// trip through FUSE to the simulated programmer. bench/stand_port.sh mounts
// the stand-in and runs this with WIRELARK_BENCH_PORT set; without it every
// benchmark skips and says why.
#include "platform/adapter.h"
#include "platform/adapters/ppdev.h"
#include "platform/headless.h"
#include "platform/ports.h"
#include "programmer/passes.h"
#include "state/state.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {
// Every access that reaches the port is one ioctl.
struct Counted : PortDevice {
    PortDevice& port;
    uint64_t ioctls = 0;
    explicit Counted(PortDevice& p) : port(p) {}
    void write(uint16_t reg, uint8_t value) override {
        ++ioctls;
        port.write(reg, value);
    }
    uint8_t read(uint16_t reg) override {
        ++ioctls;
        return port.read(reg);
    }
};

std::unique_ptr<PpdevPort> open_port(benchmark::State& state) {
    const char* path = std::getenv("WIRELARK_BENCH_PORT");
    if (!path) {
        state.SkipWithError("WIRELARK_BENCH_PORT is not set (run bench/stand_port.sh)");
        return nullptr;
    }
    std::string error;
    auto port = PpdevPort::open(path, error);
    if (!port) state.SkipWithError(error.c_str());
    return port;
}

void BM_stand_status_read(benchmark::State& state) {
    auto port = open_port(state);
    if (!port) return;
    for (auto _ : state) benchmark::DoNotOptimize(port->read(adapter_status_register));
}

enum class Pass { read, program };

void run(benchmark::State& state, Pass pass) {
    auto port = open_port(state);
    if (!port) return;
    HeadlessPresenter presenter; // the spinner's console
    std::vector<uint8_t> image(image_size, 0xFF);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 3);
    state_reset();
    image_buffer = image.data();
    device_type = 4; // AT93C86
    Counted counted(*port);
    port_attach(&counted);
    port_out(adapter_data_register, port_shadow);
    uint64_t per_pass = 0;
    for (auto _ : state) {
        const uint64_t before = counted.ioctls;
        benchmark::DoNotOptimize(pass == Pass::read ? read_all() : program_all());
        per_pass = counted.ioctls - before;
    }
    state.counters["ioctls"] = double(per_pass);
    // Seconds per ioctl over the whole pass (Google Benchmark prints it as us).
    state.counters["per_ioctl"] =
        benchmark::Counter(double(per_pass) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (screen_socket().port_failed()) state.SkipWithError("the port failed during the pass");
    port_attach(nullptr);
    image_buffer = nullptr;
    state_reset();
}

void BM_stand_read_all_93C86(benchmark::State& s) { run(s, Pass::read); }
void BM_stand_program_all_93C86(benchmark::State& s) { run(s, Pass::program); }
} // namespace

// Real time: an ioctl spends most of its time waiting for the FUSE server.
BENCHMARK(BM_stand_status_read)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_stand_read_all_93C86)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_stand_program_all_93C86)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
