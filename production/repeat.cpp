#include "production/repeat.h"
#include "platform/term/tones.h"
#include "production/interrupt.h"
#include "production/progress.h"
#include "production/serial_number.h"
#include "programmer/chip_check.h"
#include "programmer/probe.h"
#include "records/exit_status.h"
#include "records/json.h"
#include "records/output.h"
#include "records/report.h"
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {
void real_sleep(unsigned ms) {
    timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr); // a signal ends it early, and the loop looks at once
}

enum class Seen { empty, chip, other, port_failed };

// The socket through the probe's presence check: nothing is written.
Seen look(SocketContext& socket, int type, ChipOrg org, std::string& why) {
    socket.clear_failure();
    const ProbeResult r = probe_chip(socket, {false, false, false});
    if (socket.port_failed()) return Seen::port_failed;
    if (r.presence == ProbePresence::no_chip) return Seen::empty;
    return chip_fits(r, type, org, why) ? Seen::chip : Seen::other;
}

struct Loop {
    SocketContext& socket;
    const RepeatSettings& s;
    unsigned number = 0; // the socket's, with several; 0 with one
    RepeatWatch* watch = nullptr;
    const std::atomic<bool>* stop = nullptr; // another socket ended the loop
    void note(const std::string& line) const {
        const std::string text = number ? "socket " + std::to_string(number) + ": " + line : line;
        if (watch)
            watch->note(text);
        else if (!s.quiet)
            std::fprintf(stderr, "%s\n", text.c_str());
    }
    void state(RepeatState st, const std::string& text = "") const {
        if (watch) watch->state(number ? number : 1, st, text);
    }
    bool ended() const { return interrupt_signal() || (stop && *stop); }
};

enum class Waited { chip, signal, port_failed };

Waited wait_for_empty(const Loop& loop, unsigned done) {
    bool told = false;
    for (;;) {
        if (loop.ended()) return Waited::signal;
        std::string why;
        const Seen seen = look(loop.socket, loop.s.type, loop.s.org, why);
        if (seen == Seen::port_failed) return Waited::port_failed;
        if (seen == Seen::empty) return Waited::chip;
        if (!told) loop.note("take chip " + std::to_string(done) + " out");
        told = true;
        repeat_sleep(loop.s.poll_ms);
    }
}

// A chip that answers as the type does on every look for the settling time.
// chip: its count, 0 when not known yet (several sockets take the next
// count as a chip begins).
Waited wait_for_chip(const Loop& loop, unsigned chip) {
    const std::string type = part_name(loop.s.type);
    loop.note("waiting for " + (chip ? "chip " + std::to_string(chip) + ", " : std::string()) +
              "a " + type + " (Ctrl+C ends)");
    loop.state(RepeatState::waiting);
    bool answering = false;
    unsigned steady_ms = 0;
    std::string told;
    for (;;) {
        if (loop.ended()) return Waited::signal;
        std::string why;
        const Seen seen = look(loop.socket, loop.s.type, loop.s.org, why);
        if (seen == Seen::port_failed) return Waited::port_failed;
        if (seen == Seen::chip) {
            if (answering && steady_ms >= loop.s.settle_ms) return Waited::chip;
            if (!answering) {
                steady_ms = 0;
                loop.state(RepeatState::settling);
            }
            answering = true;
            if (loop.s.settle_ms == 0) return Waited::chip;
        } else {
            if (answering) loop.state(RepeatState::waiting);
            answering = false;
            // Said once for each new finding: a chip of another type, one put in askew.
            if (seen == Seen::other && why != told) loop.note(why + "; waiting for a " + type);
            if (seen == Seen::other) told = why;
        }
        repeat_sleep(loop.s.poll_ms);
        if (answering) steady_ms += loop.s.poll_ms;
    }
}

// The screen's tones: done 500 Hz for 200 ms, failed 1000 Hz for 500 ms.
void beep(ToneOutput* tones, bool done) {
    if (!tones) return;
    const unsigned ms = done ? 200 : 500;
    tone_output_start(*tones, done ? 500 : 1000);
    tone_output_lasts(*tones, ms);
    real_sleep(ms);
    tone_output_stop(*tones);
}

