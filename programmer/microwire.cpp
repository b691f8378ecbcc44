#include "programmer/microwire.h"
#include "platform/lines.h"
#include "platform/mw_opcodes.h"
#include "platform/ports.h"
#include "platform/signal_defer.h"
#include "programmer/port_lines.h"
#include "state/state.h"
#include <algorithm>
#include <chrono>

namespace {
Lines& lines() {
    Lines* attached = lines_attached();
    return attached ? *attached : port_lines();
}

struct Levels {
    bool cs = false, sk = false, di = false;
};

// The printer port's levels are port_shadow, which start-up sets; another
// adapter starts with every line low.
unsigned kept_for = 0; // the attach the kept levels belong to
Levels kept;

Levels levels() {
    if (!lines_attached()) return {port_cs(), port_sk(), port_di()};
    if (lines_attach_count() != kept_for) kept_for = lines_attach_count(), kept = {};
    return kept;
}

void put(const Levels& v) {
    if (lines_attached()) kept = v;
    lines().set(v.cs, v.sk, v.di);
}

void set_cs(bool high) {
    Levels v = levels();
    v.cs = high;
    put(v);
}

void sk_pulse() {
    Levels v = levels();
    v.sk = true;
    put(v);
    lines().hold();
    v.sk = false;
    put(v);
}

// Whether the chip may be write-enabled: an EWEN went out (in `bits`
// address bits) and no EWDS has been seen through since.
struct Enable {
    bool queued = false; // as the chip will be once the queue has run
    bool maybe = false;  // as far as it may have got
    unsigned bits = 0;
};
Enable enable;

// The frames inside an instruction that need no answer stay queued until the
// instruction's next decision or its end.
void queue_extended(unsigned ext, unsigned address_bits) {
    if (ext == mw_ext_ewen) enable = {true, true, address_bits};
    if (ext == mw_ext_ewds) enable.queued = false;
    mw_head(mw_op_extended);
    mw_field(ext << (address_bits - 2), address_bits);
    mw_deselect();
}

void flush_lines(std::vector<bool>& samples, size_t wanted);

// A fault left the chip as the last steps that reached it did: perhaps
// selected in the middle of a frame, perhaps write-enabled. One more try
// through the adapter: SK low; where an EWEN went out, the end of a write
// cycle that may have begun (a busy chip takes no instruction) and an EWDS;
// then CS low. DO is sampled last so that the try has gone out when it ends.
bool leaving = false;
void leave_safe() {
    if (leaving || !lines().last_try_begin()) return;
    leaving = true;
    Levels v = levels();
    v.sk = false;
    put(v);
    if (enable.maybe) {
        mw_ready_wait();
        queue_extended(mw_ext_ewds, enable.bits);
    }
    put({});
    mw_sample();
    std::vector<bool> s;
    flush_lines(s, 1);
    lines().last_try_end();
    enable = {};
    leaving = false;
}

// Runs what is queued. An adapter that handed back fewer samples than
// wanted lost some accesses: the port is marked failed and the missing
// levels read low, as a failed printer port reads DO.
void flush_lines(std::vector<bool>& samples, size_t wanted) {
    const size_t first = samples.size();
    lines().flush(samples);
    if (samples.size() - first < wanted) {
        port_report_failure();
        samples.resize(first + wanted, false);
    }
    // The adapter says whether the fault is new to it: the GPIO lines fail
    // as a step is made, not at the flush.
    if (!port_failed())
        enable.maybe = enable.queued;
    else
        leave_safe();
}

// The samples a decision needs.
void flush_for(std::vector<bool>& s, size_t wanted) {
    flush_lines(s, wanted > s.size() ? wanted - s.size() : 0);
}

// Runs what is queued and hands the last COUNT words' samples back as words.
void take_words(unsigned count, unsigned data_bits, std::vector<uint16_t>& words) {
    const size_t bits = size_t(count) * data_bits;
    std::vector<bool> s;
    s.reserve(bits);
    flush_for(s, bits);
    const size_t at = s.size() - bits;
    for (unsigned i = 0; i < count; ++i)
        words.push_back(uint16_t(mw_bits_value(s, at + i * data_bits, data_bits)));
}
} // namespace

void mw_run_queued() {
    std::vector<bool> none;
    mw_flush(none);
}

