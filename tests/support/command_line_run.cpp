#include "tests/support/command_line_run.h"
#include "cli/cli.h"
#include "cli/command_line.h"
#include <gtest/gtest.h>

CliResult run_captured(std::vector<std::string> args,
                       const std::function<int(int, char**)>& main_of) {
    args.insert(args.begin(), "wirelark");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    CliResult r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.status = main_of(int(args.size()), argv.data());
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

CliResult run_cli(std::vector<std::string> args, PortDevice* port) {
    return run_captured(std::move(args), [port](int argc, char** argv) {
        CliOptions o;
        const int status = parse_command_line(argc, argv, o);
        return status < 0 ? cli_run(o, port) : status;
    });
}
