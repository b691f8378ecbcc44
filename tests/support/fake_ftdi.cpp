#include "tests/support/fake_ftdi.h"
#include "platform/adapter.h"
#include <algorithm>

namespace {
FakeFtdi* fake = nullptr;
ftdi_context the_context;
libusb_device* dev_of(size_t i) { return reinterpret_cast<libusb_device*>(uintptr_t(0x1000 + i)); }
size_t index_of(libusb_device* d) { return size_t(reinterpret_cast<uintptr_t>(d) - 0x1000); }

bool gone(unsigned n) { return fake->unplug_at && n >= fake->unplug_at; }

const FtdiCalls fake_calls = {
    []() { return &the_context; },
    [](ftdi_context*) {},
    [](ftdi_context*, ftdi_interface i) {
        fake->interface = int(i);
        return 0;
    },
    [](ftdi_context*, ftdi_device_list** list, int vendor, int product) {
        *list = nullptr;
        int n = 0;
        ftdi_device_list** tail = list;
        for (size_t i = 0; i < fake->chips.size(); ++i)
            if (vendor == ftdi_vendor && fake->chips[i].product == product) {
                *tail = new ftdi_device_list{nullptr, dev_of(i)};
                tail = &(*tail)->next;
                ++n;
            }
        if (n) ++fake->lists_out;
        return n;
    },
    [](ftdi_device_list** list) {
        if (*list) --fake->lists_out;
        while (ftdi_device_list* d = *list) {
            *list = d->next;
            delete d;
        }
    },
    [](ftdi_context*, libusb_device* dev, char*, int, char*, int, char* serial, int len) {
        const std::string& s = fake->chips[index_of(dev)].serial;
        if (s.empty()) return -4; // the device could not be opened to read it
        std::snprintf(serial, size_t(len), "%s", s.c_str());
        return 0;
    },
    [](ftdi_context*, libusb_device* dev) {
        // The device lists must still hold the device while it is opened.
        if (fake->lists_out == 0) return -3;
        fake->open_chip = index_of(dev);
        fake->opened = fake->open_error == 0;
        return fake->open_error;
    },
    [](ftdi_context*) {
        fake->opened = false;
        return 0;
    },
    [](ftdi_context*) { return 0; },
    [](ftdi_context*) {
        fake->answer.clear();
        fake->answer_us.clear();
        return 0;
    },
    [](ftdi_context*, unsigned char) { return 0; },
    [](ftdi_context*, unsigned char, unsigned char mode) {
        fake->mpsse = mode == BITMODE_MPSSE && !fake->no_mpsse;
        return 0;
    },
    [](ftdi_context*, const unsigned char* buf, int size) {
        FakeFtdi& f = *fake;
        const unsigned n = ++f.writes;
        if (gone(n)) return -666;
        if (n == f.fail_write_at) return -1;
        const size_t len = size_t(size);
        const double arrive = f.host_us + f.round_trip_us / 2;
        const double taken =
            f.run(buf, len, arrive, len > f.engine_buffer ? len - f.engine_buffer : 0);
        f.host_us = std::max(arrive, taken) + f.round_trip_us / 2;
        if (f.answer.size() > f.answer_buffer) return -1;
        return size;
    },
    [](ftdi_context*, unsigned char* buf, int size) {
        FakeFtdi& f = *fake;
        const unsigned n = ++f.reads;
        if (gone(f.writes)) return -666;
        if (n == f.fail_read_at) return -1;
        size_t k = std::min(f.answer.size(), size_t(size));
        if (f.round_trip_us > 0 && k > 0) {
            // On the modelled bus only what has come by now: the read waits
            // for the first byte not yet there.
            const double half = f.round_trip_us / 2;
            f.host_us = std::max(f.host_us, f.answer_us.front() + half);
            size_t there = 0;
            while (there < k && f.answer_us[there] + half <= f.host_us) ++there;
            k = there;
        }
        if (n == f.short_read_at && k > 0) {
            f.answer.pop_front(); // lost on the way
            if (!f.answer_us.empty()) f.answer_us.pop_front();
            --k;
        }
        for (size_t i = 0; i < k; ++i) {
            buf[i] = f.answer.front();
            f.answer.pop_front();
            if (!f.answer_us.empty()) f.answer_us.pop_front();
        }
        return int(k);
    },
    [](ftdi_context*) -> const char* { return "the fake's error"; },
};
} // namespace

FakeFtdi::FakeFtdi(const SimOptions& sim, std::vector<Chip> c) : chip(sim), chips(std::move(c)) {
    saved_ = ftdi_calls;
    ftdi_calls = fake_calls;
    fake = this;
}

FakeFtdi::~FakeFtdi() {
    ftdi_calls = saved_;
    fake = nullptr;
}

