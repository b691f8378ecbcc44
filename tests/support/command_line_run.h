#pragma once
// The command line as typed, run with its output captured.
#include <functional>
#include <string>
#include <vector>

struct PortDevice;

struct CliResult {
    int status;
    std::string out, err;
};

// Calls main_of(argc, argv) on "wirelark" and then args.
CliResult run_captured(std::vector<std::string> args,
                       const std::function<int(int, char**)>& main_of);

// Parses args as the command line and runs it on port (none: the port the
// options name).
CliResult run_cli(std::vector<std::string> args, PortDevice* port = nullptr);
