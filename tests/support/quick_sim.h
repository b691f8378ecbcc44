#pragma once
#include "platform/sim/sim_programmer.h"

// A simulated programmer quick enough for tests: no port latency, and a short
// busy time after each programming instruction.
inline SimOptions quick_sim(int part = 0, unsigned busy_polls = 1) {
    SimOptions o;
    o.part = part;
    o.busy_polls = busy_polls;
    o.latency_ns = 0;
    return o;
}
