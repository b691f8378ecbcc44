#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/listings.h"
#include "platform/socket_port.h"
#include "production/repeat.h"
#include "records/report.h"
#include "state/chips.h"
#include "version.h"
#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {
const std::string type_help =
    "  -t, --type=93Cxx    the chip: " + chip_type_list() +
    ", or its\n"
    "                      part number as printed on it (93LC66B, M93C46-W, ...; any\n"
    "                      case; wirelark types lists them); on the simulator the\n"
    "                      socket holds it unless --part says otherwise\n";
const std::string probe_type_help =
    "  -t, --type=93Cxx    also check the chip against this type (exit status 3 when\n"
    "                      its answers rule it out)\n";
const std::string diff_type_help =
    "  -t, --type=93Cxx    both files must hold exactly this chip's size (else any\n"
    "                      even size up to 32768 bytes, any size with --org=8)\n";
constexpr const char* exit_help = "Exit status: 0 done and every check passed; 1 the chip failed "
                                  "the check (a\n"
                                  "difference, a word not blank, a write that timed out, reads "
                                  "that disagree);\n"
                                  "2 usage or set-up (bad option, file or port); 3 no chip, or "
                                  "not the chip\n"
                                  "the type says, or answers that contradict each other; 130 "
                                  "interrupted\n"
                                  "(Ctrl+C, SIGTERM, SIGHUP).\n";

std::string read_checks(const CliOptions& o, const std::string& see) {
    if (o.json && o.files[0] == "-") return "--json and read to '-' would both use standard output";
    // Two reads that differ have no majority: a third must break the tie.
    if (o.majority && o.reads < 3) return "--majority needs --reads of 3 or more" + see;
    return "";
}

std::string write_checks(const CliOptions& o, const std::string& see) {
    // A write reads the chip only to make the backup.
    if (o.reads_given && o.backup.empty()) return "write takes --reads only with --backup" + see;
    if (!o.backup.empty() && o.backup == o.files[0]) return "--backup names the file being written";
    return "";
}

std::string diff_checks(const CliOptions& o, const std::string& see) {
    // Without a chip there is no size to fill a file up to.
    if (o.pad && o.type < 0)
        return "diff takes --pad only with -t, the chip whose size a file is filled up to" + see;
    return "";
}

std::string no_checks(const CliOptions&, const std::string&) { return ""; }

std::string pool_checks(const CliOptions& o, const std::string& see) {
    if (o.records.empty())
        return "pool needs --records=WHERE: the store that holds the pools" + see;
    const std::string& what = o.files[0];
    if (what == "list") {
        if (o.files.size() > 1) return "pool list takes no NAME" + see;
    } else if (what == "create" || what == "show") {
        if (o.files.size() < 2) return "pool " + what + " needs the pool's NAME" + see;
    } else {
        return "pool: '" + what + "' is none of create, show and list" + see;
    }
    const bool creates = what == "create";
    if (creates && o.pool_start.empty()) return "pool create needs --start=N" + see;
    if (!creates && (!o.pool_start.empty() || !o.pool_step.empty() || !o.pool_end.empty() ||
                     o.serial_format_given))
        return "--start, --step, --end and --serial-format go with pool create" + see;
    return "";
}

std::string records_checks(const CliOptions& o, const std::string& see) {
    if (o.records.empty()) return "records needs --records=WHERE: the store to look in" + see;
    if (o.json && o.csv) return "--json and --csv exclude each other" + see;
    return "";
}

constexpr ChipUse chip = ChipUse::always, no_chip = ChipUse::none;

