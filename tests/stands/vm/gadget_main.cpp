#include "tests/stands/vm/gadget_main.h"
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

void gadget_fail(const std::string& line) {
    std::fprintf(stderr, "gadget: %s\n", line.c_str());
    std::exit(2);
}

GadgetOptions gadget_options(int argc, char** argv, const char* usage) {
    GadgetOptions o;
    o.sim.latency_ns = 0;
    o.sim.busy_polls = 20; // a write cycle in a few transfers, not thousands
    auto number = [&](std::string_view v, unsigned max) {
        char* end = nullptr;
        const std::string s(v);
        const unsigned long n = std::strtoul(s.c_str(), &end, 10);
        if (s.empty() || *end || n > max) gadget_fail(std::string("bad number: ") + s);
        return unsigned(n);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a.starts_with("--chip-file="))
            o.sim.contents_file = a.substr(12);
        else if (a.starts_with("--part="))
            o.sim.part = int(number(a.substr(7), 4));
        else if (a.starts_with("--busy="))
            o.sim.busy_polls = number(a.substr(7), 1000000);
        else if (a.starts_with("--unplug="))
            o.unplug_packets = number(a.substr(9), 1000000);
        else if (!a.starts_with("-") && o.ffs_dir.empty())
            o.ffs_dir = a;
        else
            gadget_fail(std::string("usage: ") + usage);
    }
    if (o.ffs_dir.empty()) gadget_fail(std::string("usage: ") + usage);
    return o;
}

void gadget_start(FfsFunction& function, const GadgetOptions& options, const UsbInterface& layout) {
    std::string error;
    if (!function.start(options.ffs_dir, layout, error)) gadget_fail(error);
}

namespace {
volatile std::sig_atomic_t unplug_armed = 0;
unsigned unplug_left = 0;
} // namespace

std::thread gadget_vendor_ep0(FfsFunction& function, SetupHandler vendor) {
    return std::thread([&function, vendor = std::move(vendor)] {
        function.serve_ep0([&](const usb_ctrlrequest& s, const std::vector<uint8_t>& out,
                               std::vector<uint8_t>& in) {
            return (s.bRequestType & USB_TYPE_MASK) == USB_TYPE_VENDOR && vendor(s, out, in);
        });
    });
}

void gadget_ready(const char* name, const GadgetOptions& options) {
    unplug_left = options.unplug_packets;
    std::signal(SIGUSR1, [](int) { unplug_armed = 1; });
    std::printf("%s gadget ready\n", name);
    std::fflush(stdout);
}

void gadget_packet_done() {
    if (!unplug_armed || (unplug_left > 0 && --unplug_left > 0)) return;
    std::printf("unplugged\n");
    std::fflush(stdout);
    std::_Exit(0);
}

void Outbox::push(std::vector<uint8_t> b) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(b));
    }
    ready_.notify_one();
}

std::vector<uint8_t> Outbox::pop(int timeout_ms) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !queue_.empty(); });
    if (queue_.empty()) return {};
    std::vector<uint8_t> b = std::move(queue_.front());
    queue_.pop_front();
    return b;
}

std::vector<uint8_t> Outbox::take_all() {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> all;
    for (auto& b : queue_) all.insert(all.end(), b.begin(), b.end());
    queue_.clear();
    return all;
}

void Outbox::clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
}
