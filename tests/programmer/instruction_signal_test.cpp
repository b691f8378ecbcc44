#include "platform/adapter.h"
#include "platform/ports.h"
#include "platform/signal_defer.h"
#include "platform/sim/sim_programmer.h"
#include "programmer/microwire.h"
#include "state/state.h"
#include "tests/support/quick_sim.h"
#include <csignal>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The child's chip and the pipe its last words go to.
SimProgrammer* child_sim = nullptr;
int report_fd = -1;

struct Report {
    uint8_t data; // the data register as the adapter last latched it
    bool write_enabled;
};

void on_end(int sig) {
    if (signal_deferred(sig)) return;
    Report r{child_sim->read(adapter_data_register), child_sim->write_enabled()};
    ssize_t ignored = ::write(report_fd, &r, sizeof r);
    (void)ignored;
    _exit(0);
}

// Program word after word until a signal ends the child; the parent sends it
// at a random moment and reads back the lines and the chip.
Report signalled_during_program(int sig, unsigned delay_us) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        report_fd = fds[1];
        static SimProgrammer sim(quick_sim(0, 300));
        child_sim = &sim;
        port_attach(&sim);
        device_type = 0;
        port_shadow = 0x3E;
        port_out(adapter_data_register, port_shadow);
        std::signal(sig, on_end);
        char go = 1;
        if (::write(report_fd, &go, 1) != 1) _exit(3);
        for (uint16_t v = 0;; ++v)
            for (uint16_t w = 0; w < 64; ++w) mw_write(w, uint16_t(v + w));
    }
    close(fds[1]);
    char go;
    Report r{};
    if (::read(fds[0], &go, 1) == 1) {
        usleep(delay_us);
        kill(child, sig);
        if (::read(fds[0], &r, sizeof r) != sizeof r) r = {0xFF, true};
    }
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return r;
}

// Most moments fall inside a word write (its ready wait is the longest part),
// where ending at once would leave CS high and the chip write-enabled.
TEST(InstructionSignal, AnEndSignalWaitsForTheWriteToComplete) {
    std::mt19937 random(20261222);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        for (int i = 0; i < 12; ++i) {
            const unsigned delay_us = unsigned(random() % 3000);
            SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(delay_us) +
                         " us");
            Report r = signalled_during_program(sig, delay_us);
            EXPECT_EQ(r.data & (adapter_cs | adapter_sk), 0) << "CS and SK low";
            EXPECT_EQ(r.data & 0x3E, 0x3E) << "data lines 1 to 5 high";
            EXPECT_FALSE(r.write_enabled);
        }
}

TEST(InstructionSignal, OutsideAnInstructionNothingIsKept) {
    EXPECT_FALSE(signal_deferred(SIGTERM));
    InstructionScope scope;
    EXPECT_FALSE(signal_deferred(SIGSEGV)) << "a fault cannot wait";
}
} // namespace
