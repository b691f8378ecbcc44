#include "programmer/microwire.h"
#include "platform/adapter.h"
#include "platform/mw_opcodes.h"
#include "platform/ports.h"
#include "platform/signal_defer.h"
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

void set_line(Line line, bool high) {
    ++mw_wait_counts.accesses;
    const Pin& pin = pins[line];
    port_shadow = high ? uint8_t(port_shadow | pin.mask) : uint8_t(port_shadow & ~pin.mask);
    port_out(*pin.port, port_shadow);
}

bool line_high(Line line) { return port_shadow & pins[line].mask; }

// bit_delay_us stretches every phase alike: clips and long cables need it.
std::chrono::nanoseconds min_phase() {
    return std::chrono::nanoseconds(uint64_t(bit_delay_us) * mw_min_phase_ns);
}

// When SK and CS last fell. A fast port could otherwise make the SK low phase
// or the CS low time between frames shorter than the chip allows; on a port
// whose accesses take a microsecond these waits have already run out.
Clock::time_point sk_fell_at;
Clock::time_point cs_fell_at;
uint64_t sk_fell_access = 0, cs_fell_access = 0;

// Phases are counted when they have to end, before the wait.
void count_phase(uint64_t began_at_access) {
    uint64_t inside = mw_wait_counts.accesses - began_at_access;
    constexpr uint64_t last = std::size(mw_wait_counts.phases) - 1;
    ++mw_wait_counts.phases[inside < last ? inside : last];
}

void wait_until(Clock::time_point t) {
    while (Clock::now() < t) {
    }
}

void sk_rise() {
    count_phase(sk_fell_access);
    wait_until(sk_fell_at + min_phase());
    sk_high();
}

void sk_fall() {
    sk_low();
    sk_fell_at = Clock::now();
    sk_fell_access = mw_wait_counts.accesses;
}

void cs_fall() {
    cs_low();
    cs_fell_at = Clock::now();
    cs_fell_access = mw_wait_counts.accesses;
}

// One bit to the chip; it takes DI on the rising edge of SK.
void clock_out(bool bit) {
    bit ? di_high() : di_low();
    sk_rise();
    bit_delay();
    sk_fall();
}

// One bit from the chip, sampled once SK has fallen again.
bool clock_in() {
    sk_rise();
    bit_delay();
    sk_fall();
    return do_level() != 0;
}

unsigned address_bits() { return device_address_bits[device_type]; }

// CS high (SK is low, DI still holds the last bit), then the start bit and
// the two opcode bits.
void frame_head(unsigned opcode) {
    if (!line_high(line_cs)) {
        count_phase(cs_fell_access);
        wait_until(cs_fell_at + min_phase());
    }
    cs_high();
    clock_out(true);
    clock_out(opcode >> 1 & 1);
    clock_out(opcode & 1);
}

// Bits A-1 down to 0; higher bits of a word number are not sent.
void address_field(unsigned field) {
    for (int b = int(address_bits()) - 1; b >= 0; --b) clock_out(field >> b & 1);
}

// The address field of an opcode-00 instruction: its top two bits name it.
unsigned extended_field(unsigned ext) { return ext << (address_bits() - 2); }

// CS low ends the instruction and starts the self-timed cycle; CS high again
// makes DO show busy (0) or ready (1). CS stays high afterwards.
int8_t ready_wait() {
    cs_fall();
    bit_delay();
    cs_high();
    uint32_t busy_polls = 0;
    while (!do_level())
        if (++busy_polls > mw_ready_poll_limit) return -1;
    return 0;
}
} // namespace

MwWaitCounts mw_wait_counts;
unsigned bit_delay_us = 1;

void cs_high() { set_line(line_cs, true); }
void cs_low() { set_line(line_cs, false); }
void sk_high() { set_line(line_sk, true); }
void sk_low() { set_line(line_sk, false); }
void di_high() { set_line(line_di, true); }
void di_low() { set_line(line_di, false); }
uint8_t do_level() {
    ++mw_wait_counts.accesses;
    return port_in(*pins[line_do].port) & pins[line_do].mask;
}

// Measured on the clock, not counted in loop turns, so a faster processor
// cannot shorten it.
void bit_delay() {
    ++mw_wait_counts.bit_delays;
    wait_until(Clock::now() + min_phase());
}

void mw_select() {
    if (!line_high(line_cs)) {
        count_phase(cs_fell_access);
        wait_until(cs_fell_at + min_phase());
    }
    cs_high();
}
void mw_deselect() { cs_fall(); }
void mw_clock_out(bool bit) { clock_out(bit); }
bool mw_clock_in() { return clock_in(); }

uint16_t mw_read(uint16_t word) {
    InstructionScope scope;
    frame_head(mw_op_read);
    address_field(word);
    // The chip's dummy 0 came with the last address edge; the first sample
    // after SK falls is already D15.
    uint16_t value = 0;
    for (int i = 0; i < 16; ++i) value = uint16_t(value << 1 | clock_in());
    cs_fall();
    return value;
}

void mw_ewen() {
    InstructionScope scope;
    frame_head(mw_op_extended);
    address_field(extended_field(mw_ext_ewen));
    cs_fall();
}

void mw_ewds() {
    InstructionScope scope;
    frame_head(mw_op_extended);
    address_field(extended_field(mw_ext_ewds));
    cs_fall();
}

// Each write is wrapped in its own EWEN and EWDS, so the chip is never left
// write-enabled between calls.
int8_t mw_write(uint16_t word, uint16_t value) {
    InstructionScope scope; // a signal waits for the EWDS below
    mw_ewen();
    frame_head(mw_op_write);
    address_field(word);
    for (int b = 15; b >= 0; --b) clock_out(value >> b & 1);
    int8_t status = ready_wait();
    mw_ewds(); // starts with CS still high from the wait
    return status;
}

int8_t mw_erase_all() {
    InstructionScope scope;
    mw_ewen();
    frame_head(mw_op_extended);
    address_field(extended_field(mw_ext_eral));
    int8_t status = ready_wait();
    mw_ewds();
    return status;
}
