#pragma once
// The Microwire steps and the instructions built from them. The steps queue
// line changes, phases and DO samples on the attached lines (platform/lines.h;
// none attached: the printer port) and flush once a frame ends, or where a
// decision needs DO. Nothing else frames a bit.
#include <cstddef>
#include <cstdint>
#include <vector>

// The chips' slowest minimum for SK high, SK low and CS low between frames.
constexpr unsigned mw_min_phase_ns = 1000;
// The phase the driver waits out, mw_min_phase_ns but in the unit tests: their
// simulated chip keeps no time, and most of them set it to 0.
extern unsigned mw_phase_ns;
// The length of every minimum phase, in units of that minimum
// (microseconds): 1 to bit_delay_max_us.
extern unsigned bit_delay_us;
constexpr unsigned bit_delay_max_us = 1000;

// Polls of DO found low after which the ready wait gives up.
constexpr uint32_t mw_ready_poll_limit = 100000;

// The steps. A frame: mw_head (or mw_select and clocks of its own), fields,
// mw_deselect, then mw_flush for the samples its input clocks queued.
void mw_select();                          // CS up, once CS has been low for the minimum
void mw_deselect();                        // CS down: the frame ends, the chip resets
void mw_clock_out(bool bit);               // DI, then an SK pulse: the chip takes DI as SK rises
void mw_clock_in();                        // an SK pulse, then DO sampled once SK has fallen again
void mw_sample();                          // DO as it stands, without a clock
void mw_flush(std::vector<bool>& samples); // runs what is queued, appends its samples
void mw_run_queued();                      // runs what is queued, needing no samples
bool mw_do_high();                         // DO now: a sample, flushed at once
// CS up, the start bit and the two opcode bits.
void mw_head(unsigned opcode);
// Bits `bits`-1 down to 0 of `value`: higher bits are not sent.
void mw_field(unsigned value, unsigned bits);
// `n` input clocks; the levels come with the next flush.
void mw_clock_in_bits(unsigned n);
// The first `n` samples from `at` as a number, the first sample highest.
unsigned mw_bits_value(const std::vector<bool>& samples, size_t at, unsigned n);

struct MwReady {
    bool ready = true;
    uint32_t polls = 0; // DO found low on the way
    uint32_t us = 0;    // from the first poll to the last
};
// DO polled, CS high, until it is high or has been low more than the limit.
MwReady mw_poll_ready();
// CS low for the minimum (the self-timed cycle starts), up again, and the
// polls. CS stays high afterwards. On an adapter that can wait between polls
// the first flush spans the last write cycle seen.
MwReady mw_ready_wait();

// Whole frames in any width, for the instructions and the chip probe.
unsigned mw_read_frame(unsigned address, unsigned address_bits, unsigned data_bits);
// One READ of `address` that clocks on through `count` words: the chip moves
// to the next word by itself (sequential read). One frame, one flush.
void mw_read_run_frame(unsigned address, unsigned count, unsigned address_bits, unsigned data_bits,
                       std::vector<uint16_t>& words);
// READs of `count` words from `first`, a frame each, flushed together.
void mw_read_frames(unsigned first, unsigned count, unsigned address_bits, unsigned data_bits,
                    std::vector<uint16_t>& words);
// EWEN, EWDS, ERAL...: opcode 00 with the extension in the field's top two bits.
void mw_extended_frame(unsigned ext, unsigned address_bits);
// EWEN, WRITE, the ready wait, EWDS: the chip is never left write-enabled.
MwReady mw_write_frames(unsigned address, unsigned value, unsigned address_bits,
                        unsigned data_bits);
// EWEN, ERAL, the ready wait, EWDS.
MwReady mw_erase_all_frames(unsigned address_bits);
// A write for an adapter that sends several ahead: EWEN, WRITE, CS low for
// the minimum and up again, `polls` ready polls (the first `from_us` after
// CS rises, then one each `step_us`), EWDS. Queued only: mw_send() puts it
// on its way, mw_collect() hands back its polls.
void mw_queue_write(unsigned address, unsigned value, unsigned address_bits, unsigned data_bits,
                    uint32_t from_us, unsigned polls, uint32_t step_us);
// Lines::writes_ahead, send and collect of the attached lines.
unsigned mw_writes_ahead();
void mw_send();
void mw_collect(std::vector<bool>& samples);

// The widths of the selected type in the selected organisation.
unsigned mw_address_bits();
unsigned mw_data_bits();

// The instructions, in the selected type's widths. A signal waits for each
// to end.
uint16_t mw_read(uint16_t word);
void mw_read_run(uint16_t first, uint16_t count, std::vector<uint16_t>& words);
void mw_read_words(uint16_t first, uint16_t count, std::vector<uint16_t>& words);
// The words a pass that only reads asks of mw_read_words at a time.
unsigned mw_reads_per_flush();
int8_t mw_write(uint16_t word, uint16_t value); // 0, or -1 when the chip never got ready
void mw_ewen();
void mw_ewds();
int8_t mw_erase_all();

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
