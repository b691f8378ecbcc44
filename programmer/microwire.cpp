#include "programmer/microwire.h"
#include "platform/mw_opcodes.h"
#include "platform/signal_defer.h"
#include <algorithm>
#include <chrono>

namespace {
using Levels = SocketContext::Levels;

// The printer port's levels are its shadow, which start-up sets; another
// adapter starts with every line low.
Levels levels(const SocketContext& s) {
    if (!s.attached()) return {s.port.cs(), s.port.sk(), s.port.di()};
    return s.levels;
}

void put(SocketContext& s, const Levels& v) {
    if (s.attached()) s.levels = v;
    s.lines().set(v.cs, v.sk, v.di);
}

void set_cs(SocketContext& s, bool high) {
    Levels v = levels(s);
    v.cs = high;
    put(s, v);
}

void sk_pulse(SocketContext& s) {
    Levels v = levels(s);
    v.sk = true;
    put(s, v);
    s.lines().hold();
    v.sk = false;
    put(s, v);
}

// The frames inside an instruction that need no answer stay queued until the
// instruction's next decision or its end.
void queue_extended(SocketContext& s, unsigned ext, unsigned address_bits) {
    SocketContext::Enable& enable = s.enable;
    if (ext == mw_ext_ewen) enable = {true, true, address_bits};
    if (ext == mw_ext_ewds) enable.queued = false;
    mw_head(s, mw_op_extended);
    mw_field(s, ext << (address_bits - 2), address_bits);
    mw_deselect(s);
}

// EWEN, then the WRITE with its address and value, its frame still selected.
void queue_enabled_write(SocketContext& s, unsigned address, unsigned value, unsigned address_bits,
                         unsigned data_bits) {
    queue_extended(s, mw_ext_ewen, address_bits);
    mw_head(s, mw_op_write);
    mw_field(s, address, address_bits);
    mw_field(s, value, data_bits);
}

void flush_lines(SocketContext& s, std::vector<bool>& samples, size_t wanted);

// A fault left the chip as the last steps that reached it did: perhaps
// selected in the middle of a frame, perhaps write-enabled. One more try
// through the adapter: SK low; where an EWEN went out, the end of a write
// cycle that may have begun (a busy chip takes no instruction) and an EWDS;
// then CS low. DO is sampled last so that the try has gone out when it ends.
void leave_safe(SocketContext& s) {
    if (s.leaving || !s.lines().last_try_begin()) return;
    s.leaving = true;
    Levels v = levels(s);
    v.sk = false;
    put(s, v);
    if (s.enable.maybe) {
        mw_ready_wait(s);
        queue_extended(s, mw_ext_ewds, s.enable.bits);
    }
    put(s, {});
    mw_sample(s);
    std::vector<bool> samples;
    flush_lines(s, samples, 1);
    s.lines().last_try_end();
    s.enable = {};
    s.leaving = false;
}

// Runs what is queued. An adapter that handed back fewer samples than
// wanted lost some accesses: the port is marked failed and the missing
// levels read low, as a failed printer port reads DO.
void flush_lines(SocketContext& s, std::vector<bool>& samples, size_t wanted) {
    const size_t first = samples.size();
    s.lines().flush(samples);
    if (samples.size() - first < wanted) {
        s.report_failure();
        samples.resize(first + wanted, false);
    }
    // The adapter says whether the fault is new to it: the GPIO lines fail
    // as a step is made, not at the flush.
    if (!s.port_failed())
        s.enable.maybe = s.enable.queued;
    else
        leave_safe(s);
}

// The samples a decision needs.
void flush_for(SocketContext& s, std::vector<bool>& samples, size_t wanted) {
    flush_lines(s, samples, wanted > samples.size() ? wanted - samples.size() : 0);
}

// Runs what is queued and hands the last COUNT words' samples back as words.
void take_words(SocketContext& s, unsigned count, unsigned data_bits,
                std::vector<uint16_t>& words) {
    const size_t bits = size_t(count) * data_bits;
    std::vector<bool> samples;
    samples.reserve(bits);
    flush_for(s, samples, bits);
    const size_t at = samples.size() - bits;
    for (unsigned i = 0; i < count; ++i)
        words.push_back(uint16_t(mw_bits_value(samples, at + i * data_bits, data_bits)));
}
} // namespace

