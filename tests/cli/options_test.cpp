// The options of both modes as the full-screen parser takes them.
#include "cli/command_line.h"
#include "cli/options.h"
#include "state/chips.h"
#include "tests/support/command_line_run.h"
#include "version.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
struct Parsed : CliResult {
    PlatformOptions options;
};

Parsed parse(std::vector<std::string> args) {
    Parsed p;
    static_cast<CliResult&>(p) = run_captured(std::move(args), [&p](int argc, char** argv) {
        return parse_platform_options(argc, argv, p.options);
    });
    return p;
}

TEST(Options, GoodCommandLines) {
    Parsed none = parse({});
    EXPECT_EQ(none.status, -1);
    EXPECT_EQ(none.err, "");
    EXPECT_EQ(none.options.port, "");
    EXPECT_EQ(none.options.sim.part, 0);
    EXPECT_EQ(none.options.sim.busy_polls, 3000u);
    EXPECT_FALSE(none.options.demo);

    Parsed sim = parse({"--port=sim", "--part", "at93c86", "--busy=0", "--chip-file=c.bin",
                        "--trace", "t.vcd", "--empty-socket", "--demo"});
    EXPECT_EQ(sim.status, -1) << sim.err;
    EXPECT_EQ(sim.options.port, "");
    EXPECT_EQ(sim.options.sim.part, 4);
    EXPECT_EQ(sim.options.sim.busy_polls, 0u);
    EXPECT_EQ(sim.options.sim.contents_file, "c.bin");
    EXPECT_EQ(sim.options.trace_file, "t.vcd");
    EXPECT_TRUE(sim.options.sim.empty_socket);
    EXPECT_TRUE(sim.options.demo);

    Parsed stuck = parse({"--part=93C56", "--do-stuck-low", "--busy", "4294967295"});
    EXPECT_EQ(stuck.status, -1) << stuck.err;
    EXPECT_EQ(stuck.options.sim.part, 1);
    EXPECT_TRUE(stuck.options.sim.do_stuck_low);
    EXPECT_EQ(stuck.options.sim.busy_polls, 4294967295u);

    // The last of repeated options wins; leading zeros do not make a number too large.
    Parsed again = parse({"--busy=7", "--part=93C66", "--busy=000000000000012", "--part=93c76"});
    EXPECT_EQ(again.status, -1) << again.err;
    EXPECT_EQ(again.options.sim.busy_polls, 12u);
    EXPECT_EQ(again.options.sim.part, 3);

    Parsed faults =
        parse({"--write-protected", "--x8", "--late-do", "--stuck-bit", "15:1", "--stuck-bit=3:0"});
    EXPECT_EQ(faults.status, -1) << faults.err;
    EXPECT_TRUE(faults.options.sim.write_protected);
    EXPECT_TRUE(faults.options.sim.org8);
    EXPECT_TRUE(faults.options.sim.late_do);
    EXPECT_EQ(faults.options.sim.stuck_bit, 3);
    EXPECT_FALSE(faults.options.sim.stuck_level);
    EXPECT_EQ(none.options.sim.stuck_bit, -1);

    Parsed port = parse({"--port", "/dev/parport1", "--trace=t.vcd"});
    EXPECT_EQ(port.status, -1) << port.err;
    EXPECT_EQ(port.options.port, "/dev/parport1");

    // The bit delay goes with either port; a flaky cell only with the simulator.
    Parsed slow = parse({"--bit-delay=1000", "--flaky-bit", "1023:15", "--part=93C86"});
    EXPECT_EQ(slow.status, -1) << slow.err;
    EXPECT_EQ(slow.options.bit_delay_us, 1000u);
    EXPECT_EQ(slow.options.sim.flaky_word, 1023);
    EXPECT_EQ(slow.options.sim.flaky_bit, 15u);
    EXPECT_TRUE(slow.options.sim_part_given);
    EXPECT_EQ(parse({"--port=/dev/parport0", "--bit-delay", "7"}).options.bit_delay_us, 7u);
    EXPECT_FALSE(none.options.sim_part_given);
    EXPECT_EQ(none.options.bit_delay_us, 1u);
}

