#include "platform/adapters/ch341a.h"
#include "platform/ports.h"
#include <algorithm>
#include <cstdio>

Ch341Calls ch341_calls = {
    libusb_init,
    libusb_exit,
    libusb_get_device_list,
    libusb_free_device_list,
    libusb_get_device_descriptor,
    libusb_get_active_config_descriptor,
    libusb_free_config_descriptor,
    libusb_get_bus_number,
    libusb_get_device_address,
    libusb_open,
    libusb_close,
    libusb_kernel_driver_active,
    libusb_detach_kernel_driver,
    libusb_attach_kernel_driver,
    libusb_claim_interface,
    libusb_release_interface,
    libusb_bulk_transfer,
    libusb_alloc_transfer,
    libusb_free_transfer,
    libusb_submit_transfer,
    libusb_cancel_transfer,
    libusb_handle_events_timeout_completed,
};

namespace {
constexpr unsigned usb_timeout_ms = 1000;
// Answers kept queued: the chip answers each packet that holds an IN with
// one short packet, and an answer not asked for stalls the stream.
constexpr size_t answers_in_flight = 32;

std::string where(libusb_device* dev) {
    char s[48];
    std::snprintf(s, sizeof s, "USB bus %u device %u", unsigned(ch341_calls.get_bus_number(dev)),
                  unsigned(ch341_calls.get_device_address(dev)));
    return s;
}

// The CH341As attached, in the order libusb lists them.
struct Found {
    libusb_context* ctx = nullptr;
    libusb_device** list = nullptr;
    std::vector<libusb_device*> devices;
    int error = 0;
    Found() {
        if ((error = ch341_calls.init(&ctx)) != 0) return;
        ssize_t n = ch341_calls.get_device_list(ctx, &list);
        if (n < 0) {
            error = int(n);
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d;
            if (ch341_calls.get_device_descriptor(list[i], &d) == 0 &&
                d.idVendor == ch341a_vendor && d.idProduct == ch341a_product)
                devices.push_back(list[i]);
        }
    }
    void release_list() {
        if (list) ch341_calls.free_device_list(list, 1);
        list = nullptr;
    }
    ~Found() {
        release_list();
        if (ctx) ch341_calls.exit(ctx);
    }
};

bool bulk_endpoints(libusb_device* dev, uint8_t& out, uint8_t& in) {
    libusb_config_descriptor* config = nullptr;
    if (ch341_calls.get_active_config_descriptor(dev, &config) != 0 || !config) return false;
    out = in = 0;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        for (unsigned i = 0; i < alt.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[i];
            if ((ep.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK) continue;
            uint8_t& slot = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? in : out;
            if (!slot) slot = ep.bEndpointAddress;
        }
    }
    ch341_calls.free_config_descriptor(config);
    return out && in;
}

std::string usb_error(int err) { return libusb_error_name(err); }

uint8_t stm_pins(bool cs, bool sk, bool di) {
    return uint8_t((cs ? ch341a_cs : 0) | (sk ? ch341a_sk : 0) | (di ? ch341a_di : 0));
}

// Sub-commands into 32-byte packets: the stream header, at most 30 of them,
// the end mark. answers counts the INs of each packet.
struct Packets {
    std::vector<uint8_t> bytes;
    std::vector<unsigned> answers;
    size_t start = 0;
    void add(uint8_t cmd) {
        if (bytes.empty() || bytes.size() - start == ch341a_packet - 1) {
            if (!bytes.empty()) bytes.push_back(ch341a_stm_end);
            start = bytes.size();
            bytes.push_back(ch341a_uio_stream);
            answers.push_back(0);
        }
        bytes.push_back(cmd);
        if (cmd == ch341a_stm_in) ++answers.back();
    }
    uint64_t delay_us = 0;
    void delay(unsigned us) {
        delay_us += us;
        for (; us > 0; us -= std::min(us, 63u)) add(uint8_t(ch341a_stm_us | std::min(us, 63u)));
    }
    void finish() {
        if (!bytes.empty()) bytes.push_back(ch341a_stm_end);
    }
};

void mark_done(libusb_transfer* t) { *static_cast<bool*>(t->user_data) = true; }
} // namespace

