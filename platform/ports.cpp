#include "platform/ports.h"

namespace {
PortDevice* device = nullptr;
bool failure = false;
} // namespace

void port_attach(PortDevice* d) { device = d; }
PortDevice* port_attached() { return device; }

void port_out(uint16_t port, uint8_t value) {
    if (device) device->write(port, value);
}

uint8_t port_in(uint16_t port) { return device ? device->read(port) : 0xFF; }

void port_report_failure() { failure = true; }
bool port_failed() { return failure; }
void port_clear_failure() { failure = false; }
