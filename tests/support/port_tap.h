#pragma once
// A port device between the code under test and the chip: passes every
// access on, counts what tests ask about, and lets a test step in through
// its hooks (after a write has gone through; on what a read returns).
#include "platform/adapter.h"
#include "platform/ports.h"
#include <cstdint>
#include <functional>

struct PortTap : PortDevice {
    PortDevice* inner;
    uint64_t reads = 0, writes = 0;
    unsigned cs_rises = 0;    // chip selects seen on the data register
    uint8_t data = idle_data; // the data register as last written

    std::function<void(uint16_t port, uint8_t value)> after_write;
    std::function<uint8_t(uint16_t port, uint8_t value)> on_read; // may change the value

    explicit PortTap(PortDevice* next) : inner(next) {}

    void write(uint16_t port, uint8_t value) override {
        ++writes;
        if (port == adapter_data_register) {
            if (!(data & adapter_cs) && (value & adapter_cs)) ++cs_rises;
            data = value;
        }
        inner->write(port, value);
        if (after_write) after_write(port, value);
    }
    uint8_t read(uint16_t port) override {
        ++reads;
        uint8_t v = inner->read(port);
        return on_read ? on_read(port, v) : v;
    }
};

// A frame's start bit and opcode as the data register clocks them in (CS,
// SK rising, DI): whether the write from before to value completes those of
// a WRITE.
struct FrameHead {
    unsigned head = 0, bits = 0;
    bool write_after(uint8_t before, uint8_t value) {
        if (!(before & adapter_cs) && (value & adapter_cs)) head = bits = 0;
        if (!(value & adapter_cs) || (before & adapter_sk) || !(value & adapter_sk) || bits >= 3)
            return false;
        head = head << 1 | (value >> 7);
        return ++bits == 3 && head == 0b101;
    }
};
