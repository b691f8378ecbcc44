#include "platform/adapters/ftdi_lines.h"
#include "platform/ports.h"
#include <algorithm>

FtdiCalls ftdi_calls = {
    ftdi_new,
    ftdi_free,
    ftdi_set_interface,
    ftdi_usb_find_all,
    ftdi_list_free,
    ftdi_usb_get_strings,
    ftdi_usb_open_dev,
    ftdi_usb_close,
    ftdi_usb_reset,
    ftdi_tcioflush,
    ftdi_set_latency_timer,
    ftdi_set_bitmode,
    ftdi_write_data,
    ftdi_read_data,
    ftdi_get_error_string,
};

namespace {
struct Model {
    uint16_t product;
    const char* name;
};
const Model models[] = {{0x6014, "FT232H"}, {0x6010, "FT2232H"}, {0x6011, "FT4232H"}};

constexpr uint8_t outputs = ftdi_sk | ftdi_di | ftdi_cs;
// No MPSSE command: the engine answers it with 0xFA and itself.
constexpr uint8_t batch_mark = 0xAB;
// Reads that come back empty, at about a latency period (1 ms) each, before
// the chip counts as gone quiet, besides the time its clocks take.
constexpr unsigned empty_reads_limit = 1000;
// Answers a write may ask for: the engine stops while its buffer to the host
// is full (1 KiB on the FT232H), and with it the write.
constexpr size_t answers_a_write = 512;

struct FtdiFound {
    libusb_device* dev;
    const char* model;
    std::string serial;
};

// The lists hold the devices referenced: they go only once the chip is open.
struct Lists {
    std::vector<ftdi_device_list*> lists;
    ~Lists() {
        for (ftdi_device_list*& l : lists) ftdi_calls.list_free(&l);
    }
};

// Every chip of the three kinds, with its serial where it can be read.
std::vector<FtdiFound> find(ftdi_context* ftdi, Lists& lists) {
    std::vector<FtdiFound> found;
    for (const Model& m : models) {
        ftdi_device_list* list = nullptr;
        if (ftdi_calls.find_all(ftdi, &list, ftdi_vendor, m.product) > 0)
            for (ftdi_device_list* d = list; d; d = d->next) {
                char serial[64] = "";
                if (ftdi_calls.get_strings(ftdi, d->dev, nullptr, 0, nullptr, 0, serial,
                                           int(sizeof serial)) != 0)
                    serial[0] = 0;
                found.push_back({d->dev, m.name, serial});
            }
        if (list) lists.lists.push_back(list);
    }
    return found;
}

uint8_t pins_of(const LineStep& s) {
    return uint8_t((s.cs ? ftdi_cs : 0) | (s.sk ? ftdi_sk : 0) | (s.di ? ftdi_di : 0));
}

// The steps as MPSSE commands. Clock pulses (SK up, held, down, with CS high
// and DI steady) gather into bit commands of up to eight; a sample right
// after a pulse's fall reads that bit as SK falls.
struct Mpsse {
    std::vector<uint8_t> out;
    size_t answers = 0;
    struct Sample {
        size_t answer;
        uint8_t mask;
    };
    std::vector<Sample> samples;
    unsigned bits = 0;
    uint8_t data = 0;
    std::vector<std::pair<size_t, unsigned>> reads; // sample, bit of the group
    // Where the writes end: at most answers_a_write answers each.
    struct Cut {
        size_t out, answers;
        uint64_t clocks;
    };
    std::vector<Cut> cuts;
    uint64_t clocks = 0;

    void answered() {
        ++answers;
        if (answers - (cuts.empty() ? 0 : cuts.back().answers) >= answers_a_write) cut();
    }
    void cut() {
        if (cuts.empty() ? out.empty() : cuts.back().out == out.size()) return;
        cuts.push_back({out.size(), answers, clocks});
    }

