#include "cli/command_line.h"
#include "cli/cli.h"
#include "cli/repeat.h"
#include "cli/report.h"
#include "platform/options.h"
#include "state/chips.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {
const std::vector<CommandInfo> commands = {
    {"read", "FILE", "read the chip into FILE ('-': standard output)", 1, 1, true,
     "--reads --majority --byte-order --format --force --org --repeat --count --settle "},
    {"write", "FILE", "program the chip from FILE and verify every word", 1, 1, true,
     "--pad --backup --only-changed --reads --max-list --byte-order --format --force "
     "--serial --serial-file --serial-format --serial-step --serial-start "
     "--org --repeat --count --settle "},
    {"verify", "FILE", "compare the chip with FILE word by word", 1, 1, true,
     "--pad --max-list --byte-order --format --force --org --repeat --count --settle "},
    {"erase", "", "erase the whole chip, then check every word is blank", 0, 0, true,
     "--max-list --force --org --repeat --count --settle "},
    {"blank", "", "check every word of the chip is blank (0xFFFF)", 0, 0, true,
     "--max-list --force --org --repeat --count --settle "},
    {"dump", "[FILE]", "hex listing of FILE, or of the chip when no file is given", 0, 1, true,
     "--pad --byte-order --format --force --org "},
    {"diff", "A B", "compare two image files word by word", 2, 2, false,
     "--pad --max-list --byte-order --format --org "},
    {"probe", "", "tell what is in the socket: a chip or none, its address width and type", 0, 0,
     true, "--write-test --org "},
    {"types", "", "list the chip markings -t takes and their organisation", 0, 0, false, ""},
};

struct OptionHelp {
    const char* name; // as in CommandInfo::takes
    const char* text;
};
const OptionHelp option_help[] = {
    {"--reads", "  --reads=N           read the chip N times (1 to 100, default 2) before\n"
                "                      saving what it holds; only reads that agree word for\n"
                "                      word are saved\n"},
    {"--majority", "  --majority          with --reads of 3 or more: when reads differ, save each\n"
                   "                      word as more than half the reads gave it (exit\n"
                   "                      status 1 all the same); a word with no such value\n"
                   "                      saves nothing\n"},
    {"--pad", "  --pad               a file shorter than the chip is filled up with 0xFF\n"},
    {"--backup", "  --backup=FILE       first save what the chip holds to FILE, read as --reads\n"
                 "                      says (FILE must not exist yet)\n"},
    {"--only-changed", "  --only-changed      read the chip first and write only the words that\n"
                       "                      differ (every word is still verified)\n"},
    {"--max-list",
     "  --max-list=N        list at most N differing words (the count stays whole)\n"},
    {"--byte-order", "  --byte-order=ORDER  low-first (the default, as Load and Save) or\n"
                     "                      high-first: how each 16-bit word sits in a file\n"},
    {"--format", "  --format=FORMAT     raw or ihex (Intel HEX) for files; without it a file\n"
                 "                      read is what its content shows, a file written what\n"
                 "                      its name says (.hex, .ihx, .ihex: Intel HEX)\n"},
    {"--force", "  --force             go on even when the chip does not answer, or answers\n"
                "                      with another address width than the type's (checked\n"
                "                      first, without writing)\n"},
    {"--serial", "  --serial=WORD[:COUNT]  put the number the --serial-file holds into COUNT\n"
                 "                      words (default 2) from WORD on, most significant\n"
                 "                      first, over the image; the file moves on once the\n"
                 "                      chip is written and verified\n"},
    {"--serial-file", "  --serial-file=FILE  the next serial number, decimal or 0x hex; locked\n"
                      "                      while a run uses it\n"},
    {"--serial-format", "  --serial-format=F   bin (the default) or bcd (four digits a word)\n"},
    {"--serial-step", "  --serial-step=N     what the number moves on by (default 1)\n"},
    {"--serial-start",
     "  --serial-start=N    makes the --serial-file holding N when it is missing\n"},
    {"--repeat", "  --repeat            chip after chip: wait for the socket to empty, then for\n"
                 "                      a chip that answers as the type does, and run on it;\n"
                 "                      one line a chip, Ctrl+C while waiting ends with a\n"
                 "                      summary (read: FILE holds %d, e.g. dump-%03d.bin, for\n"
                 "                      the chip's count)\n"},
    {"--count", "  --count=N           with --repeat: end after N chips\n"},
    {"--settle", "  --settle=MS         with --repeat: how long a chip must answer steadily\n"
                 "                      before it is worked on (default 500, 0 to 10000)\n"},
    {"--write-test", "  --write-test        also change one word to its complement and put it\n"
                     "                      back: are writes taken, how long is a write cycle\n"},
};