void mw_run_queued(SocketContext& s) {
    std::vector<bool> none;
    mw_flush(s, none);
}

void mw_select(SocketContext& s) { set_cs(s, true); }
void mw_deselect(SocketContext& s) { set_cs(s, false); }

void mw_clock_out(SocketContext& s, bool bit) {
    Levels v = levels(s);
    v.di = bit;
    put(s, v);
    sk_pulse(s);
}

void mw_clock_in(SocketContext& s) {
    sk_pulse(s);
    s.lines().sample();
}

void mw_sample(SocketContext& s) { s.lines().sample(); }
void mw_flush(SocketContext& s, std::vector<bool>& samples) { flush_lines(s, samples, 0); }

bool mw_do_high(SocketContext& s) {
    std::vector<bool> samples;
    mw_sample(s);
    flush_for(s, samples, 1);
    return samples.back();
}

void mw_head(SocketContext& s, unsigned opcode) {
    mw_select(s); // SK is low here; DI still holds the last bit
    mw_clock_out(s, true);
    mw_clock_out(s, opcode >> 1 & 1);
    mw_clock_out(s, opcode & 1);
}

void mw_field(SocketContext& s, unsigned value, unsigned bits) {
    for (unsigned b = bits; b-- > 0;) mw_clock_out(s, value >> b & 1);
}

void mw_clock_in_bits(SocketContext& s, unsigned n) {
    for (unsigned i = 0; i < n; ++i) mw_clock_in(s);
}

unsigned mw_bits_value(const std::vector<bool>& samples, size_t at, unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 1 | unsigned(samples[at + i]);
    return v;
}

MwReady mw_poll_ready(SocketContext& s) {
    MwReady r;
    const unsigned batch = std::max(1u, s.lines().polls_per_flush());
    std::vector<bool> samples;
    const auto start = std::chrono::steady_clock::now();
    const auto done = [&](bool ready) {
        r.ready = ready;
        const auto took = std::chrono::steady_clock::now() - start;
        r.us = uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
        return r;
    };
    for (;;) {
        for (unsigned i = 0; i < batch; ++i) mw_sample(s);
        samples.clear();
        flush_for(s, samples, batch);
        for (bool high : samples) {
            if (high) return done(true);
            if (++r.polls > mw_ready_poll_limit) return done(false);
        }
    }
}

