#include "programmer/socket.h"
#include "platform/adapter.h"
#include "state/state.h"

unsigned mw_default_phase_ns = mw_min_phase_ns;

SocketContext::SocketContext(PortDevice* device, uint8_t* shadow)
    : port(*this, device, shadow ? shadow : &own_shadow_), own_shadow_(idle_data) {}

void SocketContext::attach(Lines* lines) {
    attached_ = lines;
    levels = {};
    write_pace = erase_pace = {};
    ahead_pace = {};
    enable = {};
}

// The lines in use mark their own failures, a printer port's device its
// own; the process's port has its mark in platform/ports.
bool SocketContext::port_failed() const {
    if (failed_) return true;
    if (attached_) return attached_->failure_reported();
    return port.device() ? port.device()->failure_reported() : ::port_failed();
}

void SocketContext::clear_failure() {
    failed_ = false;
    if (attached_)
        attached_->clear_failure();
    else if (port.device())
        port.device()->clear_failure();
    else
        port_clear_failure();
}

SocketContext& screen_socket() {
    static SocketContext socket(nullptr, &port_shadow);
    socket.type = device_type;
    socket.org = device_org;
    socket.image = image_buffer;
    return socket;
}
