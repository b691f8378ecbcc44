#include "cli/options.h"
#include "platform/error_line.h"
#include "platform/socket_port.h"
#include "records/exit_status.h"
#include "records/report.h"
#include "state/chips.h"
#include <algorithm>
#include <cstdio>

namespace {

// Decimal digits only, at most max; checked at every digit, so n cannot wrap.
bool parse_number(std::string_view v, unsigned long long max, unsigned long long& out) {
    if (v.empty()) return false;
    unsigned long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + unsigned(c - '0');
        if (n > max) return false;
    }
    out = n;
    return true;
}

// "B:L": a data bit 0..15 and a level 0 or 1.
bool parse_stuck_bit(std::string_view v, int& bit, bool& level) {
    const size_t colon = v.find(':');
    if (colon == v.npos || colon == 0 || colon > 2 || v.size() != colon + 2) return false;
    unsigned long long b = 0;
    const char l = v[colon + 1];
    if (!parse_number(v.substr(0, colon), 15, b) || (l != '0' && l != '1')) return false;
    bit = int(b);
    level = l == '1';
    return true;
}

std::string quoted(std::string_view v) { return "'" + std::string(v) + "'"; }

// A number an option takes: its range and what it counts, for the line that
// refuses it.
struct Number {
    const char* option;
    const char* what; // "reads", "polls" ...
    unsigned long long min, max;
    bool twelve_digits = false; // the command line's own counts: at most twelve digits
};

// Stores a number in range; the error line, or empty.
template <class Store>
std::string with_number(std::string_view v, const Number& rule, Store store) {
    unsigned long long n = 0;
    if ((rule.twelve_digits && v.size() > 12) || !parse_number(v, rule.max, n) || n < rule.min)
        return std::string(rule.option) + ": " + quoted(v) + " is not a number of " + rule.what +
               " (" + std::to_string(rule.min) + " to " + std::to_string(rule.max) + ")";
    store(n);
    return "";
}

// A setting of the simulated chip: --port names a real one, where it has no use.
void sim_setting(CliOptions& o, const char* name) { o.platform.sim_setting = name; }

std::string set_port(CliOptions& o, std::string_view v, std::string_view) {
    o.platform.port = v == "sim" ? "" : std::string(v);
    o.platform.ports.push_back(o.platform.port);
    return "";
}

std::string set_part(CliOptions& o, std::string_view v, std::string_view) {
    const int part = chip_type_by_name(v);
    if (part < 0) return "--part: unknown part " + quoted(v) + " (" + chip_type_list() + ")";
    o.platform.sim.part = part;
    o.platform.sim_part_given = true;
    sim_setting(o, "--part");
    return "";
}

template <bool SimOptions::*flag, const char* name>
std::string set_sim_flag(CliOptions& o, std::string_view, std::string_view) {
    o.platform.sim.*flag = true;
    sim_setting(o, name);
    return "";
}
constexpr char empty_socket[] = "--empty-socket", do_stuck_low[] = "--do-stuck-low",
               write_protected[] = "--write-protected", x8[] = "--x8", late_do[] = "--late-do";

std::string set_stuck_bit(CliOptions& o, std::string_view v, std::string_view) {
    if (!parse_stuck_bit(v, o.platform.sim.stuck_bit, o.platform.sim.stuck_level))
        return "--stuck-bit: " + quoted(v) + " is not BIT:LEVEL (bit 0 to 15, level 0 or 1)";
    sim_setting(o, "--stuck-bit");
    return "";
}

std::string set_busy(CliOptions& o, std::string_view v, std::string_view) {
    return with_number(v, {"--busy", "polls", 0, 0xFFFFFFFFull}, [&](unsigned long long n) {
        o.platform.sim.busy_polls = unsigned(n);
        sim_setting(o, "--busy");
    });
}

std::string set_chip_file(CliOptions& o, std::string_view v, std::string_view) {
    o.platform.sim.contents_file = v;
    sim_setting(o, "--chip-file");
    return "";
}

std::string set_socket_file(CliOptions& o, std::string_view v, std::string_view) {
    o.platform.sim.socket_file = v;
    o.platform.socket_files.emplace_back(v);
    sim_setting(o, "--socket-file");
    return "";
}

