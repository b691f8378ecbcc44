#pragma once
// The command line: `wirelark COMMAND [options] [FILE]` runs one command on
// the programmer layer, without the screen and without a terminal.
#include "cli/command_line.h"
#include "cli/listings.h"

struct PortDevice;

// A first argument that is no option is a command word.
bool cli_is_command(const char* word);
// With --json among the words, a usage error (status 2 before any run) is
// one object on standard output too; the status.
int cli_usage_answer(int argc, char** argv, int status);
// argv[1] is the command word; the exit status.
int cli_main(int argc, char** argv);
// Runs a parsed command. The port device is the one the platform options
// name, or device when one is given (the caller keeps it).
int cli_run(CliOptions& options, PortDevice* device = nullptr);
