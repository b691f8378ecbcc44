#include "platform/options.h"
#include "platform/adapters/adapters.h"
#include "platform/adapters/ppdev.h"
#include "platform/lines.h"
#include "platform/ports.h"
#include "platform/sim/sim_programmer.h"
#include "platform/trace.h"
#include "version.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

namespace {
// The options of both modes; the full-screen usage adds --demo, -h and -V.
constexpr const char* port_help =
    "  --port=sim          the simulated programmer (the default)\n"
    "  --port=DEVICE       a real printer port through ppdev, e.g. /dev/parport0\n"
    "  --port=ch341a[:N]   a CH341A programmer with a 93Cxx adapter (N: which one,\n"
    "                      0 the first)\n"
    "  --port=gpio[:CHIP][:CS,SK,DI,DO]  a board's GPIO lines (default gpiochip0,\n"
    "                      lines 8,11,10,9: a Raspberry Pi's SPI0 pins)\n"
    "  --port=ftdi[:SERIAL]  an FT232H, FT2232H or FT4232H in MPSSE mode\n"
    "  --list-ports        list the ports and adapters attached\n"
    "  --part=93Cxx        chip in the simulated socket: 93C46 (default), 93C56,\n"
    "                      93C66, 93C76 or 93C86\n"
    "  --empty-socket      no chip in the simulated socket (DO floats high)\n"
    "  --do-stuck-low      the simulated DO line stuck low\n"
    "  --write-protected   the simulated chip ignores every write\n"
    "  --x8                the simulated chip strapped for 8-bit organisation (ORG\n"
    "                      low: one more address bit, 8 data bits)\n"
    "  --stuck-bit=B:L     data bit B (0 to 15) of every word read stuck at level L\n"
    "                      (0 or 1)\n"
    "  --late-do           the simulated DO answers one clock late\n"
    "  --busy=POLLS        length of the simulated write cycle in status polls\n"
    "                      (default 3000, about 3 ms)\n"
    "  --chip-file=FILE    keep the simulated chip's contents in FILE across runs\n"
    "                      (created erased if missing or empty; word w at bytes 2w, 2w+1)\n"
    "  --socket-file=FILE  what the simulated socket holds, read again at every\n"
    "                      chip select: a line 'empty', or a part with 'x8',\n"
    "                      'protected' and a chip file (FILE can change while the\n"
    "                      program runs: a chip taken out, another put in)\n"
    "  --flaky-bit=WORD:BIT  every second read of simulated word WORD comes out\n"
    "                      with bit BIT flipped (a marginal cell)\n"
    "  --trace=FILE        record CS, SK, DI and DO as a VCD file (1 us steps)\n"
    "  --bit-delay=US      SK high time in microseconds, 1 (default) to 1000, for\n"
    "                      clips and long cables\n";

constexpr const char* help_head =
    "Usage: wirelark [options]\n"
    "The control program of a printer-port programmer for 93C46/56/66/76/86\n"
    "Microwire EEPROMs, in this terminal (80 x 25 or larger).\n"
    "\n";
constexpr const char* help_tail =
    "  --demo              a terminal test screen (colours, glyphs, keys, mouse)\n"
    "                      instead of the program\n"
    "  -h, --help          this text\n"
    "  -V, --version       the version\n"
    "\n"
    "Options take their value after '=' or as the next argument.\n";

constexpr const char* part_names[] = {"93C46", "93C56", "93C66", "93C76", "93C86"};

int bad(std::string line) {
    // One line whatever a name holds: control characters would break it or
    // act on the terminal.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    std::fprintf(stderr, "wirelark: %s\n", line.c_str());
    return 2;
}

int parse_part(std::string_view v) {
    std::string up;
    for (char c : v) up += char(std::toupper(static_cast<unsigned char>(c)));
    if (up.rfind("AT", 0) == 0) up.erase(0, 2);
    for (int i = 0; i < 5; ++i)
        if (up == part_names[i]) return i;
    return -1;
}

// "B:L": a data bit 0..15 and a level 0 or 1.
bool parse_stuck_bit(std::string_view v, int& bit, bool& level) {
    const size_t colon = v.find(':');
    if (colon == v.npos || colon == 0 || colon > 2 || v.size() != colon + 2) return false;
    int b = 0;
    for (char c : v.substr(0, colon)) {
        if (c < '0' || c > '9') return false;
        b = b * 10 + (c - '0');
    }
    const char l = v[colon + 1];
    if (b > 15 || (l != '0' && l != '1')) return false;
    bit = b;
    level = l == '1';
    return true;
}

bool parse_polls(std::string_view v, unsigned& out) {
    if (v.empty()) return false;
    unsigned long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + unsigned(c - '0');
        if (n > 0xFFFFFFFFull) return false; // checked at every digit, so n cannot wrap
    }
    out = unsigned(n);
    return true;
}

