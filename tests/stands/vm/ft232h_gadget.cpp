// An FT232H (0403:6014) on a FunctionFS mount with the simulated chip behind
// its 93Cxx wiring: FTDI's vendor requests on ep0 (reset, purge, latency,
// bit mode), MPSSE commands on interface A's bulk OUT, and its answers on
// bulk IN, each packet led by the two modem status bytes the chip sends.
#include "tests/stands/vm/ffs_function.h"
#include "tests/stands/vm/gadget_main.h"
#include "tests/stands/vm/mpsse_engine.h"
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {
enum : uint8_t {
    sio_reset = 0x00,
    sio_poll_modem_status = 0x05,
    sio_set_latency_timer = 0x09,
    sio_get_latency_timer = 0x0A,
    sio_set_bitmode = 0x0B,
    sio_read_pins = 0x0C,
    sio_read_eeprom = 0x90,
};
constexpr uint16_t purge_from_host = 1, purge_to_host = 2;
constexpr uint8_t mode_mpsse = 0x02;
constexpr uint8_t modem_status[2] = {0x32, 0x60};
// The stand runs the device at high speed.
constexpr size_t packet_size = 512;
} // namespace

int main(int argc, char** argv) {
    const GadgetOptions options = gadget_options(
        argc, argv, "ft232h_gadget FFS_DIR [--chip-file=FILE] [--part=N] [--busy=N] [--unplug=N]");
    auto chip = gadget_chip(options);
    MpsseEngine engine(*chip);
    std::mutex engine_mutex;
    std::atomic<bool> mpsse{false};
    std::atomic<int> latency_ms{16};

    const InterfaceSpec spec{
        0xFF,
        0xFF,
        0xFF,
        "Single RS232-HS",
        {{0x81, USB_ENDPOINT_XFER_BULK, 64, 512, 0}, {0x02, USB_ENDPOINT_XFER_BULK, 64, 512, 0}}};
    FfsFunction function;
    gadget_start(function, options, spec);

    Outbox outbox;
    std::thread ep0([&] {
        function.serve_ep0(
            [&](const usb_ctrlrequest& s, const std::vector<uint8_t>&, std::vector<uint8_t>& in) {
                if ((s.bRequestType & USB_TYPE_MASK) != USB_TYPE_VENDOR) return false;
                const uint16_t value = s.wValue;
                switch (s.bRequest) {
                case sio_reset: // 0 resets the port: both buffers go
                    if (value != purge_to_host) {
                        std::lock_guard lock(engine_mutex);
                        engine.reset();
                    }
                    if (value != purge_from_host) outbox.clear();
                    return true;
                case sio_set_latency_timer:
                    latency_ms = value & 0xFF ? value & 0xFF : 1;
                    return true;
                case sio_get_latency_timer: in = {uint8_t(latency_ms)}; return true;
                case sio_set_bitmode: {
                    std::lock_guard lock(engine_mutex);
                    mpsse = (value >> 8) == mode_mpsse;
                    engine.reset();
                    return true;
                }
                case sio_poll_modem_status: in = {modem_status[0], modem_status[1]}; return true;
                case sio_read_pins: {
                    std::lock_guard lock(engine_mutex);
                    in = {engine.low_pins()};
                    return true;
                }
                case sio_read_eeprom: in = {0xFF, 0xFF}; return true; // no EEPROM fitted
                default:
                    if (s.bRequestType & USB_DIR_IN) in.assign(s.wLength, 0);
                    return true; // baud rate, flow control, line settings: nothing to do
                }
            });
    });
    // Answers go out as soon as there are some; with nothing to send the chip
    // still sends its status bytes when the latency timer runs out.
    std::thread up([&] {
        for (;;) {
            std::vector<uint8_t> data = outbox.pop(latency_ms);
            const std::vector<uint8_t> more = outbox.take_all();
            data.insert(data.end(), more.begin(), more.end());
            std::vector<uint8_t> packets;
            size_t at = 0;
            do {
                const size_t n = std::min(data.size() - at, packet_size - 2);
                packets.insert(packets.end(), modem_status, modem_status + 2);
                packets.insert(packets.end(), data.begin() + long(at), data.begin() + long(at + n));
                at += n;
            } while (at < data.size());
            ep_write(function.endpoint(0), packets.data(), packets.size());
        }
    });
    gadget_ready("ft232h", options);

    // One packet a read: a transfer of whole packets ends without a short one,
    // and its commands must run before the next comes.
    std::vector<uint8_t> buffer(packet_size);
    for (;;) {
        const long n = ep_read(function.endpoint(1), buffer.data(), buffer.size());
        if (n < 0) gadget_fail("bulk OUT endpoint failed");
        std::vector<uint8_t> answer;
        {
            std::lock_guard lock(engine_mutex);
            if (mpsse) engine.feed(buffer.data(), size_t(n), answer);
        }
        if (!answer.empty()) outbox.push(std::move(answer));
        gadget_packet_done();
    }
    ep0.join();
    up.join();
}