// name, operands, summary, files (fewest, most), chip, needs -t, input files,
// FILE written, probes itself, prints a report, --type help, its options,
// its checks, its handler
// clang-format off
const std::vector<CommandInfo> commands = {
    {"read", "FILE", "read the chip into FILE ('-': standard output)",
     1, 1, chip, true, 0, true, false, true, type_help,
     {"--reads", "--majority", "--byte-order", "--format", "--force", "--org", "--repeat", "--plain",
      "--count", "--settle", "--first",
      "--records", "--station", "--operator", "--job"},
     read_checks, do_read},
    {"write", "FILE", "program the chip from FILE and verify every word",
     1, 1, chip, true, 1, false, false, true, type_help,
     {"--pad", "--backup", "--only-changed", "--reads", "--max-list", "--byte-order", "--format",
      "--force", "--serial", "--serial-file", "--serial-format", "--serial-step",
      "--serial-start", "--serial-pool", "--org", "--repeat", "--plain", "--count", "--settle", "--first",
      "--records", "--station", "--operator", "--job"},
     write_checks, do_write},
    {"verify", "FILE", "compare the chip with FILE word by word",
     1, 1, chip, true, 1, false, false, true, type_help,
     {"--pad", "--max-list", "--byte-order", "--format", "--force", "--org", "--repeat", "--plain", "--count",
      "--settle", "--first", "--records", "--station", "--operator", "--job"},
     no_checks, do_verify},
    {"erase", "", "erase the whole chip, then check every word is blank",
     0, 0, chip, true, 0, false, false, true, type_help,
     {"--max-list", "--force", "--org", "--repeat", "--plain", "--count", "--settle", "--first",
      "--records", "--station", "--operator", "--job"},
     no_checks, do_erase},
    {"blank", "", "check every word of the chip is blank (0xFFFF)",
     0, 0, chip, true, 0, false, false, true, type_help,
     {"--max-list", "--force", "--org", "--repeat", "--plain", "--count", "--settle", "--first",
      "--records", "--station", "--operator", "--job"},
     no_checks, do_blank},
    {"dump", "[FILE]", "hex listing of FILE, or of the chip when no file is given",
     0, 1, ChipUse::without_file, true, 1, false, false, true, type_help,
     {"--pad", "--byte-order", "--format", "--force", "--org",
      "--records", "--station", "--operator", "--job"},
     no_checks, do_dump},
    {"diff", "A B", "compare two image files word by word",
     2, 2, no_chip, false, 2, false, false, true, diff_type_help,
     {"--pad", "--max-list", "--byte-order", "--format", "--org"},
     diff_checks, do_diff},
    // The probe finds the type out; given one, it checks the chip against it.
    {"probe", "", "tell what is in the socket: a chip or none, its address width and type",
     0, 0, chip, false, 0, false, true, true, probe_type_help,
     {"--write-test", "--org", "--plain", "--records", "--station", "--operator", "--job"},
     no_checks, do_probe},
    {"types", "", "list the chip markings -t takes and their organisation",
     0, 0, no_chip, false, 0, false, false, false, "",
     {"--json"},
     no_checks, do_types},
    {"pool", "WHAT", "the serial-number pools of a store: create NAME, show NAME, list",
     1, 2, no_chip, false, 0, false, false, false, "",
     {"--records", "--start", "--step", "--end", "--serial-format", "--json"},
     pool_checks, do_pool},
    {"records", "", "the chips on record in a store, or their summary",
     0, 0, no_chip, false, 0, false, false, false, "",
     {"--records", "--serial", "--since", "--station", "--result", "--json", "--csv", "--summary"},
     records_checks, do_records},
};
// clang-format on

// The options of serial numbers and of the loop, once all are taken.
std::string serial_and_repeat_checks(const CliOptions& o, const std::string& see) {
    if (!works_on_chip(o)) return "";
    if (o.serial && !o.serial_file.empty() && !o.serial_pool.empty())
        return "--serial-file and --serial-pool exclude each other" + see;
    if (o.serial && !o.serial_pool.empty()) {
        if (o.records.empty())
            return "--serial-pool needs --records=WHERE: the store that holds the pool" + see;
        if (o.serial_start_given) return "--serial-start goes with --serial-file" + see;
        if (o.serial_step_given)
            return "--serial-step goes with --serial-file (a pool moves on by its own --step)" +
                   see;
    } else if (o.serial && o.serial_file.empty())
        return "--serial needs --serial-file (or --serial-pool): where the next number is" + see;
    if (!o.serial && o.serial_extras)
        return "--serial-file and the other --serial- options need --serial=WORD" + see;
    if (o.serial && o.serial_file == o.files[0])
        return "--serial-file names the file being written";
    const size_t sockets = socket_setups(o.platform).size();
    if (sockets > 1) {
        if (!o.command->reports || std::string(o.command->name) == "dump")
            return std::string(o.command->name) + " works one socket, not " +
                   std::to_string(sockets) + see;
        if (!o.backup.empty())
            return "--backup names one file: with several sockets it is not taken" + see;
        if (o.command->writes_file && o.files[0] == "-")
            return "read on " + std::to_string(sockets) +
                   " sockets needs a file name for each, not '-' (e.g. dump-s%s.bin)" + see;
        std::string error;
        if (o.command->writes_file && !o.repeat &&
            !socket_name_check(o.files[0], unsigned(sockets), error))
            return error;
    }
    // Without a store nothing keeps them: taken silently, they would seem recorded.
    if (o.records.empty() && (!o.station.empty() || !o.operator_name.empty() || !o.job.empty()))
        return "--station, --operator and --job go with --records: they are kept in its "
               "records" +
               see;
    if (!o.repeat)
        return o.loop_extras ? "--count, --settle and --first go with --repeat" + see : "";
    // A loop checks every chip it is given: going on regardless would work on no chip at all.
    if (o.force) return "--repeat and --force exclude each other" + see;
    if (!o.backup.empty())
        return "--repeat and --backup exclude each other: one backup file, many chips" + see;
    if (o.command->writes_file) {
        if (o.files[0] == "-")
            return "read --repeat needs a file name for each chip, not '-'" + see;
        std::string error;
        if (!repeat_name_check(o.files[0], error, unsigned(sockets))) return error;
    }
    return "";
}

