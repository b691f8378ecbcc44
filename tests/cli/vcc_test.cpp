// --vcc: the clock a part's datasheet allows at its supply, and whether it
// takes ERAL there, as the options hand them to the adapters and the erase.
#include "cli/command_line.h"
#include "cli/options.h"
#include "state/chips.h"
#include "tests/support/command_line_run.h"
#include <gtest/gtest.h>
#include <string>

namespace {
TEST(Vcc, TheClockAndTheEraseFollowThePartAndItsSupply) {
    struct Case {
        const char* marking; // -t; "" none
        const char* vcc;
        unsigned bit_delay; // 0: not given
        unsigned phase_ns;  // SK high and SK low
        bool by_words;
        unsigned port_us = 1; // the printer port's and the simulator's phase
        std::string error = "";
    } cases[] = {
        {"AT93C86A", "5", 0, 250, false},      // 2 MHz
        {"AT93C46", "3.3", 0, 500, true},      // 1 MHz at 2.7 V
        {"AT93C66", "1.8", 0, 2000, true, 2},  // 250 kHz
        {"93LC86C", "5", 0, 200, false},       // 3 MHz: SK high at least 200 ns
        {"93AA46C", "5", 0, 200, false},       // 3 MHz
        {"93LC56C", "5", 0, 250, false},       // 2 MHz
        {"93AA66A", "1.8", 0, 500, true},      // 1 MHz
        {"93C86", "5", 0, 500, false},         // a plain type: the slowest maker's 1 MHz
        {"", "2.5", 0, 2000, true, 2},         // no type at all: 250 kHz
        {"S-93L46", "3.3", 0, 2000, false, 2}, // ERAL from 2.7 V
        {"AT93C86A", "5", 3, 3000, false, 3},  // --bit-delay slows it further
        {"AT93C66", "1.8", 3, 3000, true, 3},  // longer than the part needs: kept
        {"93C86B", "3.3", 0, 0, false, 1, "--vcc=3.3: a 93C86B is not made to run at 2.7 to 4.5 V"},
        {"93LC66B", "1.8", 0, 0, false, 1,
         "--vcc=1.8: a 93LC66B is not made to run at 1.8 to 2.5 V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.marking) + " at " + c.vcc);
        PlatformOptions p;
        ChipSupply supply;
        ASSERT_TRUE(chip_supply_by_name(c.vcc, supply));
        p.vcc = int(supply);
        if (c.bit_delay) p.bit_delay_us = c.bit_delay, p.bit_delay_given = true;
        const MarkedChip chip = chip_by_marking(c.marking);
        const std::string e =
            apply_vcc(p, *c.marking ? chip.marking : nullptr, chip.type, c.marking);
        EXPECT_EQ(e, c.error);
        if (!c.error.empty()) continue;
        EXPECT_EQ(p.phase_ns, c.phase_ns);
        EXPECT_EQ(p.erase_by_words, c.by_words);
        EXPECT_EQ(p.bit_delay_us, c.port_us);
    }
}

TEST(Vcc, WithoutItNothingChangesAndABadValueIsRefused) {
    PlatformOptions p;
    EXPECT_EQ(apply_vcc(p, nullptr, -1, ""), "");
    EXPECT_EQ(p.phase_ns, 0u);
    EXPECT_FALSE(p.erase_by_words);
    PlatformOptions screen;
    const CliResult bad = run_captured({"--vcc=4"}, [&](int argc, char** argv) {
        return parse_platform_options(argc, argv, screen);
    });
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--vcc: '4' is none of 5, 3.3, 2.5 and 1.8 (volts)"), std::string::npos)
        << bad.err;
    const CliResult low = run_captured({"--vcc=3.3"}, [&](int argc, char** argv) {
        return parse_platform_options(argc, argv, screen);
    });
    EXPECT_EQ(low.status, -1) << low.err;
    EXPECT_EQ(screen.phase_ns, 2000u);  // the plain types' 250 kHz
    EXPECT_EQ(screen.bit_delay_us, 2u); // on the printer port too
    EXPECT_TRUE(screen.erase_by_words);
}
} // namespace
