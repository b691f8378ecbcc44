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

class ReopenLines : public Lines {
  public:
    using Opener = std::function<std::unique_ptr<AdapterLines>(std::string& error)>;
    ReopenLines(std::unique_ptr<AdapterLines> opened, Opener open)
        : inner_(std::move(opened)), open_(std::move(open)) {}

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
    // Its own mark, and the adapter's.
    bool failure_reported() const override;
    void clear_failure() override;

    // Failed since it was opened, or not to be had.
    bool failed() const { return !inner_ || !inner_->io_error().empty(); }
    // The failed adapter closed and opened again: false while it cannot be had.
    bool reopen();
    // The first failure of the run, if any.
    const std::string& io_error() const;

  private:
    std::unique_ptr<AdapterLines> inner_;
    Opener open_;
    std::string first_error_;
    size_t lost_samples_ = 0;         // asked for while there is no adapter
    std::deque<size_t> lost_batches_; // the same, of each batch sent
};

class ReopenPort : public PortDevice {
  public:
    using Opener = std::function<std::unique_ptr<PpdevPort>(std::string& error)>;
    ReopenPort(std::unique_ptr<PpdevPort> opened, Opener open)
        : inner_(std::move(opened)), open_(std::move(open)) {}

    void write(uint16_t port, uint8_t value) override;
    uint8_t read(uint16_t port) override;
    bool failure_reported() const override;
    void clear_failure() override;

    bool failed() const { return !inner_ || !inner_->io_error().empty(); }
    bool reopen();
    const std::string& io_error() const;

  private:
    std::unique_ptr<PpdevPort> inner_;
    Opener open_;
    std::string first_error_;
};