bool takes(const CommandInfo& c, const OptionRow& row) {
    // The common options shape a run's report; a command with none has only --help.
    if (row.group == OptionGroup::common && (c.reports || row.name == std::string("--help")))
        return true;
    return std::find(c.takes.begin(), c.takes.end(), row.name) != c.takes.end();
}

std::string option_help(std::string_view name) {
    for (const OptionRow& r : option_rows())
        if (name == r.name) return r.help;
    return "";
}

std::string see_also(const CommandInfo& c) {
    return std::string(" (see wirelark ") + c.name + " --help)";
}

// The option at argv[i] (i moves past its value): -1 taken, else the exit status.
int take_command_option(int argc, char** argv, int& i, CliOptions& o) {
    const CommandInfo& c = *o.command;
    const std::string see = see_also(c);
    const std::string_view arg = argv[i];
    // "--name=value", or a short form: -q, -t TYPE, -tTYPE.
    std::string_view name = arg;
    std::string value;
    bool has_value = false;
    if (arg.substr(0, 2) == "--") {
        const size_t eq = arg.find('=');
        name = arg.substr(0, eq);
        if (eq != arg.npos) {
            value = arg.substr(eq + 1);
            has_value = true;
        }
    } else if (const OptionRow* r = find_option(arg.substr(0, 2)); r && r->takes_value) {
        name = arg.substr(0, 2);
        if (arg.size() > 2) {
            value = arg.substr(2);
            has_value = true;
        }
    }
    const OptionRow* row = find_option(name);
    if (!row)
        return cli_error("unknown option '" + std::string(arg.substr(0, arg.find('='))) + "'" +
                         see);
    if (row->group != OptionGroup::port && !takes(c, *row))
        return cli_error(c.name + (" takes no " + std::string(row->name)) + see);
    return take_option(*row, row->name, has_value ? &value : nullptr, argc, argv, i, o, see);
}

// The checks once every argument is taken: -1 fine, else the exit status.
int check_command_line(CliOptions& o) {
    const CommandInfo& c = *o.command;
    const std::string see = see_also(c);
    if (int s = check_platform_options(o.platform); s >= 0) return s;
    std::string org_error;
    if (!chip_org_for(o.marking, o.marking_text, o.org_given, o.org, org_error))
        return cli_error(org_error);
    if (std::string e = apply_vcc(o.platform, o.marking, o.type, o.marking_text); !e.empty())
        return cli_error(e);
    // A byte is a word in 8-bit organisation: there is no order within it.
    if (o.org == ChipOrg::x8 && o.order_given)
        return cli_error("--byte-order has no use in 8-bit organisation: the file holds the "
                         "bytes in address order");
    // Its units are bytes or words, as the organisation says, and --org may come after it.
    // A pool says its format only once the run opens the store.
    if (std::string error;
        o.serial && works_on_chip(o) &&
        !parse_serial_layout(o.serial_text, o.org == ChipOrg::x8, o.serial_layout, error,
                             o.serial_pool.empty() || o.serial_format_given))
        return cli_error(error);
    // Here '-' stands for a standard stream; as a file name it would only make a file "-".
    for (const auto& [option, value] : {std::pair<const char*, const std::string&>{"--log", o.log},
                                        {"--trace", o.platform.trace_file},
                                        {"--chip-file", o.platform.sim.contents_file},
                                        {"--socket-file", o.platform.sim.socket_file},
                                        {"--serial-file", o.serial_file},
                                        {"--records", o.records}})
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
    if (works_on_chip(o) && c.needs_type && o.type < 0)
        return cli_error(std::string(c.name) + " needs the chip type: -t " + chip_types[0].name +
                         " ... " + chip_types[chip_type_count - 1].name + see);
    if (const std::string error = c.check(o, see); !error.empty()) return cli_error(error);
    if (const std::string error = serial_and_repeat_checks(o, see); !error.empty())
        return cli_error(error);
    return -1;
}
} // namespace