std::string set_flaky_bit(CliOptions& o, std::string_view v, std::string_view) {
    const size_t colon = v.find(':');
    unsigned long long word = 0, bit = 0;
    if (colon == v.npos || !parse_number(v.substr(0, colon), 1023, word) ||
        !parse_number(v.substr(colon + 1), 15, bit))
        return "--flaky-bit: " + quoted(v) + " is not WORD:BIT (word 0 to 1023, bit 0 to 15)";
    o.platform.sim.flaky_word = int(word);
    o.platform.sim.flaky_bit = unsigned(bit);
    sim_setting(o, "--flaky-bit");
    return "";
}

std::string set_trace(CliOptions& o, std::string_view v, std::string_view) {
    o.platform.trace_file = v;
    return "";
}

std::string set_bit_delay(CliOptions& o, std::string_view v, std::string_view) {
    o.platform.bit_delay_given = true;
    return with_number(v, {"--bit-delay", "microseconds", 1, 1000},
                       [&](unsigned long long us) { o.platform.bit_delay_us = unsigned(us); });
}

std::string set_vcc(CliOptions& o, std::string_view v, std::string_view) {
    ChipSupply supply;
    if (!chip_supply_by_name(v, supply))
        return "--vcc: " + quoted(v) + " is none of 5, 3.3, 2.5 and 1.8 (volts)";
    o.platform.vcc = int(supply);
    return "";
}

std::string set_demo(CliOptions& o, std::string_view, std::string_view) {
    o.platform.demo = true;
    return "";
}

std::string set_type(CliOptions& o, std::string_view v, std::string_view) {
    const MarkedChip chip = chip_by_marking(v);
    if (chip.type < 0) return "--type: " + chip_unknown_marking(v);
    o.type = chip.type;
    o.marking = chip.marking;
    o.marking_text = v;
    return "";
}

std::string set_org(CliOptions& o, std::string_view v, std::string_view) {
    if (v != "8" && v != "16") return "--org: " + quoted(v) + " is neither 8 nor 16";
    o.org_given = v == "8" ? ChipOrg::x8 : ChipOrg::x16;
    return "";
}

std::string set_log(CliOptions& o, std::string_view v, std::string_view) {
    o.log = v;
    return "";
}

template <bool CliOptions::*flag>
std::string set_flag(CliOptions& o, std::string_view, std::string_view) {
    o.*flag = true;
    return "";
}

std::string set_reads(CliOptions& o, std::string_view v, std::string_view) {
    return with_number(v, {"--reads", "reads", 1, 100, true}, [&](unsigned long long n) {
        o.reads = unsigned(n);
        o.reads_given = true;
    });
}

std::string set_backup(CliOptions& o, std::string_view v, std::string_view see) {
    // A backup is a file to keep; standard output would carry it mixed with the text.
    if (v == "-") return "--backup needs a file name, not '-'" + std::string(see);
    o.backup = v;
    return "";
}

std::string set_max_list(CliOptions& o, std::string_view v, std::string_view) {
    return with_number(v, {"--max-list", "words", 0, 1000000, true},
                       [&](unsigned long long n) { o.max_list = size_t(n); });
}

std::string set_byte_order(CliOptions& o, std::string_view v, std::string_view) {
    if (!parse_byte_order(v, o.order))
        return "--byte-order: " + quoted(v) + " is neither low-first nor high-first";
    o.order_given = true;
    return "";
}

std::string set_format(CliOptions& o, std::string_view v, std::string_view) {
    if (!parse_file_format(v, o.format))
        return "--format: " + quoted(v) + " is neither raw nor ihex";
    return "";
}

// The types, the first the default, over two lines.
std::string part_help() {
    std::string list = chip_type_list();
    list.insert(std::string_view(chip_types[0].name).size(), " (default)");
    const size_t second = list.find(", ", list.find(", ") + 1);
    list.replace(second, 2, ",\n                      ");
    return "  --part=93Cxx        chip in the simulated socket: " + list + "\n";
}

std::string set_serial(CliOptions& o, std::string_view v, std::string_view) {
    o.serial_text = v;
    o.serial = true;
    return "";
}

std::string set_serial_file(CliOptions& o, std::string_view v, std::string_view) {
    o.serial_file = v;
    o.serial_extras = true;
    return "";
}

std::string set_serial_format(CliOptions& o, std::string_view v, std::string_view) {
    o.serial_extras = true;
    o.serial_format_given = true;
    if (!parse_serial_format(std::string(v), o.serial_layout.format))
        return "--serial-format: " + quoted(v) + " is none of bin, bcd, dec, hex and mac";
    return "";
}

template <std::string CliOptions::*field>
std::string set_text(CliOptions& o, std::string_view v, std::string_view) {
    o.*field = v;
    return "";
}

