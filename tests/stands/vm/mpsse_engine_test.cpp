// The FT232H gadget's MPSSE engine against the simulated chip: frames sent
// as the clocking commands a host would use, the chip read back.
#include "tests/stands/vm/mpsse_engine.h"
#include "tests/support/quick_sim.h"
#include <gtest/gtest.h>

namespace {
// CS (ADBUS3) high or low, SK and DI low, as outputs.
std::vector<uint8_t> cs(bool high) { return {0x80, uint8_t(high ? 0x08 : 0x00), 0x0B}; }
// n bits (1..8) MSB first, out on the falling edge.
std::vector<uint8_t> bits(unsigned value, unsigned n) {
    return {0x13, uint8_t(n - 1), uint8_t(value << (8 - n))};
}
// Start bit, opcode and a 93C46's six address bits: nine bits.
std::vector<uint8_t> head(unsigned opcode, unsigned address) {
    std::vector<uint8_t> c = bits(0x4 | opcode, 3);
    const auto a = bits(address, 6);
    c.insert(c.end(), a.begin(), a.end());
    return c;
}

struct Engine {
    SimProgrammer chip{quick_sim()};
    MpsseEngine engine{chip};
    std::vector<uint8_t> run(std::initializer_list<std::vector<uint8_t>> commands) {
        std::vector<uint8_t> all, answer;
        for (const auto& c : commands) all.insert(all.end(), c.begin(), c.end());
        engine.feed(all.data(), all.size(), answer);
        return answer;
    }
};
} // namespace

TEST(MpsseEngine, ReadsAWordWithTheClockingCommands) {
    struct Case {
        const char* name;
        uint8_t read_cmd; // two bytes in
        std::vector<uint8_t> want;
    };
    // DO moves on SK's rise: taken at the fall it is the bit that rise put out;
    // taken at the rise it is still the one before (the dummy 0 first).
    const Case cases[] = {
        {"bytes in, falling edge", 0x24, {0xBE, 0xEF}},
        {"bytes in, rising edge", 0x20, {0x5F, 0x77}},
        {"bytes in, falling edge, LSB first", 0x2C, {0x7D, 0xF7}},
    };
    for (const Case& c : cases) {
        Engine e;
        e.chip.set_word(3, 0xBEEF);
        const auto got = e.run({cs(true), head(2, 3), {c.read_cmd, 0x01, 0x00}, cs(false)});
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(MpsseEngine, WritesAWord) {
    Engine e;
    e.run({cs(true), head(0, 0x30), cs(false)}); // EWEN
    e.run({cs(true), head(1, 5), {0x11, 0x01, 0x00, 0x12, 0x34}, cs(false), cs(true)});
    for (int i = 0; i < 10 && !(e.run({{0x81}})[0] & 0x04); ++i) {
    }
    EXPECT_EQ(e.chip.word(5), 0x1234);
    EXPECT_FALSE(e.chip.busy());
}

TEST(MpsseEngine, AnswersABadCommandAndWaitsForTheRestOfACutOne) {
    Engine e;
    EXPECT_EQ(e.run({{0xAB}}), (std::vector<uint8_t>{0xFA, 0xAB}));
    // GPIO low byte in two pieces: nothing changes until the last byte.
    std::vector<uint8_t> answer;
    const uint8_t first[] = {0x80, 0x08}, rest[] = {0x0B, 0x81};
    e.engine.feed(first, sizeof first, answer);
    EXPECT_TRUE(answer.empty());
    e.engine.feed(rest, sizeof rest, answer);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0] & 0x08, 0x08); // CS reads back high
}