const std::vector<CommandInfo>& cli_commands() { return commands; }

std::vector<const OptionRow*> command_options(const CommandInfo& c) {
    std::vector<const OptionRow*> taken;
    for (const OptionRow& r : option_rows()) {
        // A port option the parsers answer themselves (--list-ports) is no command's.
        const bool port =
            r.group == OptionGroup::port && c.chip != ChipUse::none && r.set && !r.help.empty();
        if (port ||
            (r.group != OptionGroup::port && r.group != OptionGroup::full_screen && takes(c, r)))
            taken.push_back(&r);
    }
    return taken;
}

const CommandInfo* find_command(const std::string& name) {
    for (const CommandInfo& c : commands)
        if (name == c.name) return &c;
    return nullptr;
}

bool works_on_chip(const CliOptions& o) {
    return o.command->chip == ChipUse::always ||
           (o.command->chip == ChipUse::without_file && o.files.empty());
}

std::string usage_text() {
    // "93C46/56/66/76/86"
    std::string types = chip_types[0].name;
    for (int t = 1; t < chip_type_count; ++t) types += std::string("/") + (chip_types[t].name + 3);
    std::string s = "Usage: wirelark [options]                      the full-screen program\n"
                    "       wirelark COMMAND [options] [FILE]       one command, no screen\n"
                    "                                               (options after COMMAND)\n"
                    "\n"
                    "The control program of a printer-port programmer for " +
                    types +
                    "\n"
                    "Microwire EEPROMs (16-bit organisation; the commands also 8-bit).\n"
                    "\n"
                    "Commands (wirelark COMMAND --help for each):\n";
    for (const CommandInfo& c : commands) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-7s %-7s %s\n", c.name, c.operands, c.summary);
        s += line;
    }
    s += "\nOptions of both modes:\n";
    s += platform_options_help();
    s += "  --demo              a terminal test screen instead of the program\n";
    s += option_help("--list-types");
    s += option_help("--help");
    s += option_help("--version");
    s += "\nOptions take their value after '=' or as the next argument.\n\n";
    s += exit_help;
    return s;
}

std::string command_help(const CommandInfo& c) {
    std::string s = std::string("Usage: wirelark ") + c.name + " [options]";
    if (*c.operands) s += std::string(" ") + c.operands;
    s += "\n" + std::string(1, char(std::toupper(static_cast<unsigned char>(c.summary[0])))) +
         (c.summary + 1) + ".\n\nOptions:\n";
    s += c.type_help;
    for (const OptionRow& o : option_rows())
        if (o.group == OptionGroup::command && takes(c, o))
            s += c.name == std::string("records") && o.name == std::string("--serial")
                     ? "  --serial=N          the records of the chip that got serial number N\n"
                     : o.help;
    for (const OptionRow& o : option_rows())
        if (o.group == OptionGroup::common && takes(c, o)) s += o.help;
    if (c.chip != ChipUse::none) {
        s += "\nPort and simulator:\n";
        s += platform_options_help();
    }
    s += "\nOptions take their value after '=' or as the next argument.\n\n";
    s += exit_help;
    return s;
}