std::string set_serial_pool(CliOptions& o, std::string_view v, std::string_view) {
    o.serial_pool = v;
    o.serial_extras = true;
    return "";
}

std::string set_serial_step(CliOptions& o, std::string_view v, std::string_view) {
    o.serial_extras = true;
    uint64_t number = 0;
    if (!parse_serial_number(std::string(v), number) || number == 0)
        return "--serial-step: " + quoted(v) +
               " is not a number above 0 (decimal, or hex after 0x)";
    o.serial_step = number;
    o.serial_step_given = true;
    return "";
}

std::string set_serial_start(CliOptions& o, std::string_view v, std::string_view) {
    o.serial_extras = true;
    uint64_t number = 0;
    if (!parse_serial_number(std::string(v), number))
        return "--serial-start: " + quoted(v) + " is not a number (decimal, or hex after 0x)";
    o.serial_start = number;
    o.serial_start_given = true;
    o.serial_start_hex_digits =
        v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X') ? v.size() - 2 : 0;
    o.serial_start_mac = v.size() == 17 && v[2] == ':';
    return "";
}

std::string set_count(CliOptions& o, std::string_view v, std::string_view) {
    return with_number(v, {"--count", "chips", 1, 1000000, true}, [&](unsigned long long n) {
        o.repeat_count = unsigned(n);
        o.loop_extras = true;
    });
}

std::string set_first(CliOptions& o, std::string_view v, std::string_view) {
    return with_number(v, {"--first", "chips", 1, 1000000, true}, [&](unsigned long long n) {
        o.repeat_first = unsigned(n);
        o.loop_extras = true;
    });
}

std::string set_settle(CliOptions& o, std::string_view v, std::string_view) {
    return with_number(v, {"--settle", "milliseconds", 0, 10000, true}, [&](unsigned long long n) {
        o.settle_ms = unsigned(n);
        o.loop_extras = true;
    });
}

constexpr OptionGroup port = OptionGroup::port, screen = OptionGroup::full_screen,
                      common = OptionGroup::common, command = OptionGroup::command;

