#include "platform/options.h"
#include "platform/adapters/adapters.h"
#include "platform/adapters/ppdev.h"
#include "platform/error_line.h"
#include "platform/lines.h"
#include "platform/ports.h"
#include "platform/reopen.h"
#include "platform/sim/sim_programmer.h"
#include "platform/trace.h"
#include <functional>
#include <memory>

namespace {
std::unique_ptr<SimProgrammer> sim_device;
std::unique_ptr<ReopenPort> ppdev;
std::unique_ptr<ReopenLines> adapter;
std::unique_ptr<TraceLines> trace_lines;
std::unique_ptr<TraceDevice> trace_device;
} // namespace

std::vector<std::string> port_device_list() { return adapter_list(); }

Lines* opened_lines() {
    return trace_lines ? static_cast<Lines*>(trace_lines.get()) : adapter.get();
}

bool attach_port_devices(const PlatformOptions& options, bool (*before_files)()) {
    detach_port_devices();
    PortDevice* device;
    std::string error;
    if (adapter_named(options.port)) {
        // Opened again, an adapter keeps the clock --vcc gave it.
        ReopenLines::Opener open = [port = options.port, delay = options.bit_delay_us,
                                    phase = options.phase_ns](std::string& e) {
            std::unique_ptr<AdapterLines> a = adapter_open(port, delay, e);
            if (a && phase) a->set_phase_ns(phase);
            return a;
        };
        std::unique_ptr<AdapterLines> opened = open(error);
        if (!opened) {
            error_line(error);
            return false;
        }
        adapter = std::make_unique<ReopenLines>(std::move(opened), std::move(open));
    } else if (!options.port.empty()) {
        ReopenPort::Opener open = [path = options.port](std::string& e) {
            return PpdevPort::open(path, e);
        };
        std::unique_ptr<PpdevPort> opened = open(error);
        if (!opened) {
            error_line(error);
            return false;
        }
        ppdev = std::make_unique<ReopenPort>(std::move(opened), std::move(open));
    }
    if (before_files && !before_files()) {
        abandon_port_devices();
        return false;
    }
    if (options.port.empty()) {
        sim_device = SimProgrammer::open(options.sim, error);
        if (!sim_device) {
            error_line(error);
            return false;
        }
        device = sim_device.get();
    } else {
        device = ppdev.get();
    }
    if (!options.trace_file.empty() && !adapter) {
        std::function<bool()> chip_do;
        if (SimProgrammer* chip = sim_device.get()) chip_do = [chip] { return chip->do_line(); };
        trace_device = TraceDevice::open(device, options.trace_file, error, std::move(chip_do));
        if (!trace_device) {
            error_line(error);
            abandon_port_devices();
            return false;
        }
        device = trace_device.get();
    }
    if (adapter && !options.trace_file.empty()) {
        trace_lines = TraceLines::open(adapter.get(), options.trace_file, error);
        if (!trace_lines) {
            error_line(error);
            abandon_port_devices();
            return false;
        }
    }
    port_attach(device);
    return true;
}

void abandon_port_devices() {
    port_attach(nullptr);
    if (trace_lines) trace_lines->remove_made_file();
    trace_lines.reset();
    adapter.reset();
    if (trace_device) trace_device->remove_made_file();
    if (sim_device) sim_device->remove_made_file();
    trace_device.reset();
    sim_device.reset();
    ppdev.reset();
}

bool detach_port_devices() {
    bool ok = true;
    auto report = [&ok](const std::string& error) {
        if (error.empty()) return;
        error_line(error);
        ok = false;
    };
    port_attach(nullptr);
    if (trace_lines) {
        trace_lines->close();
        report(trace_lines->io_error());
        trace_lines.reset();
    }
    if (adapter) report(adapter->io_error());
    adapter.reset();
    if (trace_device) {
        trace_device->close();
        report(trace_device->io_error());
        trace_device.reset();
    }
    if (sim_device) report(sim_device->write_error());
    if (sim_device) report(sim_device->socket_error());
    if (ppdev) report(ppdev->io_error());
    sim_device.reset();
    ppdev.reset();
    return ok;
}

PortAgain port_open_again() {
    if (adapter && adapter->failed()) {
        return adapter->reopen() ? PortAgain::reopened : PortAgain::gone;
    }
    if (ppdev && ppdev->failed()) return ppdev->reopen() ? PortAgain::reopened : PortAgain::gone;
    return PortAgain::working;
}
