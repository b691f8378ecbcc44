// What the command line asks of the passes: nothing drawn on the screen, and
// a whole-chip read in one READ where the chip reads on.
#include "cli/cli.h"
#include "cli/command_line.h"
#include "platform/screen.h"
#include "platform/sim/sim_programmer.h"
#include "state/state.h"
#include "tests/support/command_line_run.h"
#include "tests/support/one_word_reader.h"
#include "tests/support/quick_sim.h"
#include "tests/support/scratch_dir.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
int cli_main_of(std::vector<std::string> args) {
    return run_captured(std::move(args), cli_main).status;
}

TEST(CommandLine, ChipCommandsLeaveScreenMemoryUntouched) {
    const std::vector<std::vector<std::string>> commands = {
        {"erase", "-t", "93C46", "--busy=1"},
        {"blank", "-t", "93C46", "--busy=1"},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c[0]);
        const ScreenMemory before = screen;
        EXPECT_EQ(cli_main_of(c), 0);
        EXPECT_EQ(std::memcmp(before.cells, screen.cells, sizeof screen.cells), 0);
        EXPECT_EQ(screen.cursor_row, before.cursor_row);
        EXPECT_EQ(screen.cursor_col, before.cursor_col);
    }
    state_reset();
}

int cli_run_on(PortDevice& port, std::vector<std::string> args) {
    return run_cli(std::move(args), &port).status;
}

// Where the chip does not read on, each word gets a READ of its own, and the
// file is right either way.
TEST(CommandLine, ReadIsOneReadAPassWhereTheChipReadsOn) {
    ScratchDir scratch("cli-read");
    for (bool reads_on : {true, false}) {
        SCOPED_TRACE(reads_on ? "reads on" : "one word a READ");
        SimProgrammer sim(quick_sim(0));
        for (unsigned w = 0; w < 64; ++w) sim.set_word(w, uint16_t(w * 0x3F1 + 7));
        OneWordReader chip(&sim, 3 + 6 + 16);
        chip.clocks = reads_on ? ~0u : chip.clocks;
        const std::string out = (scratch.path / "out.bin").string();
        EXPECT_EQ(cli_run_on(chip, {"read", "-t", "93C46", "--reads=2", out}), 0);
        const std::vector<uint8_t> file = read_bytes(out);
        ASSERT_EQ(file.size(), 128u);
        for (unsigned w = 0; w < 64; ++w)
            ASSERT_EQ(file[2 * w] | file[2 * w + 1] << 8, sim.word(w)) << w;
        // The probe: two width scans, four words singly and one run, EWDS.
        const unsigned probe = 2 + 4 + 1 + 1;
        EXPECT_EQ(chip.cs_rises, probe + (reads_on ? 2u : 2u * 64));
    }
    state_reset();
}
} // namespace
