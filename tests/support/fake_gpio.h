#pragma once
// A GPIO chip behind gpio_calls: the v2 line request and the line ioctls
// decoded into the simulated programmer's lines. Installed while it lives.
#include "platform/adapters/gpio_lines.h"
#include "platform/sim/sim_programmer.h"
#include <set>
#include <string>
#include <vector>

struct FakeGpio {
    explicit FakeGpio(const SimOptions& sim);
    ~FakeGpio();
    FakeGpio(const FakeGpio&) = delete;
    FakeGpio& operator=(const FakeGpio&) = delete;

    SimProgrammer chip;
    std::string path = "/dev/gpiochip0";
    unsigned lines = 54;
    int open_errno = 0;            // the chip's open fails so
    std::set<unsigned> busy_lines; // held by a kernel driver
    bool v1_kernel = false;        // no v2 ioctls
    // Faults by the number of the line ioctl (1 the first after the request).
    unsigned fail_at = 0, unplug_at = 0;
    unsigned fail_get_at = 0; // the DO read of this number (1 the first) fails
    unsigned eintr_at = 0;    // interrupted by a signal, done nothing

    unsigned offsets[4] = {}; // as requested
    bool requested = false, released = false;
    unsigned ioctls = 0, gets = 0;
    uint64_t last_set = ~0ull;           // the levels of the last SET_VALUES
    std::vector<uint8_t> sets;           // the levels of each, CS bit 0, SK 1, DI 2
    std::string request_error;           // what in the request the chip would not take
    double now_us = 0, us_per_ioctl = 0; // a modelled clock for the benchmarks

  private:
    GpioCalls saved_;
};
