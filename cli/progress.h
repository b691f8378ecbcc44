#pragma once
// Progress of a pass on standard error.
#include <cstdint>
#include <string>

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
