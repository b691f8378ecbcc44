#pragma once
// The printer-port adapter: every step at once, each line change one write of
// port_shadow to the data register, each DO sample one read of the status
// register. Its accesses are the wire, access by access.
#include "platform/lines.h"

struct PortLines : Lines {
    void set(bool cs, bool sk, bool di) override;
    void hold() override;
    void sample() override;
    void flush(std::vector<bool>& samples) override;
};
PortLines& port_lines();

// The lines as port_shadow holds them.
bool port_cs();
bool port_sk();
bool port_di();
