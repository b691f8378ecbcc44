#pragma once
// FTDI chips behind ftdi_calls: the MPSSE commands the adapter writes decoded
// into the simulated programmer's lines, the answers read back as the
// engine gives them. Installed while it lives.
#include "platform/adapters/ftdi_lines.h"
#include "platform/sim/sim_programmer.h"
#include <deque>
#include <string>
#include <vector>

struct FakeFtdiChip {
    uint16_t product;
    std::string serial;
    // An FT2232C/D shares 6010 with the FT2232H; its MPSSE lacks the H
    // series' commands (0x8A, 0x8B, 0x8D, 0x8E, 0x97) and echoes them.
    bool h_series = true;
};

struct FakeFtdi {
    using Chip = FakeFtdiChip;
    explicit FakeFtdi(const SimOptions& sim, std::vector<Chip> chips = {{0x6014, "FT1"}});
    ~FakeFtdi();
    FakeFtdi(const FakeFtdi&) = delete;
    FakeFtdi& operator=(const FakeFtdi&) = delete;

    SimProgrammer chip;
    std::vector<Chip> chips;
    int open_error = 0;    // what ftdi_usb_open_dev returns
    bool no_mpsse = false; // the engine does not answer
    // Faults by the number of the write or read (1 the first after the
    // chip was opened); 0 none.
    unsigned fail_write_at = 0, unplug_at = 0, short_read_at = 0, fail_read_at = 0;

    bool opened = false, mpsse = false, div5 = true;
    int interface = -1;
    size_t open_chip = 0; // the one opened, in chips
    unsigned divisor = 0;
    uint8_t pins = 0, dir = 0;
    unsigned writes = 0, reads = 0, lists_out = 0;
    std::vector<uint8_t> bad_commands;
    std::deque<uint8_t> answer;
    // The engine's buffer to the host: past it the engine stops, and the
    // write that asked for more times out.
    size_t answer_buffer = 1024;

    // A modelled bus for the benchmarks. now_us is the engine's clock: each
    // command byte us_per_byte, each clock as the divisor makes it. host_us
    // is the host's: a write reaches the engine half a round trip after it
    // is sent and returns once its last byte fits the engine's buffer
    // (engine_buffer) and the chip has taken it; an answer can be read half
    // a round trip after the engine gave it. With polls_in_time, a GPIO read
    // steps the chip's write cycle on by the modelled microseconds since the
    // last one.
    double round_trip_us = 0, us_per_byte = 0;
    bool polls_in_time = false;
    double now_us = 0, host_us = 0;
    size_t engine_buffer = 1024;
    std::deque<double> answer_us; // when each answer byte was given, on the modelled bus

    // Runs commands that reached the engine at arrive_us; the engine time
    // byte `taken_at` started at.
    double run(const uint8_t* data, size_t len, double arrive_us = 0, size_t taken_at = 0);
    double sk_high_us() const { return (1.0 + divisor) / (div5 ? 12.0 : 60.0); }

  private:
    void give(uint8_t b);
    void send_answers(double at_us);
    size_t unsent_ = 0;
    void drive();
    bool read_do();
    FtdiCalls saved_;
    double last_poll_us_ = 0;
};
