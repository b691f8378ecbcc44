#pragma once
// The Microwire lines on the printer port, one port access per line change.
#include <cstdint>

void cs_high();
void cs_low();
void sk_high();
void sk_low();
void di_high();
void di_low();
uint8_t do_level(); // 0x10 when DO is high, 0 when low

void bit_delay();
// The chips' slowest minimum for SK high, SK low and CS low between frames.
constexpr unsigned mw_min_phase_ns = 1000;
// The length of bit_delay, and the least SK low and CS low time, in units of
// that minimum (microseconds): 1 to bit_delay_max_us.
extern unsigned bit_delay_us;
constexpr unsigned bit_delay_max_us = 1000;

// The steps the instructions are made of, for the chip probe, which frames
// its own: CS up (after the chips' minimum CS low time) and down, one bit
// out (DI, then an SK pulse), one bit in (an SK pulse, then DO).
void mw_select();
void mw_deselect();
void mw_clock_out(bool bit);
bool mw_clock_in();

uint16_t mw_read(uint16_t word);
int8_t mw_write(uint16_t word, uint16_t value); // 0, or -1 when the chip never got ready
void mw_ewen();
void mw_ewds();
int8_t mw_erase_all();

// Polls of DO found low after which the ready wait gives up with -1.
constexpr uint32_t mw_ready_poll_limit = 100000;

// What the driver's timing asks of the wire, counted so that a measured pass
// can be set against the least time the wire could take.
struct MwWaitCounts {
    uint64_t accesses = 0;   // port accesses
    uint64_t bit_delays = 0; // minimum waits on their own: SK high, CS low in the ready wait
    // Minimum SK low and CS low phases, by how many port accesses already lay
    // inside the phase when it had to end (the last entry: that many or more).
    uint64_t phases[4] = {};
};
extern MwWaitCounts mw_wait_counts;
