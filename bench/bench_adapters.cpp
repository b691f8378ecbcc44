// The adapters on their fakes with a modelled bus: how many transfers a
// whole-chip read and a program + verify of a 93C86 take, and how long they
// would take at the adapter's round trip and its own pace (a CH341A stream
// sub-command about 0.75 us and its delays as they say, MPSSE bits at the
// engine's clock), the host and the adapter each on a clock of its own. The
// simulated chip's write cycle runs on the adapter's clock.
#include "platform/adapters/ch341a.h"
#include "platform/adapters/ftdi_lines.h"
#include "platform/adapters/gpio_lines.h"
#include "platform/headless.h"
#include "platform/lines.h"
#include "programmer/microwire.h"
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
// The chip's write cycle: as the benchmark's argument (2 ms, a 93C86's
// typical one; 10 ms, the slowest parts' most).
unsigned write_cycle_us = 2000;
// The adapters' minimum phase: 0, the bit delay's 1 us as without --vcc;
// 250 ns, the 2 MHz --vcc=5 gives an AT93C86A.
unsigned phase_ns = 0;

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
        // Full speed: a round trip a millisecond; the stream runs a
        // sub-command in about 0.75 us.
        fake.round_trip_us = 1000;
        fake.us_per_byte = 0.75;
        fake.polls_in_time = true;
        std::string error;
        lines = Ch341aLines::open(0, 1, error);
        if (phase_ns) lines->set_phase_ns(phase_ns);
    }
    ~Ch341aModel() override { lines.reset(); } // the adapter goes before its fake
    double now_us() const override { return fake.host_us; }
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
        if (phase_ns) lines->set_phase_ns(phase_ns);
    }
    ~FtdiModel() override { lines.reset(); } // the adapter goes before its fake
    double now_us() const override { return fake.host_us; }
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

void run(benchmark::State& state, const std::function<std::unique_ptr<Model>()>& make, Pass pass,
         const char* goal = "", unsigned phase = 0) {
    phase_ns = phase;
    const bool programs = pass == Pass::program_verify || pass == Pass::program_verify_sequential;
    write_cycle_us = programs ? unsigned(state.range(0)) : 2000;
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
    state.SetLabel(goal);
}

std::unique_ptr<Model> ch341a() { return std::make_unique<Ch341aModel>(); }
std::unique_ptr<Model> ftdi() { return std::make_unique<FtdiModel>(); }
std::unique_ptr<Model> gpio() { return std::make_unique<GpioModel>(); }

// The goals, printed beside the figures.
constexpr const char* pace_goal =
    "goal: x_write_cycles <= 1.15 at 2 ms (one word a round trip: CH341A 1.76, FT232H 1.22)";
void BM_ch341a_read(benchmark::State& s) { run(s, ch341a, Pass::read, "goal: under 0.3 s"); }
void BM_ch341a_read_sequential(benchmark::State& s) { run(s, ch341a, Pass::read_sequential); }
void BM_ch341a_program_verify(benchmark::State& s) {
    run(s, ch341a, Pass::program_verify, pace_goal);
}
void BM_ch341a_program_verify_sequential(benchmark::State& s) {
    run(s, ch341a, Pass::program_verify_sequential, pace_goal);
}
void BM_ft232h_read(benchmark::State& s) { run(s, ftdi, Pass::read, "goal: under 0.05 s"); }
// At --vcc=5 an AT93C86A takes 2 MHz.
constexpr unsigned at_5v = 250;
constexpr const char* pace_goal_5v = "--vcc=5: goal x_write_cycles <= 1.15 at 2 ms";
void BM_ft232h_read_vcc5(benchmark::State& s) {
    run(s, ftdi, Pass::read, "--vcc=5: goal under 0.02 s", at_5v);
}
void BM_ch341a_read_vcc5(benchmark::State& s) { run(s, ch341a, Pass::read, "--vcc=5", at_5v); }
void BM_ch341a_program_verify_vcc5(benchmark::State& s) {
    run(s, ch341a, Pass::program_verify, pace_goal_5v, at_5v);
}
void BM_ft232h_program_verify_vcc5(benchmark::State& s) {
    run(s, ftdi, Pass::program_verify, pace_goal_5v, at_5v);
}
void BM_ft232h_read_sequential(benchmark::State& s) { run(s, ftdi, Pass::read_sequential); }
void BM_ft232h_program_verify(benchmark::State& s) {
    run(s, ftdi, Pass::program_verify, pace_goal);
}
void BM_ft232h_program_verify_sequential(benchmark::State& s) {
    run(s, ftdi, Pass::program_verify_sequential, pace_goal);
}
// The GPIO lines' ioctls for one READ frame of a 93C86 and one word write
// (its frames and a ready wait that finds the chip done at the second poll).
void BM_gpio_ioctls(benchmark::State& state) {
    HeadlessPresenter presenter;
    SimOptions o = chip_options();
    o.busy_polls = 1;
    double read_frame = 0, word_write = 0;
    for (auto _ : state) {
        FakeGpio fake(o);
        std::string error;
        auto lines = GpioLines::open("", {}, 1, error);
        state_reset();
        device_type = part;
        screen_socket().attach(lines.get());
        unsigned before = fake.ioctls;
        benchmark::DoNotOptimize(mw_read(0x155));
        read_frame = fake.ioctls - before;
        before = fake.ioctls;
        benchmark::DoNotOptimize(mw_write(0x155, 0x1234));
        word_write = fake.ioctls - before;
        screen_socket().attach(nullptr);
        lines.reset();
        state_reset();
    }
    state.counters["ioctls_read_frame"] = read_frame;
    state.counters["ioctls_word_write"] = word_write;
    state.SetLabel("one ioctl a line change and a sample: 89 and 174");
}
void BM_gpio_read(benchmark::State& s) { run(s, gpio, Pass::read); }
void BM_gpio_program_verify(benchmark::State& s) { run(s, gpio, Pass::program_verify); }
} // namespace

BENCHMARK(BM_ch341a_read)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ch341a_read_sequential)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ch341a_program_verify)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ch341a_program_verify_sequential)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ft232h_read)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ft232h_read_sequential)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ft232h_program_verify)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ft232h_program_verify_sequential)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ch341a_read_vcc5)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ft232h_read_vcc5)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ch341a_program_verify_vcc5)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ft232h_program_verify_vcc5)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gpio_ioctls)->Iterations(1);
BENCHMARK(BM_gpio_read)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gpio_program_verify)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
