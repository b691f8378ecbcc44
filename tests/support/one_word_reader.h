#pragma once
// A chip that does not read on: once a frame has had `clocks` SK pulses, DO
// floats high, as on a part (or an adapter) without sequential read.
#include "platform/adapter.h"
#include "tests/support/port_tap.h"

struct OneWordReader : PortTap {
    unsigned clocks;
    unsigned seen = 0;
    OneWordReader(PortDevice* next, unsigned clocks_per_read)
        : PortTap(next), clocks(clocks_per_read) {
        after_write = [this, last = uint8_t(idle_data)](uint16_t, uint8_t v) mutable {
            if (!(last & adapter_cs) && (v & adapter_cs)) seen = 0;
            if ((v & adapter_cs) && !(last & adapter_sk) && (v & adapter_sk)) ++seen;
            last = v;
        };
        on_read = [this](uint16_t, uint8_t v) {
            return seen > clocks ? uint8_t(v | adapter_do) : v;
        };
    }
};
