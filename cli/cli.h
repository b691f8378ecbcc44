#pragma once
// The command line: `wirelark COMMAND [options] [FILE]` runs one command on
// the programmer layer, without the screen and without a terminal.
#include "cli/command_line.h"

struct PortDevice;

// A first argument that is no option is a command word.
bool cli_is_command(const char* word);
// Options put before a command word (`wirelark -t 93C86 read x`): 2 after a
// line saying where they go; -1 when no command word follows, as the
// full-screen options stand.
int cli_options_first(int argc, char** argv);
// `wirelark types` and `wirelark --list-types`: the marking table on standard
// output (output_finish says whether it arrived), or its rows as one JSON
// object.
int cli_list_types(bool json = false);
// `wirelark --list-ports`: a line for each port, or one JSON object.
int cli_list_ports(bool json);
// --json among the words of --list-types or --list-ports: the listing
// answers as one object.
bool cli_listing_json(int argc, char** argv);
// With --json among the words, a usage error (status 2 before any run) is
// one object on standard output too; the status.
int cli_usage_answer(int argc, char** argv, int status);
// argv[1] is the command word; the exit status.
int cli_main(int argc, char** argv);
// Runs a parsed command. The port device is the one the platform options
// name, or device when one is given (the caller keeps it).
int cli_run(CliOptions& options, PortDevice* device = nullptr);
