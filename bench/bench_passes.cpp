// Whole-device passes on the simulated programmer with no port latency: what
// the driver itself costs, and the port accesses each pass makes.
#include "platform/headless.h"
#include "platform/ports.h"
#include "platform/sim/sim_programmer.h"
#include "programmer/passes.h"
#include "state/state.h"
#include <benchmark/benchmark.h>
#include <vector>

namespace {
enum class Pass { read, read_sequential, verify, program, blank };

void run(benchmark::State& state, Pass pass) {
    const int part = int(state.range(0));
    HeadlessPresenter presenter; // the spinner's console
    std::vector<uint8_t> image(image_size, 0xFF);
    state_reset();
    image_buffer = image.data();
    device_type = int16_t(part);
    SimOptions o;
    o.part = part;
    o.latency_ns = 0;
    o.busy_polls = 0; // the chip's write time is the port's business, not the driver's
    SimProgrammer sim(o);
    port_attach(&sim);
    // Blank chip and blank image: every pass runs over every word.
    uint64_t accesses = 0;
    for (auto _ : state) {
        uint64_t before = sim.port_accesses();
        switch (pass) {
        case Pass::read: benchmark::DoNotOptimize(read_all()); break;
        case Pass::read_sequential:
            benchmark::DoNotOptimize(read_all_sequential(screen_socket()));
            break;
        case Pass::verify: benchmark::DoNotOptimize(verify_all()); break;
        case Pass::program: benchmark::DoNotOptimize(program_all()); break;
        case Pass::blank: benchmark::DoNotOptimize(blank_check_all()); break;
        }
        accesses = sim.port_accesses() - before;
    }
    state.counters["port_accesses"] = double(accesses);
    state.counters["words"] = double(word_count());
    state.SetLabel(device_names[part]);
    port_attach(nullptr);
    image_buffer = nullptr;
    state_reset();
}

void BM_read_all(benchmark::State& s) { run(s, Pass::read); }
void BM_read_all_sequential(benchmark::State& s) { run(s, Pass::read_sequential); }
void BM_verify_all(benchmark::State& s) { run(s, Pass::verify); }
void BM_program_all(benchmark::State& s) { run(s, Pass::program); }
void BM_blank_check_all(benchmark::State& s) { run(s, Pass::blank); }
} // namespace

BENCHMARK(BM_read_all)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_all_sequential)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_verify_all)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_program_all)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_blank_check_all)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);
