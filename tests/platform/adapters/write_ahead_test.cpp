// Writes sent several words ahead on the USB adapters, on the modelled bus
// where the chip's write cycle runs in time: the chip as written, whatever
// its pace does meanwhile, and left safe after a fault.
#include "platform/adapters/ch341a.h"
#include "platform/adapters/ftdi_lines.h"
#include "platform/lines.h"
#include "programmer/passes.h"
#include "programmer/socket.h"
#include "state/state.h"
#include "tests/support/fake_ch341a.h"
#include "tests/support/fake_ftdi.h"
#include "tests/support/program_test.h"
#include "tests/support/quick_sim.h"
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {
// An adapter on its fake, the bus modelled as the benchmarks model it but
// for a round trip of a millisecond on either (full speed). Without
// in_time the chip counts its cycle in polls, as on the unit tests' other
// fakes, however long the adapter waits between them.
struct AheadRig {
    virtual ~AheadRig() = default;
    virtual SimProgrammer& chip() = 0;
    virtual double host_us() const = 0;
    virtual double chip_us() const = 0; // the adapter's own clock

    virtual double round_trip_us() const = 0;
    std::unique_ptr<AdapterLines> lines;
};

template <class Fake>
struct AheadOn : AheadRig {
    Fake fake;
    AheadOn(const SimOptions& o, bool in_time, double us_per_byte,
            const std::function<std::unique_ptr<AdapterLines>(std::string&)>& open)
        : fake(o) {
        fake.round_trip_us = 1000;
        fake.us_per_byte = us_per_byte;
        fake.polls_in_time = in_time;
        std::string error;
        lines = open(error);
    }
    ~AheadOn() override { lines.reset(); }
    SimProgrammer& chip() override { return fake.chip; }
    double host_us() const override { return fake.host_us; }
    double chip_us() const override { return fake.now_us; }
    double round_trip_us() const override { return fake.round_trip_us; }
};
using Ch341aAhead = AheadOn<FakeCh341a>;
using FtdiAhead = AheadOn<FakeFtdi>;

struct AheadKind {
    const char* name;
    std::function<std::unique_ptr<AheadRig>(const SimOptions&, bool in_time)> make;
};
const AheadKind ahead_kinds[] = {
    {"ch341a",
     [](const SimOptions& o, bool t) {
         return std::make_unique<Ch341aAhead>(
             o, t, 0.75, [](std::string& e) { return Ch341aLines::open(0, 1, e); });
     }},
    {"ftdi",
     [](const SimOptions& o, bool t) {
         return std::make_unique<FtdiAhead>(
             o, t, 0.1, [](std::string& e) { return FtdiLines::open("", 1, e); });
     }},
};

constexpr unsigned cycle_us = 2000;

struct WriteAhead : ProgramTest {
    void TearDown() override {
        socket.progress = nullptr;
        socket.attach(nullptr);
        ProgramTest::TearDown();
    }
    SocketContext& socket = screen_socket();
    void fill_image() {
        for (unsigned w = 0; w < 64; ++w) set_image_word(w, uint16_t(w * 0x9E37u + 0x1234u));
    }
    // The rig's chip blank in the socket, the image to write beside it.
    SimProgrammer& seat(AheadRig& rig) {
        SimProgrammer& chip = rig.chip();
        chip.fill(0xFFFF);
        socket.attach(rig.lines.get());
        socket.clear_failure();
        fill_image();
        return chip;
    }
    // CS and SK low, no write enabled: the chip as the pass must leave it.
    static void expect_safe(SimProgrammer& chip) {
        EXPECT_FALSE(chip.write_enabled());
        EXPECT_EQ(chip.read(adapter_data_register) & (adapter_cs | adapter_sk), 0);
    }
};

TEST_F(WriteAhead, TheChipIsAsWrittenWhateverItsPace) {
    struct Case {
        const char* what;
        std::function<void(SimProgrammer&, uint16_t)> meanwhile; // after each word done
        bool protect = false;
    } cases[] = {
        {"a steady cycle", [](SimProgrammer&, uint16_t) {}},
        // Slower than the polls expect: the words after it go to a busy chip.
        {"a cycle that grows mid-pass, then shrinks",
         [](SimProgrammer& c, uint16_t done) {
             if (done == 20) c.set_busy_polls(3 * cycle_us / 2);
             if (done == 30) c.set_busy_polls(5 * cycle_us);
             if (done == 40) c.set_busy_polls(cycle_us / 2);
         }},
        {"a write-protected chip", [](SimProgrammer&, uint16_t) {}, true},
    };
    for (const AheadKind& k : ahead_kinds)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(k.name) + ", " + c.what);
            SimOptions o = quick_sim(0, cycle_us);
            o.write_protected = c.protect;
            auto rig = k.make(o, true);
            ASSERT_TRUE(rig->lines);
            SimProgrammer& chip = seat(*rig);
            socket.progress = [&](uint16_t done) {
                c.meanwhile(chip, done);
                return true;
            };
            const double start = rig->host_us();
            EXPECT_EQ(program_all(), 64);
            EXPECT_EQ(socket.outcome.kind, PassEnd::complete);
            socket.progress = nullptr;
            if (!c.protect) {
                for (unsigned w = 0; w < 64; ++w) EXPECT_EQ(chip.word(w), image_word(w)) << w;
                EXPECT_EQ(verify_all(), 64);
            } else {
                for (unsigned w = 0; w < 64; ++w) EXPECT_EQ(chip.word(w), 0xFFFF) << w;
                EXPECT_EQ(verify_all(), 0);
            }
            // One word at a time would wait a round trip besides each cycle.
            if (std::string(c.what) == "a steady cycle") {
                EXPECT_LT(rig->host_us() - start, 64 * (cycle_us + rig->round_trip_us()));
            }
            expect_safe(chip);
            socket.attach(nullptr);
        }
}

