#pragma once
// A CH341A's bit-bang stream as the chip runs it: each packet starts with
// the stream command 0xAB and holds sub-commands (output, direction, input,
// microsecond delay, end) that play on the adapter's pins D0..D7. The 93Cxx
// adapter wires CS to D0, SK to D3, DI to D5 and DO to D7; the simulated
// printer-port adapter behind it gets every output change as one write and
// every input as one status read.
#include "platform/ports.h"
#include <cstddef>
#include <cstdint>
#include <vector>

class Ch341Stream {
  public:
    explicit Ch341Stream(PortDevice& port) : port_(port) {}
    // One bulk OUT packet; the bytes its input sub-commands read are
    // appended to input (the device sends them back as one IN packet).
    void packet(const uint8_t* data, size_t size, std::vector<uint8_t>& input);
    // The pins as an input sub-command reads them now.
    uint8_t pins();

  private:
    void drive();
    PortDevice& port_;
    uint8_t out_ = 0, dir_ = 0;
    int last_ = -1; // the data register last written
};
