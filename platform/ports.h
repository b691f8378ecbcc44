#pragma once
// I/O ports: every port_out/port_in goes to the one attached device.
#include "platform/failure_mark.h"
#include <cstdint>

// A device whose access did not reach the hardware marks itself failed.
struct PortDevice : FailureMark {
    virtual void write(uint16_t port, uint8_t value) = 0;
    virtual uint8_t read(uint16_t port) = 0;
};
void port_attach(PortDevice* device); // nullptr: writes go nowhere, reads give 0xFF
PortDevice* port_attached();

void port_out(uint16_t port, uint8_t value);
uint8_t port_in(uint16_t port);

// The process's port: its mark, or that of the device attached to it.
void port_report_failure();
bool port_failed();
void port_clear_failure();
