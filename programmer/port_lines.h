#pragma once
// The printer-port adapter: every step at once, each line change one write of
// the data register's shadow, each DO sample one read of the status
// register. Its accesses are the wire, access by access.
#include "platform/lines.h"
#include "platform/ports.h"
#include <chrono>
#include <cstdint>
#include <vector>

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
    bool on_process_port() const { return !device_; }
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