namespace {
// The action flags of other programmer tools, and the command word each means.
struct Habit {
    const char* flag;
    const char* command;
    bool file; // the flag's value is the command's file
};
constexpr Habit habits[] = {
    {"-r", "read", true},       {"--read", "read", true},    {"-w", "write", true},
    {"--write", "write", true}, {"-v", "verify", true},      {"--verify", "verify", true},
    {"-E", "erase", false},     {"--erase", "erase", false}, {"-b", "blank", false},
};
// Their way of naming the chip.
constexpr const char* chip_flags[] = {"-p", "-c", "--chip"};

const Habit* habit_of(std::string_view arg) {
    for (const Habit& h : habits)
        if (arg == h.flag) return &h;
    return nullptr;
}

// An option only the commands take (-t, --json ...): none of the full-screen program's.
bool command_only(std::string_view arg) {
    const std::string_view name = arg.substr(0, arg.substr(0, 2) == "--" ? arg.find('=') : 2);
    return find_option(name) && !find_screen_option(name);
}

std::string command_words() {
    std::string s;
    for (size_t k = 0; k < commands.size(); ++k)
        s += (k == 0                     ? ""
              : k + 1 == commands.size() ? " or "
                                         : ", ") +
             std::string(commands[k].name);
    return s;
}

// "wirelark -r dump.bin -t 93C66" as this program takes it: the command word
// first, then the options, then the file. Empty when no habit is there.
std::string as_command(int argc, char** argv) {
    const Habit* habit = nullptr;
    bool chip_named = false, command_option = false;
    const bool listing = cli_listing_json(argc, argv);
    std::string file, options;
    // A command word there: it is only in the wrong place, which is said instead.
    for (int i = 1; i < argc; ++i)
        if (find_command(argv[i])) return "";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_next = i + 1 < argc && argv[i + 1][0] != '-';
        if (const Habit* h = habit_of(arg); h && !habit) {
            habit = h;
            if (h->file && has_next) file = argv[++i];
        } else if (std::find(std::begin(chip_flags), std::end(chip_flags), arg) !=
                       std::end(chip_flags) &&
                   has_next && chip_by_marking(argv[i + 1]).type >= 0) {
            options += std::string(" -t ") + argv[++i];
            chip_named = true;
        } else {
            options += " " + std::string(arg);
            command_option |= command_only(arg) && !(arg == "--json" && listing);
            if (const OptionRow* row = find_option(arg); row && row->takes_value && has_next)
                options += " " + std::string(argv[++i]);
        }
    }
    // The chip named their way, or a command's option, and no action: the command is still to
    // choose.
    if (!habit)
        return chip_named || command_option
                   ? "wirelark COMMAND" + options + " (COMMAND: " + command_words() + ")"
                   : "";
    if (habit->file && file.empty()) file = "FILE";
    return std::string("wirelark ") + habit->command + options + (file.empty() ? "" : " " + file);
}
} // namespace

int cli_options_first(int argc, char** argv) {
    // Another tool's action flag: the line names the command word.
    if (const std::string line = as_command(argc, argv); !line.empty())
        return cli_error("commands are words: " + line);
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
        if (const OptionRow* row = find_option(arg); row && row->takes_value) ++i;
    }
    return -1;
}

int parse_command_line(int argc, char** argv, CliOptions& o) {
    o.command = find_command(argv[1]);
    if (!o.command) return cli_error(std::string("unknown command '") + argv[1] + "' (see --help)");
    bool files_only = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (files_only || arg == "-" || arg.empty() || arg[0] != '-') {
            o.files.emplace_back(arg);
        } else if (arg == "--") {
            files_only = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(command_help(*o.command).c_str(), stdout);
            return 0;
        } else if (int s = take_command_option(argc, argv, i, o); s >= 0) {
            return s;
        }
    }
    return check_command_line(o);
}

int parse_platform_options(int argc, char** argv, PlatformOptions& options) {
    CliOptions o;
    o.platform = options;
    const bool json = cli_listing_json(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (json && arg == "--json") continue;
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text().c_str(), stdout);
            return 0;
        }
        if (arg == "-V" || arg == "--version") {
            std::printf("wirelark %s\n", WIRELARK_VERSION);
            return 0;
        }
        if (arg == "--list-ports") return cli_list_ports(json);
        if (arg == "--list-types") return cli_list_types(json);
        const size_t eq = arg.substr(0, 2) == "--" ? arg.find('=') : arg.npos;
        const std::string_view name = arg.substr(0, eq);
        const std::string value(eq == arg.npos ? "" : arg.substr(eq + 1));
        if (eq != arg.npos && (name == "--help" || name == "--version"))
            return cli_error(std::string(name) + " takes no value");
        if (const OptionRow* row = find_screen_option(name)) {
            if (int s = take_option(*row, name, eq == arg.npos ? nullptr : &value, argc, argv, i, o,
                                    " (see --help)");
                s >= 0)
                return s;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return cli_error("unknown option '" + std::string(arg.substr(0, arg.find('='))) +
                             "' (see --help)");
        return cli_error("unexpected argument '" + std::string(arg) + "' (see --help)");
    }
    // The screen's type changes as it runs: the plain types' clock, the
    // slowest of the makers'.
    if (std::string e = apply_vcc(o.platform, nullptr, -1, ""); !e.empty()) return cli_error(e);
    options = o.platform;
    // The screen is one socket's: several are for the commands.
    if (options.ports.size() > 1 || options.socket_files.size() > 1)
        return cli_error(std::string(options.ports.size() > 1 ? "--port" : "--socket-file") +
                         " given more than once: the full-screen program works one socket "
                         "(several are for the commands: wirelark write --port=... --port=...)");
    return check_platform_options(options);
}
