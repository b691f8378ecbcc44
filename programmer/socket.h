#pragma once
// A socket: one adapter with one chip in it, and all the Microwire steps,
// the instructions, the passes and the probe keep for it. Every one of them
// takes the socket's context, so several sockets can run at once, a thread
// each, with nothing shared but the port they may be given.
#include "platform/lines.h"
#include "platform/ports.h"
#include "state/chips.h"
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// The chips' slowest minimum for SK high, SK low and CS low between frames.
constexpr unsigned mw_min_phase_ns = 1000;
constexpr unsigned bit_delay_max_us = 1000;
// The minimum phase a new socket takes, mw_min_phase_ns but in the unit
// tests: their simulated chip keeps no time, and most of them set it to 0.
extern unsigned mw_default_phase_ns;

// What the driver's timing asks of the wire, counted so that a measured pass
// can be set against the least time the wire could take.
struct MwWaitCounts {
    uint64_t accesses = 0;   // port accesses
    uint64_t bit_delays = 0; // minimum waits on their own: SK high, CS low in the ready wait
    // Minimum SK low and CS low phases, by how many port accesses already lay
    // inside the phase when it had to end (the last entry: that many or more).
    uint64_t phases[4] = {};
};

// How the last pass ended, with the word it ended at.
enum class PassEnd : uint8_t {
    complete,    // every word; `at` is the count
    differs,     // the first word that differs from the image (or is not blank)
    timed_out,   // the word whose write never got ready
    stopped,     // the progress hook stopped it; `at` is the words done
    port_failed, // some access never reached the chip; `at` is the words done
};
struct PassOutcome {
    PassEnd kind = PassEnd::complete;
    uint16_t at = 0;
};

// How long the last write cycle was, in polls at the adapter's gap (0:
// nothing seen yet), so that the first flush of the next wait spans it.
struct MwPace {
    uint32_t polls = 0;
};
// The same for writes sent ahead (programmer/write_ahead.h): from CS rising
// after the WRITE to the first poll that found the chip ready (0: none seen
// yet), and the span the first word's polls cover until one is.
struct MwAheadPace {
    uint32_t us = 0;
    uint32_t span_us = 0;
};

// The printer-port adapter: every step at once, each line change one write
// of the data register's shadow, each DO sample one read of the status
// register. Its accesses are the wire, access by access.
struct SocketContext;

class PortLines : public Lines {
  public:
    // device nullptr: the process's port (port_out, port_in), which the
    // trace and the screen's wire see. shadow: the data register's last value.
    PortLines(SocketContext& socket, PortDevice* device, uint8_t* shadow)
        : socket_(socket), device_(device), shadow_(shadow) {}
    void set(bool cs, bool sk, bool di) override;
    void hold() override;
    void sample() override;
    void flush(std::vector<bool>& samples) override;

    bool cs() const;
    bool sk() const;
    bool di() const;
    // nullptr: the process's port.
    PortDevice* device() const { return device_; }
    uint8_t shadow() const { return *shadow_; }
    // The idle pattern, written as start-up writes it.
    void write_shadow();

  private:
    using Clock = std::chrono::steady_clock;
    // A low phase of SK or CS. A fast port could otherwise make it shorter
    // than the chip allows; on a port whose accesses take a microsecond the
    // wait has already run out when the line rises.
    struct LowPhase {
        Clock::time_point fell_at;
        uint64_t fell_access = 0;
        bool held = false; // a hold() right after the fall already kept it
    };
    void fall(LowPhase& phase);
    void end(LowPhase& phase);
    std::chrono::nanoseconds min_phase() const;
    void out(uint8_t value);
    uint8_t in();

    SocketContext& socket_;
    PortDevice* device_;
    uint8_t* shadow_;
    LowPhase sk_low_, cs_low_;
    LowPhase* just_fell_ = nullptr; // the phase the last change began, if a low one
    std::vector<bool> pending_;
};

struct SocketContext {
    // On a printer port: device nullptr is the process's port (port_out,
    // port_in: what the trace and the screen's wire see); shadow nullptr, a
    // data register of the socket's own, at the idle pattern.
    explicit SocketContext(PortDevice* device = nullptr, uint8_t* shadow = nullptr);
    SocketContext(const SocketContext&) = delete;
    SocketContext& operator=(const SocketContext&) = delete;

    // An adapter in place of the printer port (nullptr: back to it). Lines
    // attached anew start with every line low and no write cycle seen.
    void attach(Lines* lines);
    Lines* attached() const { return attached_; }
    Lines& lines() { return attached_ ? *attached_ : port; }

    // The port-failure mark: an access that never reached the chip, whether
    // the steps, the adapter or the process's port saw it. It stays until
    // cleared, so a pass asks once at its end.
    void report_failure() { failed_ = true; }
    bool port_failed() const;
    void clear_failure();

    int type = 0; // the device type
    ChipOrg org = ChipOrg::x16;
    uint8_t* image = nullptr;  // what the passes read into and write from
    unsigned bit_delay_us = 1; // every minimum phase, in units of that minimum
    unsigned phase_ns = mw_default_phase_ns;
    bool erase_by_words = false; // ERAL is not made for the chip's supply (--vcc)
    MwWaitCounts wait_counts;
    PassOutcome outcome; // of the last pass
    // Called once a word's instruction is complete, with the words done so
    // far; false ends the pass there (outcome stopped). A pass draws nothing.
    std::function<bool(uint16_t done)> progress;
    // The words done told to the progress hook: false once it ends the pass.
    bool go_on(uint16_t done) const { return !progress || progress(done); }

    // The steps' own: the levels an adapter's lines were last set to, the
    // write and erase cycles last seen on them, and whether the chip may be
    // write-enabled (an EWEN went out in `bits` address bits and no EWDS has
    // been seen through since), for the last try after a fault.
    struct Levels {
        bool cs = false, sk = false, di = false;
    } levels;
    MwPace write_pace, erase_pace;
    MwAheadPace ahead_pace;
    struct Enable {
        bool queued = false; // as the chip will be once the queue has run
        bool maybe = false;  // as far as it may have got
        unsigned bits = 0;
    } enable;
    bool leaving = false; // the last try is under way
    PortLines port;       // the printer port's adapter

  private:
    uint8_t own_shadow_;
    Lines* attached_ = nullptr;
    bool failed_ = false;
};

// The one socket the screen's commands run on, bound to the program state:
// device_type, device_org, image_buffer and port_shadow, on the process's
// port. Each call takes the state's values afresh.
SocketContext& screen_socket();
