#include "programmer/probe.h"
#include "platform/mw_opcodes.h"
#include "platform/signal_defer.h"
#include "programmer/microwire.h"
#include "state/state.h"
#include <algorithm>
#include <bit>
#include <cstdio>

namespace {
std::string hex(unsigned v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

// Word numbers as every listing writes them: four hex digits, no prefix.
std::string word_number(unsigned w) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", w);
    return buf;
}

// The widest frame any known chip takes: 8-bit organisation of the widest type.
constexpr unsigned widest_address_bits() {
    unsigned w = 0;
    for (const ChipType& c : chip_types) w = std::max(w, c.address_bits + 1u);
    return w;
}
static_assert(widest_address_bits() <= unsigned(probe_scan_limit),
              "the width scan stops before the widest chip's dummy 0");

// Three findings say this of a chip strapped for bytes.
const std::string org8_words = "strapped for 8-bit organisation (ORG low)";

// One whole scan: DO with CS low, the ready wait after CS rises, the READ head
// and then address zeros one clock at a time until DO falls.
struct WidthScan {
    bool deselected_high = true; // the adapter's pull-up while the chip is deselected
    bool ready = true;           // DO high after CS rose, within the poll bound
    int head_low = 0;            // the head clock (1..3) on which DO fell, 0 none
    int dummy_at = 0;            // the address clock on which DO fell, 0 none
};

WidthScan scan_width(SocketContext& s) {
    WidthScan scan;
    scan.deselected_high = mw_do_high(s);
    mw_select(s);
    // A chip still in a write cycle shows busy and takes no start bit. With DO
    // already low while deselected there is nothing to wait for.
    if (scan.deselected_high) scan.ready = mw_poll_ready(s).ready;
    if (scan.ready) {
        const bool head[] = {true, (mw_op_read & 2) != 0, (mw_op_read & 1) != 0}; // a READ
        for (int i = 0; i < 3 && !scan.head_low; ++i) {
            mw_clock_out(s, head[i]);
            if (!mw_do_high(s)) scan.head_low = i + 1;
        }
        for (int n = 1; n <= probe_scan_limit && !scan.head_low && !scan.dummy_at; ++n) {
            mw_clock_out(s, false);
            if (!mw_do_high(s)) scan.dummy_at = n;
        }
    }
    mw_deselect(s);
    mw_run_queued(s);
    return scan;
}

// A READ of `address` in `width` bits, then `n` bits in.
unsigned read_bits(SocketContext& s, int width, unsigned address, int n) {
    return mw_read_frame(s, address, unsigned(width), unsigned(n));
}

// The driver's own write in any width.
MwReady write_unit(SocketContext& s, int width, unsigned address, unsigned value, int data_bits) {
    return mw_write_frames(s, address, value, unsigned(width), unsigned(data_bits));
}

std::string types_text(int low, int high) {
    if (low == high) return "a " + part_name(low);
    return "a " + part_name(low) + " or " + part_name(high);
}

// The device types whose 16-bit frames take `bits` address bits.
bool types_of_width(int bits, int& low, int& high) {
    low = high = -1;
    for (int t = 0; t < device_count; ++t)
        if (device_address_bits[t] == bits) {
            if (low < 0) low = t;
            high = t;
        }
    return low >= 0;
}

void add(ProbeResult& r, std::string evidence, std::string meaning) {
    r.findings.push_back({std::move(evidence), std::move(meaning)});
}

// Presence and width from two scans; false when there is no chip to look at
// further.
bool judge_scans(ProbeResult& r, const WidthScan& a, const WidthScan& b) {
    if (!a.deselected_high && (!a.ready || a.head_low == 1)) {
        r.presence = ProbePresence::stuck_low;
        add(r, "DO low with the chip deselected and on every clock after it was selected",
            "DO stuck low, or the chip has no power");
        return false;
    }
    if (!a.deselected_high) {
        r.presence = ProbePresence::contradictory;
        add(r, "DO low with the chip deselected, yet high once it was selected",
            "something else drives DO: a wrong pin-out or a fault on the lines");
        return false;
    }
    if (!a.ready) {
        r.presence = ProbePresence::contradictory;
        add(r,
            "DO stayed low for more than " + std::to_string(mw_ready_poll_limit) +
                " polls after CS rose",
            "a chip busy without end, or DO held low while the chip is selected");
        return false;
    }
    if (a.head_low) {
        r.presence = ProbePresence::contradictory;
        add(r,
            "DO fell on clock " + std::to_string(a.head_low) + " of the READ, before its address",
            "no chip answers so: a wrong pin-out or a fault on the lines");
        return false;
    }
    if (!a.dummy_at) {
        r.presence = ProbePresence::no_chip;
        add(r,
            "DO high on every clock, no dummy 0 within " + std::to_string(probe_scan_limit) +
                " address bits",
            "no chip (an empty socket, no chip, or a wrong pin-out)");
        return false;
    }
    if (b.dummy_at != a.dummy_at || b.head_low || !b.ready) {
        r.presence = ProbePresence::contradictory;
        add(r,
            "the dummy 0 came after " + std::to_string(a.dummy_at) + " address bits, then " +
                (b.dummy_at   ? "after " + std::to_string(b.dummy_at)
                 : b.head_low ? "on clock " + std::to_string(b.head_low) + " of the READ"
                              : std::string("not at all")),
            "the chip's answers change from one try to the next: a loose contact or a noisy line");
        return false;
    }
    r.address_bits = a.dummy_at;
    const std::string after = "dummy 0 after " + std::to_string(a.dummy_at) + " address bits";
    int low, high;
    if (types_of_width(a.dummy_at, low, high)) {
        r.presence = ProbePresence::chip;
        r.type_low = low;
        r.type_high = high;
        add(r, after, types_text(low, high));
        return true;
    }
    if (types_of_width(a.dummy_at - 1, low, high)) {
        r.presence = ProbePresence::chip;
        r.odd_width = true;
        r.type_low = low;
        r.type_high = high;
        add(r, after,
            types_text(low, high) + " " + org8_words + ", or " + types_text(low, high) +
                " whose DO answers one clock late");
        return true;
    }
    r.presence = ProbePresence::contradictory;
    add(r, after,
        a.dummy_at < 6 ? "no chip takes fewer than 6 address bits"
                       : "no chip takes " + std::to_string(a.dummy_at) + " address bits");
    return false;
}

// 93C56/93C66 and 93C76/93C86 share a width: the smaller part ignores the
// top address bit, so its word w + half reads as word w.
void tell_pair(SocketContext& s, ProbeResult& r, int data_bits) {
    const int width = r.address_bits;
    const unsigned half = 1u << (width - 1);
    const std::string unit = data_bits == 8 ? "byte " : "word ";
    for (unsigned w = 0; w < half; ++w) {
        const unsigned a = read_bits(s, width, w, data_bits),
                       b = read_bits(s, width, w + half, data_bits);
        if (a != b) {
            add(r,
                unit + word_number(w) + " reads " + hex(a, data_bits / 4) + ", " + unit +
                    word_number(w + half) + " reads " + hex(b, data_bits / 4),
                "a " + part_name(r.type_high) + ": its two halves are distinct");
            r.type_low = r.type_high;
            return;
        }
    }
    const std::string n = data_bits == 8 ? "b" : "w";
    add(r,
        unit + n + " and " + unit + n + " + " + std::to_string(half) + " read alike for every " + n,
        "a " + part_name(r.type_low) + ", or a " + part_name(r.type_high) +
            " whose halves are equal (a blank chip is one)");
}

// Strapped for bytes, the clock after the 16-bit width is one more address
// bit; a 16-bit chip answering late ignores it.
void tell_org8(SocketContext& s, ProbeResult& r) {
    const int width = r.address_bits;
    const unsigned pairs = 1u << (width - 1);
    for (unsigned w = 0; w < pairs; ++w) {
        const unsigned a = read_bits(s, width, 2 * w, 8), b = read_bits(s, width, 2 * w + 1, 8);
        if (a != b) {
            r.org8_proven = true;
            add(r,
                "the last address bit picks " + hex(a, 2) + " or " + hex(b, 2) + " at " +
                    word_number(2 * w),
                "a chip " + org8_words);
            return;
        }
    }
    add(r, "the last address bit never changed what DO showed",
        "an 8-bit chip whose byte pairs are equal (a blank chip is one), or a 16-bit chip "
        "whose DO answers one clock late (try a longer --bit-delay)");
}

std::string cycle_text(const MwReady& c) {
    return std::to_string(c.polls) + " busy polls, " + std::to_string(c.us) + " us";
}

// One word changed to its complement and put back, in the chip's own frames.
void write_test16(SocketContext& s, ProbeResult& r) {
    const int width = r.address_bits;
    r.write_tested = true;
    // With the pair still open, the test word is the first of the larger
    // part's upper half: on the smaller part it is word 0 again.
    const bool pair_open = r.type_low != r.type_high;
    const unsigned t = pair_open ? 1u << (width - 1) : 0;
    const std::string name = "word " + word_number(t);
    WriteTest w{width, t, 16};
    const auto old = uint16_t(read_bits(s, width, t, 16));
    const auto low_before = uint16_t(read_bits(s, width, 0, 16));
    w.flip(s, old);
    const auto low_after = uint16_t(read_bits(s, width, 0, 16));
    w.put_back(s);
    const auto flipped = uint16_t(w.flipped), got = uint16_t(w.got), again = uint16_t(w.again);
    const MwReady &c = w.cycle, &back = w.back;
    r.write_polls = c.polls;
    r.write_us = c.us;
    const std::string story = name + " read " + hex(old, 4) + ", then " + hex(got, 4) +
                              " after writing " + hex(flipped, 4);
    if (!c.ready) {
        add(r,
            "DO stayed low for more than " + std::to_string(mw_ready_poll_limit) +
                " polls after the WRITE",
            "the chip's write cycle never ends");
    } else if (got == flipped) {
        r.writes_taken = true;
        add(r, story, "writes are taken; the write cycle took " + cycle_text(c));
        if (pair_open && low_after != low_before) {
            add(r, "writing " + name + " changed word 0000 as well",
                "a " + part_name(r.type_low) + ": its top address bit is not decoded");
            r.type_high = r.type_low;
        } else if (pair_open) {
            add(r, "writing " + name + " left word 0000 as it was",
                "a " + part_name(r.type_high) + ": its two halves are distinct");
            r.type_low = r.type_high;
        }
    } else if (got == old) {
        add(r, story + (c.polls ? "" : ", with no write cycle on DO"),
            "writes are not taken: a write-protected chip, or one that ignores its write enable");
    } else if (const auto diff = uint16_t(got ^ flipped); std::has_single_bit(diff)) {
        const int bit = std::countr_zero(diff);
        add(r, story,
            "data bit " + std::to_string(bit) + " reads " + std::to_string(got >> bit & 1) +
                " whatever is written: a stuck data bit");
    } else {
        add(r, story, "the written word does not read back: a fault on DI or DO");
    }
    r.not_put_back = again != old;
    if (again != old)
        add(r, name + " reads " + hex(again, 4) + " after writing " + hex(old, 4) + " back",
            "the word could not be put back: it held " + hex(old, 4));
    else if (!back.ready)
        add(r, "the write that put " + name + " back never ended",
            "the chip's write cycle never ends");
}

// On an odd width the test uses 8-bit frames: a chip strapped for bytes takes
// them, and a 16-bit chip drops them (too few data bits), so neither loses data.
void write_test8(SocketContext& s, ProbeResult& r) {
    const int width = r.address_bits;
    r.write_tested = true;
    WriteTest w{width, 0, 8};
    w.flip(s, read_bits(s, width, 0, 8));
    const unsigned old = w.old, flipped = w.flipped, got = w.got;
    const MwReady c = w.cycle;
    r.write_polls = c.polls;
    r.write_us = c.us;
    const std::string story = "byte 0 read " + hex(old, 2) + ", then " + hex(got, 2) +
                              " after an 8-bit write of " + hex(flipped, 2);
    if (got == old && c.ready) {
        add(r, story,
            "the 8-bit write was not taken: a 16-bit chip whose DO answers one clock late (try "
            "a longer --bit-delay), or a write-protected chip strapped for bytes");
        return;
    }
    if (got == flipped) {
        r.org8_proven = true;
        r.writes_taken = true;
        add(r, story, "a chip " + org8_words + "; the write cycle took " + cycle_text(c));
    } else {
        add(r, story, !c.ready ? "the chip's write cycle never ends" : "a fault on DI or DO");
    }
    w.put_back(s);
    const unsigned again = w.again;
    r.not_put_back = again != old;
    if (again != old)
        add(r, "byte 0 reads " + hex(again, 2) + " after writing " + hex(old, 2) + " back",
            "the byte could not be put back: it held " + hex(old, 2));
}

// Words alike could not show a chip that repeats its word or lets DO float,
// so they prove nothing; the whole-chip read then stays word by word.
void check_sequential(SocketContext& s, ProbeResult& r) {
    constexpr unsigned run = 4;
    const unsigned width = unsigned(r.address_bits), data = r.odd_width ? 8 : 16;
    std::vector<uint16_t> single, together;
    mw_read_frames(s, 0, run, width, data, single);
    mw_read_run_frame(s, 0, run, width, data, together);
    const bool mixed =
        std::any_of(single.begin(), single.end(), [&](uint16_t v) { return v != single[0]; });
    r.sequential_ok = mixed && together == single;
}

void suggest(ProbeResult& r) {
    if (r.presence != ProbePresence::chip) {
        r.suggestion = "none: no chip answered as one does";
        return;
    }
    if (r.odd_width) {
        r.suggestion = !r.org8_proven              ? "none until the width is settled"
                       : r.type_high != r.type_low ? part_name(r.type_low) + " (or " +
                                                         part_name(r.type_high) + ") with --org=8"
                                                   : part_name(r.type_low) + " with --org=8";
        return;
    }
    r.suggested_type = r.type_low;
    r.suggestion = part_name(r.type_low);
    if (r.type_high != r.type_low) r.suggestion += " (or " + part_name(r.type_high) + ")";
}
} // namespace

