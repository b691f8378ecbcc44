// The simulated chip keeps no time: waiting out each phase of every bit on the
// clock was most of the unit tests' run. The tests that measure the phases
// hold a TimedWire.
#include "programmer/socket.h"

namespace {
struct Untimed {
    Untimed() { mw_default_phase_ns = 0; }
} untimed;
} // namespace