std::unique_ptr<Ch341aLines> Ch341aLines::open(unsigned index, unsigned bit_delay,
                                               std::string& error) {
    const std::string name = "ch341a:" + std::to_string(index);
    Found found;
    if (found.error) {
        error = "ch341a: cannot use USB: " + usb_error(found.error);
        return nullptr;
    }
    if (found.devices.empty()) {
        error = "ch341a: no CH341A (USB 1a86:5512) is attached";
        return nullptr;
    }
    if (index >= found.devices.size()) {
        error = name + ": there is no such CH341A (" + std::to_string(found.devices.size()) +
                " attached, numbered from 0)";
        return nullptr;
    }
    libusb_device* dev = found.devices[index];
    const std::string at = name + " (" + where(dev) + ")";
    uint8_t ep_out = 0, ep_in = 0;
    if (!bulk_endpoints(dev, ep_out, ep_in)) {
        error = at + ": not a CH341A in its 5512 mode (no bulk endpoints)";
        return nullptr;
    }
    libusb_device_handle* handle = nullptr;
    if (int r = ch341_calls.open(dev, &handle); r != 0) {
        if (r == LIBUSB_ERROR_ACCESS)
            error = at + ": permission denied (a udev rule gives access: SUBSYSTEM==\"usb\", "
                         "ATTR{idVendor}==\"1a86\", ATTR{idProduct}==\"5512\", MODE=\"0660\", "
                         "GROUP=\"plugdev\"; see the manual page)";
        else
            error = at + ": cannot open: " + usb_error(r);
        return nullptr;
    }
    // Newer kernels bind 5512 to an SPI driver (a while ago the serial one
    // too): it is let go for the run and given back at the close.
    bool detached = false;
    auto fail = [&](std::string line) {
        error = std::move(line);
        if (detached) ch341_calls.attach_kernel_driver(handle, 0);
        ch341_calls.close(handle);
        return nullptr;
    };
    if (ch341_calls.kernel_driver_active(handle, 0) == 1) {
        if (ch341_calls.detach_kernel_driver(handle, 0) != 0)
            return fail(at +
                        ": claimed by a kernel driver (unbind it, or unload its module, first)");
        detached = true;
    }
    if (int r = ch341_calls.claim_interface(handle, 0); r != 0) {
        if (r == LIBUSB_ERROR_BUSY)
            return fail(at + ": in use by another program or a kernel driver");
        return fail(at + ": cannot claim its interface: " + usb_error(r));
    }
    // CS, SK and DI driven low; D7 (DO) and the socket's other pins stay inputs.
    // The output latch goes first: it holds what the last program left (often
    // CS high), and a direction drives the latch at once.
    unsigned char start[] = {ch341a_uio_stream, ch341a_stm_out,
                             uint8_t(ch341a_stm_dir | ch341a_cs | ch341a_sk | ch341a_di),
                             ch341a_stm_end};
    int sent = 0;
    if (int r = ch341_calls.bulk_transfer(handle, ep_out, start, int(sizeof start), &sent,
                                          usb_timeout_ms);
        r != 0 || sent != int(sizeof start)) {
        ch341_calls.release_interface(handle, 0);
        return fail(at + ": does not take commands: " + usb_error(r ? r : LIBUSB_ERROR_IO));
    }
    found.release_list();
    std::unique_ptr<Ch341aLines> lines(
        new Ch341aLines(found.ctx, handle, ep_out, ep_in, bit_delay, detached));
    found.ctx = nullptr; // the adapter's now
    return lines;
}

namespace {
std::string status_error(const libusb_transfer& t, size_t want) {
    if (t.status == LIBUSB_TRANSFER_NO_DEVICE) return "ch341a: the CH341A was unplugged";
    if (t.status == LIBUSB_TRANSFER_TIMED_OUT) return "ch341a: the CH341A stopped answering";
    if (t.status != LIBUSB_TRANSFER_COMPLETED) return "ch341a: a transfer failed";
    if (size_t(t.actual_length) != want) return "ch341a: a short transfer";
    return "";
}
} // namespace

Ch341aLines::~Ch341aLines() {
    finish_batches();
    finish_ahead();
    if (!broken()) {
        unsigned char rest[] = {ch341a_uio_stream, ch341a_stm_out, ch341a_stm_end};
        int sent = 0;
        ch341_calls.bulk_transfer(handle_, ep_out_, rest, int(sizeof rest), &sent, usb_timeout_ms);
    }
    ch341_calls.release_interface(handle_, 0);
    if (detached_) ch341_calls.attach_kernel_driver(handle_, 0);
    ch341_calls.close(handle_);
    ch341_calls.exit(ctx_);
}