    void end_bits() {
        if (!bits) return;
        out.push_back(reads.empty() ? mpsse_bits_out : mpsse_bits_io);
        out.push_back(uint8_t(bits - 1));
        out.push_back(uint8_t(data << (8 - bits)));
        if (!reads.empty()) {
            // Bits come in MSB first, shifted up from bit 0.
            for (auto [sample, at] : reads)
                samples[sample] = {answers, uint8_t(1u << (bits - 1 - at))};
        }
        clocks += bits;
        di_pin = data & 1; // DI keeps the last bit clocked out
        bits = 0;
        const bool asked = !reads.empty();
        data = 0;
        reads.clear();
        if (asked) answered();
    }
    void bit(bool di, bool read) {
        data = uint8_t(data << 1 | (di ? 1 : 0));
        if (read) {
            reads.push_back({samples.size(), bits});
            samples.push_back({});
        }
        if (++bits == 8) end_bits();
    }
    bool di_pin = false; // DI as the commands so far leave it
    void set_pins(uint8_t pins) {
        end_bits();
        out.insert(out.end(), {mpsse_set_low, pins, outputs});
        di_pin = pins & ftdi_di;
    }
    void read_pins() {
        end_bits();
        out.push_back(mpsse_get_low);
        samples.push_back({answers, ftdi_do});
        answered();
    }
};

bool is_pulse(const std::vector<LineStep>& steps, size_t i, const LineStep& before, size_t& fall) {
    const LineStep& rise = steps[i];
    if (before.sk || !rise.sk || !rise.cs || !before.cs) return false;
    size_t j = i + 1;
    while (j < steps.size() && steps[j].kind == LineStep::hold) ++j;
    if (j == steps.size() || steps[j].kind != LineStep::set) return false;
    const LineStep& f = steps[j];
    if (f.sk || f.cs != rise.cs || f.di != rise.di) return false;
    fall = j;
    return true;
}

// A wait of us microseconds.
void mpsse_idle(Mpsse& m, const LineStep& now, unsigned us, unsigned phase_ns) {
    m.end_bits();
    if (now.cs && now.di) {
        // A clock with DI high would be a start bit: wait by
        // repeating the pins instead.
        for (uint64_t r = 0; r < 12ull * us; ++r) m.set_pins(pins_of(now));
        return;
    }
    // DI low on the pin, not only in the steps (a change of DI alone
    // waits for the next clock), before clocks that a chip busy, or
    // waiting for a start bit, ignores.
    if (now.cs && m.di_pin) m.set_pins(pins_of(now));
    const uint64_t period_ns = 2ull * phase_ns;
    for (uint64_t n = (uint64_t(us) * 1000 + period_ns - 1) / period_ns; n > 0;) {
        const unsigned k = unsigned(std::min<uint64_t>(n, 8));
        m.out.insert(m.out.end(), {mpsse_clocks, uint8_t(k - 1)});
        m.clocks += k;
        n -= k;
    }
}

// A half bit held, the one at steps[i].
void mpsse_hold(Mpsse& m, const std::vector<LineStep>& steps, size_t i, const LineStep& now,
                unsigned phase_ns) {
    if (!now.cs) {
        // CS low: the chip ignores SK, so one idle clock times the phase.
        m.end_bits();
        m.out.insert(m.out.end(), {mpsse_clocks, 0});
        ++m.clocks;
        return;
    }
    size_t j = i;
    while (j < steps.size() && steps[j].kind == LineStep::hold) ++j;
    size_t fall;
    // SK low before a pulse: the clock's own low half is the phase.
    if (!now.sk && j < steps.size() && is_pulse(steps, j, now, fall)) return;
    // Anything else waits by repeating the pins, a few clocks of the
    // 60 MHz engine each.
    for (unsigned r = 0; r < std::max(1u, (12 * phase_ns + 999) / 1000); ++r)
        m.set_pins(pins_of(now));
}

// The steps from the pins as now, which ends as the steps leave them.
Mpsse mpsse_of_steps(const std::vector<LineStep>& steps, LineStep& now, bool di_pin,
                     unsigned phase_ns) {
    Mpsse m;
    m.di_pin = di_pin;
    for (size_t i = 0; i < steps.size(); ++i) {
        const LineStep& s = steps[i];
        if (s.kind == LineStep::sample) {
            m.read_pins();
            continue;
        }
        if (s.kind == LineStep::idle) {
            mpsse_idle(m, now, s.us, phase_ns);
            continue;
        }
        if (s.kind == LineStep::hold) {
            mpsse_hold(m, steps, i, now, phase_ns);
            continue;
        }
        size_t fall;
        if (is_pulse(steps, i, now, fall)) {
            const bool read = fall + 1 < steps.size() && steps[fall + 1].kind == LineStep::sample;
            m.bit(s.di, read);
            now = steps[fall];
            i = fall + (read ? 1 : 0);
            continue;
        }
        const bool di_only = s.cs == now.cs && s.sk == now.sk;
        now = s;
        // DI matters only as SK rises; the next clock or pin setting carries it.
        if (!di_only) m.set_pins(pins_of(s));
    }
    m.end_bits();
    m.cut();
    return m;
}
} // namespace

