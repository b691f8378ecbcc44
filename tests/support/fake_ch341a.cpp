#include "tests/support/fake_ch341a.h"
#include "platform/adapter.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
// Every fake alive, in the order made: each its own devices, chips and
// clocks, so that several adapters can run at once, a socket each. A call
// that names no device goes to the first.
std::vector<FakeCh341a*> fakes;
FakeCh341a* fake = nullptr;
Ch341Calls saved_calls;

libusb_endpoint_descriptor endpoints[2] = {
    {sizeof(libusb_endpoint_descriptor), LIBUSB_DT_ENDPOINT, 0x82, LIBUSB_TRANSFER_TYPE_BULK, 32, 0,
     0, 0, nullptr, 0},
    {sizeof(libusb_endpoint_descriptor), LIBUSB_DT_ENDPOINT, 0x02, LIBUSB_TRANSFER_TYPE_BULK, 32, 0,
     0, 0, nullptr, 0},
};
libusb_interface_descriptor alt = {sizeof(libusb_interface_descriptor),
                                   LIBUSB_DT_INTERFACE,
                                   0,
                                   0,
                                   2,
                                   0xFF,
                                   1,
                                   2,
                                   0,
                                   endpoints,
                                   nullptr,
                                   0};
libusb_interface iface = {&alt, 1};
libusb_config_descriptor config = {
    sizeof(libusb_config_descriptor), LIBUSB_DT_CONFIG, 0, 1, 1, 0, 0x80, 48, &iface, nullptr, 0};

libusb_device* dev_of(unsigned i) {
    return reinterpret_cast<libusb_device*>(uintptr_t(0x1000 + i));
}
unsigned index_of(libusb_device* d) { return unsigned(reinterpret_cast<uintptr_t>(d) - 0x1000); }
// Device i of all the fakes' devices, counted through them in order.
FakeCh341a* fake_of(unsigned i) {
    for (FakeCh341a* f : fakes) {
        if (i < f->devices) return f;
        i -= f->devices;
    }
    return fake;
}
FakeCh341a* fake_of(libusb_device* d) { return fake_of(index_of(d)); }
// A handle names its device; a context the fake its adapter opened.
libusb_device_handle* handle_of(unsigned i) {
    return reinterpret_cast<libusb_device_handle*>(uintptr_t(0x2000 + i));
}
FakeCh341a* fake_of(libusb_device_handle* h) {
    return fake_of(unsigned(reinterpret_cast<uintptr_t>(h) - 0x2000));
}
unsigned contexts = 0;
libusb_context* listed_ctx = nullptr; // the context whose list the next open comes from
std::vector<std::pair<libusb_context*, FakeCh341a*>> opened_on;
FakeCh341a* fake_of(libusb_context* ctx) {
    for (const auto& [c, f] : opened_on)
        if (c == ctx) return f;
    return fake;
}

// The number the next transfer gets, and what the faults make of it.
enum class Fate { ok, error, gone };
Fate next_fate(FakeCh341a& f) {
    const unsigned n = ++f.transfers;
    if (f.unplug_at && n >= f.unplug_at) return Fate::gone;
    if (n == f.fail_at) return Fate::error;
    return Fate::ok;
}

libusb_transfer_status transfer_status(Fate fate) {
    return fate == Fate::gone    ? LIBUSB_TRANSFER_NO_DEVICE
           : fate == Fate::error ? LIBUSB_TRANSFER_ERROR
                                 : LIBUSB_TRANSFER_COMPLETED;
}