std::unique_ptr<SimProgrammer> sim;
std::unique_ptr<PpdevPort> ppdev;
std::unique_ptr<AdapterLines> adapter;
std::unique_ptr<TraceLines> trace_lines;
std::unique_ptr<TraceDevice> trace;
} // namespace

const char* platform_options_help() { return port_help; }

bool platform_option_takes_value(std::string_view name) {
    return name == "--port" || name == "--part" || name == "--busy" || name == "--chip-file" ||
           name == "--trace" || name == "--bit-delay" || name == "--flaky-bit" ||
           name == "--stuck-bit" || name == "--socket-file";
}

int take_platform_option(int argc, char** argv, int& i, PlatformOptions& options) {
    std::string_view arg = argv[i];
    if (arg == "--demo") {
        options.demo = true;
        return 1;
    }
    if (bool* flag = arg == "--empty-socket"      ? &options.sim_empty
                     : arg == "--do-stuck-low"    ? &options.sim_do_low
                     : arg == "--write-protected" ? &options.sim_protected
                     : arg == "--x8"              ? &options.sim_org8
                     : arg == "--late-do"         ? &options.sim_late_do
                                                  : nullptr) {
        *flag = true;
        options.sim_setting = argv[i];
        return 1;
    }
    if (arg.substr(0, 2) != "--" || arg.size() == 2) return 0;

    std::string_view name = arg, value;
    bool has_value = false;
    if (size_t eq = arg.find('='); eq != arg.npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        has_value = true;
    }
    const std::string opt(name);
    const bool takes_value = platform_option_takes_value(name);
    if (!takes_value) {
        if (has_value &&
            (name == "--demo" || name == "--empty-socket" || name == "--do-stuck-low" ||
             name == "--write-protected" || name == "--x8" || name == "--late-do"))
            return bad(opt + " takes no value");
        return 0;
    }
    if (!has_value) {
        // An option word is not taken as a value: "--trace --demo" is a slip.
        if (i + 1 >= argc || (argv[i + 1][0] == '-' && argv[i + 1][1] != '\0'))
            return bad(opt + " needs a value (see --help)");
        value = argv[++i];
    }
    if (value.empty()) return bad(opt + " needs a value (see --help)");

    if (name == "--port") {
        options.port = value == "sim" ? "" : std::string(value);
    } else if (name == "--part") {
        int part = parse_part(value);
        if (part < 0)
            return bad("--part: unknown part '" + std::string(value) +
                       "' (93C46, 93C56, 93C66, 93C76 or 93C86)");
        options.sim_part = part;
        options.sim_part_given = true;
        options.sim_setting = "--part";
    } else if (name == "--busy") {
        if (!parse_polls(value, options.sim_busy))
            return bad("--busy: '" + std::string(value) +
                       "' is not a number of polls (0 to 4294967295)");
        options.sim_setting = "--busy";
    } else if (name == "--stuck-bit") {
        if (!parse_stuck_bit(value, options.sim_stuck_bit, options.sim_stuck_level))
            return bad("--stuck-bit: '" + std::string(value) +
                       "' is not BIT:LEVEL (bit 0 to 15, level 0 or 1)");
        options.sim_setting = "--stuck-bit";
    } else if (name == "--chip-file") {
        options.sim_file = value;
        options.sim_setting = "--chip-file";
    } else if (name == "--socket-file") {
        options.sim_socket = value;
        options.sim_setting = "--socket-file";
    } else if (name == "--bit-delay") {
        unsigned us = 0;
        if (!parse_polls(value, us) || us < 1 || us > 1000)
            return bad("--bit-delay: '" + std::string(value) +
                       "' is not a number of microseconds (1 to 1000)");
        options.bit_delay_us = us;
    } else if (name == "--flaky-bit") {
        size_t colon = value.find(':');
        unsigned word = 0, bit = 16;
        if (colon == value.npos || !parse_polls(value.substr(0, colon), word) || word > 1023 ||
            !parse_polls(value.substr(colon + 1), bit) || bit > 15)
            return bad("--flaky-bit: '" + std::string(value) +
                       "' is not WORD:BIT (word 0 to 1023, bit 0 to 15)");
        options.sim_flaky_word = int(word);
        options.sim_flaky_bit = bit;
        options.sim_setting = "--flaky-bit";
    } else {
        options.trace_file = value;
    }
    return 1;
}

int check_platform_options(const PlatformOptions& options) {
    if (options.sim_setting && !options.port.empty())
        return bad(std::string(options.sim_setting) + " applies only to the simulated programmer");
    if (options.sim_empty && options.sim_do_low)
        return bad("--empty-socket and --do-stuck-low exclude each other");
    // The socket file says which chip is in and what it is.
    if (!options.sim_socket.empty()) {
        const char* other = options.sim_part_given      ? "--part"
                            : options.sim_empty         ? "--empty-socket"
                            : options.sim_protected     ? "--write-protected"
                            : options.sim_org8          ? "--x8"
                            : !options.sim_file.empty() ? "--chip-file"
                                                        : nullptr;
        if (other) return bad(std::string(other) + " and --socket-file exclude each other");
    }
    return -1;
}