std::string part_name(int type) { return chip_type(type).name; }

void WriteTest::flip(SocketContext& s, unsigned held) {
    old = held;
    flipped = ~held & ((1u << data_bits) - 1);
    cycle = write_unit(s, width, address, flipped, data_bits);
    got = read_bits(s, width, address, data_bits);
}

void WriteTest::put_back(SocketContext& s) {
    back = write_unit(s, width, address, old, data_bits);
    again = read_bits(s, width, address, data_bits);
}

WriteTest probe_write_test(SocketContext& s, unsigned address, unsigned held) {
    InstructionScope scope;
    WriteTest t{int(mw_address_bits(s)), address, int(mw_data_bits(s))};
    t.flip(s, held);
    t.put_back(s);
    return t;
}

ProbeResult probe_chip(SocketContext& s, const ProbeSettings& settings) {
    InstructionScope scope; // an end signal waits for the final EWDS
    ProbeResult r;
    const WidthScan first = scan_width(s);
    const WidthScan second = first.dummy_at ? scan_width(s) : first;
    if (judge_scans(r, first, second)) {
        if (settings.tell_pairs && !r.odd_width && r.type_low != r.type_high) tell_pair(s, r, 16);
        if (settings.tell_pairs && r.odd_width) tell_org8(s, r);
        // Only a chip proven to answer in bytes is read in 8-bit frames.
        if (settings.tell_pairs && r.org8_proven && r.type_low != r.type_high) tell_pair(s, r, 8);
        if (settings.check_sequential) check_sequential(s, r);
        if (settings.write_test) r.odd_width ? write_test8(s, r) : write_test16(s, r);
    }
    // Whatever happened, the chip ends write-disabled: in its own width when
    // known, else in the widest, whose extra zeros a narrower chip ignores.
    mw_extended_frame(s, mw_ext_ewds,
                      r.address_bits ? unsigned(r.address_bits) : widest_address_bits());
    suggest(r);
    return r;
}

bool probe_allows(const ProbeResult& r, int type, std::string& why) {
    const std::string name = part_name(type);
    const int want = device_address_bits[type];
    if (r.presence != ProbePresence::chip) {
        why = r.findings.empty() ? "no chip answered"
                                 : r.findings.back().evidence + ": " + r.findings.back().meaning;
        return false;
    }
    if (r.odd_width) {
        why = "the chip answers with " + std::to_string(r.address_bits) + " address bits, not " +
              std::to_string(want) + " as a " + name +
              " would: strapped for 8-bit organisation, or DO one clock late";
        return false;
    }
    if (r.address_bits != want) {
        why = "the chip answers with " + std::to_string(r.address_bits) + " address bits (" +
              types_text(r.type_low, r.type_high) + "), not " + std::to_string(want) + " as a " +
              name + " would";
        return false;
    }
    if (type < r.type_low || type > r.type_high) {
        why = "the chip is " + types_text(r.type_low, r.type_high) + ", not a " + name;
        return false;
    }
    return true;
}