TEST(Options, BadCommandLinesNameTheProblemInOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus' (see --help)"},
        {{"-x"}, "unknown option '-x' (see --help)"},
        {{"--"}, "unknown option '--' (see --help)"},
        {{"image.bin"}, "unexpected argument 'image.bin' (see --help)"},
        {{"--part=93C99"}, "--part: unknown part '93C99' (93C46, 93C56, 93C66, 93C76 or 93C86)"},
        {{"--part"}, "--part needs a value (see --help)"},
        {{"--trace="}, "--trace needs a value (see --help)"},
        {{"--trace", "--demo"}, "--trace needs a value (see --help)"},
        {{"--busy=3ms"}, "--busy: '3ms' is not a number of polls (0 to 4294967295)"},
        {{"--busy=4294967296"}, "--busy: '4294967296' is not a number of polls (0 to 4294967295)"},
        {{"--busy=-1"}, "--busy: '-1' is not a number of polls (0 to 4294967295)"},
        {{"--busy=99999999999999999999999"},
         "--busy: '99999999999999999999999' is not a number of polls (0 to 4294967295)"},
        {{"--busy="}, "--busy needs a value (see --help)"},
        {{"--port", ""}, "--port needs a value (see --help)"},
        {{"--part=93C\n46\x1b[2J"},
         "--part: unknown part '93C?46?[2J' (93C46, 93C56, 93C66, "
         "93C76 or 93C86)"},
        {{"--demo=yes"}, "--demo takes no value"},
        {{"--x8=1"}, "--x8 takes no value"},
        {{"--stuck-bit=16:1"}, "--stuck-bit: '16:1' is not BIT:LEVEL (bit 0 to 15, level 0 or 1)"},
        {{"--stuck-bit=3"}, "--stuck-bit: '3' is not BIT:LEVEL (bit 0 to 15, level 0 or 1)"},
        {{"--stuck-bit=3:2"}, "--stuck-bit: '3:2' is not BIT:LEVEL (bit 0 to 15, level 0 or 1)"},
        {{"--stuck-bit=:1"}, "--stuck-bit: ':1' is not BIT:LEVEL (bit 0 to 15, level 0 or 1)"},
        {{"--stuck-bit=-1:1"}, "--stuck-bit: '-1:1' is not BIT:LEVEL (bit 0 to 15, level 0 or 1)"},
        {{"--late-do", "--port=/dev/parport0"},
         "--late-do applies only to the simulated programmer"},
        {{"--port=/dev/parport0", "--part=93C66"},
         "--part applies only to the simulated programmer"},
        {{"--empty-socket", "--port=/dev/parport0"},
         "--empty-socket applies only to the simulated programmer"},
        {{"--empty-socket", "--do-stuck-low"},
         "--empty-socket and --do-stuck-low exclude each other"},
        {{"--bit-delay=0"}, "--bit-delay: '0' is not a number of microseconds (1 to 1000)"},
        {{"--bit-delay=1001"}, "--bit-delay: '1001' is not a number of microseconds (1 to 1000)"},
        {{"--bit-delay=2us"}, "--bit-delay: '2us' is not a number of microseconds (1 to 1000)"},
        {{"--flaky-bit=5"}, "--flaky-bit: '5' is not WORD:BIT (word 0 to 1023, bit 0 to 15)"},
        {{"--flaky-bit=1024:0"},
         "--flaky-bit: '1024:0' is not WORD:BIT (word 0 to 1023, bit 0 to 15)"},
        {{"--flaky-bit=3:16"}, "--flaky-bit: '3:16' is not WORD:BIT (word 0 to 1023, bit 0 to 15)"},
        {{"--port=/dev/parport0", "--flaky-bit=3:1"},
         "--flaky-bit applies only to the simulated programmer"},
        {{"--socket-file=s", "--chip-file=c"}, "--chip-file and --socket-file exclude each other"},
        {{"--part=93C66", "--socket-file=s"}, "--part and --socket-file exclude each other"},
        {{"--socket-file=s", "--port=/dev/parport0"},
         "--socket-file applies only to the simulated programmer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed p = parse(c.args);
        EXPECT_EQ(p.status, 2) << c.line;
        EXPECT_EQ(p.err, "wirelark: " + c.line + "\n");
        EXPECT_EQ(p.out, "");
    }
}

TEST(Options, HelpAndVersion) {
    Parsed help = parse({"--part=93C46", "--help", "--bogus"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* opt :
         {"--port=sim", "--port=DEVICE", "--part=", "--empty-socket", "--do-stuck-low",
          "--write-protected", "--x8", "--stuck-bit=", "--late-do", "--busy=", "--chip-file=",
          "--trace=", "--demo", "terminal test screen", "--help", "--version"})
        EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
    EXPECT_EQ(help.out, usage_text()); // the one usage text main prints
    EXPECT_EQ(parse({"-h"}).out, help.out);

    // Among other options too, as --help and --list-ports.
    Parsed types = parse({"--bit-delay=5", "--list-types"});
    EXPECT_EQ(types.status, 0) << types.err;
    EXPECT_EQ(types.out, chip_marking_table());
    // With --json, before or after, the listings are one object each, as types --json.
    Parsed types_json = parse({"--json", "--list-types"});
    EXPECT_EQ(types_json.status, 0) << types_json.err;
    EXPECT_EQ(types_json.out.rfind("{\"command\":\"types\",\"result\":\"ok\",\"exit_status\":0,"
                                   "\"markings\":[{\"marking\":",
                                   0),
              0u)
        << types_json.out;
    Parsed ports_json = parse({"--list-ports", "--json"});
    EXPECT_EQ(ports_json.status, 0) << ports_json.err;
    EXPECT_EQ(
        ports_json.out.rfind("{\"command\":\"list-ports\",\"result\":\"ok\",\"exit_status\":0,"
                             "\"ports\":[{\"port\":\"sim\",\"what\":\"the simulated programmer\"}",
                             0),
        0u)
        << ports_json.out;
    EXPECT_EQ(ports_json.out.back(), '\n');

    Parsed version = parse({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("wirelark ") + WIRELARK_VERSION + "\n");
}
} // namespace
