// A CH341A (1a86:5512) on a FunctionFS mount with the simulated chip behind
// its 93Cxx adapter: the stream packets from the host play on the chip
// through the same decoder as the in-process fake of the unit tests, and the
// inputs they read go back on the bulk IN endpoint, one packet per stream
// packet that read any.
#include "tests/stands/vm/ffs_function.h"
#include "tests/stands/vm/gadget_main.h"
#include "tests/support/fake_ch341a.h"
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    const GadgetOptions options = gadget_options(
        argc, argv, "ch341a_gadget FFS_DIR [--chip-file=FILE] [--part=N] [--busy=N] [--unplug=N]");
    // The fake also stands in for libusb in this process, which nothing here calls.
    FakeCh341a fake(options.sim);
    if (!fake.chip.ok()) gadget_fail(fake.chip.error());

    // The real device lists bulk IN 0x82, bulk OUT 0x02 and interrupt IN
    // 0x81, 32-byte bulk packets at full speed. FunctionFS takes the UDC's
    // endpoints in order, and dummy_hcd's first bulk IN is 1 and its
    // interrupt IN 5: here bulk IN is 0x81, interrupt 0x85. The program
    // takes the endpoints from the descriptors, so that is all it sees.
    const UsbInterface layout{0xFF,
                              0x01,
                              0x02,
                              "",
                              {{0x81, USB_ENDPOINT_XFER_BULK, 32, 0, 0},
                               {0x02, USB_ENDPOINT_XFER_BULK, 32, 0, 0},
                               {0x85, USB_ENDPOINT_XFER_INT, 8, 0, 1}}};
    FfsFunction function;
    gadget_start(function, options, layout);

    Outbox outbox;
    std::thread ep0 =
        gadget_vendor_ep0(function, [&](const usb_ctrlrequest& s, const std::vector<uint8_t>&,
                                        std::vector<uint8_t>& in) {
            if (s.bRequestType & USB_DIR_IN) {
                if (s.bRequest != 0x5F) return false; // the chip's version
                in = {0x30, 0x00};
            }
            return true;
        });
    std::thread up([&] {
        for (;;) {
            std::vector<uint8_t> b = outbox.pop(1000);
            if (!b.empty()) ep_write(function.endpoint(0), b.data(), b.size());
        }
    });
    gadget_ready("ch341a", options);

    uint8_t packet[32];
    for (;;) {
        const long n = ep_read(function.endpoint(1), packet, sizeof packet);
        if (n < 0) gadget_fail("bulk OUT endpoint failed");
        fake.run_out(packet, size_t(n), 0);
        for (; !fake.answers.empty(); fake.answers.pop_front())
            outbox.push(std::move(fake.answers.front().bytes));
        gadget_packet_done();
    }
    ep0.join();
    up.join();
}