std::unique_ptr<FtdiLines> FtdiLines::open(const std::string& serial, unsigned bit_delay,
                                           std::string& error) {
    ftdi_context* ftdi = ftdi_calls.create();
    if (!ftdi) {
        error = "ftdi: cannot start libftdi";
        return nullptr;
    }
    auto fail = [&](std::string line) {
        error = std::move(line);
        ftdi_calls.destroy(ftdi);
        return nullptr;
    };
    // FT2232H and FT4232H: the MPSSE of channel A.
    ftdi_calls.set_interface(ftdi, INTERFACE_A);
    Lists lists;
    const std::vector<FtdiFound> found = find(ftdi, lists);
    if (found.empty())
        return fail("ftdi: no FT232H, FT2232H or FT4232H (USB 0403:6014, 6010, 6011) is attached");
    const FtdiFound* chip = nullptr;
    if (serial.empty()) {
        if (found.size() > 1)
            return fail(
                "ftdi: " + std::to_string(found.size()) +
                " FTDI chips are attached: name one, --port=ftdi:SERIAL (see --list-ports)");
        chip = &found[0];
    } else {
        for (const FtdiFound& f : found)
            if (f.serial == serial) chip = &f;
        if (!chip) return fail("ftdi:" + serial + ": no FTDI chip with that serial is attached");
    }
    const std::string name =
        "ftdi" + (chip->serial.empty() ? "" : ":" + chip->serial) + " (" + chip->model + ")";
    if (int r = ftdi_calls.open_dev(ftdi, chip->dev); r != 0) {
        if (r == -4)
            return fail(name + ": cannot open (permission denied? a udev rule gives access: "
                               "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"0403\", MODE=\"0660\", "
                               "GROUP=\"plugdev\"; see the manual page)");
        if (r == -8)
            return fail(name + ": claimed by a kernel driver that could not be detached "
                               "(permission denied)");
        if (r == -5)
            return fail(name + ": claimed by a kernel driver or in use by another program");
        return fail(name + ": cannot open: " + ftdi_calls.error_string(ftdi));
    }
    auto fail_open = [&](const char* what) {
        std::string line = name + ": " + what + ": " + ftdi_calls.error_string(ftdi);
        ftdi_calls.close(ftdi);
        return fail(line);
    };
    if (ftdi_calls.usb_reset(ftdi) != 0 || ftdi_calls.set_latency_timer(ftdi, 1) != 0 ||
        ftdi_calls.set_bitmode(ftdi, 0, BITMODE_RESET) != 0 ||
        ftdi_calls.set_bitmode(ftdi, 0, BITMODE_MPSSE) != 0 || ftdi_calls.flush_buffers(ftdi) != 0)
        return fail_open("cannot enter MPSSE mode");
    std::unique_ptr<FtdiLines> lines(new FtdiLines(ftdi, name, bit_delay));
    // A bad opcode is echoed after 0xFA: the answer shows the MPSSE runs and
    // nothing stale is left in the read buffer.
    std::vector<uint8_t> echo;
    std::string why;
    if (!lines->exchange({0xAA, mpsse_send_now}, echo, 2, why, 0) || echo[0] != mpsse_bad_echo ||
        echo[1] != 0xAA) {
        lines->ftdi_ = nullptr;
        ftdi_calls.close(ftdi);
        return fail(name + ": the MPSSE does not answer");
    }
    const unsigned divisor = divisor_of(1000 * bit_delay);
    // A second bad opcode after the set-up: an FT2232C/D, which shares 6010
    // with the FT2232H, echoes the H series' commands before it.
    std::vector<uint8_t> sync;
    if (!lines->exchange({mpsse_no_div5, mpsse_no_adaptive, mpsse_no_3phase, mpsse_loopback_off,
                          mpsse_divisor, uint8_t(divisor), uint8_t(divisor >> 8), mpsse_set_low, 0,
                          outputs, 0xAB, mpsse_send_now},
                         sync, 2, why, 0)) {
        lines->ftdi_ = nullptr;
        ftdi_calls.close(ftdi);
        return fail(name + ": does not take MPSSE commands");
    }
    if (sync[0] != mpsse_bad_echo || sync[1] != 0xAB) {
        lines->ftdi_ = nullptr;
        ftdi_calls.close(ftdi);
        return fail("ftdi" + (chip->serial.empty() ? "" : ":" + chip->serial) +
                    ": an FT2232C or FT2232D, not an FT2232H: its MPSSE lacks the H series' "
                    "commands");
    }
    return lines;
}