constexpr const char* type_help =
    "  -t, --type=93Cxx    the chip: 93C46, 93C56, 93C66, 93C76 or 93C86, or its\n"
    "                      part number as printed on it (93LC66B, M93C46-W, ...; any\n"
    "                      case; wirelark types lists them); on the simulator the\n"
    "                      socket holds it unless --part says otherwise\n";
constexpr const char* probe_type_help =
    "  -t, --type=93Cxx    also check the chip against this type (exit status 3 when\n"
    "                      its answers rule it out)\n";
constexpr const char* diff_type_help =
    "  -t, --type=93Cxx    both files must hold exactly this chip's size (else any\n"
    "                      even size up to 32768 bytes)\n";
constexpr const char* common_help =
    "  --log=FILE          append one line for this run to FILE\n"
    "  --json              one JSON object on standard output instead of the text\n"
    "  -q, --quiet         print nothing but errors, draw no progress bar\n"
    "  -h, --help          this text\n";
constexpr const char* org_help =
    "  --org=8|16          the organisation the chip's ORG pin selects: 16 (the\n"
    "                      default; an open ORG pin selects 16 bits) or 8, where a\n"
    "                      word is a byte; a part of one organisation takes its own\n";
constexpr const char* exit_help = "Exit status: 0 done and every check passed; 1 the chip failed "
                                  "the check (a\n"
                                  "difference, a word not blank, a write that timed out, reads "
                                  "that disagree);\n"
                                  "2 usage or set-up (bad option, file or port); 3 no chip, or "
                                  "not the chip\n"
                                  "the type says, or answers that contradict each other; 130 "
                                  "interrupted\n"
                                  "(Ctrl+C, SIGTERM, SIGHUP).\n";

bool takes(const CommandInfo& c, std::string_view option) {
    std::string key = std::string(option) + " ";
    return std::strstr(c.takes, key.c_str()) != nullptr;
}

bool parse_count(std::string_view v, unsigned long long max, unsigned long long& out) {
    if (v.empty() || v.size() > 12) return false;
    unsigned long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + unsigned(c - '0');
    }
    if (n > max) return false;
    out = n;
    return true;
}

constexpr const char* value_options[] = {
    "--type",        "--reads",        "--backup", "--max-list",    "--byte-order",
    "--format",      "--log",          "--serial", "--serial-file", "--serial-format",
    "--serial-step", "--serial-start", "--count",  "--settle",      "--org"};
constexpr const char* flag_options[] = {"--pad",   "--only-changed", "--json",     "--quiet",
                                        "--force", "--write-test",   "--majority", "--repeat"};
// The options of serial numbers and of the loop, once all are taken.
int check_serial_and_repeat(const CliOptions& o, bool loop_extras, bool serial_extras,
                            const std::string& see) {
    if (o.serial && o.serial_file.empty())
        return cli_error("--serial needs --serial-file: the file that holds the next number" + see);
    if (!o.serial && (serial_extras || !o.serial_file.empty()))
        return cli_error("--serial-file and the other --serial- options need --serial=WORD" + see);
    if (o.serial && o.serial_file == o.files[0])
        return cli_error("--serial-file names the file being written");
    if (!o.repeat) {
        if (loop_extras) return cli_error("--count and --settle go with --repeat" + see);
        return -1;
    }
    // A loop checks every chip it is given: going on regardless would work on no chip at all.
    if (o.force) return cli_error("--repeat and --force exclude each other" + see);
    if (!o.backup.empty())
        return cli_error("--repeat and --backup exclude each other: one backup file, many chips" +
                         see);
    if (std::string(o.command->name) == "read") {
        if (o.files[0] == "-")
            return cli_error("read --repeat needs a file name for each chip, not '-'" + see);
        std::string error;
        if (!repeat_name_check(o.files[0], error)) return cli_error(error);
    }
    return -1;
}
} // namespace

