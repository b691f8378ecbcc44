#include "tests/stands/vm/ch341a_stream.h"
#include "platform/adapter.h"

namespace {
constexpr uint8_t cmd_uio_stream = 0xAB;
constexpr uint8_t stm_in = 0x00, stm_end = 0x20, stm_dir = 0x40, stm_out = 0x80, stm_us = 0xC0;
constexpr uint8_t pin_cs = 0x01, pin_sk = 0x08, pin_di = 0x20, pin_do = 0x80;
} // namespace

// A pin set as an input floats; the adapter pulls nothing, so the chip sees it low.
void Ch341Stream::drive() {
    const uint8_t driven = out_ & dir_;
    uint8_t data = idle_data;
    if (driven & pin_cs) data |= adapter_cs;
    if (driven & pin_sk) data |= adapter_sk;
    if (driven & pin_di) data |= adapter_di;
    if (data == last_) return;
    last_ = data;
    port_.write(adapter_data_register, data);
}

uint8_t Ch341Stream::pins() {
    const bool chip_do = port_.read(adapter_status_register) & adapter_do;
    return uint8_t((out_ & dir_ & 0x3F) | (chip_do ? pin_do : 0));
}

void Ch341Stream::packet(const uint8_t* data, size_t size, std::vector<uint8_t>& input) {
    if (size == 0 || data[0] != cmd_uio_stream) return; // other commands leave the pins alone
    for (size_t i = 1; i < size; ++i) {
        const uint8_t b = data[i];
        if (b == stm_end) return;
        switch (b & 0xC0) {
        case stm_in: input.push_back(pins()); break;
        case stm_dir:
            dir_ = b & 0x3F;
            drive();
            break;
        case stm_out:
            out_ = b & 0x3F;
            drive();
            break;
        case stm_us: break; // the simulated chip keeps no time
        }
    }
}