// In the order the help texts list them.
const std::vector<OptionRow> rows = {
    {"--port", 0, true, port,
     "  --port=sim          the simulated programmer (the default)\n"
     "  --port=DEVICE       a real printer port through ppdev, e.g. /dev/parport0\n"
     "  --port=ch341a[:N]   a CH341A programmer with a 93Cxx adapter (N: which one,\n"
     "                      0 the first)\n"
     "  --port=gpio[:CHIP][:CS,SK,DI,DO]  a board's GPIO lines (default gpiochip0,\n"
     "                      lines 8,11,10,9: a Raspberry Pi's SPI0 pins)\n"
     "  --port=ftdi[:SERIAL]  an FT232H, FT2232H or FT4232H in MPSSE mode\n",
     set_port},
    // The full-screen parser answers it.
    {"--list-ports", 0, false, port, "  --list-ports        list the ports and adapters attached\n",
     nullptr},
    {"--part", 0, true, port, part_help(), set_part},
    {"--empty-socket", 0, false, port,
     "  --empty-socket      no chip in the simulated socket (DO floats high)\n",
     set_sim_flag<&SimOptions::empty_socket, empty_socket>},
    {"--do-stuck-low", 0, false, port, "  --do-stuck-low      the simulated DO line stuck low\n",
     set_sim_flag<&SimOptions::do_stuck_low, do_stuck_low>},
    {"--write-protected", 0, false, port,
     "  --write-protected   the simulated chip ignores every write\n",
     set_sim_flag<&SimOptions::write_protected, write_protected>},
    {"--x8", 0, false, port,
     "  --x8                the simulated chip strapped for 8-bit organisation (ORG\n"
     "                      low: one more address bit, 8 data bits)\n",
     set_sim_flag<&SimOptions::org8, x8>},
    {"--stuck-bit", 0, true, port,
     "  --stuck-bit=B:L     data bit B (0 to 15) of every word read stuck at level L\n"
     "                      (0 or 1)\n",
     set_stuck_bit},
    {"--late-do", 0, false, port, "  --late-do           the simulated DO answers one clock late\n",
     set_sim_flag<&SimOptions::late_do, late_do>},
    {"--busy", 0, true, port,
     "  --busy=POLLS        length of the simulated write cycle in status polls\n"
     "                      (default 3000, about 3 ms)\n",
     set_busy},
    {"--chip-file", 0, true, port,
     "  --chip-file=FILE    keep the simulated chip's contents in FILE across runs\n"
     "                      (created erased if missing or empty; word w at bytes 2w, 2w+1)\n",
     set_chip_file},
    {"--socket-file", 0, true, port,
     "  --socket-file=FILE  what the simulated socket holds, read again at every\n"
     "                      chip select: a line 'empty', or a part with 'x8',\n"
     "                      'protected' and a chip file (FILE can change while the\n"
     "                      program runs: a chip taken out, another put in)\n",
     set_socket_file},
    {"--flaky-bit", 0, true, port,
     "  --flaky-bit=WORD:BIT  every second read of simulated word WORD comes out\n"
     "                      with bit BIT flipped (a marginal cell)\n",
     set_flaky_bit},
    {"--trace", 0, true, port,
     "  --trace=FILE        record CS, SK, DI and DO as a VCD file (1 us steps)\n", set_trace},
    {"--bit-delay", 0, true, port,
     "  --bit-delay=US      SK high time in microseconds, 1 (default) to 1000, for\n"
     "                      clips and long cables\n",
     set_bit_delay},
    {"--vcc", 0, true, port,
     "  --vcc=5|3.3|2.5|1.8 the chip's supply: a USB adapter clocks as fast as the\n"
     "                      part allows there (-t names the part), and below 4.5 V\n"
     "                      an erase goes word by word\n",
     set_vcc},
    // Taken by both parsers, so that a command can say it has no use for it.
    {"--demo", 0, false, port, "", set_demo},
    // Alone on the command line: main.cpp answers it.
    {"--list-types", 0, false, screen,
     "  --list-types        the chip markings -t takes (as wirelark types)\n", nullptr},

    {"--type", 't', true, common, "", set_type}, // each command words its own help
    // Right after the type in each command's help.
    {"--org", 0, true, command,
     "  --org=8|16          the organisation the chip's ORG pin selects: 16 (the\n"
     "                      default; an open ORG pin selects 16 bits) or 8, where a\n"
     "                      word is a byte; a part of one organisation takes its own\n",
     set_org},
    {"--reads", 0, true, command,
     "  --reads=N           read the chip N times (1 to 100, default 2) before\n"
     "                      saving what it holds; only reads that agree word for\n"
     "                      word are saved\n",
     set_reads},
    {"--majority", 0, false, command,
     "  --majority          with --reads of 3 or more: when reads differ, save each\n"
     "                      word as more than half the reads gave it (exit\n"
     "                      status 1 all the same); a word with no such value\n"
     "                      saves nothing\n",
     set_flag<&CliOptions::majority>},
    {"--pad", 0, false, command,
     "  --pad               a file shorter than the chip is filled up with 0xFF\n",
     set_flag<&CliOptions::pad>},
    {"--backup", 0, true, command,
     "  --backup=FILE       first save what the chip holds to FILE, read as --reads\n"
     "                      says (FILE must not exist yet)\n",
     set_backup},
    {"--only-changed", 0, false, command,
     "  --only-changed      read the chip first and write only the words that\n"
     "                      differ (every word is still verified)\n",
     set_flag<&CliOptions::only_changed>},
    {"--max-list", 0, true, command,
     "  --max-list=N        list at most N differing words (the count stays whole)\n",
     set_max_list},
    {"--byte-order", 0, true, command,
     "  --byte-order=ORDER  low-first (the default, as Load and Save) or\n"
     "                      high-first: how each 16-bit word sits in a file\n",
     set_byte_order},
    {"--format", 0, true, command,
     "  --format=FORMAT     raw or ihex (Intel HEX) for files; without it a file\n"
     "                      read is what its content shows, a file written what\n"
     "                      its name says (.hex, .ihx, .ihex: Intel HEX)\n",
     set_format},
    {"--force", 0, false, command,
     "  --force             go on even when the chip does not answer, or answers\n"
     "                      with another address width than the type's (checked\n"
     "                      first, without writing)\n",
     set_flag<&CliOptions::force>},
    {"--serial", 0, true, command,
     "  --serial=WORD[:COUNT]  put the next number (of --serial-file or\n"
     "                      --serial-pool) into COUNT words (default 2) from\n"
     "                      WORD on, most significant first, over the image;\n"
     "                      it is used once the chip is written and verified\n",
     set_serial},
    {"--serial-file", 0, true, command,
     "  --serial-file=FILE  the next serial number, decimal, 0x hex or a MAC\n"
     "                      address; locked while a run uses it\n",
     set_serial_file},
    {"--serial-pool", 0, true, command,
     "  --serial-pool=NAME  draw the numbers from pool NAME of the --records store\n"
     "                      instead: reserved as a chip's pass begins, used once it\n"
     "                      is written and verified, else given back for the next\n",
     set_serial_pool},
    {"--serial-format", 0, true, command,
     "  --serial-format=F   bin (the default), bcd (four digits a word), dec or hex\n"
     "                      (ASCII digits, zero-padded: two a word), or mac (a\n"
     "                      MAC-48's six bytes from byte 2 x WORD, counted as\n"
     "                      02:00:00:00:00:FE)\n",
     set_serial_format},
    {"--serial-step", 0, true, command,
     "  --serial-step=N     what the number moves on by (default 1)\n", set_serial_step},
    {"--serial-start", 0, true, command,
     "  --serial-start=N    makes the --serial-file holding N when it is missing\n",
     set_serial_start},
    {"--repeat", 0, false, command,
     "  --repeat            chip after chip: wait for the socket to empty, then for\n"
     "                      a chip that answers as the type does, and run on it;\n"
     "                      one line a chip, Ctrl+C while waiting ends with a\n"
     "                      summary (read: FILE holds %d, e.g. dump-%03d.bin, for\n"
     "                      the chip's count)\n",
     set_flag<&CliOptions::repeat>},
    {"--plain", 0, false, command,
     "  --plain             lines as they come, no board on the terminal (the board\n"
     "                      shows with --repeat or several sockets)\n",
     set_flag<&CliOptions::plain>},
    {"--count", 0, true, command, "  --count=N           with --repeat: end after N chips\n",
     set_count},
    {"--first", 0, true, command,
     "  --first=N           with --repeat: count the chips from N on (default 1)\n", set_first},
    {"--settle", 0, true, command,
     "  --settle=MS         with --repeat: how long a chip must answer steadily\n"
     "                      before it is worked on (default 500, 0 to 10000)\n",
     set_settle},
    {"--write-test", 0, false, command,
     "  --write-test        also change one word to its complement and put it\n"
     "                      back: are writes taken, how long is a write cycle\n",
     set_flag<&CliOptions::write_test>},
    {"--records", 0, true, command,
     "  --records=WHERE     the record store: a file (an SQLite database, made when\n"
     "                      missing) or postgresql://... (a PostgreSQL server; the\n"
     "                      password from PGPASSWORD or ~/.pgpass); a record a chip\n",
     set_text<&CliOptions::records>},
    {"--station", 0, true, command,
     "  --station=NAME      this station in the records (default the host name)\n",
     set_text<&CliOptions::station>},
    {"--operator", 0, true, command,
     "  --operator=NAME     who works the station, for the records\n",
     set_text<&CliOptions::operator_name>},
    {"--job", 0, true, command, "  --job=NAME          the job or batch, for the records\n",
     set_text<&CliOptions::job>},
    {"--start", 0, true, command,
     "  --start=N           the pool's first number (decimal, 0x hex, or a MAC\n"
     "                      address as 02:00:00:00:00:00)\n",
     set_text<&CliOptions::pool_start>},
    {"--step", 0, true, command, "  --step=S            what the pool counts on by (default 1)\n",
     set_text<&CliOptions::pool_step>},
    {"--end", 0, true, command,
     "  --end=N             the pool's last number; chips beyond it are refused\n",
     set_text<&CliOptions::pool_end>},
    {"--since", 0, true, command,
     "  --since=TIME        records from TIME on (UTC: 2026-12-26 or\n"
     "                      2026-12-26T08:00:00)\n",
     set_text<&CliOptions::since>},
    {"--result", 0, true, command,
     "  --result=R          records with this result word (ok, mismatch ...)\n",
     set_text<&CliOptions::result_filter>},
    {"--csv", 0, false, command,
     "  --csv               a header line and a line a record, comma-separated\n",
     set_flag<&CliOptions::csv>},
    {"--summary", 0, false, command,
     "  --summary           chips, passed, failed and yield per station and day\n",
     set_flag<&CliOptions::summary>},
    {"--log", 0, true, common, "  --log=FILE          append one line for this run to FILE\n",
     set_log},
    {"--json", 0, false, common,
     "  --json              one JSON object on standard output instead of the text\n",
     set_flag<&CliOptions::json>},
    {"--quiet", 'q', false, common,
     "  -q, --quiet         print nothing but errors, draw no progress bar\n",
     set_flag<&CliOptions::quiet>},
    // Both parsers answer these two before any row is looked up.
    {"--help", 'h', false, common, "  -h, --help          this text\n", nullptr},
    {"--version", 'V', false, screen, "  -V, --version       the version\n", nullptr},
};