// Polls sent ahead that never find the chip ready, however late they go:
// each word is written again alone, and the wait before the polls stops
// growing at the slowest cycle a chip has.
TEST_F(WriteAhead, PollsThatNeverFindTheChipWaitNoLongerThanTheSlowestCycle) {
    for (const AheadKind& k : ahead_kinds) {
        SCOPED_TRACE(k.name);
        auto rig = k.make(quick_sim(0, 700), false);
        ASSERT_TRUE(rig->lines);
        SimProgrammer& chip = seat(*rig);
        const double start = rig->chip_us();
        EXPECT_EQ(program_all(), 64);
        EXPECT_EQ(socket.outcome.kind, PassEnd::complete);
        for (unsigned w = 0; w < 64; ++w) EXPECT_EQ(chip.word(w), image_word(w)) << w;
        // A word: the slowest cycle for it and for each word sent behind
        // it, then its own ready wait; the same for the last as the first.
        EXPECT_LT(rig->chip_us() - start, 64 * 250000.0);
        expect_safe(chip);
        socket.attach(nullptr);
    }
}

// A fault while words are on their way: the pass is a port failure, every
// word it counts as written is on the chip, and the chip is left safe.
TEST_F(WriteAhead, AFaultMidPipelineLeavesTheChipSafe) {
    struct Case {
        int kind; // in ahead_kinds
        const char* what;
        std::function<void(AheadRig&)> arm; // once word 20 is done
    } cases[] = {
        {0, "an answer fails",
         [](AheadRig& r) {
             auto& f = static_cast<Ch341aAhead&>(r).fake;
             f.answer_fails_at = f.in_transfers + 2;
         }},
        {0, "unplugged",
         [](AheadRig& r) {
             auto& f = static_cast<Ch341aAhead&>(r).fake;
             f.unplug_at = f.transfers + 3;
         }},
        {1, "a read fails",
         [](AheadRig& r) {
             auto& f = static_cast<FtdiAhead&>(r).fake;
             f.fail_read_at = f.reads + 2;
         }},
        {1, "answers lost on the way",
         [](AheadRig& r) {
             auto& f = static_cast<FtdiAhead&>(r).fake;
             f.short_read_at = f.reads + 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ahead_kinds[c.kind].name) + ", " + c.what);
        auto rig = ahead_kinds[c.kind].make(quick_sim(0, cycle_us), true);
        ASSERT_TRUE(rig->lines);
        SimProgrammer& chip = seat(*rig);
        socket.progress = [&](uint16_t done) {
            if (done == 20) c.arm(*rig);
            return true;
        };
        program_all();
        socket.progress = nullptr;
        const PassOutcome end = socket.outcome;
        EXPECT_EQ(end.kind, PassEnd::port_failed);
        EXPECT_GE(end.at, 20);
        EXPECT_LT(end.at, 64);
        for (unsigned w = 0; w < end.at; ++w) EXPECT_EQ(chip.word(w), image_word(w)) << w;
        if (c.kind == 1 || std::string(c.what) != "unplugged") expect_safe(chip);
        socket.attach(nullptr);
    }
}

// Only the words that differ are written (write --only-changed), on a chip
// whose cycle changes at random from word to word: a word written again
// after the next was sent to the busy chip can let the chip take the rest of
// a frame for an instruction of its own, an ERASE or an ERAL; the words off
// the list must come out as the image holds them too.
TEST_F(WriteAhead, TheWordsNotWrittenStayAsTheyWereWhateverThePace) {
    for (const AheadKind& k : ahead_kinds)
        for (uint32_t seed = 36; seed <= 45; ++seed) {
            SCOPED_TRACE(std::string(k.name) + ", pace " + std::to_string(seed));
            auto rig = k.make(quick_sim(0, cycle_us), true);
            ASSERT_TRUE(rig->lines);
            SimProgrammer& chip = seat(*rig);
            uint32_t x = seed * 2654435761u;
            auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 8; };
            // Two words in three already hold what the image does.
            for (unsigned w = 0; w < 64; ++w)
                if (next() % 3 != 0) chip.set_word(w, image_word(w));
            SocketContext& s = screen_socket();
            std::vector<WordDifference> differences;
            compare_all(s, differences);
            socket.progress = [&](uint16_t) {
                chip.set_busy_polls(200 + next() % 7000);
                return true;
            };
            EXPECT_EQ(program_changed(s, differences), differences.size());
            socket.progress = nullptr;
            EXPECT_EQ(socket.outcome.kind, PassEnd::complete);
            for (unsigned w = 0; w < 64; ++w) EXPECT_EQ(chip.word(w), image_word(w)) << w;
            expect_safe(chip);
            socket.attach(nullptr);
        }
}
} // namespace