// A minimum phase the stream's own pace covers takes no delay sub-command:
// the chip runs one sub-command in about 0.75 us.
constexpr unsigned stream_step_ns = 750;
unsigned Ch341aLines::hold_us() const {
    if (!phase_ns_) return bit_delay_us_;
    return phase_ns_ <= stream_step_ns ? 0 : (phase_ns_ + 999) / 1000;
}

// The queue as stream packets; wanted counts its samples.
Ch341aLines::Stream Ch341aLines::stream_of_queue() {
    Packets p;
    size_t wanted = 0;
    // The last sub-command, if it is an output with SK low.
    const LineStep* low_out = nullptr;
    for (const LineStep& s : queue_.steps()) {
        const LineStep* last = low_out;
        low_out = nullptr;
        switch (s.kind) {
        case LineStep::set: {
            const uint8_t out = uint8_t(ch341a_stm_out | stm_pins(s.cs, s.sk, s.di));
            // DI alone, right after an output with SK low, goes out with it:
            // the chip takes DI only as SK rises, a hold later.
            if (last && !s.sk && s.cs == last->cs)
                p.bytes.back() = out;
            else
                p.add(out);
            if (!s.sk) low_out = &s;
            break;
        }
        case LineStep::hold: p.delay(hold_us()); break;
        case LineStep::idle: p.delay(s.us); break;
        case LineStep::sample:
            p.add(ch341a_stm_in);
            ++wanted;
            break;
        }
    }
    queue_.clear();
    p.finish();
    // A long frame at a long bit delay runs for seconds: the transfers wait
    // for it as well as for the bus.
    transfer_timeout_ms_ = unsigned(usb_timeout_ms + (p.delay_us + 2 * p.bytes.size()) / 1000);
    return {std::move(p.bytes), std::move(p.answers), wanted};
}

void Ch341aLines::flush(std::vector<bool>& samples) {
    finish_batches();
    Stream st = stream_of_queue();
    if (st.bytes.empty() || broken()) {
        samples.insert(samples.end(), st.wanted, false);
        return;
    }
    if (!st.wanted) {
        send_ahead(st.bytes);
        return;
    }
    std::vector<uint8_t> in;
    if (!exchange(st.bytes, st.answers, in)) in.clear();
    for (size_t i = 0; i < st.wanted; ++i) samples.push_back(i < in.size() && (in[i] & ch341a_do));
}

// A batch goes out at once, its answers read by transfers queued behind
// those of the batches before it: the chip runs one after the other while
// the host reads the older ones' answers.
void Ch341aLines::send() {
    Stream st = stream_of_queue();
    auto batch = std::make_unique<Batch>();
    batch->wanted = st.wanted;
    size_t asked = 0;
    for (unsigned a : st.answers) asked += a ? 1 : 0;
    if (st.bytes.empty() || broken() || asked > answers_in_flight / 2) {
        // Too many answers to keep queued beside the others: one exchange.
        finish_batches();
        batch->done = true;
        if (!st.bytes.empty() && !broken()) {
            if (!st.wanted) {
                send_ahead(st.bytes);
                finish_ahead();
            } else if (!exchange(st.bytes, st.answers, batch->in)) {
                batch->in.clear();
            }
        }
        batches_.push_back(std::move(batch));
        return;
    }
    finish_ahead();
    auto submit = [&](Transfer& t, unsigned char ep, const unsigned char* data, size_t len) {
        t.buf.assign(data, data + len);
        t.t = ch341_calls.alloc_transfer(0);
        if (!t.t) {
            failed("ch341a: out of memory for a transfer");
            return;
        }
        libusb_fill_bulk_transfer(t.t, handle_, ep, t.buf.data(), int(t.buf.size()), mark_done,
                                  &t.done, transfer_timeout_ms_);
        if (int r = ch341_calls.submit_transfer(t.t); r != 0) {
            ch341_calls.free_transfer(t.t);
            t.t = nullptr;
            failed(r == LIBUSB_ERROR_NO_DEVICE ? "ch341a: the CH341A was unplugged"
                                               : "ch341a: a transfer failed: " + usb_error(r));
        }
    };
    const unsigned char blank[ch341a_packet] = {};
    for (unsigned a : st.answers) {
        if (!a || broken()) continue;
        batch->ins.push_back(std::make_unique<Transfer>());
        batch->ins.back()->want = a;
        submit(*batch->ins.back(), ep_in_, blank, ch341a_packet);
    }
    batch->out = std::make_unique<Transfer>();
    if (!broken()) submit(*batch->out, ep_out_, st.bytes.data(), st.bytes.size());
    batches_.push_back(std::move(batch));
    if (broken()) cancel_batches();
}