const std::vector<CommandInfo>& cli_commands() { return commands; }

const CommandInfo* find_command(const std::string& name) {
    for (const CommandInfo& c : commands)
        if (name == c.name) return &c;
    return nullptr;
}

int parse_type(const std::string& text) { return chip_by_marking(text).type; }

std::string usage_text() {
    std::string s = "Usage: wirelark [options]                      the full-screen program\n"
                    "       wirelark COMMAND [options] [FILE]       one command, no screen\n"
                    "                                               (options after COMMAND)\n"
                    "\n"
                    "The control program of a printer-port programmer for 93C46/56/66/76/86\n"
                    "Microwire EEPROMs (16-bit organisation; the commands also 8-bit).\n"
                    "\n"
                    "Commands (wirelark COMMAND --help for each):\n";
    for (const CommandInfo& c : commands) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-6s %-7s %s\n", c.name, c.operands, c.summary);
        s += line;
    }
    s += "\nOptions of both modes:\n";
    s += platform_options_help();
    s += "  --demo              a terminal test screen instead of the program\n"
         "  --list-types        the chip markings -t takes (as wirelark types)\n"
         "  -h, --help          this text\n"
         "  -V, --version       the version\n"
         "\n"
         "Options take their value after '=' or as the next argument.\n\n";
    s += exit_help;
    return s;
}

std::string command_help(const CommandInfo& c) {
    std::string s = std::string("Usage: wirelark ") + c.name + " [options]";
    if (*c.operands) s += std::string(" ") + c.operands;
    s += "\n" + std::string(1, char(std::toupper(static_cast<unsigned char>(c.summary[0])))) +
         (c.summary + 1) + ".\n\nOptions:\n";
    const std::string name = c.name;
    s += name == "probe" ? probe_type_help : name == "diff" ? diff_type_help : type_help;
    if (takes(c, "--org")) s += org_help;
    for (const OptionHelp& o : option_help)
        if (takes(c, o.name)) s += o.text;
    s += common_help;
    if (c.chip) {
        s += "\nPort and simulator:\n";
        s += platform_options_help();
    }
    s += "\nOptions take their value after '=' or as the next argument.\n\n";
    s += exit_help;
    return s;
}

int cli_options_first(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--" || arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version")
            return -1;
        if (arg.empty() || arg[0] != '-') {
            if (const CommandInfo* c = find_command(std::string(arg)))
                return cli_error(std::string("options go after the command: wirelark ") + c->name +
                                 " [options]" + (*c->operands ? " " : "") + c->operands);
            continue;
        }
        // A value given as the next argument is no command word: "--trace read"
        // names a trace file.
        bool next_is_value = arg == "-t" || platform_option_takes_value(arg);
        for (const char* v : value_options) next_is_value |= arg == v;
        if (next_is_value) ++i;
    }
    return -1;
}