int parse_platform_options(int argc, char** argv, PlatformOptions& options, const char* help) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            if (help) {
                std::fputs(help, stdout);
            } else {
                std::fputs(help_head, stdout);
                std::fputs(port_help, stdout);
                std::fputs(help_tail, stdout);
            }
            return 0;
        }
        if (arg == "--list-ports") {
            for (const std::string& line : adapter_list()) std::printf("%s\n", line.c_str());
            return 0;
        }
        if (arg == "-V" || arg == "--version") {
            std::printf("wirelark %s\n", WIRELARK_VERSION);
            return 0;
        }
        if (arg.substr(0, 2) == "--" && arg.find('=') != arg.npos &&
            (arg.substr(0, arg.find('=')) == "--help" ||
             arg.substr(0, arg.find('=')) == "--version"))
            return bad(std::string(arg.substr(0, arg.find('='))) + " takes no value");
        int taken = take_platform_option(argc, argv, i, options);
        if (taken == 2) return 2;
        if (taken == 1) continue;
        if (arg.size() > 1 && arg[0] == '-')
            return bad("unknown option '" + std::string(arg.substr(0, arg.find('='))) +
                       "' (see --help)");
        return bad("unexpected argument '" + std::string(arg) + "' (see --help)");
    }
    return check_platform_options(options);
}

bool attach_port_devices(const PlatformOptions& options, bool (*before_files)()) {
    detach_port_devices();
    PortDevice* device;
    std::string error;
    if (adapter_named(options.port)) {
        adapter = adapter_open(options.port, options.bit_delay_us, error);
        if (!adapter) {
            bad(error);
            return false;
        }
    } else if (!options.port.empty()) {
        ppdev = PpdevPort::open(options.port, error);
        if (!ppdev) {
            bad(error);
            return false;
        }
    }
    if (before_files && !before_files()) {
        abandon_port_devices();
        return false;
    }
    if (options.port.empty()) {
        SimOptions so;
        so.part = options.sim_part;
        so.empty_socket = options.sim_empty;
        so.do_stuck_low = options.sim_do_low;
        so.write_protected = options.sim_protected;
        so.org8 = options.sim_org8;
        so.stuck_bit = options.sim_stuck_bit;
        so.stuck_level = options.sim_stuck_level;
        so.late_do = options.sim_late_do;
        so.busy_polls = options.sim_busy;
        so.contents_file = options.sim_file;
        so.flaky_word = options.sim_flaky_word;
        so.flaky_bit = options.sim_flaky_bit;
        so.socket_file = options.sim_socket;
        sim = SimProgrammer::open(so, error);
        if (!sim) {
            bad(error);
            return false;
        }
        device = sim.get();
    } else {
        device = ppdev.get();
    }
    if (!options.trace_file.empty() && !adapter) {
        std::function<bool()> chip_do;
        if (SimProgrammer* chip = sim.get()) chip_do = [chip] { return chip->do_line(); };
        trace = TraceDevice::open(device, options.trace_file, error, std::move(chip_do));
        if (!trace) {
            bad(error);
            abandon_port_devices();
            return false;
        }
        device = trace.get();
    }
    if (adapter && !options.trace_file.empty()) {
        trace_lines = TraceLines::open(adapter.get(), options.trace_file, error);
        if (!trace_lines) {
            bad(error);
            abandon_port_devices();
            return false;
        }
    }
    port_attach(device);
    lines_attach(trace_lines ? static_cast<Lines*>(trace_lines.get()) : adapter.get());
    return true;
}

void abandon_port_devices() {
    port_attach(nullptr);
    lines_attach(nullptr);
    if (trace_lines) trace_lines->remove_made_file();
    trace_lines.reset();
    adapter.reset();
    if (trace) trace->remove_made_file();
    if (sim) sim->remove_made_file();
    trace.reset();
    sim.reset();
    ppdev.reset();
}

bool detach_port_devices() {
    bool ok = true;
    auto report = [&ok](const std::string& error) {
        if (error.empty()) return;
        bad(error);
        ok = false;
    };
    port_attach(nullptr);
    lines_attach(nullptr);
    if (trace_lines) {
        trace_lines->close();
        report(trace_lines->io_error());
        trace_lines.reset();
    }
    if (adapter) report(adapter->io_error());
    adapter.reset();
    if (trace) {
        trace->close();
        report(trace->io_error());
        trace.reset();
    }
    if (sim) report(sim->write_error());
    if (sim) report(sim->socket_error());
    if (ppdev) report(ppdev->io_error());
    sim.reset();
    ppdev.reset();
    return ok;
}