FtdiLines::~FtdiLines() {
    if (!ftdi_) return;
    read_batches(batches_.size());
    if (!broken()) {
        const uint8_t low[] = {mpsse_set_low, 0, outputs};
        ftdi_calls.write_data(ftdi_, low, int(sizeof low));
    }
    ftdi_calls.close(ftdi_);
    ftdi_calls.destroy(ftdi_);
}

bool FtdiLines::exchange(const std::vector<uint8_t>& out, std::vector<uint8_t>& in, size_t answers,
                         std::string& why, unsigned clock_ms) {
    return write_commands(out, why) && read_answers(in, answers, why, clock_ms);
}

// SK high lasts (1 + divisor) / 60 us: the divisor that keeps it at least phase_ns.
unsigned FtdiLines::divisor_of(unsigned phase_ns) {
    return std::max(1u, (phase_ns * ftdi_clocks_per_us + 999) / 1000) - 1;
}

void FtdiLines::set_phase_ns(unsigned ns) {
    phase_ns_ = ns;
    const unsigned divisor = divisor_of(ns);
    std::string why;
    if (!broken() && !write_commands({mpsse_divisor, uint8_t(divisor), uint8_t(divisor >> 8)}, why))
        failed(why);
}

bool FtdiLines::write_commands(const std::vector<uint8_t>& out, std::string& why) {
    const int wrote = ftdi_calls.write_data(ftdi_, out.data(), int(out.size()));
    if (wrote != int(out.size())) {
        why = name_ + ": " +
              (wrote < 0 ? std::string("writing failed: ") + ftdi_calls.error_string(ftdi_)
                         : std::string("a short write"));
        return false;
    }
    return true;
}

bool FtdiLines::read_answers(std::vector<uint8_t>& in, size_t answers, std::string& why,
                             unsigned clock_ms) {
    in.assign(answers, 0);
    size_t got = 0;
    for (unsigned empty = 0; got < answers;) {
        const int r = ftdi_calls.read_data(ftdi_, in.data() + got, int(answers - got));
        if (r < 0) {
            why = name_ + ": reading failed: " + ftdi_calls.error_string(ftdi_);
            return false;
        }
        if (r == 0 && ++empty == empty_reads_limit + clock_ms) {
            why = name_ + ": the chip stopped answering";
            return false;
        }
        got += size_t(r);
    }
    return true;
}

namespace {
std::vector<FtdiLines::AnswerBit> answer_bits(const Mpsse& m) {
    std::vector<FtdiLines::AnswerBit> bits;
    bits.reserve(m.samples.size());
    for (const Mpsse::Sample& s : m.samples) bits.push_back({s.answer, s.mask});
    return bits;
}
} // namespace

// The queue as MPSSE commands, from the pins as the last flush left them.
FtdiLines::Commands FtdiLines::commands_of_queue() {
    LineStep now{LineStep::set, false, false, (pins_ & ftdi_di) != 0};
    now.cs = pins_ & ftdi_cs;
    now.sk = pins_ & ftdi_sk;
    Mpsse m = mpsse_of_steps(queue_.steps(), now, di_pin_, phase_ns_);
    queue_.clear();
    pins_ = uint8_t(pins_of(now));
    di_pin_ = m.di_pin;
    Commands c;
    c.bits = answer_bits(m);
    c.answers = m.answers;
    c.out = std::move(m.out);
    for (const Mpsse::Cut& cut : m.cuts) c.cuts.push_back({cut.out, cut.answers, cut.clocks});
    return c;
}

