#pragma once
// Progress of a pass on standard error, and the signals that stop one.
#include <cstdint>
#include <string>

// From interrupt_catch to interrupt_release SIGINT, SIGTERM and SIGHUP only
// set a flag: a pass stops at the next word boundary, so the instruction in
// progress is always finished and the chip is left deselected and
// write-disabled.
void interrupt_catch();
void interrupt_release(); // only what interrupt_catch set, so at most once
int interrupt_signal();   // the signal that came, or 0

// From progress_begin to progress_end the passes report every word through
// the programmer's progress hook. A bar is drawn only when standard error is
// a terminal, at most ten times a second, and erased at the end.
void progress_begin(const std::string& pass, uint16_t total);
// -q: no bar at all, terminal or not.
void progress_quiet(bool quiet);
// For a loop of single instructions: the words done; false once a signal
// came or the port reported a failure.
bool progress_step(uint16_t done);
void progress_end();
