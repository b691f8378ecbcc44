// What is in the socket: the check before a command's first pass, and the
// probe command.
#include "cli/commands.h"
#include "cli/run.h"
#include "platform/error_line.h"
#include "production/interrupt.h"
#include "programmer/chip_check.h"
#include "programmer/probe.h"
#include <cstdio>

namespace {
int probe_port_failed(Run& run) {
    return finish(run, Outcome::port_failure,
                  "the port failed while probing the socket; check the port and the cable");
}

Outcome presence_outcome(ProbePresence p) {
    switch (p) {
    case ProbePresence::chip: return Outcome::chip;
    case ProbePresence::no_chip: return Outcome::no_chip;
    case ProbePresence::stuck_low: return Outcome::stuck_low;
    case ProbePresence::contradictory: return Outcome::contradictory;
    }
    return Outcome::no_chip;
}
} // namespace

// The one place before the chip is first touched: what is in the socket,
// presence and width only, never a write. A missing chip, a stuck line or a
// width the type contradicts stops the command before any pass.
int before_chip(Run& run, const bool whole_read) {
    SocketContext& socket = *run.socket;
    socket.clear_failure();
    // In 8-bit organisation it reads on for the bytes' proof: a late DO looks the same.
    const ProbeResult found =
        probe_chip(socket, {run.x8 || chip_pair_to_tell(run.opt.type), false, whole_read});
    if (socket.port_failed()) return probe_port_failed(run);
    run.chip_answered = found.presence == ProbePresence::chip;
    run.org8_proven = found.org8_proven;
    std::string why;
    if (chip_fits(found, run.opt.type, run.opt.org, why)) {
        run.sequential = found.sequential_ok;
        return -1;
    }
    if (run.opt.force) {
        run.report.findings.emplace_back(why, "going on as --force says");
        // Said before the passes, which may take long and end in a listing.
        const Report& r = run.report;
        if (!r.json && !r.quiet) {
            std::FILE* text = r.text_to_stderr ? stderr : stdout;
            std::fputs((printable(why + ": going on as --force says") + "\n").c_str(), text);
            std::fflush(text);
            run.report.findings_said = r.findings.size();
        }
        return -1;
    }
    return finish(run,
                  found.presence == ProbePresence::chip ? Outcome::wrong_chip : Outcome::no_chip,
                  run.name + ": " + why + "; nothing done (--force goes on regardless)");
}

int do_probe(Run& run) {
    SocketContext& socket = *run.socket;
    socket.clear_failure();
    const ProbeResult found = probe_chip(socket, {true, run.opt.write_test});
    if (socket.port_failed()) return probe_port_failed(run);
    if (interrupt_signal()) {
        // The probe ran to its end (it is short); what it found is not reported.
        return finish(run, Outcome::interrupted,
                      "interrupted: probe; the chip is deselected and write-disabled");
    }
    for (const ProbeFinding& f : found.findings)
        run.report.findings.emplace_back(f.evidence, f.meaning);
    run.report.suggested_type = found.suggestion;
    run.report.count("address_bits", unsigned(found.address_bits));
    if (found.write_tested) {
        run.report.count("writes_taken", found.writes_taken);
        run.report.count("write_cycle_polls", found.write_polls);
        run.report.count("write_cycle_us", found.write_us);
    }
    if (found.presence != ProbePresence::chip)
        return finish(run, presence_outcome(found.presence),
                      found.presence == ProbePresence::contradictory
                          ? "probe: the chip's answers contradict each other"
                          : "probe: no chip answered");
    std::string why;
    if (run.opt.type >= 0 && !chip_fits(found, run.opt.type, run.opt.org, why))
        return finish(run, Outcome::wrong_chip, "probe: " + why);
    // The chip no longer holds what it did: a failure, said even with -q.
    if (found.not_put_back)
        return finish(run, Outcome::write_test_failed,
                      "probe: a chip answered, but the write test left its word changed");
    return finish(run, Outcome::chip, "probe: a chip answered");
}
