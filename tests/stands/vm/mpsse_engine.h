#pragma once
// An FT232H's MPSSE engine as the chip runs it: the command bytes the host
// writes to interface A, played on ADBUS. The 93Cxx wiring puts SK on
// ADBUS0 (TCK), DI on ADBUS1 (TDI), DO on ADBUS2 (TDO) and CS on ADBUS3;
// the simulated printer-port adapter behind it gets every line change as one
// write and every sample as one status read.
#include "platform/ports.h"
#include <cstddef>
#include <cstdint>
#include <vector>

class MpsseEngine {
  public:
    explicit MpsseEngine(PortDevice& port) : port_(port) {}
    // Bytes from the host, in any pieces: a command cut between two writes
    // runs when its rest comes. What the engine answers is appended.
    void feed(const uint8_t* data, size_t size, std::vector<uint8_t>& answer);
    // The host purged or left MPSSE mode: a half-received command goes.
    void reset() { pending_.clear(); }
    uint8_t low_pins();
    uint16_t divisor() const { return divisor_; }

  private:
    // The bytes one command at p takes, or 0 while more must come.
    size_t run(const uint8_t* p, size_t n, std::vector<uint8_t>& answer);
    void clock(uint8_t cmd, const uint8_t* out, size_t bits, bool bit_mode,
               std::vector<uint8_t>& answer);
    bool bit(bool sk_idle, bool write_falling, bool read_falling, bool* out_bit, bool* tms_bit);
    void drive();

    PortDevice& port_;
    std::vector<uint8_t> pending_;
    uint8_t low_ = 0, low_dir_ = 0, high_ = 0, high_dir_ = 0;
    bool sk_ = false, di_ = false, cs_ = false;
    int last_ = -1;
    uint16_t divisor_ = 0;
};
