#include "programmer/write_ahead.h"
#include "platform/lines.h"
#include "platform/mw_opcodes.h"
#include "platform/signal_defer.h"
#include "programmer/microwire.h"
#include <algorithm>
#include <deque>

namespace {
// Around the end of the cycle last seen: polls a little before it, for a
// chip a little quicker, and a few after, for one a little slower; the
// next word starts after the last of them, so every poll past the chip's
// end is time lost.
constexpr uint32_t poll_step_us = 8;
constexpr unsigned polls_before = 6, polls_after = 2;
constexpr uint32_t window_us = (polls_before + 1 + polls_after) * poll_step_us;
// Before a cycle is seen: one word alone, polled over a span that covers
// most chips' cycle (and twice as long each time it did not, up to the
// slowest). Its polls and the waits of the later ones take the adapter a
// little longer than they say, each in its own measure.
constexpr uint32_t first_step_us = 25, first_span_us = 4000, slowest_cycle_us = 40000;

struct Sent {
    size_t index; // into the words
    uint32_t from_us, step_us;
    unsigned polls;
};

// The chip waited for with CS high and left write-disabled: after writes
// whose outcome is not known, before anything else is sent.
bool settle(SocketContext& sc, unsigned address_bits) {
    mw_select(sc);
    const bool ready = mw_poll_ready(sc).ready;
    mw_extended_frame(sc, mw_ext_ewds, address_bits); // starts with CS still high
    return ready;
}
} // namespace

bool write_ahead_possible(SocketContext& sc) { return mw_writes_ahead(sc) > 0; }

WriteAheadEnd write_ahead(SocketContext& sc, const std::vector<WordWrite>& words) {
    WriteAheadEnd end;
    InstructionScope scope; // a signal stops the sending and waits for what is on its way
    const unsigned ab = mw_address_bits(sc), db = mw_data_bits(sc);
    const unsigned depth = std::max(1u, mw_writes_ahead(sc));
    MwAheadPace& cycle = sc.ahead_pace;
    if (!cycle.span_us) cycle.span_us = first_span_us;
    std::deque<Sent> flight;
    size_t next = 0;
    bool stop = false, redone = false;
    // A word more found written, told to the progress hook.
    auto written = [&] {
        ++end.written;
        if (!stop && !sc.go_on(end.written)) stop = end.stopped = true;
    };
    auto send = [&](size_t i) {
        Sent s{i, 0, first_step_us, cycle.span_us / first_step_us};
        if (cycle.us) {
            const uint32_t lead = polls_before * poll_step_us;
            s.from_us = cycle.us > lead ? cycle.us - lead : 0;
            s.step_us = poll_step_us;
            s.polls = polls_before + 1 + polls_after;
        }
        mw_queue_write(sc, words[i].word, words[i].value, ab, db, s.from_us, s.polls, s.step_us);
        mw_send(sc);
        flight.push_back(s);
    };
    // The first poll that found the chip ready, or -1.
    auto take = [&](const Sent& s) {
        std::vector<bool> polls;
        mw_collect(sc, polls);
        polls.resize(s.polls, false);
        const auto high = std::find(polls.begin(), polls.end(), true);
        return high == polls.end() ? -1 : int(high - polls.begin());
    };
    auto drop_flight = [&] {
        while (!flight.empty()) {
            take(flight.front());
            flight.pop_front();
        }
    };
    // In order: a word is written once a poll finds the chip ready, every
    // word before it having found it so before the next began.
    while (size_t(end.written) < words.size()) {
        while (!stop && next < words.size() && flight.size() < (cycle.us ? depth : 1)) {
            if (signal_waiting()) {
                stop = end.stopped = true;
                break;
            }
            send(next++);
        }
        if (flight.empty()) break;
        const Sent s = flight.front();
        flight.pop_front();
        const int high = take(s);
        if (high >= 0) {
            const uint32_t seen = s.from_us + uint32_t(high) * s.step_us;
            // The first is measured in polls of another length: the next
            // words start late and come down to the cycle's end.
            cycle.us = std::max(poll_step_us, cycle.us ? seen : seen + seen / 8);
            written();
            continue;
        }
        // Still busy when the next word began: that word's frames, and the
        // ones behind it, went to a chip that ignored them, or took them
        // only in part. Once it is ready, this word again, alone.
        drop_flight();
        redone = end.redone = true;
        if (!settle(sc, ab) ||
            !mw_write_frames(sc, words[s.index].word, words[s.index].value, ab, db).ready) {
            end.never_ready = true;
            break;
        }
        // Slower than seen: the polls go later, by an eighth and the span of
        // the polls at least, until they find it again; never past the
        // slowest chip's cycle: polls that miss a chip even there would only
        // wait longer each word, without end.
        if (cycle.us)
            cycle.us = std::max(
                cycle.us, std::min(cycle.us + std::max(cycle.us / 8, window_us), slowest_cycle_us));
        else
            cycle.span_us = std::min(2 * cycle.span_us, slowest_cycle_us);
        next = s.index + 1;
        written();
    }
    // A chip that came ready in the middle of a frame it had ignored the
    // start of may have taken the rest for an instruction of its own: the
    // words written so far are read back, and written again where they
    // differ.
    if (redone && !end.never_ready) {
        const unsigned batch = mw_reads_per_flush(sc);
        std::vector<uint16_t> chip;
        for (uint16_t i = 0; i < end.written;) {
            // A run of consecutive words, read as the passes read.
            uint16_t n = 1;
            while (i + n < end.written && n < batch && words[i + n].word == words[i].word + n) ++n;
            chip.clear();
            mw_read_words(sc, words[i].word, n, chip);
            for (uint16_t k = 0; k < n; ++k, ++i)
                if (chip[k] != words[i].value &&
                    !mw_write_frames(sc, words[i].word, words[i].value, ab, db).ready) {
                    end.never_ready = true;
                    end.written = i;
                    return end;
                }
        }
    }
    return end;
}