std::string serials_text(std::vector<uint64_t> used, bool mac, uint64_t step) {
    const auto text = [mac](uint64_t n) {
        return serial_text(n, mac ? SerialFormat::mac : SerialFormat::bin);
    };
    // Several sockets finish in any order.
    std::sort(used.begin(), used.end());
    if (used.empty()) return "no serial number used";
    if (used.size() == 1) return "serial number " + text(used[0]);
    // "A to B" only where every number between went into a chip here: another
    // station's, or one skipped by a number written into the file, breaks the run.
    std::vector<std::string> runs;
    for (size_t i = 0; i < used.size();) {
        size_t j = i;
        while (j + 1 < used.size() && used[j + 1] - used[j] == step) ++j;
        runs.push_back(j == i ? text(used[i]) : text(used[i]) + " to " + text(used[j]));
        i = j + 1;
    }
    std::string out = "serial numbers " + runs[0];
    for (size_t k = 1; k < runs.size(); ++k)
        out += (k + 1 == runs.size() ? " and " : ", ") + runs[k];
    return out;
}

// What the chips came to, and what ended the loop before its time.
struct Tally {
    unsigned chips = 0;
    std::vector<unsigned> failed;
    std::vector<RepeatChip> interrupted;
    std::vector<unsigned> interrupted_at; // their counts
    std::vector<uint64_t> serials;
    int ended = -1;
    std::string why_ended;

    unsigned passed() const { return chips - unsigned(failed.size() + interrupted.size()); }
    int status() const { return ended >= 0 ? ended : failed.empty() ? exit_ok : exit_check_failed; }
    void add(unsigned n, const RepeatChip& c) {
        ++chips;
        // Several sockets end their chips in any order: the summary names them by count.
        if (c.interrupted) {
            const auto at = std::upper_bound(interrupted_at.begin(), interrupted_at.end(), n);
            interrupted.insert(interrupted.begin() + (at - interrupted_at.begin()), c);
            interrupted_at.insert(at, n);
        } else if (c.status != exit_ok) {
            failed.insert(std::upper_bound(failed.begin(), failed.end(), n), n);
        }
        if (c.serial_used) serials.push_back(c.serial);
    }
    void end(int status, const std::string& why) {
        // The first reason stands; a signal outranks a failure.
        if (ended < 0 || status == exit_interrupted) ended = status;
        if (why_ended.empty()) why_ended = why;
    }
};

// What the sockets share while they loop: the chips' counts, the tally,
// the tones, and the word that ends every socket's loop.
struct Floor {
    const RepeatSettings& s;
    const RepeatReady& ready;
    const RepeatRun& run;
    ToneOutput* tones;
    RepeatWatch* watch;
    std::mutex mutex;
    unsigned next;
    unsigned begun = 0;
    Tally all;
    std::vector<Tally> sockets;
    std::atomic<bool> stop{false};
    std::mutex tone_mutex;
};

const char* const port_failed_waiting =
    "the port failed while waiting for a chip; check the port and the cable";

thread_local unsigned loop_socket = 0;