void mw_select() { set_cs(true); }
void mw_deselect() { set_cs(false); }

void mw_clock_out(bool bit) {
    Levels v = levels();
    v.di = bit;
    put(v);
    sk_pulse();
}

void mw_clock_in() {
    sk_pulse();
    lines().sample();
}

void mw_sample() { lines().sample(); }
void mw_flush(std::vector<bool>& samples) { flush_lines(samples, 0); }

bool mw_do_high() {
    std::vector<bool> s;
    mw_sample();
    flush_for(s, 1);
    return s.back();
}

void mw_head(unsigned opcode) {
    mw_select(); // SK is low here; DI still holds the last bit
    mw_clock_out(true);
    mw_clock_out(opcode >> 1 & 1);
    mw_clock_out(opcode & 1);
}

void mw_field(unsigned value, unsigned bits) {
    for (unsigned b = bits; b-- > 0;) mw_clock_out(value >> b & 1);
}

void mw_clock_in_bits(unsigned n) {
    for (unsigned i = 0; i < n; ++i) mw_clock_in();
}

unsigned mw_bits_value(const std::vector<bool>& samples, size_t at, unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 1 | unsigned(samples[at + i]);
    return v;
}

MwReady mw_poll_ready() {
    MwReady r;
    const unsigned batch = std::max(1u, lines().polls_per_flush());
    std::vector<bool> s;
    const auto start = std::chrono::steady_clock::now();
    const auto done = [&](bool ready) {
        r.ready = ready;
        const auto took = std::chrono::steady_clock::now() - start;
        r.us = uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
        return r;
    };
    for (;;) {
        for (unsigned i = 0; i < batch; ++i) mw_sample();
        s.clear();
        flush_for(s, batch);
        for (bool high : s) {
            if (high) return done(true);
            if (++r.polls > mw_ready_poll_limit) return done(false);
        }
    }
}

