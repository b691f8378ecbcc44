#pragma once
// A port device that passes every access on to another and records the four
// Microwire lines as a value change dump (IEEE 1364 VCD), 1 us resolution.
#include "platform/lines.h"
#include "platform/ports.h"
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TraceDevice : public PortDevice {
  public:
    // Creates the trace file. An existing file is replaced only if it is a
    // trace itself, so a mistyped name cannot destroy an image. nullptr after
    // setting error to one line. chip_do, where the chip's DO line can be
    // seen (the simulator), gives its level at any moment; without it DO is
    // known only from status reads, and each is drawn from the SK rise after
    // which the chip drove it.
    // wiring, if given, replaces the header's comment on where the lines sit.
    static std::unique_ptr<TraceDevice> open(PortDevice* inner, const std::string& path,
                                             std::string& error,
                                             std::function<bool()> chip_do = nullptr,
                                             const char* wiring = nullptr);
    ~TraceDevice() override; // finishes and closes the file
    TraceDevice(const TraceDevice&) = delete;
    TraceDevice& operator=(const TraceDevice&) = delete;

    void write(uint16_t port, uint8_t value) override;
    uint8_t read(uint16_t port) override;
    // The port's own mark: it is the one that fails.
    void report_failure() override { inner_->report_failure(); }
    bool failure_reported() const override { return inner_->failure_reported(); }
    void clear_failure() override { inner_->clear_failure(); }

    // Empty, or the first failure to write the file.
    const std::string& io_error() const { return io_error_; }
    // Finishes the file now; later accesses still pass through.
    void close();
    // A start that is refused leaves no trace: the file is closed, and goes
    // if this run made it.
    void remove_made_file();

  private:
    TraceDevice(PortDevice* inner, std::FILE* file, const std::string& path);
    struct Change {
        uint64_t at_us;
        int line;
        bool level;
    };
    void change(int line, bool level, uint64_t at_us);
    void emit(const Change& c);
    void release_held();
    uint64_t now_us() const;
    uint64_t access_stamp(uint64_t at, bool changes);

    PortDevice* inner_;
    std::function<bool()> chip_do_;
    // Without chip_do: the changes since the last SK rise, held until a
    // status read shows what DO did at that rise.
    std::vector<Change> held_;
    bool holding_ = false;
    std::FILE* file_;
    std::string path_;
    std::string io_error_;
    bool made_file_ = false; // the file did not exist before this run
    std::chrono::steady_clock::time_point start_;
    uint64_t last_stamp_ = 0;
    uint64_t last_access_ = 0;                // the stamp of the last access that changed a line
    signed char level_[4] = {-1, -1, -1, -1}; // CS, SK, DI, DO; -1 unknown
};

// The same trace at the line level, for an adapter that is not the printer
// port: the steps pass on to the adapter, and at each flush they are drawn
// in order, DO from the samples the flush brought back.
class TraceLines : public Lines {
  public:
    // nullptr after setting error to one line, as TraceDevice::open.
    static std::unique_ptr<TraceLines> open(Lines* inner, const std::string& path,
                                            std::string& error);
    void set(bool cs, bool sk, bool di) override;
    void hold() override;
    void sample() override;
    void flush(std::vector<bool>& samples) override;
    unsigned polls_per_flush() const override { return inner_->polls_per_flush(); }
    unsigned reads_per_flush() const override { return inner_->reads_per_flush(); }
    unsigned poll_gap_us() const override { return inner_->poll_gap_us(); }
    void wait(unsigned us) override { inner_->wait(us); }
    // A batch sent ahead is drawn once its samples are collected.
    unsigned writes_ahead() const override { return inner_->writes_ahead(); }
    void send() override;
    void collect(std::vector<bool>& samples) override;
    // The adapter's own mark: it is the one that fails.
    void report_failure() override { inner_->report_failure(); }
    bool failure_reported() const override { return inner_->failure_reported(); }
    void clear_failure() override { inner_->clear_failure(); }
    bool last_try_begin() override { return inner_->last_try_begin(); }
    void last_try_end() override { inner_->last_try_end(); }

    const std::string& io_error() const { return trace_->io_error(); }
    void close() { trace_->close(); }
    void remove_made_file() { trace_->remove_made_file(); }

  private:
    // Stands for the adapter while the steps are drawn: DO reads as sampled.
    struct Replay : PortDevice {
        const std::vector<bool>* samples = nullptr;
        size_t next = 0;
        void write(uint16_t, uint8_t) override {}
        uint8_t read(uint16_t port) override;
    };
    explicit TraceLines(Lines* inner) : inner_(inner) {}
    Lines* inner_;
    Replay replay_;
    std::unique_ptr<TraceDevice> trace_;
    std::vector<int> steps_;            // a data register value, or -1 for a sample
    std::deque<std::vector<int>> sent_; // the steps of each batch sent ahead
    void draw(const std::vector<int>& steps, const std::vector<bool>& samples, size_t first);
};
