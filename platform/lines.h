#pragma once
// The four Microwire lines, as an adapter drives them. The Microwire steps
// queue a frame's line changes, phases and DO samples here and flush once at
// its end, or where a decision needs DO; a printer port runs each step at
// once, a USB adapter sends the queue in as few transfers as it can.
#include "platform/failure_mark.h"
#include <vector>

struct Lines : FailureMark {
    // One line change. A change that raises SK or CS keeps the low phase
    // before it at the minimum, unless a hold() right after the fall did.
    virtual void set(bool cs, bool sk, bool di) = 0;
    virtual void hold() = 0;   // the minimum phase since the last change
    virtual void sample() = 0; // DO as it stands now; its level comes with flush()
    // Runs what is queued and appends the samples taken since the last flush.
    virtual void flush(std::vector<bool>& samples) = 0;
    // DO polls the ready wait queues before each flush: every poll past the
    // first high one is wasted, every flush costs a round trip.
    virtual unsigned polls_per_flush() const { return 1; }
    // READ frames a pass that only reads queues before each flush.
    virtual unsigned reads_per_flush() const { return 1; }
    // The time the adapter can put between two polls without a line change
    // (0: it cannot), so that a ready wait's flush spans a write cycle.
    virtual unsigned poll_gap_us() const { return 0; }
    // At least `us` with no line change. With CS high the adapter may clock
    // SK meanwhile, but only with DI low: a chip waiting for a start bit
    // ignores such clocks.
    virtual void wait(unsigned us) { (void)us; }
    // Word writes the adapter can keep on their way before their polls are
    // read back (0: one at a time, each waited for). send() puts what is
    // queued on its way; collect() hands back the samples of the oldest
    // batch sent and not yet collected.
    virtual unsigned writes_ahead() const { return 0; }
    virtual void send() {}
    virtual void collect(std::vector<bool>& samples) { flush(samples); }
    // After a fault an adapter sends nothing more, but for one last try: the
    // steps from last_try_begin() to last_try_end() go out all the same, so
    // that the chip can be left deselected and write-disabled. The fault
    // stays reported. false: nothing to try (no fault, tried already, or a
    // port that tries every access anyway).
    virtual bool last_try_begin() { return false; }
    virtual void last_try_end() {}
};