namespace {
// Spanned before anything is seen: the slowest chips' write cycle.
constexpr uint32_t unknown_cycle_us = 10000;
// Beyond this a chip that stays busy is polled at once, as before it was known.
constexpr uint32_t longest_cycle_us = 4 * unknown_cycle_us;
// Polls kept before the cycle's known end, for a chip a little quicker.
constexpr uint32_t lead_spare = 6;

// The last write cycle's length, kept in the socket for the lines it was
// seen on: the first flush of the next wait spans it, so the answer comes
// about one round trip after the chip is done.
MwReady paced_poll_ready(SocketContext& s, MwPace& pace, unsigned gap) {
    // The adapter may clock SK between polls: with DI low that is no start bit.
    Levels v = levels(s);
    if (v.di) v.di = false, put(s, v);
    MwReady r;
    const unsigned batch = std::max(1u, s.lines().polls_per_flush());
    const bool known = pace.polls != 0;
    std::vector<bool> samples;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned k = 0;; ++k) {
        // Known the cycle, the first flush spans it. Not known, the first
        // polls at once (a chip done already) and the second spans the
        // slowest chips' cycle. Later flushes poll at once: the chip is about
        // done. In a span poll i comes i gaps after the first; the polls well
        // before the known end are one wait, fewer bytes each way.
        const bool spans = known ? k == 0 : k == 1;
        uint32_t span = 0, from = 0, n = batch;
        if (spans) {
            span = known ? pace.polls + 2 : std::max(2u, unsigned(unknown_cycle_us / gap));
            from = known && pace.polls > lead_spare ? pace.polls - lead_spare : 0;
            n = span - from;
        }
        if (from) s.lines().wait(from * gap);
        for (uint32_t i = 0; i < n; ++i) {
            if (spans && i + from > 0) s.lines().wait(gap);
            mw_sample(s);
        }
        samples.clear();
        flush_for(s, samples, n);
        // A chip still busy after the wait was busy all through it.
        if (from && !samples[samples.size() - n]) r.polls += from;
        bool high = false;
        for (uint32_t i = 0; i < n && !high; ++i) {
            high = samples[samples.size() - n + i];
            if (spans && high) pace.polls = std::max(1u, from + i);
            if (!high && ++r.polls > mw_ready_poll_limit) break;
        }
        if (spans && !high)
            pace.polls =
                std::min(known ? span + std::max(8u, span / 2) : span * 2, longest_cycle_us / gap);
        if (high || r.polls > mw_ready_poll_limit) {
            r.ready = high;
            break;
        }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    r.us = uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    return r;
}

MwReady ready_wait(SocketContext& s, MwPace& pace) {
    mw_deselect(s);
    s.lines().hold();
    mw_select(s);
    const unsigned gap = s.lines().poll_gap_us();
    return gap ? paced_poll_ready(s, pace, gap) : mw_poll_ready(s);
}
} // namespace

MwReady mw_ready_wait(SocketContext& s) { return ready_wait(s, s.write_pace); }

// The chip's dummy 0 came with the last address edge; the first sample after
// SK falls is already the top data bit.
unsigned mw_read_frame(SocketContext& s, unsigned address, unsigned address_bits,
                       unsigned data_bits) {
    mw_head(s, mw_op_read);
    mw_field(s, address, address_bits);
    mw_clock_in_bits(s, data_bits);
    mw_deselect(s);
    std::vector<uint16_t> word;
    take_words(s, 1, data_bits, word);
    return word[0];
}

void mw_read_run_frame(SocketContext& s, unsigned address, unsigned count, unsigned address_bits,
                       unsigned data_bits, std::vector<uint16_t>& words) {
    mw_head(s, mw_op_read);
    mw_field(s, address, address_bits);
    mw_clock_in_bits(s, count * data_bits);
    mw_deselect(s);
    take_words(s, count, data_bits, words);
}

void mw_read_frames(SocketContext& s, unsigned first, unsigned count, unsigned address_bits,
                    unsigned data_bits, std::vector<uint16_t>& words) {
    for (unsigned i = 0; i < count; ++i) {
        mw_head(s, mw_op_read);
        mw_field(s, first + i, address_bits);
        mw_clock_in_bits(s, data_bits);
        mw_deselect(s);
    }
    take_words(s, count, data_bits, words);
}

void mw_extended_frame(SocketContext& s, unsigned ext, unsigned address_bits) {
    queue_extended(s, ext, address_bits);
    mw_run_queued(s);
}

MwReady mw_write_frames(SocketContext& s, unsigned address, unsigned value, unsigned address_bits,
                        unsigned data_bits) {
    queue_enabled_write(s, address, value, address_bits, data_bits);
    const MwReady r = mw_ready_wait(s);
    mw_extended_frame(s, mw_ext_ewds, address_bits); // starts with CS still high from the wait
    return r;
}

void mw_queue_write(SocketContext& s, unsigned address, unsigned value, unsigned address_bits,
                    unsigned data_bits, uint32_t from_us, unsigned polls, uint32_t step_us) {
    queue_enabled_write(s, address, value, address_bits, data_bits);
    mw_deselect(s);
    s.lines().hold();
    mw_select(s);
    // The adapter may clock SK while it waits: with DI low that is no start bit.
    Levels v = levels(s);
    if (v.di) v.di = false, put(s, v);
    if (from_us) s.lines().wait(from_us);
    for (unsigned i = 0; i < polls; ++i) {
        if (i) s.lines().wait(step_us);
        mw_sample(s);
    }
    queue_extended(s, mw_ext_ewds, address_bits); // starts with CS still high from the polls
}