// One socket's loop; number 0 when it is the only one.
void socket_loop(Floor& f, SocketContext& socket, unsigned number) {
    loop_socket = number;
    const Loop loop{socket, f.s, number, f.watch, &f.stop};
    Tally& mine = f.sockets[number ? number - 1 : 0];
    unsigned last = 0; // the count of the chip last worked on here
    for (;;) {
        unsigned n = 0;
        {
            std::lock_guard lock(f.mutex);
            if (f.s.count && f.begun >= f.s.count) break;
            n = f.next;
        }
        std::string error;
        if (!f.ready(n, error)) {
            std::lock_guard lock(f.mutex);
            f.all.end(exit_usage, error);
            f.stop = true;
            break;
        }
        Waited w = last == 0 ? Waited::chip : wait_for_empty(loop, last);
        // With one socket the count is known while it waits.
        if (w == Waited::chip) w = wait_for_chip(loop, number ? 0 : n);
        if (w == Waited::signal) break; // the summary says what was done
        if (w == Waited::port_failed) {
            std::lock_guard lock(f.mutex);
            // With several sockets the others go on.
            mine.end(exit_usage, port_failed_waiting);
            f.all.end(exit_usage,
                      number ? "socket " + std::to_string(number) + ": " + port_failed_waiting
                             : port_failed_waiting);
            if (!number) f.stop = true;
            loop.state(RepeatState::stopped, "port failed");
            break;
        }
        {
            std::lock_guard lock(f.mutex);
            if (f.s.count && f.begun >= f.s.count) break;
            n = f.next++;
            // The last chip --count allows: the sockets still waiting end.
            if (++f.begun == f.s.count) f.stop = true;
        }
        // Another socket may have taken the count checked before the wait:
        // this chip's own is checked now (a read's file that exists stays).
        if (number && !f.ready(n, error)) {
            std::lock_guard lock(f.mutex);
            f.all.end(exit_usage, error);
            f.stop = true;
            break;
        }
        loop.state(RepeatState::working);
        const RepeatChip c = f.run(n, number);
        {
            std::lock_guard lock(f.mutex);
            f.all.add(n, c);
            mine.add(n, c);
        }
        // Passed: its serial number, if any; failed: its verdict.
        loop.state(c.status == exit_ok ? RepeatState::passed
                   : c.interrupted     ? RepeatState::interrupted
                                       : RepeatState::failed,
                   c.status != exit_ok ? c.verdict
                   : c.has_serial      ? serial_text(c.serial, f.s.serial_mac ? SerialFormat::mac
                                                                              : SerialFormat::bin)
                                       : "");
        {
            // One tone at a time: two at once would sound as one.
            std::lock_guard lock(f.tone_mutex);
            beep(f.tones, c.status == exit_ok);
        }
        last = n;
        // A stop asked for ends every socket's loop; a port that failed ends
        // this socket's (with one socket, the loop); a file that failed, all.
        if (c.status == exit_interrupted || c.status == exit_usage) {
            std::lock_guard lock(f.mutex);
            mine.end(c.status, "");
            f.all.end(c.status, "");
            if (!number || !c.port_failed) f.stop = true;
            if (c.port_failed) loop.state(RepeatState::stopped, "port failed");
            break;
        }
    }
}

std::string summary_line(const RepeatSettings& s, const Tally& t) {
    std::string failed_text;
    for (unsigned f : t.failed)
        failed_text += (failed_text.empty() ? "" : ", ") + std::to_string(f);
    std::string message = s.command + " --repeat: " + std::to_string(t.chips) + " chip" +
                          (t.chips == 1 ? "" : "s") + ", " + std::to_string(t.passed()) +
                          " passed, " + std::to_string(t.failed.size()) + " failed";
    if (!t.failed.empty())
        message += " (chip" + std::string(t.failed.size() > 1 ? "s " : " ") + failed_text + ")";
    if (!t.interrupted.empty()) {
        std::string chips;
        for (size_t k = 0; k < t.interrupted.size(); ++k) {
            const RepeatChip& c = t.interrupted[k];
            chips += (k ? ", " : "") + std::to_string(t.interrupted_at[k]);
            // The one to scrap or check: its number is the next chip's too.
            if (c.unverified)
                chips +=
                    std::string(": written, not verified") +
                    (c.has_serial ? ", serial " +
                                        serial_text(c.serial, s.serial_mac ? SerialFormat::mac
                                                                           : SerialFormat::bin) +
                                        " given again"
                                  : "");
        }
        message += ", " + std::to_string(t.interrupted.size()) + " interrupted (chip" +
                   (t.interrupted.size() > 1 ? "s " : " ") + chips + ")";
    }
    if (s.serial) message += "; " + serials_text(t.serials, s.serial_mac, s.serial_step);
    return message;
}

