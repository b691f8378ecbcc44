#pragma once
// A CH341A behind ch341_calls: decodes the UIO stream the adapter sends into
// the simulated programmer's lines and answers each packet's INs with one
// short packet, as the chip does. Installed while it lives; several alive
// at once are that many adapters, each its own chip, in the order made.
#include "platform/adapters/ch341a.h"
#include "platform/sim/sim_programmer.h"
#include <deque>
#include <vector>

struct FakeCh341a {
    explicit FakeCh341a(const SimOptions& sim, unsigned devices = 1);
    ~FakeCh341a();
    FakeCh341a(const FakeCh341a&) = delete;
    FakeCh341a& operator=(const FakeCh341a&) = delete;

    SimProgrammer chip;
    unsigned devices;

    // Set up and claim.
    int init_error = 0, open_error = 0, claim_error = 0;
    bool kernel_driver = false; // bound to the interface
    int detach_error = 0;       // what letting it go returns
    bool no_bulk_endpoints = false;
    // Faults by the number of the transfer (1 the first after the claim,
    // OUT and IN counted alike); 0 none.
    unsigned fail_at = 0;   // completes with an error
    unsigned unplug_at = 0; // the device is gone from then on
    unsigned short_at = 0;  // the answer of this number (1 the first) one byte short
    // The answer of this number completes with answer_fault instead.
    unsigned answer_fails_at = 0;
    libusb_transfer_status answer_fault = LIBUSB_TRANSFER_ERROR;

    // What went over the wire.
    unsigned transfers = 0, out_transfers = 0, in_transfers = 0;
    std::vector<uint8_t> packet_errors; // first byte of each packet the chip could not take
    bool claimed = false, closed = false, exited = false;
    // The output latch keeps what the last program left: here every pin high.
    uint8_t direction = 0, outputs = 0x3F;
    unsigned cs_rises = 0; // of CS as the chip sees it

    // A modelled bus for the benchmarks. now_us is the chip's clock: each
    // sub-command us_per_byte, a delay sub-command as it says besides. host_us
    // is the host's: a transfer reaches the chip half a round trip after it
    // is sent, and the chip runs it once it is done with what came before;
    // an answer reaches the host half a round trip after the chip gave it,
    // so transfers queued ahead keep the chip busy while the host waits.
    // With polls_in_time, each IN steps the chip's write cycle on by the
    // modelled microseconds since the last IN or line change (the simulator
    // counts its busy time in status reads of 1 us).
    double round_trip_us = 0, us_per_byte = 0;
    bool polls_in_time = false;
    double now_us = 0, host_us = 0;
    unsigned round_trips = 0; // transfers sent with nothing else on its way

    // Runs a transfer out that reached the chip at arrive_us; the host time
    // its last packet was taken.
    double run_out(const uint8_t* data, size_t len, double arrive_us);
    struct Answer {
        std::vector<uint8_t> bytes;
        double chip_us; // when the chip gave it
    };
    std::deque<Answer> answers;
    struct Pending {
        libusb_transfer* t;
        double host_us; // an IN: when it reached the chip; an OUT: when it completes
    };
    std::vector<Pending> pending; // INs waiting for their answers
    std::vector<Pending> sent;    // OUTs run, to be reaped

  private:
    bool poll();
    void drive();
    double poll_anchor_us_ = 0;
    bool chip_cs_ = false;
};