unsigned mw_writes_ahead(SocketContext& s) { return s.lines().writes_ahead(); }
void mw_send(SocketContext& s) { s.lines().send(); }

// Each batch sent may have left the chip write-enabled (a busy chip ignores
// the EWDS): a fault leaves it safe as after a flush.
void mw_collect(SocketContext& s, std::vector<bool>& samples) {
    s.lines().collect(samples);
    if (s.port_failed()) leave_safe(s);
}

MwReady mw_erase_all_frames(SocketContext& s, unsigned address_bits) {
    queue_extended(s, mw_ext_ewen, address_bits);
    mw_head(s, mw_op_extended);
    mw_field(s, mw_ext_eral << (address_bits - 2), address_bits);
    const MwReady r = ready_wait(s, s.erase_pace);
    mw_extended_frame(s, mw_ext_ewds, address_bits);
    return r;
}

unsigned mw_address_bits(const SocketContext& s) { return chip_address_bits(s.type, s.org); }
unsigned mw_data_bits(const SocketContext& s) { return chip_data_bits(s.org); }

uint16_t mw_read(SocketContext& s, uint16_t word) {
    InstructionScope scope;
    return uint16_t(mw_read_frame(s, word, mw_address_bits(s), mw_data_bits(s)));
}

void mw_read_run(SocketContext& s, uint16_t first, uint16_t count, std::vector<uint16_t>& words) {
    InstructionScope scope;
    mw_read_run_frame(s, first, count, mw_address_bits(s), mw_data_bits(s), words);
}

void mw_read_words(SocketContext& s, uint16_t first, uint16_t count, std::vector<uint16_t>& words) {
    InstructionScope scope;
    mw_read_frames(s, first, count, mw_address_bits(s), mw_data_bits(s), words);
}

unsigned mw_reads_per_flush(SocketContext& s) { return std::max(1u, s.lines().reads_per_flush()); }

void mw_ewen(SocketContext& s) {
    InstructionScope scope;
    mw_extended_frame(s, mw_ext_ewen, mw_address_bits(s));
}

void mw_ewds(SocketContext& s) {
    InstructionScope scope;
    mw_extended_frame(s, mw_ext_ewds, mw_address_bits(s));
}

int8_t mw_write(SocketContext& s, uint16_t word, uint16_t value) {
    InstructionScope scope; // a signal waits for the EWDS
    return mw_write_frames(s, word, value, mw_address_bits(s), mw_data_bits(s)).ready ? 0 : -1;
}

int8_t mw_erase_all(SocketContext& s) {
    InstructionScope scope;
    return mw_erase_all_frames(s, mw_address_bits(s)).ready ? 0 : -1;
}

MwReady mw_erase_frames(SocketContext& s, unsigned address, unsigned address_bits) {
    queue_extended(s, mw_ext_ewen, address_bits);
    mw_head(s, mw_op_erase);
    mw_field(s, address, address_bits);
    const MwReady r = mw_ready_wait(s); // a word's erase takes a write's cycle
    mw_extended_frame(s, mw_ext_ewds, address_bits);
    return r;
}

int8_t mw_erase(SocketContext& s, uint16_t word) {
    InstructionScope scope;
    return mw_erase_frames(s, word, mw_address_bits(s)).ready ? 0 : -1;
}

uint16_t mw_read(uint16_t word) { return mw_read(screen_socket(), word); }
int8_t mw_write(uint16_t word, uint16_t value) { return mw_write(screen_socket(), word, value); }
void mw_ewen() { mw_ewen(screen_socket()); }
void mw_ewds() { mw_ewds(screen_socket()); }
int8_t mw_erase_all() { return mw_erase_all(screen_socket()); }
