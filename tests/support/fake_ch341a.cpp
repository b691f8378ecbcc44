#include "tests/support/fake_ch341a.h"
#include "platform/adapter.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
FakeCh341a* fake = nullptr;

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
libusb_device_handle* the_handle = reinterpret_cast<libusb_device_handle*>(uintptr_t(0x2000));
libusb_context* the_ctx = reinterpret_cast<libusb_context*>(uintptr_t(0x3000));

// The number the next transfer gets, and what the faults make of it.
enum class Fate { ok, error, gone };
Fate next_fate() {
    FakeCh341a& f = *fake;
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
        *ctx = the_ctx;
        return fake->init_error;
    },
    [](libusb_context*) { fake->exited = true; },
    [](libusb_context*, libusb_device*** list) -> ssize_t {
        auto* l = static_cast<libusb_device**>(std::calloc(fake->devices + 2, sizeof(void*)));
        // A device of another kind first: the adapter must pass it by.
        l[0] = dev_of(99);
        for (unsigned i = 0; i < fake->devices; ++i) l[i + 1] = dev_of(i);
        *list = l;
        return ssize_t(fake->devices + 1);
    },
    [](libusb_device** list, int) { std::free(list); },
    [](libusb_device* dev, libusb_device_descriptor* d) {
        std::memset(d, 0, sizeof *d);
        d->idVendor = index_of(dev) == 99 ? 0x046d : ch341a_vendor;
        d->idProduct = index_of(dev) == 99 ? 0xc52b : ch341a_product;
        return 0;
    },
    [](libusb_device*, libusb_config_descriptor** c) {
        alt.bNumEndpoints = fake->no_bulk_endpoints ? 0 : 2;
        *c = &config;
        return 0;
    },
    [](libusb_config_descriptor*) {},
    [](libusb_device*) -> uint8_t { return 3; },
    [](libusb_device* dev) -> uint8_t { return uint8_t(10 + index_of(dev)); },
    [](libusb_device*, libusb_device_handle** h) {
        *h = the_handle;
        return fake->open_error;
    },
    [](libusb_device_handle*) { fake->closed = true; },
    [](libusb_device_handle*, int) { return fake->kernel_driver ? 1 : 0; },
    [](libusb_device_handle*, int) {
        if (!fake->kernel_driver) return int(LIBUSB_ERROR_NOT_FOUND);
        if (fake->detach_error) return fake->detach_error;
        fake->kernel_driver = false;
        return 0;
    },
    [](libusb_device_handle*, int) {
        if (fake->kernel_driver || fake->claimed) return int(LIBUSB_ERROR_BUSY);
        fake->kernel_driver = true;
        return 0;
    },
    [](libusb_device_handle*, int) {
        // A driver bound keeps the interface.
        fake->claimed = fake->claim_error == 0 && !fake->kernel_driver;
        if (fake->kernel_driver) return int(LIBUSB_ERROR_BUSY);
        return fake->claim_error;
    },
    [](libusb_device_handle*, int) {
        fake->claimed = false;
        return 0;
    },
    [](libusb_device_handle*, unsigned char ep, unsigned char* data, int len, int* done, unsigned) {
        *done = 0;
        if (ep == 0x82) { // an answer read at once, or none waiting
            FakeCh341a& f = *fake;
            if (next_fate() != Fate::ok) return int(LIBUSB_ERROR_IO);
            if (f.answers.empty()) return int(LIBUSB_ERROR_TIMEOUT);
            std::vector<uint8_t> a = std::move(f.answers.front().bytes);
            f.answers.pop_front();
            std::copy(a.begin(), a.begin() + std::min<ptrdiff_t>(ptrdiff_t(a.size()), len), data);
            *done = std::min(int(a.size()), len);
            return 0;
        }
        if (ep != 0x02) return int(LIBUSB_ERROR_INVALID_PARAM);
        const Fate fate = next_fate();
        if (fate == Fate::gone) return int(LIBUSB_ERROR_NO_DEVICE);
        if (fate == Fate::error) return int(LIBUSB_ERROR_IO);
        FakeCh341a& f = *fake;
        const double taken = f.run_out(data, size_t(len), f.host_us + f.round_trip_us / 2);
        f.host_us = std::max(f.host_us, taken);
        ++f.round_trips;
        *done = len;
        return 0;
    },
    [](int) { return static_cast<libusb_transfer*>(std::calloc(1, sizeof(libusb_transfer))); },
    [](libusb_transfer* t) { std::free(t); },
    [](libusb_transfer* t) {
        if (fake->unplug_at && fake->transfers + 1 >= fake->unplug_at) {
            ++fake->transfers;
            return int(LIBUSB_ERROR_NO_DEVICE);
        }
        FakeCh341a& f = *fake;
        const double arrive = f.host_us + f.round_trip_us / 2;
        // A round trip starts with a transfer sent when nothing is on its way.
        if (f.sent.empty() && f.pending.empty()) ++f.round_trips;
        if (!(t->endpoint & 0x80)) {
            // The kernel sends an OUT at once: the chip runs it before the
            // host looks for its completion.
            t->actual_length = 0;
            t->status = transfer_status(next_fate());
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
        auto& p = fake->pending;
        auto it = std::find_if(p.begin(), p.end(), [t](const auto& e) { return e.t == t; });
        if (it == p.end()) return int(LIBUSB_ERROR_NOT_FOUND);
        p.erase(it);
        t->status = LIBUSB_TRANSFER_CANCELLED;
        t->callback(t);
        return 0;
    },
    [](libusb_context*, timeval*, int*) {
        FakeCh341a& f = *fake;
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
            t->status = transfer_status(next_fate());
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
    saved_ = ch341_calls;
    ch341_calls = fake_calls;
    fake = this;
}

FakeCh341a::~FakeCh341a() {
    ch341_calls = saved_;
    fake = nullptr;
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
