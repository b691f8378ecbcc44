#pragma once
// Where a port device or an adapter's lines say that an access did not reach
// the chip. The mark stays until cleared, so a pass can ask once at its end
// whether any of its accesses failed; each socket reads its own.
class FailureMark {
  public:
    virtual ~FailureMark() = default;
    virtual void report_failure() { failed_ = true; }
    virtual bool failure_reported() const { return failed_; }
    virtual void clear_failure() { failed_ = false; }

  private:
    bool failed_ = false;
};
