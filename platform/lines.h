#pragma once
// The four Microwire lines, as an adapter drives them. The Microwire steps
// queue a frame's line changes, phases and DO samples here and flush once at
// its end, or where a decision needs DO; a printer port runs each step at
// once, a USB adapter sends the queue in as few transfers as it can.
#include <vector>

struct Lines {
    virtual ~Lines() = default;
    virtual void set(bool cs, bool sk, bool di) = 0; // one line change
    virtual void hold() = 0;                         // the minimum phase since the last change
    virtual void sample() = 0; // DO as it stands now; its level comes with flush()
    // Runs what is queued and appends the samples taken since the last flush.
    virtual void flush(std::vector<bool>& samples) = 0;
};

// nullptr: the printer port through port_out/port_in, as the system has it.
void lines_attach(Lines* lines);
Lines* lines_attached();
