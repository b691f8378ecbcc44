#pragma once
// What the USB and GPIO adapters share: the queue of line steps a flush
// turns into the adapter's own commands, and the failure they report.
#include "platform/lines.h"
#include <cstdint>
#include <string>
#include <vector>

struct LineStep {
    enum Kind : uint8_t { set, hold, sample, idle };
    Kind kind;
    bool cs, sk, di; // the levels after the step
    uint32_t us = 0; // an idle step's length
};

// Keeps the low phase before a rise of SK or CS at the minimum: a fall not
// followed by hold() gets one in front of the next rise.
class LineQueue {
  public:
    void set(bool cs, bool sk, bool di) {
        const bool rises = (sk && !sk_) || (cs && !cs_);
        const bool falls = (!sk && sk_) || (!cs && cs_);
        if (rises && fell_unheld_) push(LineStep::hold);
        cs_ = cs, sk_ = sk, di_ = di;
        push(LineStep::set);
        if (falls)
            fell_unheld_ = true;
        else if (rises)
            fell_unheld_ = false;
    }
    void hold() {
        push(LineStep::hold);
        fell_unheld_ = false;
    }
    void sample() { push(LineStep::sample); }
    void wait(unsigned us) {
        push(LineStep::idle);
        steps_.back().us = us;
        fell_unheld_ = false; // a wait is at least the minimum phase
    }
    const std::vector<LineStep>& steps() const { return steps_; }
    void clear() { steps_.clear(); }

  private:
    void push(LineStep::Kind k) { steps_.push_back({k, cs_, sk_, di_}); }
    std::vector<LineStep> steps_;
    bool cs_ = false, sk_ = false, di_ = false;
    bool fell_unheld_ = false;
};

// An adapter behind --port other than the printer port.
class AdapterLines : public Lines {
  public:
    void set(bool cs, bool sk, bool di) override { queue_.set(cs, sk, di); }
    void hold() override { queue_.hold(); }
    void sample() override { queue_.sample(); }
    void wait(unsigned us) override { queue_.wait(us); }
    // The first failure after the adapter was opened, if any; each is also
    // marked on the lines (report_failure).
    const std::string& io_error() const { return io_error_; }
    // The minimum phase in nanoseconds where the chip takes a faster clock
    // than the bit delay gives (--vcc): the adapter comes as close to it as
    // its own pace allows, never under it.
    virtual void set_phase_ns(unsigned ns) { (void)ns; }
    // Once after the first fault; io_error() keeps that fault.
    bool last_try_begin() override;
    void last_try_end() override;

  protected:
    // After a failure the adapter sends nothing more: samples read low, so
    // the passes report failures, never a chip that looks blank.
    void failed(const std::string& what);
    bool broken() const { return !io_error_.empty(); }
    LineQueue queue_;
    std::string io_error_;

  private:
    std::string first_error_; // held while the last try runs
    bool tried_ = false;
};
