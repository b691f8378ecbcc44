// The commands on the default simulated programmer (1 us a port access)
// against the wire floor: read and write of a whole AT93C86, and a write of
// only the changed words after a one-word edit. What the command line adds
// (files, digests, fsync) is inside the measured time.
#include "bench/wire_floor.h"
#include "cli/cli.h"
#include "state/image.h"
#include "state/state.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
constexpr int at93c86 = 4;
enum class Kind { read, write, only_changed };

void run(benchmark::State& state, Kind kind) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "wirelark-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const fs::path dir = tmpl;
    const std::string file = (dir / "image.bin").string();

    std::vector<uint8_t> image(2048);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 3);
    SimOptions o; // the default simulator, but for the socket
    o.part = at93c86;
    SimProgrammer sim(o);
    auto load_chip = [&](const std::vector<uint8_t>& bytes) {
        for (unsigned w = 0; w < 1024; ++w) sim.set_word(w, image_word(bytes.data(), w));
    };
    std::vector<uint8_t> in_file = image;
    if (kind == Kind::only_changed) in_file[2 * 500] ^= 0x5A; // the one-word edit
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(in_file.data()), std::streamsize(in_file.size()));

    std::vector<std::string> args{"wirelark", kind == Kind::read ? "read" : "write", "-q", "-t",
                                  "93C86"};
    if (kind == Kind::only_changed) args.push_back("--only-changed");
    args.push_back(kind == Kind::read ? (dir / "out.bin").string() : file);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());

    WireFloor floor(sim, o);
    FloorTally tally(floor);
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        load_chip(kind == Kind::write ? std::vector<uint8_t>(2048, 0xFF) : image);
        CliOptions options;
        ok = ok && parse_command_line(int(argv.size()), argv.data(), options) < 0;
        state.ResumeTiming();
        tally.start();
        ok = ok && cli_run(options, &sim) == 0;
        tally.stop();
    }
    if (!ok) state.SkipWithError("the command failed");
    tally.report(state);
    state.SetLabel(kind == Kind::read    ? "read (2 reads), AT93C86"
                   : kind == Kind::write ? "write (program + verify), AT93C86"
                                         : "write --only-changed after a one-word edit, AT93C86");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    state_reset();
}

void BM_cli_read(benchmark::State& s) { run(s, Kind::read); }
void BM_cli_write(benchmark::State& s) { run(s, Kind::write); }
void BM_cli_write_only_changed(benchmark::State& s) { run(s, Kind::only_changed); }
} // namespace

BENCHMARK(BM_cli_read)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_cli_write)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_cli_write_only_changed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
