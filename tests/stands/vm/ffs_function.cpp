#include "tests/stands/vm/ffs_function.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <thread>
#include <unistd.h>

namespace {
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
}
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The interface and its endpoints at one speed.
void speed_descriptors(std::vector<uint8_t>& b, const UsbInterface& layout, bool high) {
    b.insert(b.end(),
             {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, uint8_t(layout.endpoints.size()),
              layout.interface_class, layout.interface_subclass, layout.interface_protocol,
              uint8_t(layout.name.empty() ? 0 : 1)});
    for (const UsbEndpoint& e : layout.endpoints) {
        b.insert(b.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, e.address, e.attributes});
        put16(b, high ? e.high_speed_packet : e.full_speed_packet);
        b.push_back(e.interval);
    }
}

bool write_all(int fd, const std::vector<uint8_t>& b) {
    return write(fd, b.data(), b.size()) == ssize_t(b.size());
}

bool transient(int e) { return e == ESHUTDOWN || e == EINTR || e == ECONNRESET || e == EAGAIN; }

// Between a reset and the next SET_CONFIGURATION the endpoints are gone; the
// kernel blocks a transfer until they are back, but a cut-off one fails.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
} // namespace

FfsFunction::~FfsFunction() {
    for (int fd : endpoints_) close(fd);
    if (ep0_ >= 0) close(ep0_);
}

bool FfsFunction::start(const std::string& dir, const UsbInterface& layout, std::string& error) {
    ep0_ = open((dir + "/ep0").c_str(), O_RDWR);
    if (ep0_ < 0) {
        error = dir + "/ep0: " + std::strerror(errno);
        return false;
    }
    const bool high = layout.endpoints.empty() || layout.endpoints[0].high_speed_packet != 0;
    // Vendor requests to the device (not an interface) reach us too. The
    // endpoint numbers asked for are the UDC's own (FUNCTIONFS_VIRTUAL_ADDR
    // would let them differ, but the kernel then fails to enable them).
    uint32_t flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_ALL_CTRL_RECIP;
    if (high) flags |= FUNCTIONFS_HAS_HS_DESC;
    std::vector<uint8_t> d;
    put32(d, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    put32(d, 0);
    put32(d, flags);
    const auto count = uint32_t(1 + layout.endpoints.size());
    put32(d, count);
    if (high) put32(d, count);
    speed_descriptors(d, layout, false);
    if (high) speed_descriptors(d, layout, true);
    set32(d, 4, uint32_t(d.size()));

    std::vector<uint8_t> s;
    put32(s, FUNCTIONFS_STRINGS_MAGIC);
    put32(s, 0);
    put32(s, layout.name.empty() ? 0 : 1);
    put32(s, layout.name.empty() ? 0 : 1);
    if (!layout.name.empty()) {
        put16(s, 0x0409);
        s.insert(s.end(), layout.name.begin(), layout.name.end());
        s.push_back(0);
    }
    set32(s, 4, uint32_t(s.size()));

    if (!write_all(ep0_, d) || !write_all(ep0_, s)) {
        error = dir + ": descriptors refused: " + std::strerror(errno);
        return false;
    }
    for (size_t i = 0; i < layout.endpoints.size(); ++i) {
        const std::string path = dir + "/ep" + std::to_string(i + 1);
        const int fd = open(path.c_str(), O_RDWR);
        if (fd < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        endpoints_.push_back(fd);
    }
    return true;
}

void FfsFunction::serve_ep0(const SetupHandler& handler) {
    usb_functionfs_event events[4];
    for (;;) {
        const ssize_t n = read(ep0_, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (size_t i = 0; i < size_t(n) / sizeof events[0]; ++i) {
            if (events[i].type != FUNCTIONFS_SETUP) continue;
            const usb_ctrlrequest& setup = events[i].u.setup;
            const uint16_t length = setup.wLength;
            std::vector<uint8_t> out, in;
            if (setup.bRequestType & USB_DIR_IN) {
                // A failed data stage is the host giving up on the request.
                if (handler(setup, out, in)) {
                    if (in.size() > length) in.resize(length);
                    const ssize_t w = write(ep0_, in.data(), in.size());
                    (void)w;
                } else {
                    const ssize_t r = read(ep0_, nullptr, 0); // the wrong direction stalls
                    (void)r;
                }
            } else {
                out.resize(length);
                const ssize_t got = read(ep0_, out.data(), length); // also the status stage
                out.resize(got > 0 ? size_t(got) : 0);
                handler(setup, out, in);
            }
        }
    }
}

long ep_read(int fd, uint8_t* data, size_t size) {
    for (;;) {
        const ssize_t n = read(fd, data, size);
        if (n >= 0) return n;
        if (!transient(errno)) return -1;
        settle();
    }
}

bool ep_write(int fd, const uint8_t* data, size_t size) {
    for (;;) {
        const ssize_t n = write(fd, data, size);
        if (n >= 0) return size_t(n) == size;
        if (!transient(errno)) return false;
        settle();
    }
}