const OptionRow* lookup(std::string_view name, bool screen_mode) {
    if (name.size() < 2 || name[0] != '-') return nullptr;
    for (const OptionRow& r : rows) {
        if (name[1] == '-' ? name != r.name : name.size() != 2 || name[1] != r.short_name) continue;
        if (!r.set) return nullptr; // answered by the parsers themselves
        if (screen_mode ? r.group == common || r.group == command : r.group == screen)
            return nullptr;
        return &r;
    }
    return nullptr;
}
} // namespace

const std::vector<OptionRow>& option_rows() { return rows; }
const OptionRow* find_option(std::string_view name) { return lookup(name, false); }
const OptionRow* find_screen_option(std::string_view name) { return lookup(name, true); }

int take_option(const OptionRow& row, std::string_view name, const std::string* value, int argc,
                char** argv, int& i, CliOptions& o, std::string_view see) {
    // Lines about the port options point to the general help.
    const std::string help = row.group == OptionGroup::port ? " (see --help)" : std::string(see);
    const std::string opt(name);
    if (!row.takes_value) {
        if (value) return cli_error(opt + " takes no value");
        return row.set(o, "", see).empty() ? -1 : exit_usage;
    }
    std::string v;
    if (value) {
        v = *value;
    } else {
        // An option word is not taken as a value: "--log --json" is a slip.
        if (i + 1 >= argc || (argv[i + 1][0] == '-' && argv[i + 1][1] != '\0'))
            return cli_error(opt + " needs a value" + help);
        v = argv[++i];
    }
    if (v.empty()) return cli_error(opt + " needs a value" + help);
    const std::string error = row.set(o, v, see);
    return error.empty() ? -1 : cli_error(error);
}

