#pragma once
// The unit tests drive the wire without its minimum phases (untimed_wire.cpp);
// a test that measures them has the real waits while one of these lives.
#include "programmer/microwire.h"

struct TimedWire {
    TimedWire() { mw_phase_ns = mw_min_phase_ns; }
    ~TimedWire() { mw_phase_ns = 0; }
    TimedWire(const TimedWire&) = delete;
    TimedWire& operator=(const TimedWire&) = delete;
};