int parse_command_line(int argc, char** argv, CliOptions& o) {
    o.command = find_command(argv[1]);
    if (!o.command) return cli_error(std::string("unknown command '") + argv[1] + "' (see --help)");
    const CommandInfo& c = *o.command;
    const std::string see = std::string(" (see wirelark ") + c.name + " --help)";
    bool files_only = false, reads_given = false, count_given = false, settle_given = false;
    bool order_given = false;
    bool serial_extras = false; // a --serial-... option given
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (files_only || arg == "-" || arg.empty() || arg[0] != '-') {
            o.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            files_only = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            std::fputs(command_help(c).c_str(), stdout);
            return 0;
        }
        // Short forms: -q, -t TYPE, -tTYPE.
        std::string name, value;
        bool has_value = false;
        if (arg == "-q") {
            name = "--quiet";
        } else if (arg.substr(0, 2) == "-t") {
            name = "--type";
            if (arg.size() > 2) {
                value = arg.substr(2);
                has_value = true;
            }
        } else if (arg.substr(0, 2) == "--") {
            size_t eq = arg.find('=');
            name = arg.substr(0, eq);
            if (eq != arg.npos) {
                value = arg.substr(eq + 1);
                has_value = true;
            }
        }
        bool is_value = false, is_flag = false;
        for (const char* v : value_options) is_value |= name == v;
        for (const char* f : flag_options) is_flag |= name == f;
        if (!is_value && !is_flag) {
            int taken = take_platform_option(argc, argv, i, o.platform);
            if (taken == 2) return exit_usage;
            if (taken == 1) continue;
            return cli_error("unknown option '" + std::string(arg.substr(0, arg.find('='))) + "'" +
                             see);
        }
        const bool common =
            name == "--type" || name == "--log" || name == "--json" || name == "--quiet";
        if (!common && !takes(c, name)) return cli_error(c.name + (" takes no " + name) + see);
        serial_extras |= name.rfind("--serial-", 0) == 0;
        if (is_flag) {
            if (has_value) return cli_error(name + " takes no value");
            if (name == "--pad") o.pad = true;
            if (name == "--only-changed") o.only_changed = true;
            if (name == "--json") o.json = true;
            if (name == "--quiet") o.quiet = true;
            if (name == "--force") o.force = true;
            if (name == "--write-test") o.write_test = true;
            if (name == "--majority") o.majority = true;
            if (name == "--repeat") o.repeat = true;
            continue;
        }
        if (!has_value) {
            // An option word is not taken as a value: "--log --json" is a slip.
            if (i + 1 >= argc || (argv[i + 1][0] == '-' && argv[i + 1][1] != '\0'))
                return cli_error(name + " needs a value" + see);
            value = argv[++i];
        }
        if (value.empty()) return cli_error(name + " needs a value" + see);
        unsigned long long n = 0;
        if (name == "--type") {
            const MarkedChip chip = chip_by_marking(value);
            if (chip.type < 0) return cli_error("--type: " + chip_unknown_marking(value));
            o.type = chip.type;
            o.marking = chip.marking;
            o.marking_text = value;
        } else if (name == "--org") {
            if (value != "8" && value != "16")
                return cli_error("--org: '" + value + "' is neither 8 nor 16");
            o.org_given = value == "8" ? ChipOrg::x8 : ChipOrg::x16;
        } else if (name == "--reads") {
            if (!parse_count(value, 100, n) || n < 1)
                return cli_error("--reads: '" + value + "' is not a number of reads (1 to 100)");
            o.reads = unsigned(n);
            reads_given = true;
        } else if (name == "--max-list") {
            if (!parse_count(value, 1000000, n))
                return cli_error("--max-list: '" + value +
                                 "' is not a number of words (0 to 1000000)");
            o.max_list = size_t(n);
        } else if (name == "--byte-order") {
            if (!parse_byte_order(value, o.order))
                return cli_error("--byte-order: '" + value +
                                 "' is neither low-first nor high-first");
            order_given = true;
        } else if (name == "--format") {
            if (!parse_file_format(value, o.format))
                return cli_error("--format: '" + value + "' is neither raw nor ihex");
        } else if (name == "--backup") {
            // A backup is a file to keep; standard output would carry it mixed with the text.
            if (value == "-") return cli_error("--backup needs a file name, not '-'" + see);
            o.backup = value;
        } else if (name == "--log") {
            o.log = value;
        } else if (name == "--serial") {
            std::string error;
            if (!parse_serial_layout(value, o.serial_layout, error)) return cli_error(error);
            o.serial = true;
        } else if (name == "--serial-file") {
            o.serial_file = value;
        } else if (name == "--serial-format") {
            if (!parse_serial_format(value, o.serial_layout.format))
                return cli_error("--serial-format: '" + value + "' is neither bin nor bcd");
        } else if (name == "--serial-step" || name == "--serial-start") {
            uint64_t number = 0;
            if (!parse_serial_number(value, number) || (name == "--serial-step" && number == 0))
                return cli_error(name + ": '" + value + "' is not a number" +
                                 (name == "--serial-step" ? " above 0" : "") +
                                 " (decimal, or hex after 0x)");
            if (name == "--serial-step") o.serial_step = number;
            if (name == "--serial-start") {
                o.serial_start = number;
                o.serial_start_given = true;
            }
        } else if (name == "--count") {
            if (!parse_count(value, 1000000, n) || n < 1)
                return cli_error("--count: '" + value +
                                 "' is not a number of chips (1 to 1000000)");
            o.repeat_count = unsigned(n);
            count_given = true;
        } else if (name == "--settle") {
            if (!parse_count(value, 10000, n))
                return cli_error("--settle: '" + value +
                                 "' is not a number of milliseconds (0 to 10000)");
            o.settle_ms = unsigned(n);
            settle_given = true;
        }
    }
    if (int s = check_platform_options(o.platform); s >= 0) return s;
    std::string org_error;
    if (!chip_org_for(o.marking, o.marking_text, o.org_given, o.org, org_error))
        return cli_error(org_error);
    // A byte is a word in 8-bit organisation: there is no order within it.
    if (o.org == ChipOrg::x8 && order_given)
        return cli_error("--byte-order has no use in 8-bit organisation: the file holds the "
                         "bytes in address order");
    // Here '-' stands for a standard stream; as a file name it would only make a file "-".
    for (const auto& [option, value] : {std::pair<const char*, const std::string&>{"--log", o.log},
                                        {"--trace", o.platform.trace_file},
                                        {"--chip-file", o.platform.sim_file}})
        if (value == "-") return cli_error(std::string(option) + " needs a file name, not '-'");
    if (o.platform.demo) return cli_error(std::string("--demo has no use with ") + c.name);
    if (o.files.size() < c.min_files || o.files.size() > c.max_files) {
        if (c.max_files == 0) return cli_error(std::string(c.name) + " takes no file" + see);
        if (o.files.size() > c.max_files)
            return cli_error(std::string(c.name) +
                             (c.max_files == 1 ? " takes one file" : " takes two files") +
                             ", not " + std::to_string(o.files.size()) + see);
        return cli_error(std::string(c.name) + " needs " + c.operands + see);
    }
    for (const std::string& f : o.files)
        if (f.empty()) return cli_error("an empty file name" + see);
    if (std::count(o.files.begin(), o.files.end(), "-") > 1)
        return cli_error("standard input ('-') can stand for one file only");
    // The probe finds the type out; given one, it checks the chip against it.
    const bool on_chip = c.chip && (std::string(c.name) != "dump" || o.files.empty()) &&
                         std::string(c.name) != "probe";
    if (on_chip && o.type < 0)
        return cli_error(std::string(c.name) + " needs the chip type: -t 93C46 ... 93C86" + see);
    if (o.json && std::string(c.name) == "read" && o.files[0] == "-")
        return cli_error("--json and read to '-' would both use standard output");
    // Two reads that differ have no majority: a third must break the tie.
    if (o.majority && o.reads < 3) return cli_error("--majority needs --reads of 3 or more" + see);
    // A write reads the chip only to make the backup.
    if (reads_given && o.backup.empty() && std::string(c.name) == "write")
        return cli_error("write takes --reads only with --backup" + see);
    if (!o.backup.empty() && o.backup == o.files[0])
        return cli_error("--backup names the file being written");
    if (int s = check_serial_and_repeat(o, count_given || settle_given, serial_extras, see); s >= 0)
        return s;
    return -1;
}