std::string platform_options_help() {
    std::string s;
    for (const OptionRow& r : rows)
        if (r.group == OptionGroup::port) s += r.help;
    return s;
}

std::string apply_vcc(PlatformOptions& p, const ChipMarking* marking, int type,
                      std::string_view marking_text) {
    if (p.vcc < 0) return "";
    const ChipSupply supply = ChipSupply(p.vcc);
    const unsigned khz = chip_clock_khz(marking, type, supply);
    if (!khz)
        return "--vcc=" + std::string(chip_supply_name(supply)) + ": " +
               (marking ? with_article(marking_text) : std::string("the chip")) +
               " is not made to run at " + chip_supply_range(supply);
    // A symmetric clock: SK high and SK low each half the period, and never
    // under the 200 ns the fastest parts want high.
    p.phase_ns = std::max(200u, (500000 + khz - 1) / khz);
    if (p.bit_delay_given) p.phase_ns = std::max(p.phase_ns, 1000 * p.bit_delay_us);
    // The printer port and the simulator keep whole microseconds a phase:
    // a part slower than 500 kHz at this supply slows them too.
    p.bit_delay_us = std::max(p.bit_delay_us, (p.phase_ns + 999) / 1000);
    p.erase_by_words = !chip_eral_allowed(marking, supply);
    return "";
}

int check_platform_options(const PlatformOptions& options) {
    // With several sockets the simulator's settings go to the simulated ones.
    const bool any_sim =
        options.ports.empty() ||
        std::find(options.ports.begin(), options.ports.end(), "") != options.ports.end();
    if (options.sim_setting && !any_sim)
        return cli_error(std::string(options.sim_setting) +
                         " applies only to the simulated programmer");
    if (const std::string error = socket_setups_check(options); !error.empty())
        return cli_error(error);
    if (options.sim.empty_socket && options.sim.do_stuck_low)
        return cli_error("--empty-socket and --do-stuck-low exclude each other");
    // The socket file says which chip is in and what it is.
    const SimOptions& sim = options.sim;
    if (!sim.socket_file.empty()) {
        const char* other = options.sim_part_given       ? "--part"
                            : sim.empty_socket           ? "--empty-socket"
                            : sim.write_protected        ? "--write-protected"
                            : sim.org8                   ? "--x8"
                            : !sim.contents_file.empty() ? "--chip-file"
                                                         : nullptr;
        if (other) return cli_error(std::string(other) + " and --socket-file exclude each other");
    }
    return -1;
}
