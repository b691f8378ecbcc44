// Whole-device passes on the default simulated programmer (1 us a port
// access) against the wire floor: how much the driver and the simulator add
// to the least time the wire could take.
#include "bench/wire_floor.h"
#include "platform/headless.h"
#include "platform/ports.h"
#include "platform/sim/sim_programmer.h"
#include "programmer/passes.h"
#include "state/state.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

namespace {
constexpr int at93c86 = 4;

enum class Pass { read, read_sequential, program_verify };

void run(benchmark::State& state, Pass pass) {
    HeadlessPresenter presenter; // the spinner's console
    std::vector<uint8_t> image(image_size);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 3);
    state_reset();
    image_buffer = image.data();
    device_type = at93c86;
    SimOptions o; // the default simulator, but for the socket
    o.part = at93c86;
    SimProgrammer sim(o);
    port_attach(&sim);
    WireFloor floor(sim, o);
    FloorTally tally(floor);
    bool ok = true;
    for (auto _ : state) {
        tally.start();
        if (pass == Pass::program_verify)
            ok = ok && program_all() == word_count() && verify_all() == word_count();
        else
            benchmark::DoNotOptimize(pass == Pass::read ? read_all()
                                                        : read_all_sequential(screen_socket()));
        tally.stop();
    }
    if (!ok) state.SkipWithError("the pass failed");
    tally.report(state);
    state.SetLabel(pass == Pass::program_verify ? "Program + Verify, AT93C86"
                   : pass == Pass::read         ? "Read, AT93C86"
                                                : "Sequential read, AT93C86");
    port_attach(nullptr);
    image_buffer = nullptr;
    state_reset();
}

void BM_read_vs_floor(benchmark::State& s) { run(s, Pass::read); }
void BM_read_sequential_vs_floor(benchmark::State& s) { run(s, Pass::read_sequential); }
void BM_program_verify_vs_floor(benchmark::State& s) { run(s, Pass::program_verify); }
} // namespace

BENCHMARK(BM_read_vs_floor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_read_sequential_vs_floor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK(BM_program_verify_vs_floor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
