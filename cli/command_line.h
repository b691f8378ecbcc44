#pragma once
// `wirelark COMMAND [options] [FILE]`: the command words, their options and
// their help texts.
#include "cli/image_file.h"
#include "cli/serial_number.h"
#include "platform/options.h"
#include "state/chips.h"
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Exit statuses of the command line.
constexpr int exit_ok = 0;
constexpr int exit_check_failed = 1; // the chip (or a file) failed the check
constexpr int exit_usage = 2;        // bad option, file or port
constexpr int exit_no_chip = 3;      // no chip, or not the chip the type says
constexpr int exit_interrupted = 130;

struct CommandInfo {
    const char* name;
    const char* operands; // as the usage line shows them
    const char* summary;
    unsigned min_files, max_files;
    bool chip;         // works on the chip (a dump of no file does too)
    const char* takes; // its own options, each as "--name " (the common ones aside)
};

const CommandInfo* find_command(const std::string& name);
const std::vector<CommandInfo>& cli_commands();

struct CliOptions {
    const CommandInfo* command = nullptr;
    PlatformOptions platform;
    int type = -1;                               // device type, -1: none given
    const struct ChipMarking* marking = nullptr; // the row -t matched
    std::string marking_text;                    // -t as given
    std::optional<ChipOrg> org_given;            // --org
    ChipOrg org = ChipOrg::x16;                  // the organisation the run works in
    std::vector<std::string> files;
    unsigned reads = 2;
    bool majority = false; // read: keep each word's majority value when reads differ
    bool pad = false;
    std::string backup;
    bool only_changed = false;
    size_t max_list = SIZE_MAX;
    ByteOrder order = ByteOrder::low_first;
    FileFormat format = FileFormat::automatic; // as the file's content or name says
    std::string log;
    bool json = false;
    bool quiet = false;
    bool force = false;      // go on whatever the check of the socket found
    bool write_test = false; // probe: change one word and put it back

    // write --serial: a number from the serial file in every chip.
    bool serial = false;
    SerialLayout serial_layout;
    std::string serial_file;
    uint64_t serial_step = 1;
    bool serial_start_given = false;
    uint64_t serial_start = 0;
    // --repeat: chip after chip as they are put in.
    bool repeat = false;
    unsigned repeat_count = 0; // chips before the loop ends; 0: until Ctrl+C
    unsigned settle_ms = 500;  // a chip answers this long before it is worked on
};

// argv[1] is the command word. -1 to go on; 0 after --help; 2 after one line
// on standard error.
int parse_command_line(int argc, char** argv, CliOptions& options);

// `wirelark --help`: both modes, the commands, the exit statuses.
std::string usage_text();
// `wirelark COMMAND --help`.
std::string command_help(const CommandInfo& command);

// The type a marking names ("93C46", "93LC66B-I/SN", any case); -1 if none.
int parse_type(const std::string& text);
