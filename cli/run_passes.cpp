#include "cli/run_passes.h"
#include "cli/diagnose.h"
#include "cli/reads.h"
#include "programmer/chip_check.h"
#include "programmer/probe.h"
#include "records/hex_dump.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

std::string plural(size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::vector<uint8_t> laid_out(std::vector<uint8_t> image, ByteOrder order) {
    if (order == ByteOrder::high_first)
        for (size_t i = 0; i + 1 < image.size(); i += 2) std::swap(image[i], image[i + 1]);
    return image;
}

std::vector<uint8_t> chip_image(const Run& run) {
    return {run.socket->image, run.socket->image + run.bytes};
}

void set_image(const Run& run, const std::vector<uint8_t>& bytes) {
    std::memcpy(run.socket->image, bytes.data(), std::min(bytes.size(), run.bytes));
}

int pass_ended(Run& run) {
    // Only the verdict is printed: where the old contents went must be in it.
    std::string backup =
        run.backup_made.empty() ? "" : "; the chip's old contents are in " + run.backup_made;
    // The number stays the next one: this chip is to be scrapped or checked.
    if (run.unverified && run.report.serial)
        backup += "; the chip holds serial number " +
                  (run.report.serial_text.empty() ? std::to_string(*run.report.serial)
                                                  : run.report.serial_text) +
                  ", which is given again";
    // Words a failed port went through are no count of words done: a read
    // frame of many words, or a batch, ends as one. Which pass it was is known.
    if (run.port_failure)
        return finish(run, Outcome::port_failure,
                      "the port failed: " + run.done_first + run.stopped_in +
                          " did not finish; check the port and the cable" + backup);
    const std::string where = run.stopped_in + " stopped after " +
                              std::to_string(run.stopped_after) + " of " +
                              plural(run.stopped_of, run.unit);
    return finish(run, Outcome::interrupted,
                  "interrupted: " + run.done_first + where +
                      "; the chip is deselected and write-disabled" + backup);
}

namespace {
// What the chip holds according to a compare pass: the image it was compared
// with, with every listed word as the chip gave it.
std::vector<uint8_t> chip_from(std::vector<uint8_t> image,
                               const std::vector<WordDifference>& differences, bool x8) {
    for (const WordDifference& d : differences) {
        if (x8) {
            image[d.word] = uint8_t(d.chip);
            continue;
        }
        image[2u * d.word] = uint8_t(d.chip);
        image[2u * d.word + 1] = uint8_t(d.chip >> 8);
    }
    return image;
}

// The one place a difference between the chip and what it should hold is
// reported, for verify, write and the blank checks.
void report_differences(Run& run, const std::vector<WordDifference>& differences,
                        const char* expected) {
    Listing& l = run.report.listing("differences", {"chip", expected});
    l.unit = run.unit;
    for (const WordDifference& d : differences) run.report.add_row(l, {d.word, d.chip, d.image});
    const Diagnosis d =
        diagnose_differences(differences, run.opt.order == ByteOrder::high_first, run.x8);
    if (d.kind != DifferenceKind::none) run.report.findings.emplace_back(d.evidence, d.meaning);
}

std::string unit_hex(const Run& run, unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, run.x8 ? "0x%02X" : "0x%04X", v);
    return text;
}

// After a write or an erase left words wrong on a chip that answered: the
// probe's write test on the first of them, which puts back what it held, so
// that the chip ends as the listing shows it. Unchanged by the test write,
// the chip takes no writes: the finding says so.
bool takes_no_writes(Run& run, const WordDifference& d) {
    SocketContext& socket = *run.socket;
    socket.clear_failure();
    const WriteTest t = probe_write_test(socket, d.word, d.chip);
    if (socket.port_failed() || t.got != t.old) return false;
    run.report.findings.emplace_back(std::string(run.unit) + " " + hex4(d.word) + " still reads " +
                                         unit_hex(run, d.chip) + " after writing " +
                                         unit_hex(run, t.flipped) + " over it",
                                     "writes are not taken");
    return true;
}
} // namespace

