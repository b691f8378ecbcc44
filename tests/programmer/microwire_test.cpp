#include "platform/ports.h"
#include "platform/sim/sim_programmer.h"
#include "programmer/microwire.h"
#include "state/state.h"
#include "tests/programmer/wire_probe.h"
#include "tests/support/port_tap.h"
#include "tests/support/program_test.h"
#include "tests/support/timed_wire.h"
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {
using std::chrono::microseconds;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct Driver : ProgramTest {
    TimedWire timed;
    std::unique_ptr<SimProgrammer> sim;
    std::unique_ptr<WireProbe> probe;

    void insert(int part, unsigned busy = 2) {
        sim = std::make_unique<SimProgrammer>(quick_sim(part, busy));
        probe = std::make_unique<WireProbe>(sim.get());
        port_attach(probe.get());
        state_reset();
        device_type = int16_t(part);
    }
    void SetUp() override {
        ProgramTest::SetUp();
        insert(0);
    }
};

TEST_F(Driver, EwenIsNineBitsBetweenCsEdgesByteForByte) {
    mw_ewen();
    const std::vector<uint8_t> expected = {
        0x3F,                                                                   // CS high
        0xBF, 0xFF, 0xBF, 0x3F, 0x7F, 0x3F, 0x3F, 0x7F, 0x3F,                   // 1 0 0
        0xBF, 0xFF, 0xBF, 0xBF, 0xFF, 0xBF,                                     // 1 1
        0x3F, 0x7F, 0x3F, 0x3F, 0x7F, 0x3F, 0x3F, 0x7F, 0x3F, 0x3F, 0x7F, 0x3F, // 0 0 0 0
        0x3E,                                                                   // CS low
    };
    std::vector<uint8_t> got;
    for (const auto& a : probe->log) got.push_back(a.value);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(probe->story(), "[100110000]");
    EXPECT_TRUE(sim->write_enabled());
    EXPECT_EQ(port_shadow, 0x3E);
}

TEST_F(Driver, ReadOfWord25ComesBackUnshifted) {
    sim->set_word(0x25, 0xA55A);
    EXPECT_EQ(mw_read(0x25), 0xA55A);
    EXPECT_EQ(probe->story(), "[110100101" + repeat("1r", 16) + "]");
    EXPECT_EQ(probe->broken_rule(), "");
    EXPECT_EQ(port_shadow, 0xBE) << "DI keeps bit 0 of the word number";
}

TEST_F(Driver, ReadCostsOnePortAccessPerLineChangeOnEveryType) {
    const int accesses[] = {77, 83, 83, 89, 89};
    static_assert(std::size(accesses) == device_count);
    for (int t = 0; t < device_count; ++t) {
        insert(t);
        const unsigned last = sim->word_total() - 1;
        sim->set_word(last, 0x8001);
        sim->set_word(0, 0x7FFE);
        EXPECT_EQ(mw_read(uint16_t(last)), 0x8001) << t;
        EXPECT_EQ(probe->log.size(), size_t(accesses[t])) << t;
        probe->clear();
        EXPECT_EQ(mw_read(0), 0x7FFE) << t;
        EXPECT_EQ(probe->log.size(), size_t(accesses[t])) << t;
    }
}

TEST_F(Driver, WriteOfWord3ToA93C56InFull) {
    insert(1, 2);
    EXPECT_EQ(mw_write(3, 0x1234), 0);
    EXPECT_EQ(probe->story(), "[10011000000]" // EWEN
                              "[101"
                              "00000011"         // WRITE, word 3
                              "0001001000110100" // 0x1234, bit 15 first
                              "]["               // CS low, then high for the polls
                              "rrr"              // busy, busy, ready
                              "10000000000]");   // EWDS, CS still high at its start
    EXPECT_EQ(probe->broken_rule(), "");
    EXPECT_EQ(sim->word(3), 0x1234);
    EXPECT_FALSE(sim->write_enabled());
    EXPECT_EQ(port_shadow, 0x3E);

    // The EWDS frame's CS high is a write that changes nothing.
    auto& log = probe->log;
    size_t last_poll = 0;
    for (size_t i = 0; i < log.size(); ++i)
        if (!log[i].is_write) last_poll = i;
    ASSERT_LT(last_poll + 1, log.size());
    EXPECT_EQ(log[last_poll + 1].value, 0x3F);
    EXPECT_EQ(log.size(), 35u + 82u + 2u + 3u + 35u);

    // CS stays low for at least one bit delay before the polls.
    size_t fall = last_poll - 4, rise = last_poll - 3;
    ASSERT_EQ(log[fall].value, 0x3E);
    ASSERT_EQ(log[rise].value, 0x3F);
    EXPECT_GE(log[rise].at - log[fall].at, microseconds(1));
}

TEST_F(Driver, WordNumbersAboveTheFieldAreDropped) {
    sim->set_word(0, 0x0000);
    EXPECT_EQ(mw_write(64, 0xC0DE), 0);
    EXPECT_EQ(sim->word(0), 0xC0DE);
    EXPECT_EQ(probe->story().substr(0, 21), "[100110000][101000000");
    probe->clear();
    EXPECT_EQ(mw_read(64 + 63), sim->word(63));
    EXPECT_EQ(probe->story().substr(0, 10), "[110111111");
}

TEST_F(Driver, EraseAllIsEwenEralWaitEwds) {
    for (unsigned w = 0; w < 64; ++w) sim->set_word(w, uint16_t(w));
    EXPECT_EQ(mw_erase_all(), 0);
    EXPECT_EQ(probe->story(), "[100110000][100100000][rrr100000000]");
    EXPECT_EQ(probe->broken_rule(), "");
    for (unsigned w = 0; w < 64; ++w) EXPECT_EQ(sim->word(w), 0xFFFF) << w;
    EXPECT_FALSE(sim->write_enabled());
    EXPECT_EQ(port_shadow, 0x3E);
}

TEST_F(Driver, EwdsIsAZeroField) {
    insert(4);
    mw_ewen();
    mw_ewds();
    EXPECT_EQ(probe->story(), "[1001100000000][1000000000000]");
    EXPECT_FALSE(sim->write_enabled());
}

TEST_F(Driver, ReadyWaitGivesUpOnlyPast100000BusyPolls) {
    struct Case {
        unsigned busy;
        int8_t status;
        uint64_t polls;
    };
    const Case cases[] = {{0, 0, 1}, {1, 0, 2}, {100000, 0, 100001}, {100001, -1, 100001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "busy for " << c.busy);
        insert(0, c.busy);
        PortTap counter(sim.get());
        port_attach(&counter);
        EXPECT_EQ(mw_write(5, 0x0505), c.status) << "busy for " << c.busy;
        EXPECT_EQ(counter.reads, c.polls) << "busy for " << c.busy;
        EXPECT_EQ(sim->word(5), 0x0505);
    }
    insert(0, 100001);
    EXPECT_EQ(mw_erase_all(), -1);
}

TEST_F(Driver, NoDoMeansNoHang) {
    SimOptions o;
    o.latency_ns = 0;
    o.do_stuck_low = true;
    SimProgrammer stuck(o);
    PortTap counter(&stuck);
    port_attach(&counter);
    EXPECT_EQ(mw_write(0, 0x1234), -1);
    EXPECT_EQ(counter.reads, 100001u);
    EXPECT_EQ(mw_erase_all(), -1);
    EXPECT_EQ(mw_read(0), 0x0000);

    o.do_stuck_low = false;
    o.empty_socket = true;
    SimProgrammer empty(o);
    port_attach(&empty);
    EXPECT_EQ(mw_write(0, 0x1234), 0);
    EXPECT_EQ(mw_read(0), 0xFFFF);
}

TEST_F(Driver, SkPhasesAndCsLowBetweenFramesLastAtLeastOneMicrosecond) {
    mw_write(1, 0x5AA5);
    mw_read(1);
    mw_read(2);
    mw_erase_all();
    ASSERT_EQ(probe->broken_rule(), "");
    auto& log = probe->log;
    uint8_t prev = 0x3E;
    WireProbe::Clock::time_point sk_rose{}, sk_fell{}, cs_fell{};
    bool seen_fall = false, seen_cs_fall = false;
    int sk_highs = 0, sk_lows = 0, cs_lows = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (!log[i].is_write) continue;
        uint8_t v = log[i].value;
        auto t = log[i].at;
        if (!(prev & 0x40) && (v & 0x40)) {
            if (seen_fall && (prev & 0x01)) {
                EXPECT_GE(t - sk_fell, microseconds(1)) << "SK low before access " << i;
                ++sk_lows;
            }
            sk_rose = t;
        }
        if ((prev & 0x40) && !(v & 0x40)) {
            EXPECT_GE(t - sk_rose, microseconds(1)) << "SK high before access " << i;
            sk_fell = t;
            seen_fall = true;
            ++sk_highs;
        }
        if ((prev & 0x01) && !(v & 0x01)) cs_fell = t, seen_cs_fall = true;
        if (!(prev & 0x01) && (v & 0x01) && seen_cs_fall) {
            EXPECT_GE(t - cs_fell, microseconds(1)) << "CS low before access " << i;
            ++cs_lows;
        }
        prev = v;
    }
    EXPECT_EQ(sk_highs, (9 + 25 + 9) + 25 + 25 + (9 + 9 + 9));
    EXPECT_GT(sk_lows, 100);
    EXPECT_EQ(cs_lows, 2 + 1 + 1 + 3); // every CS rise after a fall
}