void Ch341aLines::collect(std::vector<bool>& samples) {
    if (batches_.empty()) {
        flush(samples);
        return;
    }
    wait_batch(*batches_.front());
    const Batch& b = *batches_.front();
    for (size_t i = 0; i < b.wanted; ++i)
        samples.push_back(!broken() && i < b.in.size() && (b.in[i] & ch341a_do));
    batches_.pop_front();
}

namespace {
bool transfer_over(const libusb_transfer* t, bool done) { return !t || done; }
} // namespace

// Waits until every transfer of the batch is over, then takes its answers.
void Ch341aLines::wait_batch(Batch& b) {
    if (b.done) return;
    auto over = [&] {
        if (b.out && !transfer_over(b.out->t, b.out->done)) return false;
        for (const auto& t : b.ins)
            if (!transfer_over(t->t, t->done)) return false;
        return true;
    };
    for (unsigned stuck = 0; !over();) {
        timeval tv{1, 0};
        if (int r = ch341_calls.handle_events_timeout_completed(ctx_, &tv, nullptr);
            r != 0 && r != LIBUSB_ERROR_INTERRUPTED && ++stuck > 5) {
            // The transfers are left, not freed: libusb may still hold them.
            for (auto& t : b.ins) (void)t.release();
            (void)b.out.release();
            b.ins.clear();
            failed("ch341a: USB events failed: " + usb_error(r));
            b.done = true;
            cancel_batches();
            return;
        }
    }
    std::string error;
    if (b.out && b.out->t) error = status_error(*b.out->t, b.out->buf.size());
    for (const auto& t : b.ins) {
        if (!t->t) continue;
        if (error.empty()) error = status_error(*t->t, t->want);
        if (error.empty()) b.in.insert(b.in.end(), t->buf.begin(), t->buf.begin() + t->want);
    }
    if (b.out && b.out->t) ch341_calls.free_transfer(b.out->t);
    for (const auto& t : b.ins)
        if (t->t) ch341_calls.free_transfer(t->t);
    b.out.reset();
    b.ins.clear();
    b.done = true;
    if (!error.empty()) {
        failed(error);
        cancel_batches();
    }
}

// After a failure nothing more reaches the chip: what is still on its way is
// cancelled, and its samples read low.
void Ch341aLines::cancel_batches() {
    for (auto& b : batches_) {
        if (b->done) continue;
        if (b->out && b->out->t && !b->out->done) ch341_calls.cancel_transfer(b->out->t);
        for (auto& t : b->ins)
            if (t->t && !t->done) ch341_calls.cancel_transfer(t->t);
    }
    for (auto& b : batches_) wait_batch(*b);
}

void Ch341aLines::finish_batches() {
    for (auto& b : batches_) wait_batch(*b);
}

void Ch341aLines::send_ahead(const std::vector<uint8_t>& out) {
    finish_ahead();
    if (broken()) return;
    ahead_ = std::make_unique<Transfer>();
    ahead_->buf.assign(out.begin(), out.end());
    ahead_->t = ch341_calls.alloc_transfer(0);
    if (!ahead_->t) {
        ahead_.reset();
        failed("ch341a: out of memory for a transfer");
        return;
    }
    libusb_fill_bulk_transfer(ahead_->t, handle_, ep_out_, ahead_->buf.data(),
                              int(ahead_->buf.size()), mark_done, &ahead_->done,
                              transfer_timeout_ms_);
    if (int r = ch341_calls.submit_transfer(ahead_->t); r != 0) {
        ch341_calls.free_transfer(ahead_->t);
        ahead_.reset();
        failed(r == LIBUSB_ERROR_NO_DEVICE ? "ch341a: the CH341A was unplugged"
                                           : "ch341a: a transfer failed: " + usb_error(r));
    }
}

void Ch341aLines::finish_ahead() {
    if (!ahead_) return;
    std::vector<uint8_t> none;
    exchange({}, {}, none);
}

