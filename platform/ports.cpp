#include "platform/ports.h"
#include "platform/presenter.h"

namespace {
PortDevice* device = nullptr;
bool failure = false;
unsigned accesses = 0;

// Every 64th access: often enough for a pass on the slowest clock, rarely
// enough that the clock read behind it costs nothing at 1 us an access.
void pass_busy() {
    if (++accesses % 64 != 0) return;
    if (Presenter* p = presenter_current()) p->busy_hint();
}
} // namespace

void port_attach(PortDevice* d) { device = d; }
PortDevice* port_attached() { return device; }

void port_out(uint16_t port, uint8_t value) {
    pass_busy();
    if (device) device->write(port, value);
}

uint8_t port_in(uint16_t port) {
    pass_busy();
    return device ? device->read(port) : 0xFF;
}

void port_report_failure() { failure = true; }
bool port_failed() { return failure || (device && device->failure_reported()); }
void port_clear_failure() {
    failure = false;
    if (device) device->clear_failure();
}