const Ch341Calls fake_calls = {
    [](libusb_context** ctx) {
        *ctx = reinterpret_cast<libusb_context*>(uintptr_t(0x3000 + contexts++));
        return fake->init_error;
    },
    [](libusb_context* ctx) { fake_of(ctx)->exited = true; },
    [](libusb_context* ctx, libusb_device*** list) -> ssize_t {
        listed_ctx = ctx;
        unsigned devices = 0;
        for (FakeCh341a* f : fakes) devices += f->devices;
        auto* l = static_cast<libusb_device**>(std::calloc(devices + 2, sizeof(void*)));
        // A device of another kind first: the adapter must pass it by.
        l[0] = dev_of(99);
        for (unsigned i = 0; i < devices; ++i) l[i + 1] = dev_of(i);
        *list = l;
        return ssize_t(devices + 1);
    },
    [](libusb_device** list, int) { std::free(list); },
    [](libusb_device* dev, libusb_device_descriptor* d) {
        std::memset(d, 0, sizeof *d);
        d->idVendor = index_of(dev) == 99 ? 0x046d : ch341a_vendor;
        d->idProduct = index_of(dev) == 99 ? 0xc52b : ch341a_product;
        return 0;
    },
    [](libusb_device* dev, libusb_config_descriptor** c) {
        alt.bNumEndpoints = fake_of(dev)->no_bulk_endpoints ? 0 : 2;
        *c = &config;
        return 0;
    },
    [](libusb_config_descriptor*) {},
    [](libusb_device*) -> uint8_t { return 3; },
    [](libusb_device* dev) -> uint8_t { return uint8_t(10 + index_of(dev)); },
    [](libusb_device* dev, libusb_device_handle** h) {
        *h = handle_of(index_of(dev));
        FakeCh341a* f = fake_of(dev);
        opened_on.emplace_back(listed_ctx, f);
        return f->open_error;
    },
    [](libusb_device_handle* h) { fake_of(h)->closed = true; },
    [](libusb_device_handle* h, int) { return fake_of(h)->kernel_driver ? 1 : 0; },
    [](libusb_device_handle* h, int) {
        FakeCh341a* f = fake_of(h);
        if (!f->kernel_driver) return int(LIBUSB_ERROR_NOT_FOUND);
        if (f->detach_error) return f->detach_error;
        f->kernel_driver = false;
        return 0;
    },
    [](libusb_device_handle* h, int) {
        FakeCh341a* f = fake_of(h);
        if (f->kernel_driver || f->claimed) return int(LIBUSB_ERROR_BUSY);
        f->kernel_driver = true;
        return 0;
    },
    [](libusb_device_handle* h, int) {
        FakeCh341a* f = fake_of(h);
        // A driver bound keeps the interface.
        f->claimed = f->claim_error == 0 && !f->kernel_driver;
        if (f->kernel_driver) return int(LIBUSB_ERROR_BUSY);
        return f->claim_error;
    },
    [](libusb_device_handle* h, int) {
        fake_of(h)->claimed = false;
        return 0;
    },
    [](libusb_device_handle* h, unsigned char ep, unsigned char* data, int len, int* done,
       unsigned) {
        *done = 0;
        FakeCh341a& f = *fake_of(h);
        if (ep == 0x82) { // an answer read at once, or none waiting
            if (next_fate(f) != Fate::ok) return int(LIBUSB_ERROR_IO);
            if (f.answers.empty()) return int(LIBUSB_ERROR_TIMEOUT);
            std::vector<uint8_t> a = std::move(f.answers.front().bytes);
            f.answers.pop_front();
            std::copy(a.begin(), a.begin() + std::min<ptrdiff_t>(ptrdiff_t(a.size()), len), data);
            *done = std::min(int(a.size()), len);
            return 0;
        }
        if (ep != 0x02) return int(LIBUSB_ERROR_INVALID_PARAM);
        const Fate fate = next_fate(f);
        if (fate == Fate::gone) return int(LIBUSB_ERROR_NO_DEVICE);
        if (fate == Fate::error) return int(LIBUSB_ERROR_IO);
        const double taken = f.run_out(data, size_t(len), f.host_us + f.round_trip_us / 2);
        f.host_us = std::max(f.host_us, taken);
        ++f.round_trips;
        *done = len;
        return 0;
    },
    [](int) { return static_cast<libusb_transfer*>(std::calloc(1, sizeof(libusb_transfer))); },
    [](libusb_transfer* t) { std::free(t); },
    [](libusb_transfer* t) {
        FakeCh341a& f = *fake_of(t->dev_handle);
        if (f.unplug_at && f.transfers + 1 >= f.unplug_at) {
            ++f.transfers;
            return int(LIBUSB_ERROR_NO_DEVICE);
        }
        const double arrive = f.host_us + f.round_trip_us / 2;
        // A round trip starts with a transfer sent when nothing is on its way.
        if (f.sent.empty() && f.pending.empty()) ++f.round_trips;
        if (!(t->endpoint & 0x80)) {
            // The kernel sends an OUT at once: the chip runs it before the
            // host looks for its completion.
            t->actual_length = 0;
            t->status = transfer_status(next_fate(f));
            double done = arrive + f.round_trip_us / 2;
            if (t->status == LIBUSB_TRANSFER_COMPLETED) {
                done = f.run_out(t->buffer, size_t(t->length), arrive);
                t->actual_length = t->length;
            }
            f.sent.push_back({t, done});
            return 0;
        }
        f.pending.push_back({t, arrive});
        return 0;
    },
    [](libusb_transfer* t) {
        auto& p = fake_of(t->dev_handle)->pending;
        auto it = std::find_if(p.begin(), p.end(), [t](const auto& e) { return e.t == t; });
        if (it == p.end()) return int(LIBUSB_ERROR_NOT_FOUND);
        p.erase(it);
        t->status = LIBUSB_TRANSFER_CANCELLED;
        t->callback(t);
        return 0;
    },
    [](libusb_context* ctx, timeval*, int*) {
        FakeCh341a& f = *fake_of(ctx);
        // The host waits for the first completion there is; whatever is done
        // by then completes with it. An IN completes once its answer and the
        // IN itself have met at the chip, half a round trip later.
        auto in_done = [&](size_t i) {
            return std::max(f.pending[i].host_us, f.answers[i].chip_us) + f.round_trip_us / 2;
        };
        double first = -1;
        for (const auto& o : f.sent)
            if (first < 0 || o.host_us < first) first = o.host_us;
        if (!f.pending.empty() && !f.answers.empty())
            if (first < 0 || in_done(0) < first) first = in_done(0);
        if (first >= 0) f.host_us = std::max(f.host_us, first);
        std::vector<libusb_transfer*> sent, now;
        for (size_t i = 0; i < f.sent.size();)
            if (f.sent[i].host_us <= f.host_us) {
                sent.push_back(f.sent[i].t);
                f.sent.erase(f.sent.begin() + ptrdiff_t(i));
            } else {
                ++i;
            }
        // Asked for an answer that never comes: nothing else to wait for.
        const bool none_coming = first < 0;
        size_t answered = 0;
        while (answered < f.pending.size() &&
               (none_coming || (answered < f.answers.size() && in_done(answered) <= f.host_us)))
            ++answered;
        for (size_t i = 0; i < answered; ++i) now.push_back(f.pending[i].t);
        f.pending.erase(f.pending.begin(), f.pending.begin() + ptrdiff_t(answered));
        for (libusb_transfer* t : sent) t->callback(t);
        for (libusb_transfer* t : now) {
            t->actual_length = 0;
            t->status = transfer_status(next_fate(f));
            if (t->status == LIBUSB_TRANSFER_COMPLETED && f.in_transfers + 1 == f.answer_fails_at) {
                t->status = f.answer_fault;
                f.answer_fails_at = 0;
            } else if (t->status == LIBUSB_TRANSFER_COMPLETED) {
                if (f.answers.empty()) {
                    t->status = LIBUSB_TRANSFER_TIMED_OUT;
                } else {
                    std::vector<uint8_t> a = std::move(f.answers.front().bytes);
                    f.answers.pop_front();
                    if (f.in_transfers + 1 == f.short_at) a.pop_back();
                    std::copy(a.begin(), a.end(), t->buffer);
                    t->actual_length = int(a.size());
                    ++f.in_transfers;
                }
            }
            t->callback(t);
        }
        return 0;
    },
};
} // namespace

