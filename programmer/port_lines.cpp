#include "programmer/port_lines.h"
#include "platform/adapter.h"
#include "platform/ports.h"
#include "programmer/microwire.h"
#include "state/state.h"
#include <chrono>
#include <iterator>

namespace {
using Clock = std::chrono::steady_clock;

enum Line { line_cs, line_sk, line_di, line_do };

struct Pin {
    const uint16_t* port; // register
    uint8_t bit;
    uint8_t mask;
};

// The adapter's wiring. Data bits 1 to 5 stay high and are never touched here.
constexpr Pin pins[] = {
    {&data_port, 0, adapter_cs},
    {&data_port, 6, adapter_sk},
    {&data_port, 7, adapter_di},
    {&status_port, 4, adapter_do},
};
static_assert(pins[line_cs].mask == 1 << pins[line_cs].bit);
static_assert(pins[line_sk].mask == 1 << pins[line_sk].bit);
static_assert(pins[line_di].mask == 1 << pins[line_di].bit);
static_assert(pins[line_do].mask == 1 << pins[line_do].bit);

bool line_high(Line line) { return port_shadow & pins[line].mask; }

uint8_t with_line(uint8_t shadow, Line line, bool high) {
    return high ? uint8_t(shadow | pins[line].mask) : uint8_t(shadow & ~pins[line].mask);
}

// bit_delay_us stretches every phase alike: clips and long cables need it.
std::chrono::nanoseconds min_phase() {
    return std::chrono::nanoseconds(uint64_t(bit_delay_us) * mw_phase_ns);
}

void wait_until(Clock::time_point t) {
    while (Clock::now() < t) {
    }
}

// A low phase of SK or CS. A fast port could otherwise make it shorter than
// the chip allows; on a port whose accesses take a microsecond the wait has
// already run out when the line rises.
struct LowPhase {
    Clock::time_point fell_at;
    uint64_t fell_access = 0;
    bool held = false; // a hold() right after the fall already kept it

    void fall() {
        fell_at = Clock::now();
        fell_access = mw_wait_counts.accesses;
        held = false;
    }
    // Counted when it has to end, by the accesses that already lay inside.
    void end() {
        if (held) return;
        const uint64_t inside = mw_wait_counts.accesses - fell_access;
        constexpr uint64_t last = std::size(mw_wait_counts.phases) - 1;
        ++mw_wait_counts.phases[inside < last ? inside : last];
        wait_until(fell_at + min_phase());
    }
};
LowPhase sk_low, cs_low;
LowPhase* just_fell = nullptr; // the phase the last change began, if a low one

std::vector<bool> pending_samples;
} // namespace

MwWaitCounts mw_wait_counts;
unsigned bit_delay_us = 1;
unsigned mw_phase_ns = mw_min_phase_ns;

void PortLines::set(bool cs, bool sk, bool di) {
    const bool cs_was = line_high(line_cs), sk_was = line_high(line_sk);
    if (sk && !sk_was) sk_low.end();
    if (cs && !cs_was) cs_low.end();
    port_shadow =
        with_line(with_line(with_line(port_shadow, line_cs, cs), line_sk, sk), line_di, di);
    ++mw_wait_counts.accesses;
    port_out(*pins[line_cs].port, port_shadow);
    just_fell = nullptr;
    if (!sk && sk_was) sk_low.fall(), just_fell = &sk_low;
    if (!cs && cs_was) cs_low.fall(), just_fell = &cs_low;
}

// Measured on the clock, not counted in loop turns, so a faster processor
// cannot shorten it.
void PortLines::hold() {
    ++mw_wait_counts.bit_delays;
    if (just_fell) just_fell->held = true;
    wait_until(Clock::now() + min_phase());
}

void PortLines::sample() {
    ++mw_wait_counts.accesses;
    pending_samples.push_back(port_in(*pins[line_do].port) & pins[line_do].mask);
}

void PortLines::flush(std::vector<bool>& samples) {
    samples.insert(samples.end(), pending_samples.begin(), pending_samples.end());
    pending_samples.clear();
}

PortLines& port_lines() {
    static PortLines lines;
    return lines;
}

bool port_cs() { return line_high(line_cs); }
bool port_sk() { return line_high(line_sk); }
bool port_di() { return line_high(line_di); }