std::string summary_json(const RepeatSettings& s, const Tally& t, const std::string& message,
                         const std::vector<Tally>& sockets) {
    JsonWriter j;
    j.begin_object();
    j.key("command").string(s.command);
    j.key("result").string("summary");
    j.key("exit_status").integer(t.status());
    j.key("message").string(message);
    j.key("chips").integer(t.chips);
    j.key("passed").integer(t.passed());
    j.key("failed").integer(t.failed.size());
    j.key("failed_chips").begin_array();
    for (unsigned f : t.failed) j.integer(f);
    j.end_array();
    j.key("interrupted").integer(t.interrupted.size());
    j.key("interrupted_chips").begin_array();
    for (unsigned f : t.interrupted_at) j.integer(f);
    j.end_array();
    j.key("unverified_chips").begin_array();
    for (size_t k = 0; k < t.interrupted.size(); ++k) {
        if (!t.interrupted[k].unverified) continue;
        j.begin_object();
        j.key("chip").integer(t.interrupted_at[k]);
        if (t.interrupted[k].has_serial) j.key("serial").integer(t.interrupted[k].serial);
        j.end_object();
    }
    j.end_array();
    if (s.serial) {
        std::vector<uint64_t> serials = t.serials;
        std::sort(serials.begin(), serials.end());
        j.key("serials").begin_array();
        for (uint64_t v : serials) j.integer(v);
        j.end_array();
    }
    if (sockets.size() > 1) {
        j.key("sockets").begin_array();
        for (size_t k = 0; k < sockets.size(); ++k) {
            j.begin_object();
            j.key("socket").integer(k + 1);
            j.key("chips").integer(sockets[k].chips);
            j.key("passed").integer(sockets[k].passed());
            j.key("failed").integer(sockets[k].failed.size());
            j.key("interrupted").integer(sockets[k].interrupted.size());
            j.end_object();
        }
        j.end_array();
    }
    j.end_object();
    return j.text();
}

// "socket 2: 3 chips, 2 passed, 1 failed (chip 5)": the counts and the
// chips that did not pass, as the summary names them.
std::string socket_summary(const RepeatSettings& s, const Tally& t, unsigned number) {
    RepeatSettings plain = s;
    plain.serial = false;
    std::string line = summary_line(plain, t);
    line = "socket " + std::to_string(number) + line.substr(line.find(':'));
    return line;
}
} // namespace

void (*repeat_sleep)(unsigned ms) = real_sleep;
unsigned repeat_socket() { return loop_socket; }

int repeat_chips(SocketContext& socket, const RepeatSettings& s, const RepeatReady& ready,
                 const RepeatRun& run) {
    return repeat_chips(std::vector<SocketContext*>{&socket}, s, ready, run);
}

int repeat_chips(const std::vector<SocketContext*>& sockets, const RepeatSettings& s,
                 const RepeatReady& ready, const RepeatRun& run, RepeatWatch* watch) {
    ToneOutput tones;
    const bool sound = !s.quiet && isatty(STDERR_FILENO) == 1;
    if (sound) tones = tone_output_open(STDERR_FILENO, std::getenv("TERM"));
    Floor f{s, ready, run, sound ? &tones : nullptr, watch, {}, s.first, 0, {}, {}, {}, {}};
    f.sockets.resize(sockets.size());
    if (sockets.size() == 1) {
        socket_loop(f, *sockets[0], 0);
    } else {
        std::vector<std::thread> threads;
        for (size_t k = 0; k < sockets.size(); ++k)
            threads.emplace_back(
                [&f, &sockets, k] { socket_loop(f, *sockets[k], unsigned(k + 1)); });
        for (std::thread& t : threads) t.join();
    }
    if (sound) {
        const std::string restore = tone_output_restore(tones);
        if (!restore.empty()) std::fputs(restore.c_str(), stderr);
        tone_output_close(tones);
    }

    const Tally& t = f.all;
    const int status = t.status();
    const std::string message = summary_line(s, t);
    if (watch) watch->finished(message);
    if (!t.why_ended.empty()) cli_error(t.why_ended);
    if (s.json) {
        std::fputs((summary_json(s, t, message, f.sockets) + "\n").c_str(), stdout);
    } else if (!s.quiet) {
        if (sockets.size() > 1)
            for (size_t k = 0; k < f.sockets.size(); ++k)
                std::fputs((socket_summary(s, f.sockets[k], unsigned(k + 1)) + "\n").c_str(),
                           stdout);
        std::fputs((message + "\n").c_str(), stdout);
    } else if (status != exit_ok) {
        cli_error(message);
    }
    output_flush();
    return status;
}

