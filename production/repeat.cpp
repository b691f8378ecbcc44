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
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
    void note(const std::string& line) const {
        if (!s.quiet) std::fprintf(stderr, "%s\n", line.c_str());
    }
};

enum class Waited { chip, signal, port_failed };

Waited wait_for_empty(const Loop& loop, unsigned done) {
    bool told = false;
    for (;;) {
        if (interrupt_signal()) return Waited::signal;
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
Waited wait_for_chip(const Loop& loop, unsigned chip) {
    const std::string type = part_name(loop.s.type);
    loop.note("waiting for chip " + std::to_string(chip) + ", a " + type + " (Ctrl+C ends)");
    bool answering = false;
    unsigned steady_ms = 0;
    std::string told;
    for (;;) {
        if (interrupt_signal()) return Waited::signal;
        std::string why;
        const Seen seen = look(loop.socket, loop.s.type, loop.s.org, why);
        if (seen == Seen::port_failed) return Waited::port_failed;
        if (seen == Seen::chip) {
            if (answering && steady_ms >= loop.s.settle_ms) return Waited::chip;
            if (!answering) steady_ms = 0;
            answering = true;
            if (loop.s.settle_ms == 0) return Waited::chip;
        } else {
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

std::string serials_text(const std::vector<uint64_t>& used, bool mac) {
    const auto text = [mac](uint64_t n) {
        return serial_text(n, mac ? SerialFormat::mac : SerialFormat::bin);
    };
    if (used.empty()) return "no serial number used";
    if (used.size() == 1) return "serial number " + text(used[0]);
    return "serial numbers " + text(used.front()) + " to " + text(used.back());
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
};

Tally run_chips(SocketContext& socket, const RepeatSettings& s, const RepeatReady& ready,
                const RepeatRun& run, ToneOutput* tones) {
    const Loop loop{socket, s};
    Tally t;
    for (unsigned n = s.first; s.count == 0 || t.chips < s.count; ++n) {
        std::string error;
        if (!ready(n, error)) {
            t.ended = exit_usage;
            t.why_ended = error;
            break;
        }
        Waited w = n == s.first ? Waited::chip : wait_for_empty(loop, n - 1);
        if (w == Waited::chip) w = wait_for_chip(loop, n);
        if (w == Waited::signal) break; // the summary says what was done
        if (w == Waited::port_failed) {
            t.ended = exit_usage;
            t.why_ended = "the port failed while waiting for a chip; check the port and the cable";
            break;
        }
        const RepeatChip c = run(n);
        ++t.chips;
        if (c.interrupted) {
            t.interrupted.push_back(c);
            t.interrupted_at.push_back(n);
        } else if (c.status != exit_ok) {
            t.failed.push_back(n);
        }
        if (c.serial_used) t.serials.push_back(c.serial);
        beep(tones, c.status == exit_ok);
        // A stop asked for, or a port or file that failed, ends the loop there.
        if (c.status == exit_interrupted || c.status == exit_usage) {
            t.ended = c.status;
            break;
        }
    }
    return t;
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
    if (s.serial) message += "; " + serials_text(t.serials, s.serial_mac);
    return message;
}

std::string summary_json(const RepeatSettings& s, const Tally& t, const std::string& message) {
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
        j.key("serials").begin_array();
        for (uint64_t v : t.serials) j.integer(v);
        j.end_array();
    }
    j.end_object();
    return j.text();
}
} // namespace

void (*repeat_sleep)(unsigned ms) = real_sleep;

int repeat_chips(SocketContext& socket, const RepeatSettings& s, const RepeatReady& ready,
                 const RepeatRun& run) {
    ToneOutput tones;
    const bool sound = !s.quiet && isatty(STDERR_FILENO) == 1;
    if (sound) tones = tone_output_open(STDERR_FILENO, std::getenv("TERM"));
    const Tally t = run_chips(socket, s, ready, run, sound ? &tones : nullptr);
    if (sound) {
        const std::string restore = tone_output_restore(tones);
        if (!restore.empty()) std::fputs(restore.c_str(), stderr);
        tone_output_close(tones);
    }

    const int status = t.status();
    const std::string message = summary_line(s, t);
    if (!t.why_ended.empty()) cli_error(t.why_ended);
    if (s.json) {
        std::fputs((summary_json(s, t, message) + "\n").c_str(), stdout);
    } else if (!s.quiet) {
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