bool agreeing_reads(Run& run, std::vector<uint8_t>& image, bool& stopped) {
    const unsigned n = run.opt.reads;
    std::vector<std::vector<uint8_t>> reads;
    stopped = false;
    for (unsigned r = 0; r < n; ++r) {
        std::string pass = "read";
        if (n > 1) pass += " " + std::to_string(r + 1) + "/" + std::to_string(n);
        const auto read = [&run](SocketContext& s) {
            return run.sequential ? read_all_sequential(s) : read_all(s);
        };
        if (!run_pass(run, pass, run.words, read, nullptr, (n - r - 1) * unsigned(run.words))) {
            stopped = true;
            return false;
        }
        reads.push_back(chip_image(run));
    }
    std::vector<std::string> columns;
    for (unsigned r = 0; r < n; ++r) columns.push_back("read " + std::to_string(r + 1));
    Listing& l = run.report.listing("unstable", columns, "values");
    l.unit = run.unit;
    ReadsCompared compared = compare_reads(reads, run.opt.majority, run.x8);
    for (auto& row : compared.unstable) run.report.add_row(l, std::move(row));
    run.report.count("reads", n);
    if (run.opt.majority) run.report.count("no_majority", compared.no_majority.size());
    run.no_majority = std::move(compared.no_majority);
    image = std::move(compared.image);
    return l.total == 0;
}

int unstable(Run& run, const std::string& what) {
    return finish(run, Outcome::unstable,
                  run.name + ": " + plural(run.report.listings.back().total, run.unit) +
                      " read differently over " + std::to_string(run.opt.reads) + " reads; " +
                      what);
}

int compare_with(Run& run, const std::vector<uint8_t>& expected, const char* against,
                 const char* pass, const std::string& mismatch, Outcome differs, bool written) {
    set_image(run, expected);
    std::vector<WordDifference> differences;
    if (!run_pass(run, pass, run.words,
                  [&](SocketContext& s) { return compare_all(s, differences); }))
        return pass_ended(run);
    // The width cannot tell a pair apart: the differences can.
    const int half_type = chip_half_type(run.opt.type);
    const bool aliased =
        half_type >= 0 && upper_half_aliased(differences, expected, run.words, run.x8);
    const bool no_writes = written && run.chip_answered && !aliased && !differences.empty() &&
                           takes_no_writes(run, differences[0]);
    // What the differences look like says nothing more once that is known.
    const size_t findings = run.report.findings.size();
    report_differences(run, differences, against);
    if (no_writes) run.report.findings.resize(findings);
    if (differences.empty()) return -1;
    run.report.digest("chip", laid_out(chip_from(expected, differences, run.x8), run.opt.order));
    if (aliased) {
        const unsigned half = run.words / 2u;
        const std::string units = std::string(run.unit) + "s ";
        return finish(run, Outcome::wrong_chip,
                      run.name + ": " + std::to_string(differences.size()) + " of " +
                          plural(run.words, run.unit) + " " + mismatch +
                          "; the chip answers as a " + part_name(half_type) +
                          ": its upper half is its lower half (its " + units + hex4(0) + "-" +
                          hex4(half - 1) + " hold the " + against + "'s " + units + hex4(half) +
                          "-" + hex4(2 * half - 1) + ")");
    }
    return finish(run, differs,
                  run.name + ": " + std::to_string(differences.size()) + " of " +
                      plural(run.words, run.unit) + " " + mismatch +
                      (no_writes ? "; the chip took no writes: write-protected (a PE or WP pin "
                                   "low, or a protection the part has) or its write enable not "
                                   "reaching it"
                                 : "") +
                      // A late DO looks like one address bit more: the width alone passes it.
                      (no_writes && run.x8 && !run.org8_proven
                           ? ", or a 16-bit chip whose DO answers one clock late (try --org=16)"
                           : ""));
}