FakeCh341a::FakeCh341a(const SimOptions& sim, unsigned count) : chip(sim), devices(count) {
    if (fakes.empty()) {
        saved_calls = ch341_calls;
        ch341_calls = fake_calls;
    }
    fakes.push_back(this);
    fake = fakes.front();
}

FakeCh341a::~FakeCh341a() {
    fakes.erase(std::find(fakes.begin(), fakes.end(), this));
    std::erase_if(opened_on, [this](const auto& o) { return o.second == this; });
    fake = fakes.empty() ? nullptr : fakes.front();
    if (fakes.empty()) ch341_calls = saved_calls;
}

// A status read a modelled microsecond: polls closer together see the chip
// as it stands.
bool FakeCh341a::poll() {
    if (!polls_in_time) return chip.read(adapter_status_register) & adapter_do;
    const unsigned reads = unsigned(now_us - poll_anchor_us_);
    poll_anchor_us_ += reads;
    if (!reads) return chip.do_line();
    bool high = false;
    for (unsigned r = 0; r < reads; ++r) high = chip.read(adapter_status_register) & adapter_do;
    return high;
}

// Only pins set as outputs drive the chip; the others float low on the 93Cxx
// adapter.
void FakeCh341a::drive() {
    const uint8_t d = outputs & direction;
    if ((d & ch341a_cs) && !chip_cs_) ++cs_rises;
    chip_cs_ = d & ch341a_cs;
    chip.write(adapter_data_register, adapter_data(d & ch341a_cs, d & ch341a_sk, d & ch341a_di));
}

double FakeCh341a::run_out(const uint8_t* data, size_t len, double arrive_us) {
    ++out_transfers;
    now_us = std::max(now_us, arrive_us);
    double taken = now_us;
    for (size_t at = 0; at < len; at += ch341a_packet) {
        const size_t end = std::min(len, at + ch341a_packet);
        taken = now_us; // the chip takes a packet as it starts on it
        if (data[at] != ch341a_uio_stream) {
            packet_errors.push_back(data[at]);
            continue;
        }
        std::vector<uint8_t> answer;
        size_t i = at + 1;
        now_us += 2 * us_per_byte; // the header and the end mark
        for (; i < end && data[i] != ch341a_stm_end; ++i) {
            now_us += us_per_byte; // each sub-command runs as it comes in
            const uint8_t cmd = data[i], arg = cmd & 0x3F;
            switch (cmd & 0xC0) {
            case ch341a_stm_out:
                outputs = arg;
                poll_anchor_us_ = now_us; // a write cycle starts at a line change
                drive();
                break;
            case ch341a_stm_dir:
                direction = arg; // a pin made an output drives its latch at once
                drive();
                break;
            case ch341a_stm_us: now_us += arg; break;
            default:
                if (cmd != ch341a_stm_in) {
                    packet_errors.push_back(cmd);
                    break;
                }
                const bool high = poll();
                answer.push_back(uint8_t((outputs & direction) | (high ? ch341a_do : 0)));
            }
        }
        // The end mark closes a packet; a stream cut without it is not run on.
        if (i == end) packet_errors.push_back(0);
        if (!answer.empty()) answers.push_back({std::move(answer), now_us});
    }
    return taken + round_trip_us / 2;
}
