#pragma once
// The adapter or printer port a run opened, behind a stand-in that opens it
// again once it has failed: an adapter unplugged and plugged in again, a port
// whose driver went and came back. While it cannot be had every access
// fails, and so does every flush of an adapter that failed, so that no pass
// takes the levels no one drove for the chip's answer.
#include "platform/adapters/adapter_lines.h"
#include "platform/adapters/ppdev.h"
#include <deque>
#include <functional>
#include <memory>
#include <string>

// What both stand-ins share: the old device closed and a new one opened in
// its place, the first failure of the run kept, the marks of both.
template <class Face, class Device>
class Reopening : public Face {
  public:
    using Opener = std::function<std::unique_ptr<Device>(std::string& error)>;
    Reopening(std::unique_ptr<Device> opened, Opener open)
        : inner_(std::move(opened)), open_(std::move(open)) {}

    // Its own mark, and the device's.
    bool failure_reported() const override {
        return FailureMark::failure_reported() || (inner_ && inner_->failure_reported());
    }
    void clear_failure() override {
        FailureMark::clear_failure();
        if (inner_) inner_->clear_failure();
    }

    // Failed since it was opened, or not to be had.
    bool failed() const { return !inner_ || !inner_->io_error().empty(); }
    // The failed device closed and opened again: false while it cannot be had.
    // The old one goes first: while it holds the interface or the claim, the
    // same device cannot be had again.
    bool reopen() {
        forget();
        if (inner_ && first_error_.empty()) first_error_ = inner_->io_error();
        inner_.reset();
        std::string error;
        inner_ = open_(error);
        if (!inner_ && first_error_.empty()) first_error_ = error;
        return inner_ != nullptr;
    }
    // The first failure of the run, if any.
    const std::string& io_error() const {
        return first_error_.empty() && inner_ ? inner_->io_error() : first_error_;
    }

  protected:
    virtual void forget() {} // what was kept of the old device, as it goes
    std::unique_ptr<Device> inner_;

  private:
    Opener open_;
    std::string first_error_;
};

class ReopenLines : public Reopening<Lines, AdapterLines> {
  public:
    using Reopening::Reopening;

    void set(bool cs, bool sk, bool di) override;
    void hold() override;
    void sample() override;
    void flush(std::vector<bool>& samples) override;
    unsigned polls_per_flush() const override;
    unsigned reads_per_flush() const override;
    unsigned poll_gap_us() const override;
    void wait(unsigned us) override;
    unsigned writes_ahead() const override;
    void send() override;
    void collect(std::vector<bool>& samples) override;
    bool last_try_begin() override;
    void last_try_end() override;

  private:
    void forget() override;
    size_t lost_samples_ = 0;         // asked for while there is no adapter
    std::deque<size_t> lost_batches_; // the same, of each batch sent
};

class ReopenPort : public Reopening<PortDevice, PpdevPort> {
  public:
    using Reopening::Reopening;

    void write(uint16_t port, uint8_t value) override;
    uint8_t read(uint16_t port) override;
};
