#pragma once
// One USB function in user space through FunctionFS: its descriptors and
// strings go to ep0, the host's setup requests come back as events, and its
// endpoints are files. The gadget's device descriptor is configfs's part.
#include <cstdint>
#include <functional>
#include <linux/usb/ch9.h>
#include <string>
#include <vector>

struct UsbEndpoint {
    uint8_t address;    // the UDC must have an endpoint of this number and type
    uint8_t attributes; // USB_ENDPOINT_XFER_BULK, _INT
    uint16_t full_speed_packet;
    uint16_t high_speed_packet; // 0: a full-speed-only function
    uint8_t interval;
};

struct UsbInterface {
    uint8_t interface_class, interface_subclass, interface_protocol;
    std::string name; // the interface string; empty: none
    std::vector<UsbEndpoint> endpoints;
};

// Answers one setup request the kernel left to the function: for a
// device-to-host request, the bytes to send (cut to wLength); for the other
// direction, what the host sent is in `out`. False stalls the request.
using SetupHandler = std::function<bool(const usb_ctrlrequest& setup,
                                        const std::vector<uint8_t>& out, std::vector<uint8_t>& in)>;

class FfsFunction {
  public:
    FfsFunction() = default;
    ~FfsFunction();
    FfsFunction(const FfsFunction&) = delete;
    FfsFunction& operator=(const FfsFunction&) = delete;

    // Writes the descriptors into the FunctionFS mount at dir and opens the
    // endpoint files; false with error set to one line.
    bool start(const std::string& dir, const UsbInterface& layout, std::string& error);
    // The endpoint file for layout.endpoints[i].
    int endpoint(size_t i) const { return endpoints_[i]; }
    // Serves ep0 until it fails; run on a thread of its own.
    void serve_ep0(const SetupHandler& handler);

  private:
    int ep0_ = -1;
    std::vector<int> endpoints_;
};

// Blocking endpoint I/O that rides out the host resetting or reconfiguring
// the device: a transfer the kernel cut off is tried again.
long ep_read(int fd, uint8_t* data, size_t size);
bool ep_write(int fd, const uint8_t* data, size_t size);