namespace {
// How long the last write cycle was, in polls at the adapter's gap, for the
// attach it was seen on. The first flush of the next wait spans it, so the
// answer comes about one round trip after the chip is done.
struct Pace {
    unsigned attach = 0;
    uint32_t polls = 0; // 0: nothing seen yet
};
Pace write_pace, erase_pace;
// Spanned before anything is seen: the slowest chips' write cycle.
constexpr uint32_t unknown_cycle_us = 10000;
// Beyond this a chip that stays busy is polled at once, as before it was known.
constexpr uint32_t longest_cycle_us = 4 * unknown_cycle_us;
// Polls kept before the cycle's known end, for a chip a little quicker.
constexpr uint32_t lead_spare = 6;

MwReady paced_poll_ready(Pace& pace, unsigned gap) {
    if (pace.attach != lines_attach_count()) pace = {lines_attach_count(), 0};
    // The adapter may clock SK between polls: with DI low that is no start bit.
    Levels v = levels();
    if (v.di) v.di = false, put(v);
    MwReady r;
    const unsigned batch = std::max(1u, lines().polls_per_flush());
    const bool known = pace.polls != 0;
    std::vector<bool> s;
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
        if (from) lines().wait(from * gap);
        for (uint32_t i = 0; i < n; ++i) {
            if (spans && i + from > 0) lines().wait(gap);
            mw_sample();
        }
        s.clear();
        flush_for(s, n);
        // A chip still busy after the wait was busy all through it.
        if (from && !s[s.size() - n]) r.polls += from;
        bool high = false;
        for (uint32_t i = 0; i < n && !high; ++i) {
            high = s[s.size() - n + i];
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

MwReady ready_wait(Pace& pace) {
    mw_deselect();
    lines().hold();
    mw_select();
    const unsigned gap = lines().poll_gap_us();
    return gap ? paced_poll_ready(pace, gap) : mw_poll_ready();
}
} // namespace

MwReady mw_ready_wait() { return ready_wait(write_pace); }

// The chip's dummy 0 came with the last address edge; the first sample after
// SK falls is already the top data bit.
unsigned mw_read_frame(unsigned address, unsigned address_bits, unsigned data_bits) {
    mw_head(mw_op_read);
    mw_field(address, address_bits);
    mw_clock_in_bits(data_bits);
    mw_deselect();
    std::vector<uint16_t> word;
    take_words(1, data_bits, word);
    return word[0];
}

void mw_read_run_frame(unsigned address, unsigned count, unsigned address_bits, unsigned data_bits,
                       std::vector<uint16_t>& words) {
    mw_head(mw_op_read);
    mw_field(address, address_bits);
    mw_clock_in_bits(count * data_bits);
    mw_deselect();
    take_words(count, data_bits, words);
}

void mw_read_frames(unsigned first, unsigned count, unsigned address_bits, unsigned data_bits,
                    std::vector<uint16_t>& words) {
    for (unsigned i = 0; i < count; ++i) {
        mw_head(mw_op_read);
        mw_field(first + i, address_bits);
        mw_clock_in_bits(data_bits);
        mw_deselect();
    }
    take_words(count, data_bits, words);
}

void mw_extended_frame(unsigned ext, unsigned address_bits) {
    queue_extended(ext, address_bits);
    mw_run_queued();
}

MwReady mw_write_frames(unsigned address, unsigned value, unsigned address_bits,
                        unsigned data_bits) {
    queue_extended(mw_ext_ewen, address_bits);
    mw_head(mw_op_write);
    mw_field(address, address_bits);
    mw_field(value, data_bits);
    const MwReady r = mw_ready_wait();
    mw_extended_frame(mw_ext_ewds, address_bits); // starts with CS still high from the wait
    return r;
}

void mw_queue_write(unsigned address, unsigned value, unsigned address_bits, unsigned data_bits,
                    uint32_t from_us, unsigned polls, uint32_t step_us) {
    queue_extended(mw_ext_ewen, address_bits);
    mw_head(mw_op_write);
    mw_field(address, address_bits);
    mw_field(value, data_bits);
    mw_deselect();
    lines().hold();
    mw_select();
    // The adapter may clock SK while it waits: with DI low that is no start bit.
    Levels v = levels();
    if (v.di) v.di = false, put(v);
    if (from_us) lines().wait(from_us);
    for (unsigned i = 0; i < polls; ++i) {
        if (i) lines().wait(step_us);
        mw_sample();
    }
    queue_extended(mw_ext_ewds, address_bits); // starts with CS still high from the polls
}

MwReady mw_erase_all_frames(unsigned address_bits) {
    queue_extended(mw_ext_ewen, address_bits);
    mw_head(mw_op_extended);
    mw_field(mw_ext_eral << (address_bits - 2), address_bits);
    const MwReady r = ready_wait(erase_pace);
    mw_extended_frame(mw_ext_ewds, address_bits);
    return r;
}

unsigned mw_address_bits() { return chip_address_bits(device_type, device_org); }
unsigned mw_data_bits() { return chip_data_bits(device_org); }

uint16_t mw_read(uint16_t word) {
    InstructionScope scope;
    return uint16_t(mw_read_frame(word, mw_address_bits(), mw_data_bits()));
}

void mw_read_run(uint16_t first, uint16_t count, std::vector<uint16_t>& words) {
    InstructionScope scope;
    mw_read_run_frame(first, count, mw_address_bits(), mw_data_bits(), words);
}

void mw_read_words(uint16_t first, uint16_t count, std::vector<uint16_t>& words) {
    InstructionScope scope;
    mw_read_frames(first, count, mw_address_bits(), mw_data_bits(), words);
}

unsigned mw_reads_per_flush() { return std::max(1u, lines().reads_per_flush()); }
unsigned mw_writes_ahead() { return lines().writes_ahead(); }
void mw_send() { lines().send(); }
// Each batch sent may have left the chip write-enabled (a busy chip ignores
// the EWDS): a fault leaves it safe as after a flush.
void mw_collect(std::vector<bool>& samples) {
    lines().collect(samples);
    if (port_failed()) leave_safe();
}

void mw_ewen() {
    InstructionScope scope;
    mw_extended_frame(mw_ext_ewen, mw_address_bits());
}

void mw_ewds() {
    InstructionScope scope;
    mw_extended_frame(mw_ext_ewds, mw_address_bits());
}

int8_t mw_write(uint16_t word, uint16_t value) {
    InstructionScope scope; // a signal waits for the EWDS
    return mw_write_frames(word, value, mw_address_bits(), mw_data_bits()).ready ? 0 : -1;
}

int8_t mw_erase_all() {
    InstructionScope scope;
    return mw_erase_all_frames(mw_address_bits()).ready ? 0 : -1;
}
