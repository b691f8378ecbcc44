// The adapters on their fakes with a modelled bus: how many transfers a
// whole-chip read and a program + verify of a 93C86 take, and how long they
// would take at the adapter's round trip and byte rate. The simulated chip's
// write cycle runs on the modelled clock.
#include "platform/adapters/ch341a.h"
#include "platform/adapters/ftdi_lines.h"
#include "platform/adapters/gpio_lines.h"
#include "platform/headless.h"
#include "platform/lines.h"
#include "programmer/passes.h"
#include "state/state.h"
#include "tests/support/fake_ch341a.h"
#include "tests/support/fake_ftdi.h"
#include "tests/support/fake_gpio.h"
#include <benchmark/benchmark.h>
#include <functional>
#include <memory>
#include <vector>

namespace {
constexpr int part = 4; // 93C86: 1024 words
// The chip's write cycle: the simulator's default (3 ms), or as the
// benchmark's argument.
unsigned write_cycle_us = 3000;

enum class Pass { read, read_sequential, program_verify, program_verify_sequential };

// An adapter on its fake: the modelled clock and the transfers so far.
struct Model {
    virtual ~Model() = default;
    virtual double now_us() const = 0;
    virtual double transfers() const = 0;
    std::unique_ptr<AdapterLines> lines;
};

SimOptions chip_options() {
    SimOptions o;
    o.part = part;
    o.latency_ns = 0;
    o.busy_polls = write_cycle_us; // in modelled microseconds: the fakes poll in time
    return o;
}

struct Ch341aModel : Model {
    FakeCh341a fake{chip_options()};
    Ch341aModel() {
        // Full speed: a round trip a millisecond; 19 packets of 32 bytes a frame.
        fake.round_trip_us = 1000;
        fake.us_per_byte = 1000.0 / (19 * 32);
        fake.polls_in_time = true;
        std::string error;
        lines = Ch341aLines::open(0, 1, error);
    }
    ~Ch341aModel() override { lines.reset(); } // the adapter goes before its fake
    double now_us() const override { return fake.now_us; }
    double transfers() const override { return fake.out_transfers + fake.in_transfers; }
};

struct FtdiModel : Model {
    FakeFtdi fake{chip_options()};
    FtdiModel() {
        // High speed: a round trip of 125 us (a microframe); the MPSSE at
        // about 10 MB/s.
        fake.round_trip_us = 125;
        fake.us_per_byte = 0.1;
        fake.polls_in_time = true;
        std::string error;
        lines = FtdiLines::open("", 1, error);
    }
    ~FtdiModel() override { lines.reset(); } // the adapter goes before its fake
    double now_us() const override { return fake.now_us; }
    double transfers() const override { return fake.writes + fake.reads; }
};

struct GpioModel : Model {
    FakeGpio fake{chip_options()};
    GpioModel() {
        fake.us_per_ioctl = 1; // a line ioctl on a Raspberry Pi, about
        std::string error;
        lines = GpioLines::open("", {}, 1, error);
    }
    ~GpioModel() override { lines.reset(); } // the adapter goes before its fake
    double now_us() const override { return fake.now_us; }
    double transfers() const override { return fake.ioctls; }
};

void run(benchmark::State& state, const std::function<std::unique_ptr<Model>()>& make, Pass pass) {
    const bool programs = pass == Pass::program_verify || pass == Pass::program_verify_sequential;
    write_cycle_us = programs ? unsigned(state.range(0)) : 3000;
    HeadlessPresenter presenter;
    std::vector<uint8_t> image(image_size);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + 5);
    double us = 0, transfers = 0;
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto m = make();
        state_reset();
        image_buffer = image.data();
        device_type = part;
        screen_socket().attach(m->lines.get());
        const double t0 = m->now_us(), n0 = m->transfers();
        state.ResumeTiming();
        switch (pass) {
        case Pass::read: ok = read_all() == 1024; break;
        case Pass::read_sequential: ok = read_all_sequential(screen_socket()) == 1024; break;
        case Pass::program_verify: ok = program_all() == 1024 && verify_all() == 1024; break;
        case Pass::program_verify_sequential: {
            const std::vector<uint8_t> wanted(image.begin(), image.begin() + 2048);
            ok = program_all() == 1024 && read_all_sequential(screen_socket()) == 1024 &&
                 std::equal(wanted.begin(), wanted.end(), image.begin());
            break;
        }
        }
        state.PauseTiming();
        us = m->now_us() - t0;
        transfers = m->transfers() - n0;
        screen_socket().attach(nullptr);
        image_buffer = nullptr;
        state_reset();
        state.ResumeTiming();
    }
    if (!ok) state.SkipWithError("the pass did not complete");
    state.counters["transfers"] = transfers;
    state.counters["modelled_s"] = us / 1e6;
    if (programs) {
        state.counters["write_cycle_ms"] = write_cycle_us / 1e3;
        state.counters["x_write_cycles"] = us / (1024.0 * write_cycle_us);
    }
}

std::unique_ptr<Model> ch341a() { return std::make_unique<Ch341aModel>(); }
std::unique_ptr<Model> ftdi() { return std::make_unique<FtdiModel>(); }
std::unique_ptr<Model> gpio() { return std::make_unique<GpioModel>(); }

// Goals: a CH341A read under 0.3 s, an FT232H read under 0.05 s, program +
// verify within 1.3 x the write cycles.
void BM_ch341a_read(benchmark::State& s) { run(s, ch341a, Pass::read); }
void BM_ch341a_read_sequential(benchmark::State& s) { run(s, ch341a, Pass::read_sequential); }
void BM_ch341a_program_verify(benchmark::State& s) { run(s, ch341a, Pass::program_verify); }
void BM_ch341a_program_verify_sequential(benchmark::State& s) {
    run(s, ch341a, Pass::program_verify_sequential);
}
void BM_ft232h_read(benchmark::State& s) { run(s, ftdi, Pass::read); }
void BM_ft232h_read_sequential(benchmark::State& s) { run(s, ftdi, Pass::read_sequential); }
void BM_ft232h_program_verify(benchmark::State& s) { run(s, ftdi, Pass::program_verify); }
void BM_ft232h_program_verify_sequential(benchmark::State& s) {
    run(s, ftdi, Pass::program_verify_sequential);
}
void BM_gpio_read(benchmark::State& s) { run(s, gpio, Pass::read); }
void BM_gpio_program_verify(benchmark::State& s) { run(s, gpio, Pass::program_verify); }
} // namespace

BENCHMARK(BM_ch341a_read)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ch341a_read_sequential)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ch341a_program_verify)
    ->Arg(3000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ch341a_program_verify_sequential)
    ->Arg(3000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ft232h_read)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ft232h_read_sequential)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ft232h_program_verify)
    ->Arg(3000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ft232h_program_verify_sequential)
    ->Arg(3000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gpio_read)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gpio_program_verify)
    ->Arg(3000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