namespace {
// The conversions of a file-name pattern: %d (%3d, %03d) the chip's count,
// %s the socket's number, %% a '%'. Nothing of it reaches a printf.
struct NameFields {
    unsigned counts = 0, sockets = 0;
};
bool name_fields(const std::string& pattern, const char* command, bool socket_field, NameFields& f,
                 std::string& error) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() &&
            (pattern[i + 1] == '%' || (socket_field && pattern[i + 1] == 's'))) {
            f.sockets += pattern[i + 1] == 's';
            ++i;
            continue;
        }
        size_t k = i + 1;
        if (k < pattern.size() && pattern[k] == '0') ++k;
        const size_t digits = k;
        while (k < pattern.size() && k - digits < 2 && pattern[k] >= '0' && pattern[k] <= '9') ++k;
        if (k >= pattern.size() || pattern[k] != 'd') {
            error = std::string(command) + ": in '" + pattern +
                    (socket_field
                         ? "' a '%' starts neither %d (%3d, %03d), %s nor %% (a '%' of the name)"
                         : "' a '%' starts neither %d (%3d, %03d) nor %% (a '%' of the "
                           "name)");
            return false;
        }
        ++f.counts;
        i = k;
    }
    if (f.sockets > 1) {
        error = std::string(command) + ": '" + pattern + "' holds %s more than once";
        return false;
    }
    return true;
}
} // namespace

bool repeat_name_check(const std::string& pattern, std::string& error, unsigned sockets) {
    NameFields f;
    if (!name_fields(pattern, "read --repeat", sockets > 1, f, error)) return false;
    if (f.counts == 1) return true;
    error = f.counts == 0 ? "read --repeat: '" + pattern +
                                "' needs %d for the chip's count (e.g. dump-%03d.bin), or "
                                "each chip would replace the one before"
                          : "read --repeat: '" + pattern + "' holds %d more than once";
    return false;
}

bool socket_name_check(const std::string& pattern, unsigned sockets, std::string& error) {
    NameFields f;
    if (!name_fields(pattern, "read", true, f, error)) return false;
    if (f.counts > 0) {
        error = "read: '" + pattern + "' holds %d, which only --repeat counts";
        return false;
    }
    if (f.sockets == 1) return true;
    error = "read on " + std::to_string(sockets) + " sockets: '" + pattern +
            "' needs %s for the socket (e.g. dump-s%s.bin), or each socket would replace "
            "another's file";
    return false;
}

std::string repeat_name(const std::string& pattern, unsigned chip, unsigned socket) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
        } else if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (i + 1 < pattern.size() && pattern[i + 1] == 's') {
            out += std::to_string(socket);
            ++i;
        } else {
            // Checked by name_fields: [0][digits]d.
            const bool zeros = i + 1 < pattern.size() && pattern[i + 1] == '0';
            unsigned width = 0;
            size_t k = i + 1 + (zeros ? 1 : 0);
            for (; k < pattern.size() && pattern[k] != 'd'; ++k)
                width = width * 10 + unsigned(pattern[k] - '0');
            std::string number = std::to_string(chip);
            if (number.size() < width) number.insert(0, width - number.size(), zeros ? '0' : ' ');
            out += number;
            i = k;
        }
    }
    return out;
}