void FakeFtdi::drive() {
    const uint8_t d = pins & dir;
    chip.write(adapter_data_register, adapter_data(d & ftdi_cs, d & ftdi_sk, d & ftdi_di));
}

// A status read a modelled microsecond: polls closer together see the chip
// as it stands.
bool FakeFtdi::read_do() {
    if (!polls_in_time) return chip.read(adapter_status_register) & adapter_do;
    const unsigned polls = unsigned(now_us - last_poll_us_);
    last_poll_us_ += polls;
    if (!polls) return chip.do_line();
    bool high = false;
    for (unsigned i = 0; i < polls; ++i) high = chip.read(adapter_status_register) & adapter_do;
    return high;
}

// On the modelled bus an answer goes to the host with the next send-now, or
// once a packet's worth waits, or when the latency timer (1 ms) runs out.
void FakeFtdi::give(uint8_t b) {
    answer.push_back(b);
    if (round_trip_us <= 0) return;
    answer_us.push_back(-1);
    if (++unsent_ >= 510) send_answers(now_us);
}

void FakeFtdi::send_answers(double at_us) {
    for (auto it = answer_us.rbegin(); it != answer_us.rend() && *it < 0; ++it) *it = at_us;
    unsent_ = 0;
}

double FakeFtdi::run(const uint8_t* data, size_t len, double arrive_us, size_t taken_at) {
    now_us = std::max(now_us, arrive_us);
    double taken = now_us;
    const double clock_us = 2 * sk_high_us();
    // One clock: the data out set while SK is low, SK up (the chip takes DI),
    // DO read as SK falls.
    auto clock = [&](bool di, bool* in) {
        pins = uint8_t((pins & ~ftdi_di) | (di ? ftdi_di : 0));
        drive();
        pins |= ftdi_sk;
        drive();
        now_us += clock_us / 2;
        if (in) *in = chip.read(adapter_status_register) & adapter_do;
        pins &= uint8_t(~ftdi_sk);
        drive();
        now_us += clock_us / 2;
    };
    for (size_t i = 0; i < len;) {
        if (i <= taken_at) taken = now_us;
        now_us += us_per_byte; // each byte runs as it comes in
        const uint8_t op = data[i++];
        auto arg = [&]() -> uint8_t {
            now_us += us_per_byte;
            return i < len ? data[i++] : 0;
        };
        if (!mpsse) {
            bad_commands.push_back(op);
            continue;
        }
        const bool h_only = op == mpsse_no_div5 || op == 0x8B || op == mpsse_no_3phase ||
                            op == mpsse_clocks || op == mpsse_no_adaptive;
        if (h_only && !chips[open_chip].h_series) {
            bad_commands.push_back(op);
            give(mpsse_bad_echo);
            give(op);
            continue;
        }
        switch (op) {
        case mpsse_set_low:
            last_poll_us_ = now_us; // a write cycle starts at a line change
            pins = arg();
            dir = arg();
            drive();
            break;
        case mpsse_get_low: {
            const bool high = !(dir & ftdi_do) && read_do();
            give(uint8_t((pins & dir) | (high ? ftdi_do : 0)));
            break;
        }
        case 0x82: // the high byte: not wired
            arg(), arg();
            break;
        case mpsse_divisor:
            divisor = arg();
            divisor |= unsigned(arg()) << 8;
            break;
        case mpsse_no_div5: div5 = false; break;
        case 0x8B: div5 = true; break;
        case mpsse_send_now: send_answers(now_us); break;
        case mpsse_loopback_off:
        case mpsse_no_3phase:
        case mpsse_no_adaptive: break;
        case mpsse_clocks: {
            const unsigned n = arg() + 1u;
            clock(pins & ftdi_di, nullptr);
            // A chip programming, or deselected, takes nothing from SK, and
            // only a status read steps its cycle on: past the first clock
            // the waits between polls are time alone.
            const bool ignored = chip.busy() || !(pins & dir & ftdi_cs);
            for (unsigned k = 1; k < n; ++k) {
                if (!ignored) {
                    clock(pins & ftdi_di, nullptr);
                    continue;
                }
                now_us += clock_us / 2; // in halves, as a clock adds them
                now_us += clock_us / 2;
            }
            break;
        }
        case mpsse_bits_out:
        case mpsse_bits_io: {
            const unsigned n = arg() + 1u;
            const uint8_t out = arg();
            uint8_t in = 0;
            for (unsigned k = 0; k < n; ++k) {
                bool b = false;
                clock(out >> (7 - k) & 1, &b);
                in = uint8_t(in << 1 | (b ? 1 : 0));
            }
            if (op == mpsse_bits_io) give(in);
            break;
        }
        default:
            bad_commands.push_back(op);
            give(mpsse_bad_echo);
            give(op);
        }
    }
    if (unsent_) send_answers(now_us + 1000);
    return taken;
}
