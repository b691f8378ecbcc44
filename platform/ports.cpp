#include "platform/ports.h"

namespace {
PortDevice* device = nullptr;
}

void port_attach(PortDevice* d) { device = d; }
PortDevice* port_attached() { return device; }

void port_out(uint16_t port, uint8_t value) {
    if (device) device->write(port, value);
}

uint8_t port_in(uint16_t port) { return device ? device->read(port) : 0xFF; }
