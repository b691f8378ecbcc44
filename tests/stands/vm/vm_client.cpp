// A small host-side check of the gadgets before the program drives them:
// through libusb (CH341A) or libftdi1 (FT232H) it writes one word of a
// 93C46 and reads it back.
//
//   vm_client ch341a|ftdi WORD VALUE      prints the word read back, in hex
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftdi.h>
#include <libusb.h>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr int address_bits = 6; // a 93C46 in 16-bit organisation

// A frame as line changes and DO samples, before a protocol encodes it.
struct Step {
    bool sample;
    bool cs, sk, di;
};
using Frame = std::vector<Step>;

void set(Frame& f, bool cs, bool sk, bool di) { f.push_back({false, cs, sk, di}); }
void sample(Frame& f) { f.push_back({true, false, false, false}); }

void clock_out(Frame& f, bool bit) {
    set(f, true, false, bit);
    set(f, true, true, bit);
    set(f, true, false, bit);
}
void clock_in(Frame& f) {
    set(f, true, true, false);
    set(f, true, false, false);
    sample(f);
}
void head(Frame& f, unsigned opcode, unsigned address) {
    set(f, true, false, false);
    clock_out(f, true);
    clock_out(f, opcode & 2);
    clock_out(f, opcode & 1);
    for (int b = address_bits - 1; b >= 0; --b) clock_out(f, address >> b & 1);
}
void end(Frame& f) { set(f, false, false, false); }

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "vm_client: %s\n", why.c_str());
    std::exit(1);
}

struct Wire {
    Wire() = default;
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;
    virtual ~Wire() = default;
    virtual std::vector<bool> run(const Frame& f) = 0;
};

// CH341A: 0xAB packets of 32 bytes, each answered by one IN packet with
// the inputs it read.
struct Ch341Wire : Wire {
    libusb_device_handle* h = nullptr;
    ~Ch341Wire() override { libusb_close(h); }
    Ch341Wire() {
        if (libusb_init(nullptr) != 0) fail("libusb_init");
        h = libusb_open_device_with_vid_pid(nullptr, 0x1a86, 0x5512);
        if (!h) fail("no CH341A (1a86:5512)");
        if (libusb_claim_interface(h, 0) != 0) fail("claim");
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(h), &config) != 0) fail("config");
        const libusb_interface_descriptor& intf = config->interface[0].altsetting[0];
        for (int i = 0; i < intf.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& e = intf.endpoint[i];
            if ((e.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK) continue;
            (e.bEndpointAddress & 0x80 ? in_ep : out_ep) = e.bEndpointAddress;
        }
        libusb_free_config_descriptor(config);
        if (!in_ep || !out_ep) fail("no bulk endpoints");
    }
    uint8_t in_ep = 0, out_ep = 0;
    bool started = false;
    std::vector<bool> run(const Frame& f) override {
        std::vector<std::vector<uint8_t>> packets;
        std::vector<size_t> inputs;
        // The latch low before the pins first become outputs: it holds what
        // the last program left.
        std::vector<uint8_t> p{0xAB};
        if (!started) p.push_back(0x80);
        p.push_back(0x40 | 0x3F);
        started = true;
        size_t n = 0;
        auto close_packet = [&] {
            p.push_back(0x20);
            packets.push_back(p);
            inputs.push_back(n);
            p = {0xAB};
            n = 0;
        };
        for (const Step& s : f) {
            if (p.size() == 31) close_packet();
            if (s.sample) {
                p.push_back(0x00);
                ++n;
            } else {
                p.push_back(
                    uint8_t(0x80 | (s.cs ? 0x01 : 0) | (s.sk ? 0x08 : 0) | (s.di ? 0x20 : 0)));
            }
        }
        close_packet();
        std::vector<uint8_t> all;
        for (auto& q : packets) {
            q.resize(32, 0x20);
            all.insert(all.end(), q.begin(), q.end());
        }
        int done = 0;
        if (libusb_bulk_transfer(h, out_ep, all.data(), int(all.size()), &done, 2000) != 0 ||
            done != int(all.size()))
            fail("bulk OUT");
        std::vector<bool> samples;
        for (size_t want : inputs) {
            if (want == 0) continue;
            uint8_t in[32];
            if (libusb_bulk_transfer(h, in_ep, in, sizeof in, &done, 2000) != 0 ||
                size_t(done) != want)
                fail("bulk IN: got " + std::to_string(done) + " of " + std::to_string(want));
            for (int i = 0; i < done; ++i) samples.push_back(in[i] & 0x80);
        }
        return samples;
    }
};

