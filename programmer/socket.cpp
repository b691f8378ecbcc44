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

// The process's port keeps its own mark (port_report_failure): it is the
// one a printer port behind port_out reports to.
bool SocketContext::port_failed() const {
    return failed_ || (attached_ && attached_->failure_reported()) ||
           (port.on_process_port() && ::port_failed());
}

void SocketContext::clear_failure() {
    failed_ = false;
    if (attached_) attached_->clear_failure();
    if (port.on_process_port()) port_clear_failure();
}

SocketContext& screen_socket() {
    static SocketContext socket(nullptr, &port_shadow);
    socket.type = device_type;
    socket.org = device_org;
    socket.image = image_buffer;
    return socket;
}
