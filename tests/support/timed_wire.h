#pragma once
// The unit tests drive the wire without its minimum phases (untimed_wire.cpp);
// a test that measures them has the real waits on the screen's socket, and on
// every socket made, while one of these lives.
#include "programmer/socket.h"

struct TimedWire {
    TimedWire() { set(mw_min_phase_ns); }
    ~TimedWire() { set(0); }
    TimedWire(const TimedWire&) = delete;
    TimedWire& operator=(const TimedWire&) = delete;

  private:
    static void set(unsigned ns) { mw_default_phase_ns = screen_socket().phase_ns = ns; }
};