// The counts a measured pass is set against: each wait of its own, and each
// minimum phase with the accesses that already lay inside it.
TEST_F(Driver, WaitCountsForTheWireFloor) {
    struct Case {
        const char* name;
        int part;
        void (*run)();
        uint64_t bit_delays, phases[4];
    } cases[] = {
        // CS low and the SK low before the first sample have nothing inside.
        {"READ, A = 10", 4, [] { mw_read(5); }, 29, {2, 12 + 15, 0, 1}},
        // EWEN and WRITE each wait for CS low; EWDS starts with CS still high.
        {"WRITE, A = 8", 1, [] { mw_write(3, 0x1234); }, 11 + 27 + 1 + 11, {2, 10 + 26 + 10, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert(c.part);
        mw_read(0); // a frame before, as in a pass
        probe->clear();
        const MwWaitCounts before = screen_socket().wait_counts;
        c.run();
        EXPECT_EQ(screen_socket().wait_counts.accesses - before.accesses, probe->log.size())
            << c.name;
        EXPECT_EQ(screen_socket().wait_counts.bit_delays - before.bit_delays, c.bit_delays)
            << c.name;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(screen_socket().wait_counts.phases[k] - before.phases[k], c.phases[k])
                << c.name << ", phases with " << k << " accesses inside";
    }
}
} // namespace

namespace {
std::string bits(unsigned v, unsigned n) {
    std::string s;
    for (unsigned b = n; b-- > 0;) s += (v >> b & 1) ? '1' : '0';
    return s;
}

// Strapped for bytes, every frame carries one address bit more and 8 data
// bits; the chip's byte b is the image's byte b.
TEST_F(Driver, EightBitFramesInEachWidth) {
    struct Case {
        int part;
        unsigned a; // address bits in 8-bit organisation
        unsigned byte;
    };
    for (const Case& c : {Case{0, 7, 0x5B}, Case{1, 9, 0xA3}, Case{3, 11, 0x2C5}}) {
        SCOPED_TRACE(::testing::Message() << "A = " << c.a);
        SimOptions o = quick_sim(c.part, 2);
        o.org8 = true;
        sim = std::make_unique<SimProgrammer>(o);
        probe = std::make_unique<WireProbe>(sim.get());
        port_attach(probe.get());
        state_reset();
        device_type = int16_t(c.part);
        device_org = ChipOrg::x8;
        const auto chip_byte = [&](unsigned b) { return sim->word(b / 2) >> (b % 2 * 8) & 0xFF; };
        const std::string ewen = "[100" + bits(0b11u << (c.a - 2), c.a) + "]";
        const std::string ewds_after_wait = "100" + bits(0, c.a) + "]";

        EXPECT_EQ(mw_write(uint16_t(c.byte), 0xA7), 0);
        EXPECT_EQ(probe->story(),
                  ewen + "[101" + bits(c.byte, c.a) + bits(0xA7, 8) + "][rrr" + ewds_after_wait);
        EXPECT_EQ(chip_byte(c.byte), 0xA7u);
        EXPECT_EQ(chip_byte(c.byte ^ 1), 0xFFu) << "its neighbour in the same word";

        probe->clear();
        EXPECT_EQ(mw_read(uint16_t(c.byte)), 0xA7);
        const char last = (c.byte & 1) ? '1' : '0';
        EXPECT_EQ(probe->story(),
                  "[110" + bits(c.byte, c.a) + repeat(std::string(1, last) + "r", 8) + "]");

        const uint8_t before = port_shadow; // DI holds the last address bit
        probe->clear();
        EXPECT_EQ(mw_erase_all(), 0);
        EXPECT_EQ(probe->story(),
                  ewen + "[100" + bits(0b10u << (c.a - 2), c.a) + "][rrr" + ewds_after_wait);
        EXPECT_EQ(chip_byte(c.byte), 0xFFu);
        EXPECT_EQ(probe->broken_rule(before), "");
        EXPECT_FALSE(sim->write_enabled());
    }
}
} // namespace
