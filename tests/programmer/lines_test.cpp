// The steps on an adapter that, as a USB one does, runs nothing until a
// flush: frames must come out whole, with their samples after the flush.
#include "platform/adapter.h"
#include "platform/lines.h"
#include "platform/ports.h"
#include "platform/sim/sim_programmer.h"
#include "programmer/microwire.h"
#include "programmer/passes.h"
#include "programmer/probe.h"
#include "tests/support/program_test.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Queues every step and plays the queue onto the simulated adapter's port at
// the flush.
struct QueuedLines : Lines {
    PortDevice& port;
    unsigned batch;
    std::vector<int> queue;  // a data register value, or -1 for a DO sample
    std::vector<int> played; // all of it, flushed
    unsigned flushes = 0, holds = 0;
    bool drop_samples = false; // a short read: every sample of a flush lost
    std::string story;         // "f" a flush with nothing queued stands out

    QueuedLines(PortDevice& p, unsigned polls) : port(p), batch(polls) {}
    void set(bool cs, bool sk, bool di) override { queue.push_back(adapter_data(cs, sk, di)); }
    void hold() override { ++holds; }
    void sample() override { queue.push_back(-1); }
    void flush(std::vector<bool>& samples) override {
        ++flushes;
        played.insert(played.end(), queue.begin(), queue.end());
        for (int v : queue) {
            if (v < 0)
                samples.push_back(port.read(adapter_status_register) & adapter_do);
            else
                port.write(adapter_data_register, uint8_t(v));
        }
        if (drop_samples) samples.clear();
        story += queue.empty() ? "f" : "F";
        queue.clear();
    }
    unsigned polls_per_flush() const override { return batch; }
};

struct Queued : ProgramTest {
    SimProgrammer sim{quick_sim(2, 3)};
    QueuedLines lines{sim, 8};
    void SetUp() override {
        ProgramTest::SetUp();
        device_type = 2;
        screen_socket().attach(&lines);
    }
    void TearDown() override {
        screen_socket().attach(nullptr);
        ProgramTest::TearDown();
    }
};

TEST_F(Queued, EachInstructionFlushesOnlyWhereItMustDecide) {
    sim.set_word(0x9A, 0xBEEF);
    EXPECT_EQ(mw_read(0x9A), 0xBEEF);
    EXPECT_EQ(lines.story, "F") << "a READ is one flush";

    lines.story.clear();
    EXPECT_EQ(mw_write(0x21, 0x1234), 0);
    EXPECT_EQ(sim.word(0x21), 0x1234);
    EXPECT_FALSE(sim.write_enabled());
    // EWEN, WRITE and the first eight polls (three busy, then ready); EWDS.
    EXPECT_EQ(lines.story, "FF");

    lines.story.clear();
    sim.set_word(5, 0);
    EXPECT_EQ(mw_erase_all(), 0);
    EXPECT_EQ(sim.word(5), 0xFFFF);
    EXPECT_EQ(lines.story, "FF");
    EXPECT_TRUE(lines.queue.empty());
}

TEST_F(Queued, TheReadyWaitCountsBusyPollsAcrossBatches) {
    for (unsigned busy : {0u, 7u, 8u, 20u}) {
        SCOPED_TRACE(busy);
        SimProgrammer slow(quick_sim(2, busy));
        QueuedLines queued(slow, 8);
        screen_socket().attach(&queued);
        device_type = 2;
        const MwReady r = mw_write_frames(screen_socket(), 3, 0x5555, 8, 16);
        EXPECT_TRUE(r.ready);
        EXPECT_EQ(r.polls, busy);
        EXPECT_EQ(queued.flushes, busy / 8 + 2);
        EXPECT_EQ(slow.word(3), 0x5555);
    }
}

TEST_F(Queued, PassesAndTheProbeRunOnIt) {
    for (unsigned w = 0; w < 256; ++w) set_image_word(w, uint16_t(w * 0x0101 ^ 0x5A));
    EXPECT_EQ(program_all(), 256);
    EXPECT_EQ(verify_all(), 256);
    for (unsigned w = 0; w < 256; ++w) ASSERT_EQ(sim.word(w), image_word(w)) << w;

    const ProbeResult found = probe_chip(screen_socket(), {true, true});
    EXPECT_EQ(found.presence, ProbePresence::chip);
    EXPECT_EQ(found.address_bits, 8);
    EXPECT_TRUE(found.writes_taken);
    EXPECT_FALSE(found.not_put_back);
    EXPECT_FALSE(sim.write_enabled());
}

// Samples that never came back are a failed port, not a crash or a hang.
TEST_F(Queued, ASampleShortFlushMarksThePortFailed) {
    lines.drop_samples = true;
    screen_socket().clear_failure();
    EXPECT_EQ(mw_read(3), 0x0000);
    EXPECT_TRUE(screen_socket().port_failed());
    EXPECT_EQ(mw_write(3, 0x1234), -1) << "DO taken as low: never ready";
    EXPECT_EQ(read_all(), 256);
    EXPECT_EQ(screen_socket().outcome.kind, PassEnd::port_failed);
    screen_socket().clear_failure();
}

// An adapter attached anew starts with its lines low, whatever the last one
// was left with (DI high after reading an odd word).
TEST_F(Queued, LinesAttachedAnewStartLow) {
    for (int i = 0; i < 2; ++i) {
        QueuedLines fresh(sim, 8);
        screen_socket().attach(&fresh);
        mw_read(1);
        ASSERT_FALSE(fresh.played.empty());
        EXPECT_EQ(fresh.played[0], idle_data | adapter_cs) << "CS alone rises, attach " << i;
        EXPECT_EQ(fresh.played.back(), idle_data | adapter_di) << "DI keeps the last bit";
    }
    screen_socket().attach(&lines);
}
} // namespace
