// The command line never builds the screen: its commands leave screen memory
// as they found it, the passes' progress included.
#include "cli/cli.h"
#include "platform/screen.h"
#include "state/state.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
int cli_main_of(std::vector<std::string> args) {
    args.insert(args.begin(), "wirelark");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = cli_main(int(args.size()), argv.data());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return status;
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
} // namespace
