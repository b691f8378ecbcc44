#pragma once
// Every option of both modes, one row each: the full-screen parser, the
// command line's parser and the help texts read the same rows.
#include "platform/options.h"
#include "production/serial_number.h"
#include "records/image_file.h"
#include "state/chips.h"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CommandInfo;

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
    bool reads_given = false;
    bool majority = false; // read: keep each word's majority value when reads differ
    bool pad = false;
    std::string backup;
    bool only_changed = false;
    size_t max_list = SIZE_MAX;
    ByteOrder order = ByteOrder::low_first;
    bool order_given = false;
    FileFormat format = FileFormat::automatic; // as the file's content or name says
    std::string log;
    bool json = false;
    bool quiet = false;
    bool force = false;      // go on whatever the check of the socket found
    bool write_test = false; // probe: change one word and put it back

    // write --serial: a number from the serial file in every chip.
    bool serial = false;
    std::string serial_text; // --serial's value, taken once the organisation is known
    SerialLayout serial_layout;
    std::string serial_file;
    uint64_t serial_step = 1;
    bool serial_start_given = false;
    bool serial_step_given = false;
    uint64_t serial_start = 0;
    size_t serial_start_hex_digits = 0; // given as 0x...: the file is made in hex
    bool serial_start_mac = false;      // given as 02:00:00:00:00:00: the file holds a MAC
    bool serial_format_given = false;
    // The record store and the pools.
    std::string records; // --records: a file (SQLite) or a postgresql:// URI
    std::string station; // --station, default the host name
    std::string operator_name, job;
    std::string serial_pool;                     // write --serial-pool
    std::string pool_start, pool_step, pool_end; // pool create, taken once the format is known
    std::string since, result_filter;            // records
    bool csv = false, summary = false;
    bool serial_extras = false; // a --serial-... option given
    // --repeat: chip after chip as they are put in.
    bool repeat = false;
    unsigned repeat_count = 0; // chips before the loop ends; 0: until Ctrl+C
    unsigned settle_ms = 500;  // a chip answers this long before it is worked on
    unsigned repeat_first = 1; // the first chip's count: a second tray goes on from there
    bool loop_extras = false;  // --count, --settle or --first given
    bool plain = false;        // no board on the terminal: the lines as they come
};

enum class OptionGroup : uint8_t {
    port,        // both modes: the port and the simulated programmer
    full_screen, // the full-screen mode only
    common,      // every command
    command,     // only the commands that list it
};

struct OptionRow {
    const char* name; // "--reads"
    char short_name;  // 't' for -t, 0 for none
    bool takes_value;
    OptionGroup group;
    std::string help; // its lines in the help texts; empty: shown elsewhere
    // Takes the value (empty for a flag); the error line, or empty. see is
    // what a line about the command's own options ends with.
    std::string (*set)(CliOptions& options, std::string_view value, std::string_view see);
};

// The option "--name" (no '=' part) or "-c" stands for, outside the
// full-screen-only group; nullptr for none.
const OptionRow* find_option(std::string_view name);
const OptionRow* find_screen_option(std::string_view name);
const std::vector<OptionRow>& option_rows();

// Takes the option at argv[i] that names row (i moves past a value given as
// the next argument). -1 taken, else the exit status after one error line.
int take_option(const OptionRow& row, std::string_view name, const std::string* value, int argc,
                char** argv, int& i, CliOptions& options, std::string_view see);

// The checks across options, once all are taken: -1 fine, 2 after one line.
int check_platform_options(const PlatformOptions& options);
// --vcc for the part: the adapters' phase and the erase; the refusal where
// the part is not made to run at that supply (marking nullptr: a plain type
// or none, type -1: none).
std::string apply_vcc(PlatformOptions& p, const struct ChipMarking* marking, int type,
                      std::string_view marking_text);
// The lines describing the options both modes take.
std::string platform_options_help();
