// Sockets side by side: each context holds all of one socket, so two run
// their passes on two threads at once and neither sees the other.
#include "platform/adapter.h"
#include "platform/ports.h"
#include "platform/sim/sim_programmer.h"
#include "programmer/microwire.h"
#include "programmer/passes.h"
#include "programmer/probe.h"
#include "state/image.h"
#include "state/state.h"
#include "tests/support/quick_sim.h"
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {
// Counts what reaches the process's port: nothing should, the sockets have their own.
struct ProcessPortCount : PortDevice {
    unsigned accesses = 0;
    void write(uint16_t, uint8_t) override { ++accesses; }
    uint8_t read(uint16_t) override { return ++accesses, 0xFF; }
};

// Lines that lose every sample: each flush marks its socket's port failed.
struct SamplelessLines : Lines {
    void set(bool, bool, bool) override {}
    void hold() override {}
    void sample() override {}
    void flush(std::vector<bool>&) override {}
};

struct SocketBench {
    SimProgrammer sim;
    SocketContext socket{&sim};
    std::vector<uint8_t> image = std::vector<uint8_t>(image_size, 0);
    unsigned progress_calls = 0;
    std::vector<PassOutcome> outcomes;

    SocketBench(int type, bool x8, unsigned busy, uint8_t seed)
        : sim(with_org(quick_sim(type, busy), x8)) {
        socket.type = type;
        socket.org = x8 ? ChipOrg::x8 : ChipOrg::x16;
        socket.image = image.data();
        socket.progress = [this](uint16_t) { return ++progress_calls, true; };
        for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + seed);
    }
    static SimOptions with_org(SimOptions o, bool x8) {
        o.org8 = x8;
        return o;
    }
    unsigned units() const { return chip_units(socket.type, socket.org); }
    // Written, verified, read back into a cleared image and compared, twice.
    void run() {
        const std::vector<uint8_t> wanted = image;
        for (int round = 0; round < 2; ++round) {
            program_all(socket);
            outcomes.push_back(socket.outcome);
            verify_all(socket);
            outcomes.push_back(socket.outcome);
            std::fill(image.begin(), image.end(), 0);
            read_all(socket);
            outcomes.push_back(socket.outcome);
            std::copy(wanted.begin(), wanted.begin() + long(units()), image.begin());
        }
        probe = probe_chip(socket, {true, false});
    }
    ProbeResult probe;
};

TEST(Sockets, TwoContextsOnTwoThreadsSeeNothingOfEachOther) {
    ProcessPortCount process_port;
    port_attach(&process_port);
    const uint8_t shadow_before = port_shadow;
    SocketBench small(0, false, 3, 0x11), large(4, true, 7, 0x5C);
    // A third socket whose port fails on every flush, all the while.
    SamplelessLines dead;
    SocketContext failing;
    std::vector<uint8_t> scratch(image_size);
    failing.image = scratch.data();
    failing.attach(&dead);
    std::atomic<bool> done{false};
    unsigned failed_passes = 0;
    std::thread t3([&] {
        while (!done) {
            read_all(failing);
            failed_passes += failing.outcome.kind == PassEnd::port_failed;
        }
    });
    std::thread t1([&] { small.run(); }), t2([&] { large.run(); });
    t1.join();
    t2.join();
    done = true;
    t3.join();
    port_attach(nullptr);

    for (SocketBench* b : {&small, &large}) {
        SCOPED_TRACE(b->socket.type);
        const unsigned n = b->units();
        for (unsigned u = 0; u < n; ++u) {
            const uint16_t cell = b->socket.org == ChipOrg::x8
                                      ? uint16_t(b->sim.word(u / 2) >> (u % 2 * 8) & 0xFF)
                                      : b->sim.word(u);
            ASSERT_EQ(cell, image_unit(b->image.data(), u, b->socket.org == ChipOrg::x8)) << u;
        }
        for (const PassOutcome& o : b->outcomes) {
            EXPECT_EQ(o.kind, PassEnd::complete);
            EXPECT_EQ(o.at, n);
        }
        EXPECT_EQ(b->progress_calls, 6 * n);
        EXPECT_EQ(b->socket.wait_counts.accesses, b->sim.port_accesses())
            << "each socket counts its own accesses";
        EXPECT_EQ(b->probe.presence, ProbePresence::chip);
        EXPECT_FALSE(b->socket.port_failed());
    }
    EXPECT_EQ(small.probe.address_bits, 6);
    EXPECT_EQ(large.probe.address_bits, 11);
    EXPECT_TRUE(large.probe.odd_width);
    EXPECT_GT(failed_passes, 0u);
    EXPECT_EQ(process_port.accesses, 0u) << "nothing went to the process's port";
    EXPECT_EQ(port_shadow, shadow_before) << "the screen's shadow is not a socket's";
}
// A port device of the socket's own that fails marks that socket, not the
// process's port the screen's commands run on.
TEST(Sockets, AFailingPortOfItsOwnMarksThatSocketAlone) {
    struct FailingPort : PortDevice {
        void write(uint16_t, uint8_t) override { report_failure(); }
        uint8_t read(uint16_t) override { return 0; }
    } failing;
    SocketContext socket(&failing);
    std::vector<uint8_t> image(image_size);
    socket.image = image.data();
    port_clear_failure();
    read_all(socket);
    EXPECT_EQ(socket.outcome.kind, PassEnd::port_failed);
    EXPECT_FALSE(port_failed());
    socket.clear_failure();
    EXPECT_FALSE(failing.failure_reported());
}
} // namespace
