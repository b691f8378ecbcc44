#include "platform/reopen.h"

void ReopenLines::set(bool cs, bool sk, bool di) {
    if (inner_) inner_->set(cs, sk, di);
}

void ReopenLines::hold() {
    if (inner_) inner_->hold();
}

void ReopenLines::sample() {
    if (inner_)
        inner_->sample();
    else
        ++lost_samples_;
}

void ReopenLines::flush(std::vector<bool>& samples) {
    if (inner_) inner_->flush(samples);
    if (failed()) report_failure();
    samples.insert(samples.end(), lost_samples_, false);
    lost_samples_ = 0;
}

// With no adapter nothing waits: the polls come back at once.
unsigned ReopenLines::polls_per_flush() const { return inner_ ? inner_->polls_per_flush() : 64; }
unsigned ReopenLines::reads_per_flush() const { return inner_ ? inner_->reads_per_flush() : 64; }
unsigned ReopenLines::poll_gap_us() const { return inner_ ? inner_->poll_gap_us() : 0; }

void ReopenLines::wait(unsigned us) {
    if (inner_) inner_->wait(us);
}

unsigned ReopenLines::writes_ahead() const { return inner_ ? inner_->writes_ahead() : 0; }

void ReopenLines::send() {
    if (inner_) {
        inner_->send();
    } else {
        lost_batches_.push_back(lost_samples_);
        lost_samples_ = 0;
    }
}

void ReopenLines::collect(std::vector<bool>& samples) {
    if (!lost_batches_.empty()) {
        samples.insert(samples.end(), lost_batches_.front(), false);
        lost_batches_.pop_front();
    } else if (inner_) {
        inner_->collect(samples);
    }
    if (failed()) report_failure();
}

bool ReopenLines::last_try_begin() { return inner_ && inner_->last_try_begin(); }

void ReopenLines::last_try_end() {
    if (inner_) inner_->last_try_end();
}

void ReopenLines::forget() {
    lost_samples_ = 0;
    lost_batches_.clear();
}

void ReopenPort::write(uint16_t port, uint8_t value) {
    if (inner_)
        inner_->write(port, value);
    else
        report_failure();
}

// As a failed status read on the port: DO low.
uint8_t ReopenPort::read(uint16_t port) {
    if (inner_) return inner_->read(port);
    report_failure();
    return 0;
}
