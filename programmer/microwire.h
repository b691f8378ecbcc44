#pragma once
// The Microwire steps and the instructions built from them, on one socket.
// The steps queue line changes, phases and DO samples on the socket's lines
// (platform/lines.h; none attached: its printer port) and flush once a frame
// ends, or where a decision needs DO. Nothing else frames a bit.
#include "programmer/socket.h"
#include <cstddef>
#include <cstdint>
#include <vector>

// Polls of DO found low after which the ready wait gives up.
constexpr uint32_t mw_ready_poll_limit = 100000;

// The steps. A frame: mw_head (or mw_select and clocks of its own), fields,
// mw_deselect, then mw_flush for the samples its input clocks queued.
void mw_select(SocketContext& s);   // CS up, once CS has been low for the minimum
void mw_deselect(SocketContext& s); // CS down: the frame ends, the chip resets
void mw_clock_out(SocketContext& s,
                  bool bit);        // DI, then an SK pulse: the chip takes DI as SK rises
void mw_clock_in(SocketContext& s); // an SK pulse, then DO sampled once SK has fallen again
void mw_sample(SocketContext& s);   // DO as it stands, without a clock
void mw_flush(SocketContext& s,
              std::vector<bool>& samples); // runs what is queued, appends its samples
void mw_run_queued(SocketContext& s);      // runs what is queued, needing no samples
bool mw_do_high(SocketContext& s);         // DO now: a sample, flushed at once
// CS up, the start bit and the two opcode bits.
void mw_head(SocketContext& s, unsigned opcode);
// Bits `bits`-1 down to 0 of `value`: higher bits are not sent.
void mw_field(SocketContext& s, unsigned value, unsigned bits);
// `n` input clocks; the levels come with the next flush.
void mw_clock_in_bits(SocketContext& s, unsigned n);
// The first `n` samples from `at` as a number, the first sample highest.
unsigned mw_bits_value(const std::vector<bool>& samples, size_t at, unsigned n);

struct MwReady {
    bool ready = true;
    uint32_t polls = 0; // DO found low on the way
    uint32_t us = 0;    // from the first poll to the last
};
// DO polled, CS high, until it is high or has been low more than the limit.
MwReady mw_poll_ready(SocketContext& s);
// CS low for the minimum (the self-timed cycle starts), up again, and the
// polls. CS stays high afterwards. On an adapter that can wait between polls
// the first flush spans the last write cycle seen.
MwReady mw_ready_wait(SocketContext& s);

// Whole frames in any width, for the instructions and the chip probe.
unsigned mw_read_frame(SocketContext& s, unsigned address, unsigned address_bits,
                       unsigned data_bits);
// One READ of `address` that clocks on through `count` words: the chip moves
// to the next word by itself (sequential read). One frame, one flush.
void mw_read_run_frame(SocketContext& s, unsigned address, unsigned count, unsigned address_bits,
                       unsigned data_bits, std::vector<uint16_t>& words);
// READs of `count` words from `first`, a frame each, flushed together.
void mw_read_frames(SocketContext& s, unsigned first, unsigned count, unsigned address_bits,
                    unsigned data_bits, std::vector<uint16_t>& words);
// EWEN, EWDS, ERAL...: opcode 00 with the extension in the field's top two bits.
void mw_extended_frame(SocketContext& s, unsigned ext, unsigned address_bits);
// EWEN, WRITE, the ready wait, EWDS: the chip is never left write-enabled.
MwReady mw_write_frames(SocketContext& s, unsigned address, unsigned value, unsigned address_bits,
                        unsigned data_bits);
// EWEN, ERAL, the ready wait, EWDS.
MwReady mw_erase_all_frames(SocketContext& s, unsigned address_bits);
// A write for an adapter that sends several ahead: EWEN, WRITE, CS low for
// the minimum and up again, `polls` ready polls (the first `from_us` after
// CS rises, then one each `step_us`), EWDS. Queued only: mw_send() puts it
// on its way, mw_collect() hands back its polls.
void mw_queue_write(SocketContext& s, unsigned address, unsigned value, unsigned address_bits,
                    unsigned data_bits, uint32_t from_us, unsigned polls, uint32_t step_us);
// Lines::writes_ahead, send and collect of the socket's lines.
unsigned mw_writes_ahead(SocketContext& s);
void mw_send(SocketContext& s);
void mw_collect(SocketContext& s, std::vector<bool>& samples);

// The widths of the socket's type in its organisation.
unsigned mw_address_bits(const SocketContext& s);
unsigned mw_data_bits(const SocketContext& s);

// The instructions, in the socket's widths. A signal waits for each to end.
uint16_t mw_read(SocketContext& s, uint16_t word);
void mw_read_run(SocketContext& s, uint16_t first, uint16_t count, std::vector<uint16_t>& words);
void mw_read_words(SocketContext& s, uint16_t first, uint16_t count, std::vector<uint16_t>& words);
// The words a pass that only reads asks of mw_read_words at a time.
unsigned mw_reads_per_flush(SocketContext& s);
// 0, or -1 when the chip never got ready
int8_t mw_write(SocketContext& s, uint16_t word, uint16_t value);
void mw_ewen(SocketContext& s);
void mw_ewds(SocketContext& s);
int8_t mw_erase_all(SocketContext& s);
// EWEN, ERASE of one word, the ready wait, EWDS: 0, or -1 when the chip
// never got ready.
MwReady mw_erase_frames(SocketContext& s, unsigned address, unsigned address_bits);
int8_t mw_erase(SocketContext& s, uint16_t word);

// The instructions as the screen's commands call them: on the screen's socket.
uint16_t mw_read(uint16_t word);
int8_t mw_write(uint16_t word, uint16_t value);
void mw_ewen();
void mw_ewds();
int8_t mw_erase_all();