// One write and one read for each cut.
void FtdiLines::run(const Commands& c, std::vector<bool>& samples) {
    std::vector<uint8_t> in;
    Commands::Cut from{0, 0, 0};
    for (const Commands::Cut& to : c.cuts) {
        if (broken()) break;
        std::vector<uint8_t> write(c.out.begin() + ptrdiff_t(from.out),
                                   c.out.begin() + ptrdiff_t(to.out)),
            read;
        const size_t answers = to.answers - from.answers;
        if (answers) write.push_back(mpsse_send_now);
        const uint64_t clock_ms = (to.clocks - from.clocks) * 2 * phase_ns_ / 1000000;
        std::string why;
        if (!exchange(write, read, answers, why, unsigned(clock_ms))) {
            failed(why);
            break;
        }
        in.insert(in.end(), read.begin(), read.end());
        from = to;
    }
    in.resize(c.answers, 0);
    for (const AnswerBit& b : c.bits) samples.push_back(in[b.answer] & b.mask);
}

void FtdiLines::flush(std::vector<bool>& samples) {
    read_batches(batches_.size());
    run(commands_of_queue(), samples);
}

// A batch is one write; its answers wait in the engine until read, and the
// engine stops once its buffer to the host is full, so older batches are
// read first where the new one's answers would not fit beside them.
void FtdiLines::send() {
    Commands c = commands_of_queue();
    Batch b;
    if (c.cuts.size() != 1 || broken()) {
        read_batches(batches_.size());
        b.read = true;
        run(c, b.samples);
        batches_.push_back(std::move(b));
        return;
    }
    size_t unread = 0;
    for (const Batch& o : batches_) unread += o.read ? 0 : o.answers;
    for (size_t k = 0; unread + c.answers > answers_a_write && k < batches_.size(); ++k)
        if (!batches_[k].read) {
            unread -= batches_[k].answers;
            read_batches(k + 1);
        }
    // The answers of several batches follow each other with nothing between
    // them: a bad opcode at the end of each, which the engine echoes, shows
    // that none was lost on the way.
    c.out.push_back(batch_mark);
    c.out.push_back(mpsse_send_now);
    b.answers = c.answers + 2;
    b.bits = std::move(c.bits);
    b.clock_ms = unsigned(c.cuts[0].clocks * 2 * phase_ns_ / 1000000);
    std::string why;
    if (!write_commands(c.out, why)) {
        failed(why);
        b.read = true;
        b.samples.assign(b.bits.size(), false);
    }
    batches_.push_back(std::move(b));
}

// Reads the answers of the first n batches not read yet.
void FtdiLines::read_batches(size_t n) {
    for (size_t k = 0; k < n && k < batches_.size(); ++k) {
        Batch& b = batches_[k];
        if (b.read) continue;
        b.read = true;
        std::vector<uint8_t> in;
        std::string why;
        if (!broken() && !read_answers(in, b.answers, why, b.clock_ms)) failed(why);
        in.resize(b.answers, 0);
        if (!broken() && (in[b.answers - 2] != mpsse_bad_echo || in[b.answers - 1] != batch_mark))
            failed(name_ + ": answers were lost on the way");
        for (const AnswerBit& a : b.bits) b.samples.push_back(!broken() && (in[a.answer] & a.mask));
    }
}

void FtdiLines::collect(std::vector<bool>& samples) {
    if (batches_.empty()) {
        flush(samples);
        return;
    }
    read_batches(1);
    samples.insert(samples.end(), batches_.front().samples.begin(), batches_.front().samples.end());
    batches_.pop_front();
}

// Answers the failed exchange left on their way would pass for the last
// try's own.
bool FtdiLines::last_try_begin() {
    if (!AdapterLines::last_try_begin()) return false;
    // The batches still on their way are given up with the buffers.
    for (Batch& b : batches_)
        if (!b.read) b.read = true, b.samples.assign(b.bits.size(), false);
    ftdi_calls.flush_buffers(ftdi_);
    return true;
}

void ftdi_list(std::vector<std::string>& lines) {
    ftdi_context* ftdi = ftdi_calls.create();
    if (!ftdi) return;
    Lists lists;
    for (const FtdiFound& f : find(ftdi, lists))
        lines.push_back(f.serial.empty()
                            ? std::string("ftdi  ") + f.model + " (serial unreadable: permission?)"
                            : "ftdi:" + f.serial + "  " + f.model);
    ftdi_calls.destroy(ftdi);
}
