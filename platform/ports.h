#pragma once
// I/O ports: every port_out/port_in goes to the one attached device.
#include <cstdint>

struct PortDevice {
    virtual ~PortDevice() = default;
    virtual void write(uint16_t port, uint8_t value) = 0;
    virtual uint8_t read(uint16_t port) = 0;
};
void port_attach(PortDevice* device); // nullptr: writes go nowhere, reads give 0xFF
PortDevice* port_attached();

void port_out(uint16_t port, uint8_t value);
uint8_t port_in(uint16_t port);

// A device whose access did not reach the hardware says so here. The mark
// stays until cleared, so a pass can ask once at its end whether any of its
// accesses failed.
void port_report_failure();
bool port_failed();
void port_clear_failure();