// The OUT transfer with every packet, the answers read by transfers kept
// queued, so a flush costs one round trip however long it is. A transfer
// sent ahead is waited for with them.
bool Ch341aLines::exchange(const std::vector<uint8_t>& out, const std::vector<unsigned>& answers,
                           std::vector<uint8_t>& in) {
    std::vector<unsigned> asked;
    for (unsigned a : answers)
        if (a) asked.push_back(a);
    std::vector<Transfer> slots(asked.size() + (out.empty() ? 0 : 1));
    std::string error;
    size_t in_flight = 0, next = 0;
    auto submit = [&](Transfer& s, unsigned char ep, const unsigned char* data, size_t len) {
        s.buf.assign(data, data + len);
        s.t = ch341_calls.alloc_transfer(0);
        if (!s.t) {
            error = "ch341a: out of memory for a transfer";
            return;
        }
        libusb_fill_bulk_transfer(s.t, handle_, ep, s.buf.data(), int(s.buf.size()), mark_done,
                                  &s.done, transfer_timeout_ms_);
        if (int r = ch341_calls.submit_transfer(s.t); r != 0) {
            error = r == LIBUSB_ERROR_NO_DEVICE ? "ch341a: the CH341A was unplugged"
                                                : "ch341a: a transfer failed: " + usb_error(r);
            ch341_calls.free_transfer(s.t);
            s.t = nullptr;
            return;
        }
        ++in_flight;
    };
    const unsigned char blank[ch341a_packet] = {};
    auto submit_answer = [&] {
        Transfer& s = slots[next];
        s.want = asked[next];
        submit(s, ep_in_, blank, ch341a_packet);
        ++next;
    };
    if (ahead_) ++in_flight;
    while (next < asked.size() && next < answers_in_flight && error.empty()) submit_answer();
    if (error.empty() && !out.empty()) submit(slots.back(), ep_out_, out.data(), out.size());
    auto cancel_all = [&] {
        for (Transfer& o : slots)
            if (o.t && !o.done) ch341_calls.cancel_transfer(o.t);
        if (ahead_ && !ahead_->done) ch341_calls.cancel_transfer(ahead_->t);
    };
    if (!error.empty()) cancel_all();
    size_t collected = 0; // answers handed on, in order
    unsigned stuck = 0;
    auto seen = [&](Transfer& s, size_t want) {
        if (!s.t || !s.done || s.seen) return;
        s.seen = true;
        --in_flight;
        if (error.empty()) error = status_error(*s.t, want);
        if (!error.empty()) cancel_all();
    };
    while (in_flight > 0) {
        timeval tv{1, 0};
        if (int r = ch341_calls.handle_events_timeout_completed(ctx_, &tv, nullptr);
            r != 0 && r != LIBUSB_ERROR_INTERRUPTED) {
            if (error.empty()) error = "ch341a: USB events failed: " + usb_error(r);
            if (++stuck > 5) { // the transfers are left, not freed: libusb may still hold them
                ahead_.release();
                failed(error);
                return false;
            }
        }
        if (ahead_) seen(*ahead_, ahead_->buf.size());
        for (size_t i = 0; i < slots.size(); ++i) {
            Transfer& s = slots[i];
            const bool was = s.seen;
            seen(s, s.want ? s.want : out.size());
            if (!was && s.seen && error.empty() && s.want && next < asked.size()) submit_answer();
        }
        // Answers in order as they came.
        while (error.empty() && collected < asked.size() && slots[collected].seen) {
            const Transfer& s = slots[collected];
            in.insert(in.end(), s.buf.begin(), s.buf.begin() + s.want);
            ++collected;
        }
    }
    for (Transfer& s : slots)
        if (s.t) ch341_calls.free_transfer(s.t);
    if (ahead_) {
        ch341_calls.free_transfer(ahead_->t);
        ahead_.reset();
    }
    if (!error.empty()) {
        failed(error);
        return false;
    }
    return true;
}

// Answers the failed exchange left in the chip (those of transfers cancelled
// or lost) would pass for the last try's own: they are read and dropped.
bool Ch341aLines::last_try_begin() {
    if (!AdapterLines::last_try_begin()) return false;
    unsigned char stale[ch341a_packet];
    int got = 0;
    for (size_t i = 0; i < 2 * answers_in_flight; ++i)
        if (ch341_calls.bulk_transfer(handle_, ep_in_, stale, int(sizeof stale), &got, 20) != 0)
            break;
    return true;
}

void ch341a_list(std::vector<std::string>& lines) {
    Found found;
    for (size_t i = 0; i < found.devices.size(); ++i)
        lines.push_back("ch341a:" + std::to_string(i) + "  CH341A at " + where(found.devices[i]));
}
