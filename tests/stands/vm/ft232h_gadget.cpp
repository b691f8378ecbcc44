// An FT232H (0403:6014) on a FunctionFS mount with the simulated chip behind
// its 93Cxx wiring: FTDI's vendor requests on ep0 (reset, purge, latency,
// bit mode), MPSSE commands on interface A's bulk OUT, run by the same
// engine as the in-process fake of the unit tests, and its answers on bulk
// IN, each packet led by the two modem status bytes the chip sends.
#include "tests/stands/vm/ffs_function.h"
#include "tests/stands/vm/gadget_main.h"
#include "tests/support/fake_ftdi.h"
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

// The bytes of the MPSSE command at p, or 0 while the rest of it is still to
// come: the host's writes reach the engine in 512-byte packets, and a command
// may straddle two.
size_t command_length(const uint8_t* p, size_t n) {
    const uint8_t op = p[0];
    size_t length = 1;
    if (op < 0x80) { // clock data: bit counts take one length byte, byte counts two
        const bool bits = op & 0x02, writes = op & 0x50;
        if (bits) {
            length = writes ? 3 : 2;
        } else {
            if (n < 3) return 0;
            length = 3 + (writes ? size_t(p[1] | p[2] << 8) + 1 : 0);
        }
    } else if (op == 0x80 || op == 0x82 || op == 0x86 || op == 0x8F || op == 0x9E) {
        length = 3;
    } else if (op == 0x8E) {
        length = 2;
    }
    return n >= length ? length : 0;
}
} // namespace

int main(int argc, char** argv) {
    const GadgetOptions options = gadget_options(
        argc, argv, "ft232h_gadget FFS_DIR [--chip-file=FILE] [--part=N] [--busy=N] [--unplug=N]");
    // The fake also stands in for libftdi in this process, which nothing here calls.
    FakeFtdi fake(options.sim);
    if (!fake.chip.ok()) gadget_fail(fake.chip.error());
    std::vector<uint8_t> pending; // a command cut at a packet's end
    std::mutex engine_mutex;
    std::atomic<int> latency_ms{16};

    const UsbInterface layout{
        0xFF,
        0xFF,
        0xFF,
        "Single RS232-HS",
        {{0x81, USB_ENDPOINT_XFER_BULK, 64, 512, 0}, {0x02, USB_ENDPOINT_XFER_BULK, 64, 512, 0}}};
    FfsFunction function;
    gadget_start(function, options, layout);

    Outbox outbox;
    std::thread ep0 =
        gadget_vendor_ep0(function, [&](const usb_ctrlrequest& s, const std::vector<uint8_t>&,
                                        std::vector<uint8_t>& in) {
            const uint16_t value = s.wValue;
            switch (s.bRequest) {
            case sio_reset: { // 0 resets the port: both buffers go
                std::lock_guard lock(engine_mutex);
                if (value != purge_to_host) pending.clear();
                if (value != purge_from_host) {
                    fake.answer.clear();
                    outbox.clear();
                }
                return true;
            }
            case sio_set_latency_timer: latency_ms = value & 0xFF ? value & 0xFF : 1; return true;
            case sio_get_latency_timer: in = {uint8_t(latency_ms)}; return true;
            case sio_set_bitmode: {
                std::lock_guard lock(engine_mutex);
                fake.mpsse = (value >> 8) == mode_mpsse;
                pending.clear();
                return true;
            }
            case sio_poll_modem_status: in = {modem_status[0], modem_status[1]}; return true;
            case sio_read_pins: {
                std::lock_guard lock(engine_mutex);
                const bool chip_do = fake.chip.do_line();
                in = {uint8_t((fake.pins & fake.dir & ~ftdi_do) | (chip_do ? ftdi_do : 0))};
                return true;
            }
            case sio_read_eeprom: in = {0xFF, 0xFF}; return true; // no EEPROM fitted
            default:
                if (s.bRequestType & USB_DIR_IN) in.assign(s.wLength, 0);
                return true; // baud rate, flow control, line settings: nothing to do
            }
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
            // Outside MPSSE mode the bytes would go out of the UART: nothing here.
            if (fake.mpsse) pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
            size_t whole = 0;
            while (whole < pending.size()) {
                const size_t k = command_length(pending.data() + whole, pending.size() - whole);
                if (k == 0) break;
                whole += k;
            }
            if (whole > 0) fake.run(pending.data(), whole);
            pending.erase(pending.begin(), pending.begin() + long(whole));
            answer.assign(fake.answer.begin(), fake.answer.end());
            fake.answer.clear();
        }
        if (!answer.empty()) outbox.push(std::move(answer));
        gadget_packet_done();
    }
    ep0.join();
    up.join();
}
