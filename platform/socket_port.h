#pragma once
// The port of one socket among several in one run: each its own simulated
// programmer (its own chip and socket file), printer port or adapter, never
// the process's port, so that the sockets' threads share nothing below.
#include "platform/lines.h"
#include "platform/options.h"
#include "platform/ports.h"
#include <memory>
#include <string>
#include <vector>

// A socket as the options make it: its --port ("" the simulator) and, on
// the simulator, the chip and the socket file it is given.
struct SocketSetup {
    std::string port;
    SimOptions sim;
};
// The sockets numbered 1 to N in the order their --port (or, on the
// simulator alone, their --socket-file) was given; one when neither was
// given more than once. The options have passed their checks.
std::vector<SocketSetup> socket_setups(const PlatformOptions& options);
// What the options ask of several sockets that they cannot have: the error
// line, or empty.
std::string socket_setups_check(const PlatformOptions& options);

class SocketPort {
  public:
    // nullptr after setting error to one line.
    // number: the socket's, 1 to N. phase_ns: an adapter's minimum phase
    // from --vcc (0: the bit delay's).
    static std::unique_ptr<SocketPort> open(const SocketSetup& setup, unsigned number,
                                            unsigned bit_delay_us, std::string& error,
                                            unsigned phase_ns = 0);
    ~SocketPort();
    SocketPort(const SocketPort&) = delete;
    SocketPort& operator=(const SocketPort&) = delete;

    // The simulator or printer port the socket's own PortLines drive; on an
    // adapter, a port that takes nothing (its lines() carry the frames).
    PortDevice* device() const { return device_; }
    // The adapter's lines, nullptr for the simulator and a printer port.
    Lines* lines() const;
    // The first late failure (a chip file that could not be written, a
    // socket file that went bad, a port that failed), or empty.
    std::string late_error() const;
    // A refused start: a chip file this run made goes again.
    void abandon();

  private:
    SocketPort() = default;
    struct Parts;
    std::unique_ptr<Parts> parts_;
    PortDevice* device_ = nullptr;
};

// Tests stand a device of their own in front of a socket's simulator or
// printer port (a signal after so many accesses); nullptr: none.
extern PortDevice* (*socket_port_wrap)(unsigned number, PortDevice* device);
