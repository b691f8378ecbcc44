#include "platform/socket_port.h"
#include "platform/adapters/adapters.h"
#include "platform/reopen.h"
#include "platform/sim/sim_programmer.h"

namespace {
// An adapter's socket keeps a PortLines all the same; it is never driven.
struct NoPort final : PortDevice {
    void write(uint16_t, uint8_t) override {}
    uint8_t read(uint16_t) override { return 0xFF; }
};
} // namespace

struct SocketPort::Parts {
    std::unique_ptr<SimProgrammer> sim;
    std::unique_ptr<ReopenPort> ppdev;
    std::unique_ptr<ReopenLines> adapter;
    NoPort none;
};

SocketPort::~SocketPort() = default;

std::vector<SocketSetup> socket_setups(const PlatformOptions& o) {
    std::vector<std::string> ports = o.ports;
    if (ports.empty()) ports.assign(std::max<size_t>(1, o.socket_files.size()), "");
    std::vector<SocketSetup> setups;
    size_t files = 0;
    for (const std::string& port : ports) {
        SocketSetup s{port, o.sim};
        // Each simulated socket its own socket file, in the order given.
        if (port.empty() && o.socket_files.size() > 1 && files < o.socket_files.size())
            s.sim.socket_file = o.socket_files[files++];
        setups.push_back(std::move(s));
    }
    return setups;
}

std::string socket_setups_check(const PlatformOptions& o) {
    const size_t sockets =
        o.ports.empty() ? std::max<size_t>(1, o.socket_files.size()) : o.ports.size();
    if (sockets < 2) return "";
    size_t sims = o.ports.empty() ? sockets : 0;
    for (size_t k = 0; k < o.ports.size(); ++k) {
        if (o.ports[k].empty()) ++sims;
        for (size_t j = 0; j < k; ++j)
            if (!o.ports[k].empty() && o.ports[j] == o.ports[k])
                return "--port=" + o.ports[k] + " given twice: a port is one socket";
    }
    for (size_t k = 0; k < o.socket_files.size(); ++k)
        for (size_t j = 0; j < k; ++j)
            if (o.socket_files[j] == o.socket_files[k])
                return "--socket-file=" + o.socket_files[k] +
                       " given twice: each simulated socket holds a chip of its own";
    if (!o.socket_files.empty() && o.socket_files.size() != sims)
        return "--socket-file given " +
               (o.socket_files.size() == 1 ? std::string("once")
                                           : std::to_string(o.socket_files.size()) + " times") +
               " for " + std::to_string(sims) + " simulated socket" + (sims == 1 ? "" : "s") +
               ": one for each";
    if (sims > 1 && !o.sim.contents_file.empty())
        return "--chip-file keeps one chip; several simulated sockets each need a --socket-file "
               "naming a chip file of its own";
    if (!o.trace_file.empty()) return "--trace draws the lines of one socket, not of several";
    return "";
}

PortDevice* (*socket_port_wrap)(unsigned number, PortDevice* device) = nullptr;

std::unique_ptr<SocketPort> SocketPort::open(const SocketSetup& setup, unsigned number,
                                             unsigned bit_delay_us, std::string& error,
                                             unsigned phase_ns) {
    std::unique_ptr<SocketPort> p(new SocketPort);
    p->parts_ = std::make_unique<Parts>();
    Parts& held = *p->parts_;
    if (setup.port.empty()) {
        held.sim = SimProgrammer::open(setup.sim, error);
        if (!held.sim) return nullptr;
        p->device_ = socket_port_wrap ? socket_port_wrap(number, held.sim.get()) : held.sim.get();
    } else if (adapter_named(setup.port)) {
        // Opened again, an adapter keeps the clock --vcc gave it.
        ReopenLines::Opener open = [port = setup.port, bit_delay_us, phase_ns](std::string& e) {
            std::unique_ptr<AdapterLines> a = adapter_open(port, bit_delay_us, e);
            if (a && phase_ns) a->set_phase_ns(phase_ns);
            return a;
        };
        std::unique_ptr<AdapterLines> opened = open(error);
        if (!opened) return nullptr;
        held.adapter = std::make_unique<ReopenLines>(std::move(opened), std::move(open));
        p->device_ = &held.none;
    } else {
        ReopenPort::Opener open = [path = setup.port](std::string& e) {
            return PpdevPort::open(path, e);
        };
        std::unique_ptr<PpdevPort> opened = open(error);
        if (!opened) return nullptr;
        held.ppdev = std::make_unique<ReopenPort>(std::move(opened), std::move(open));
        p->device_ = held.ppdev.get();
    }
    return p;
}

Lines* SocketPort::lines() const { return parts_->adapter.get(); }

std::string SocketPort::late_error() const {
    const Parts& held = *parts_;
    if (held.sim && !held.sim->write_error().empty()) return held.sim->write_error();
    if (held.sim && !held.sim->socket_error().empty()) return held.sim->socket_error();
    if (held.adapter) return held.adapter->io_error();
    if (held.ppdev) return held.ppdev->io_error();
    return "";
}

void SocketPort::abandon() {
    if (parts_->sim) parts_->sim->remove_made_file();
}
