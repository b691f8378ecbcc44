#pragma once
// `wirelark COMMAND [options] [FILE]`: the command words, their options and
// their help texts.
#include "cli/options.h"
#include "records/exit_status.h"
#include <string>
#include <string_view>
#include <vector>

struct Run;

enum class ChipUse : uint8_t {
    none,         // files only
    always,       // the chip
    without_file, // the chip when no file is named
};

struct CommandInfo {
    const char* name;
    const char* operands; // as the usage line shows them
    const char* summary;
    unsigned min_files, max_files;
    ChipUse chip;
    bool needs_type;                     // on the chip, the type must be given
    unsigned inputs;                     // image files read before the chip is touched
    bool writes_file;                    // FILE is the command's output
    bool probes_itself;                  // no check of the socket before it runs
    bool reports;                        // prints a run's report (else its own output)
    std::string type_help;               // the --type lines of its help
    std::vector<std::string_view> takes; // its own options (the common ones aside)
    // What its options must agree on beyond each alone: the error line, or empty.
    std::string (*check)(const CliOptions& options, const std::string& see);
    int (*run)(Run& run); // the exit status
};

const CommandInfo* find_command(const std::string& name);
const std::vector<CommandInfo>& cli_commands();
// The options `COMMAND --help` lists that the command takes, -h aside.
std::vector<const OptionRow*> command_options(const CommandInfo& command);
// Whether this run touches the chip: a dump of a file does not.
bool works_on_chip(const CliOptions& options);

// argv[1] is the command word. -1 to go on; 0 after --help; 2 after one line
// on standard error.
int parse_command_line(int argc, char** argv, CliOptions& options);

// Options put before a command word (`wirelark -t 93C86 read x`): 2 after a
// line saying where they go; -1 when no command word follows, as the
// full-screen options stand.
int cli_options_first(int argc, char** argv);

// The full-screen mode's options. -1 to go on; otherwise the exit status (0
// after --help or --version, 2 after one line on standard error naming a bad
// option).
int parse_platform_options(int argc, char** argv, PlatformOptions& options);

// `wirelark --help`: both modes, the commands, the exit statuses.
std::string usage_text();
// `wirelark COMMAND --help`.
std::string command_help(const CommandInfo& command);