// FT232H: MPSSE GPIO writes for CS and clocks, bit clocking for data in
// (DI held low while it clocks).
struct FtdiWire : Wire {
    ftdi_context* c = ftdi_new();
    ~FtdiWire() override { ftdi_free(c); }
    FtdiWire() {
        ftdi_set_interface(c, INTERFACE_A);
        if (ftdi_usb_open(c, 0x0403, 0x6014) != 0)
            fail(std::string("open: ") + ftdi_get_error_string(c));
        if (ftdi_usb_reset(c) || ftdi_set_latency_timer(c, 1) ||
            ftdi_set_bitmode(c, 0, BITMODE_RESET) || ftdi_set_bitmode(c, 0x0B, BITMODE_MPSSE) ||
            ftdi_tcioflush(c))
            fail(std::string("setup: ") + ftdi_get_error_string(c));
        // A bad command must come back as 0xFA and the command.
        uint8_t bogus = 0xAB;
        auto echo = exchange({&bogus, &bogus + 1}, 2);
        if (echo[0] != 0xFA || echo[1] != 0xAB) fail("no bad-command echo");
    }
    std::vector<uint8_t> exchange(const std::vector<uint8_t>& out, size_t want) {
        if (ftdi_write_data(c, out.data(), int(out.size())) != int(out.size())) fail("write");
        std::vector<uint8_t> in(want);
        size_t got = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (got < want) {
            const int n = ftdi_read_data(c, in.data() + got, int(want - got));
            if (n < 0) fail("read");
            got += size_t(n);
            if (std::chrono::steady_clock::now() > until) fail("read timed out");
        }
        return in;
    }
    std::vector<bool> run(const Frame& f) override {
        std::vector<uint8_t> out;
        size_t want = 0;
        bool cs = false;
        for (size_t i = 0; i < f.size(); ++i) {
            const Step& s = f[i];
            // A rise and fall of SK followed by a sample is one clocked bit in.
            if (!s.sample && s.sk && i + 2 < f.size() && f[i + 2].sample) {
                out.insert(out.end(), {0x37, 0x00, 0x00});
                ++want;
                i += 2;
                continue;
            }
            if (s.sample) {
                out.push_back(0x81);
                ++want;
                continue;
            }
            cs = s.cs;
            out.insert(out.end(),
                       {0x80, uint8_t((s.sk ? 1 : 0) | (s.di ? 2 : 0) | (cs ? 8 : 0)), 0x0B});
        }
        out.push_back(0x87);
        const auto in = exchange(out, want);
        std::vector<bool> samples;
        size_t k = 0;
        for (size_t i = 0; i < f.size(); ++i) {
            const Step& s = f[i];
            if (!s.sample && s.sk && i + 2 < f.size() && f[i + 2].sample) {
                samples.push_back(in[k++] & 1);
                i += 2;
            } else if (s.sample) {
                samples.push_back(in[k++] & 0x04);
            }
        }
        return samples;
    }
};

unsigned read_word(Wire& w, unsigned word) {
    Frame f;
    head(f, 2, word);
    for (int i = 0; i < 16; ++i) clock_in(f);
    end(f);
    unsigned v = 0;
    for (bool b : w.run(f)) v = v << 1 | b;
    return v;
}

void write_word(Wire& w, unsigned word, unsigned value) {
    Frame f;
    head(f, 0, 0x30); // EWEN
    end(f);
    head(f, 1, word);
    for (int b = 15; b >= 0; --b) clock_out(f, value >> b & 1);
    end(f);
    set(f, true, false, false);
    w.run(f);
    for (int polls = 0;; ++polls) {
        Frame p;
        for (int i = 0; i < 8; ++i) sample(p);
        bool ready = false;
        for (bool b : w.run(p)) ready = ready || b;
        if (ready) break;
        if (polls > 1000) fail("chip stayed busy");
    }
    Frame d;
    end(d);
    head(d, 0, 0x00); // EWDS
    end(d);
    w.run(d);
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: vm_client ch341a|ftdi WORD VALUE");
    const std::string which = argv[1];
    const auto word = unsigned(std::strtoul(argv[2], nullptr, 0));
    const auto value = unsigned(std::strtoul(argv[3], nullptr, 0));
    std::unique_ptr<Wire> w;
    if (which == "ch341a")
        w = std::make_unique<Ch341Wire>();
    else if (which == "ftdi")
        w = std::make_unique<FtdiWire>();
    else
        fail("unknown adapter " + which);
    write_word(*w, word, value);
    std::printf("%04x\n", read_word(*w, word));
}
