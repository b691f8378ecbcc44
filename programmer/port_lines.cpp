/*
 * Turns line levels into register accesses and keeps the low phases of SK and CS long enough.
 * set() waits out a low phase before the write that ends it, and notes the time after a write that
 * begins one. hold() waits a whole phase at once and marks a phase just begun as kept, so the
 * later rise does not wait again. Samples gather in order until flush() hands them over.
 */
#include "platform/adapter.h"
#include "programmer/socket.h"
#include <iterator>

namespace {
// The values index pins[], so both must keep the same order.
enum Line { line_cs, line_sk, line_di, line_do };

struct Pin {
    uint16_t port; // register
    uint8_t bit;
    uint8_t mask;
};

// The adapter's wiring. Data bits 1 to 5 stay high and are never touched here.
constexpr Pin pins[] = {
    {adapter_data_register, 0, adapter_cs},
    {adapter_data_register, 6, adapter_sk},
    {adapter_data_register, 7, adapter_di},
    {adapter_status_register, 4, adapter_do},
};
static_assert(pins[line_cs].mask == 1 << pins[line_cs].bit);
static_assert(pins[line_sk].mask == 1 << pins[line_sk].bit);
static_assert(pins[line_di].mask == 1 << pins[line_di].bit);
static_assert(pins[line_do].mask == 1 << pins[line_do].bit);

uint8_t with_line(uint8_t shadow, Line line, bool high) {
    return high ? uint8_t(shadow | pins[line].mask) : uint8_t(shadow & ~pins[line].mask);
}

void wait_until(std::chrono::steady_clock::time_point t) {
    while (std::chrono::steady_clock::now() < t) {
    }
}
} // namespace

bool PortLines::cs() const { return *shadow_ & pins[line_cs].mask; }
bool PortLines::sk() const { return *shadow_ & pins[line_sk].mask; }
bool PortLines::di() const { return *shadow_ & pins[line_di].mask; }

// bit_delay_us stretches every phase alike: clips and long cables need it.
std::chrono::nanoseconds PortLines::min_phase() const {
    // Multiplied in 64 bits; a delay of 2 with a phase_ns of 500 gives 1000 ns.
    return std::chrono::nanoseconds(uint64_t(socket_.bit_delay_us) * socket_.phase_ns);
}

void PortLines::out(uint8_t value) {
    // CS, SK and DI share one register, so the port of CS serves all three.
    if (device_)
        device_->write(pins[line_cs].port, value);
    else
        port_out(pins[line_cs].port, value);
}

uint8_t PortLines::in() {
    return device_ ? device_->read(pins[line_do].port) : port_in(pins[line_do].port);
}

void PortLines::write_shadow() { out(*shadow_); }

void PortLines::fall(LowPhase& phase) {
    phase.fell_at = Clock::now();
    phase.fell_access = socket_.wait_counts.accesses;
    phase.held = false;
    just_fell_ = &phase;
}

// Counted when it has to end, by the accesses that already lay inside.
void PortLines::end(LowPhase& phase) {
    if (phase.held) return;
    MwWaitCounts& counts = socket_.wait_counts;
    // set() ends a phase before counting its own write: a fall, one sample and a rise give 1.
    const uint64_t inside = counts.accesses - phase.fell_access;
    constexpr uint64_t last = std::size(MwWaitCounts{}.phases) - 1;
    // The last bucket takes every larger count too.
    ++counts.phases[inside < last ? inside : last];
    wait_until(phase.fell_at + min_phase());
}

void PortLines::set(bool cs_high, bool sk_high, bool di_high) {
    const bool cs_was = cs(), sk_was = sk();
    if (sk_high && !sk_was) end(sk_low_);
    if (cs_high && !cs_was) end(cs_low_);
    *shadow_ = with_line(with_line(with_line(*shadow_, line_cs, cs_high), line_sk, sk_high),
                         line_di, di_high);
    ++socket_.wait_counts.accesses;
    out(*shadow_);
    just_fell_ = nullptr;
    // Noted after the write, so the time the write itself takes never shortens the phase. If both
    // lines fall, just_fell_ ends on CS, and SK still gets its wait at its rise.
    if (!sk_high && sk_was) fall(sk_low_);
    if (!cs_high && cs_was) fall(cs_low_);
}

// Measured on the clock, not counted in loop turns, so a faster processor
// cannot shorten it.
void PortLines::hold() {
    ++socket_.wait_counts.bit_delays;
    if (just_fell_) just_fell_->held = true;
    wait_until(Clock::now() + min_phase());
}

void PortLines::sample() {
    ++socket_.wait_counts.accesses;
    pending_.push_back(in() & pins[line_do].mask);
}

void PortLines::flush(std::vector<bool>& samples) {
    samples.insert(samples.end(), pending_.begin(), pending_.end());
    pending_.clear();
}
