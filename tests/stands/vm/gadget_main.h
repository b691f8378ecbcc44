#pragma once
// What both gadget programs share: their options and the simulated chip.
#include "platform/sim/sim_programmer.h"
#include "tests/stands/vm/ffs_function.h"
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct GadgetOptions {
    std::string ffs_dir;
    SimOptions sim;
    unsigned unplug_packets = 400; // see gadget_ready
};

// GADGET FFS_DIR [--chip-file=FILE] [--part=0..4] [--busy=POLLS]
// [--unplug=PACKETS]; exits 2 with a line on bad arguments or a chip file
// it cannot use.
GadgetOptions gadget_options(int argc, char** argv, const char* usage);
[[noreturn]] void gadget_fail(const std::string& line);
// The function's descriptors written and its endpoints open, or exit 2.
void gadget_start(FfsFunction& function, const GadgetOptions& options, const UsbInterface& layout);
// Serves ep0 on a thread of its own: vendor requests go to vendor, every
// other request the kernel leaves to the function is stalled.
std::thread gadget_vendor_ep0(FfsFunction& function, SetupHandler vendor);
// Says the gadget is ready to be bound to its UDC. From then on SIGUSR1
// arms an unplug: the gadget exits options.unplug_packets bulk OUT packets
// later, mid-pass, and the kernel takes the device off the bus.
void gadget_ready(const char* name, const GadgetOptions& options);
// Called after each bulk OUT packet the gadget has run.
void gadget_packet_done();

// Byte strings from the decoding thread to the one that writes the IN
// endpoint, so that the host may send ahead of reading.
class Outbox {
  public:
    void push(std::vector<uint8_t> b);
    // Waits up to timeout_ms for something; empty when nothing came.
    std::vector<uint8_t> pop(int timeout_ms);
    // Everything queued, joined, without waiting.
    std::vector<uint8_t> take_all();
    void clear();

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::vector<uint8_t>> queue_;
};
