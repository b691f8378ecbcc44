#include "tests/stands/vm/mpsse_engine.h"
#include "platform/adapter.h"

namespace {
constexpr uint8_t pin_sk = 0x01, pin_di = 0x02, pin_do = 0x04, pin_cs = 0x08;

// Clock-data command bits.
constexpr uint8_t write_falling_edge = 0x01, bits_not_bytes = 0x02, read_falling_edge = 0x04,
                  lsb_first = 0x08, write_tdi = 0x10, read_tdo = 0x20, write_tms = 0x40;

constexpr uint8_t bad_command = 0xFA;
} // namespace

void MpsseEngine::drive() {
    uint8_t data = idle_data;
    if (cs_) data |= adapter_cs;
    if (sk_) data |= adapter_sk;
    if (di_) data |= adapter_di;
    if (data == last_) return;
    last_ = data;
    port_.write(adapter_data_register, data);
}

uint8_t MpsseEngine::low_pins() {
    const bool chip_do = port_.read(adapter_status_register) & adapter_do;
    uint8_t v = uint8_t(low_ & low_dir_ & ~pin_do);
    if (chip_do) v |= pin_do;
    return v;
}

void MpsseEngine::feed(const uint8_t* data, size_t size, std::vector<uint8_t>& answer) {
    pending_.insert(pending_.end(), data, data + size);
    size_t at = 0;
    while (at < pending_.size()) {
        const size_t used = run(pending_.data() + at, pending_.size() - at, answer);
        if (used == 0) break;
        at += used;
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(at));
}

// One clock pulse from the idle level of SK and back. DI changes on the edge
// the command names (the first bit is out before the pulse when that is the
// trailing edge); DO is taken as it stands at its edge, before the chip
// answers the edge.
bool MpsseEngine::bit(bool sk_idle, bool write_falling, bool read_falling, bool* out_bit,
                      bool* tms_bit) {
    // Leading edge is falling when SK idles high.
    const bool lead_falling = sk_idle;
    auto set_data = [&] {
        if (out_bit) di_ = *out_bit;
        if (tms_bit) cs_ = *tms_bit;
    };
    bool sampled = false;
    if (write_falling != lead_falling) {
        set_data();
        drive();
    }
    if (read_falling == lead_falling) sampled = port_.read(adapter_status_register) & adapter_do;
    sk_ = !sk_idle;
    if (write_falling == lead_falling) set_data();
    drive();
    if (read_falling != lead_falling) sampled = port_.read(adapter_status_register) & adapter_do;
    sk_ = sk_idle;
    drive();
    return sampled;
}

void MpsseEngine::clock(uint8_t cmd, const uint8_t* out, size_t bits, bool bit_mode,
                        std::vector<uint8_t>& answer) {
    const bool lsb = cmd & lsb_first, writes = cmd & (write_tdi | write_tms),
               reads = cmd & read_tdo;
    const bool tms = cmd & write_tms;
    const bool sk_idle = low_ & low_dir_ & pin_sk;
    uint8_t in = 0;
    bool tdi_hold = di_;
    if (tms && out) tdi_hold = out[0] & 0x80; // TMS commands hold TDI at data bit 7
    for (size_t i = 0; i < bits; ++i) {
        const size_t byte = bit_mode ? 0 : i / 8;
        const unsigned pos = unsigned(i % 8);
        bool value = false;
        if (writes) {
            const uint8_t b = out[byte];
            // TMS data always goes LSB first from bit 0.
            value = (tms || lsb) ? (b >> pos & 1) : (b >> (7 - pos) & 1);
        }
        bool tdi = tms ? tdi_hold : value;
        const bool sample = bit(sk_idle, cmd & write_falling_edge, cmd & read_falling_edge,
                                (writes || tms) ? &tdi : nullptr, tms ? &value : nullptr);
        if (reads) {
            in = lsb ? uint8_t(in >> 1 | (sample ? 0x80 : 0)) : uint8_t(in << 1 | (sample ? 1 : 0));
            if (!bit_mode && pos == 7) {
                answer.push_back(in);
                in = 0;
            }
        }
    }
    if (reads && bit_mode) answer.push_back(in);
}

size_t MpsseEngine::run(const uint8_t* p, size_t n, std::vector<uint8_t>& answer) {
    const uint8_t cmd = p[0];
    auto need = [&](size_t k) { return n >= k; };
    if (cmd < 0x80) {
        const bool bit_mode = cmd & bits_not_bytes;
        const bool writes = cmd & (write_tdi | write_tms);
        if (!(cmd & (write_tdi | read_tdo | write_tms)) || ((cmd & write_tms) && !bit_mode)) {
            answer.push_back(bad_command);
            answer.push_back(cmd);
            return 1;
        }
        if (bit_mode) {
            if (!need(writes ? 3 : 2)) return 0;
            const size_t bits = size_t(p[1] & 7) + 1;
            clock(cmd, writes ? p + 2 : nullptr, bits, true, answer);
            return writes ? 3 : 2;
        }
        if (!need(3)) return 0;
        const size_t bytes = size_t(p[1] | p[2] << 8) + 1;
        if (writes && !need(3 + bytes)) return 0;
        clock(cmd, writes ? p + 3 : nullptr, bytes * 8, false, answer);
        return writes ? 3 + bytes : 3;
    }
    switch (cmd) {
    case 0x80: // low byte: value, direction
        if (!need(3)) return 0;
        low_ = p[1];
        low_dir_ = p[2];
        cs_ = low_ & low_dir_ & pin_cs;
        sk_ = low_ & low_dir_ & pin_sk;
        di_ = low_ & low_dir_ & pin_di;
        drive();
        return 3;
    case 0x82: // high byte: nothing of the chip's on ACBUS
        if (!need(3)) return 0;
        high_ = p[1];
        high_dir_ = p[2];
        return 3;
    case 0x81: answer.push_back(low_pins()); return 1;
    case 0x83: answer.push_back(uint8_t(high_ & high_dir_)); return 1;
    case 0x86: // clock divisor
        if (!need(3)) return 0;
        divisor_ = uint16_t(p[1] | p[2] << 8);
        return 3;
    case 0x8E: // clocks without data: n+1 bits
        if (!need(2)) return 0;
        for (int i = 0; i <= (p[1] & 7); ++i)
            bit(low_ & low_dir_ & pin_sk, false, false, nullptr, nullptr);
        return 2;
    case 0x8F: // n+1 bytes of clocks
        if (!need(3)) return 0;
        for (unsigned i = 0; i < (unsigned(p[1] | p[2] << 8) + 1) * 8; ++i)
            bit(low_ & low_dir_ & pin_sk, false, false, nullptr, nullptr);
        return 3;
    case 0x9E: // drive-zero-only pins
        return need(3) ? 3 : 0;
    case 0x84:
    case 0x85: // loopback on, off
    case 0x87: // send immediate: every answer goes at once here
    case 0x8A:
    case 0x8B: // divide by 5 off, on
    case 0x8C:
    case 0x8D: // three-phase clocking on, off
    case 0x96:
    case 0x97: // adaptive clocking on, off
        return 1;
    default:
        answer.push_back(bad_command);
        answer.push_back(cmd);
        return 1;
    }
}
