// The commands' handlers: the passes each runs and the verdict it gives.
#include "cli/commands.h"
#include "cli/diagnose.h"
#include "cli/listings.h"
#include "cli/reads.h"
#include "cli/run.h"
#include "platform/error_line.h"
#include "platform/ports.h"
#include "production/interrupt.h"
#include "production/progress.h"
#include "programmer/chip_check.h"
#include "programmer/microwire.h"
#include "programmer/passes.h"
#include "programmer/probe.h"
#include "records/hex_dump.h"
#include "state/chips.h"
#include "state/state.h"
#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace {
std::string plural(size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The bytes as a file in the given order lays them out: the digests are those
// of the file, so they can be checked against it with any other tool.
std::vector<uint8_t> laid_out(std::vector<uint8_t> image, ByteOrder order) {
    if (order == ByteOrder::high_first)
        for (size_t i = 0; i + 1 < image.size(); i += 2) std::swap(image[i], image[i + 1]);
    return image;
}

std::vector<uint8_t> chip_image(const Run& run) { return {image_buffer, image_buffer + run.bytes}; }

void set_image(const Run& run, const std::vector<uint8_t>& bytes) {
    std::memcpy(image_buffer, bytes.data(), std::min(bytes.size(), run.bytes));
}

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

std::string file_label(const std::string& path) { return path == "-" ? "image" : path; }
std::string output_label(const std::string& path) { return path == "-" ? "standard output" : path; }

// Runs one pass under the progress bar. false when a signal stopped it (or
// came before it began, so the chip was not touched again).
template <class Pass>
bool run_pass(Run& run, const std::string& name, uint16_t total, Pass pass,
              uint16_t* result = nullptr, unsigned later = 0) {
    if (interrupt_signal()) {
        run.stopped_in = name;
        run.stopped_of = total;
        return false;
    }
    progress_begin(name, total, later);
    const uint16_t done = pass();
    progress_end();
    if (result) *result = done;
    run.port_failure = pass_outcome.kind == PassEnd::port_failed;
    if (pass_outcome.kind != PassEnd::stopped && !run.port_failure) return true;
    run.stopped_in = name;
    run.stopped_after = pass_outcome.at;
    run.stopped_of = total;
    return false;
}

// A pass that a signal or a failing port ended: what the chip holds or what
// was read is not a result.
int pass_ended(Run& run) {
    // Only the verdict is printed: where the old contents went must be in it.
    const std::string backup =
        run.backup_made.empty() ? "" : "; the chip's old contents are in " + run.backup_made;
    const std::string where = run.stopped_in + " stopped after " +
                              std::to_string(run.stopped_after) + " of " +
                              plural(run.stopped_of, run.unit);
    if (run.port_failure)
        return finish(run, Outcome::port_failure,
                      "the port failed: " + where + "; check the port and the cable" + backup);
    return finish(run, Outcome::interrupted,
                  "interrupted: " + run.done_first + where +
                      "; the chip is deselected and write-disabled" + backup);
}

int probe_port_failed(Run& run) {
    return finish(run, Outcome::port_failure,
                  "the port failed while probing the socket; check the port and the cable");
}

} // namespace

// The one place before the chip is first touched: what is in the socket,
// presence and width only, never a write. A missing chip, a stuck line or a
// width the type contradicts stops the command before any pass.
int before_chip(Run& run, const bool whole_read) {
    port_clear_failure();
    // In 8-bit organisation it reads on for the bytes' proof: a late DO looks the same.
    const ProbeResult found =
        probe_chip({run.x8 || chip_pair_to_tell(run.opt.type), false, whole_read});
    if (port_failed()) return probe_port_failed(run);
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

namespace {
Outcome presence_outcome(ProbePresence p) {
    switch (p) {
    case ProbePresence::chip: return Outcome::chip;
    case ProbePresence::no_chip: return Outcome::no_chip;
    case ProbePresence::stuck_low: return Outcome::stuck_low;
    case ProbePresence::contradictory: return Outcome::contradictory;
    }
    return Outcome::no_chip;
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

// Reads the chip --reads times; true with the image when every read agrees,
// else the unstable words are listed (and, with --majority, the image holds
// each word's majority value unless some word has none).
bool agreeing_reads(Run& run, std::vector<uint8_t>& image, bool& stopped) {
    const unsigned n = run.opt.reads;
    std::vector<std::vector<uint8_t>> reads;
    stopped = false;
    for (unsigned r = 0; r < n; ++r) {
        std::string pass = "read";
        if (n > 1) pass += " " + std::to_string(r + 1) + "/" + std::to_string(n);
        if (!run_pass(run, pass, run.words, run.sequential ? read_all_sequential : read_all,
                      nullptr, (n - r - 1) * unsigned(run.words))) {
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

std::string hex_of(const Run& run, unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, run.x8 ? "0x%02X" : "0x%04X", v);
    return text;
}

// After a write or an erase left words wrong on a chip that answered: the
// first of them is written its complement, then what it held, as the probe's
// write test does, so that the chip ends as the listing shows it. Unchanged
// by both, the chip takes no writes: the finding says so.
bool takes_no_writes(Run& run, const WordDifference& d) {
    const uint16_t other = uint16_t(~d.chip & (run.x8 ? 0xFFu : 0xFFFFu));
    port_clear_failure();
    mw_write(d.word, other);
    const uint16_t seen = mw_read(d.word);
    mw_write(d.word, d.chip);
    if (port_failed() || seen != d.chip) return false;
    run.report.findings.emplace_back(std::string(run.unit) + " " + hex4(d.word) + " still reads " +
                                         hex_of(run, d.chip) + " after writing " +
                                         hex_of(run, other) + " over it",
                                     "writes are not taken");
    return true;
}

// Reads every word back and compares it with expected; the differences are
// listed, and the chip's digests given beside expected's when any differ.
// -1 when every word matches, else the exit status. written: the words were
// just written (or erased), so a chip that took none is named so.
int compare_with(Run& run, const std::vector<uint8_t>& expected, const char* against,
                 const char* pass, const std::string& mismatch, Outcome differs = Outcome::mismatch,
                 bool written = false) {
    set_image(run, expected);
    std::vector<WordDifference> differences;
    if (!run_pass(run, pass, run.words, [&] { return compare_all(differences); }))
        return pass_ended(run);
    const bool no_writes = written && run.chip_answered && !differences.empty() &&
                           takes_no_writes(run, differences[0]);
    // What the differences look like says nothing more once that is known.
    const size_t findings = run.report.findings.size();
    report_differences(run, differences, against);
    if (no_writes) run.report.findings.resize(findings);
    if (differences.empty()) return -1;
    run.report.digest("chip", laid_out(chip_from(expected, differences, run.x8), run.opt.order));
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

} // namespace

int do_probe(Run& run) {
    port_clear_failure();
    const ProbeResult found = probe_chip({true, run.opt.write_test});
    if (port_failed()) return probe_port_failed(run);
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

int do_read(Run& run) {
    std::vector<uint8_t> image;
    bool stopped;
    run.report.count(std::string(run.unit) + "s", run.words);
    const bool agree = agreeing_reads(run, image, stopped);
    if (stopped) return pass_ended(run);
    if (!agree && !run.opt.majority) return unstable(run, "nothing written");
    if (!agree && !run.no_majority.empty())
        return unstable(run,
                        plural(run.no_majority.size(), run.unit) + " with no value most reads " +
                            "agree on (" + hex4(run.no_majority[0]) +
                            (run.no_majority.size() > 1 ? " first" : "") + "); nothing written");
    const std::string& path = run.opt.files[0];
    std::string error;
    if (!image_file_write(path, run.opt.format, run.opt.order, image, error))
        return finish(run, Outcome::setup_error, error);
    run.report.digest(file_label(path), laid_out(image, run.opt.order));
    // Saved, yet the chip is marginal: the status says so.
    if (!agree)
        return unstable(run, "each taken as most reads gave it; written to " + output_label(path));
    return finish(
        run, Outcome::ok,
        run.name + ": " +
            (run.opt.reads == 1 ? "read once" : std::to_string(run.opt.reads) + " reads agree") +
            "; written to " + output_label(path));
}

int do_verify(Run& run) {
    run.report.count(std::string(run.unit) + "s", run.words);
    run.report.digest(file_label(run.opt.files[0]), laid_out(run.file, run.opt.order));
    if (int s = compare_with(run, run.file, "file", "verify", "differ"); s >= 0) return s;
    return finish(run, Outcome::ok, run.name + ": all " + plural(run.words, run.unit) + " match");
}

static int blank_check(Run& run, const char* done) {
    const std::vector<uint8_t> blank(run.bytes, 0xFF);
    if (int s = compare_with(run, blank, "blank", "blank check",
                             std::string("not blank") + (*done ? " after the erase" : ""),
                             Outcome::not_blank, *done != '\0');
        s >= 0)
        return s;
    run.report.digest("chip", laid_out(blank, run.opt.order));
    return finish(run, Outcome::ok,
                  run.name + ": " + done + "all " + plural(run.words, run.unit) + " blank");
}

int do_blank(Run& run) {
    run.report.count(std::string(run.unit) + "s", run.words);
    return blank_check(run, "");
}

int do_erase(Run& run) {
    run.report.count(std::string(run.unit) + "s", run.words);
    if (interrupt_signal()) {
        run.stopped_in = "erase";
        run.stopped_of = run.words;
        return pass_ended(run);
    }
    erase_all(); // one instruction: judged by the blank check that follows
    if (pass_outcome.kind == PassEnd::port_failed) {
        run.port_failure = true;
        run.stopped_in = "erase";
        run.stopped_of = run.words;
        return pass_ended(run);
    }
    // Stopped in the check, the chip is erased all the same: the message says so.
    run.done_first = "erased, then the ";
    return blank_check(run, "erased; ");
}

// Writes the words that differ from the chip, one instruction each.
static int write_changed(Run& run, uint16_t& written, uint16_t& failed_at) {
    set_image(run, run.file);
    std::vector<WordDifference> differences;
    if (!run_pass(run, "compare", run.words, [&] { return compare_all(differences); }))
        return pass_ended(run);
    const uint16_t total = uint16_t(differences.size());
    if (!run_pass(
            run, "write", total, [&] { return program_changed(differences); }, &written))
        return pass_ended(run);
    if (pass_outcome.kind == PassEnd::timed_out) failed_at = pass_outcome.at;
    return -1;
}

int do_write(Run& run) {
    // With a serial number the chip holds the file and the number: the digests are of that.
    const std::string label =
        file_label(run.opt.files[0]) +
        (run.report.serial ? " with serial " + (run.report.serial_text.empty()
                                                    ? std::to_string(*run.report.serial)
                                                    : run.report.serial_text)
                           : "");
    run.report.count(std::string(run.unit) + "s", run.words);
    run.report.logged = Report::digest_of(label, laid_out(run.file, run.opt.order));
    if (!run.opt.backup.empty()) {
        std::vector<uint8_t> old;
        bool stopped;
        if (!agreeing_reads(run, old, stopped))
            return stopped ? pass_ended(run) : unstable(run, "no backup made, nothing written");
        // Checked once more: the file may have come since the start.
        struct stat st;
        if (lstat(run.opt.backup.c_str(), &st) == 0)
            return finish(run, Outcome::setup_error,
                          "backup file " + run.opt.backup + " exists; not overwriting it");
        std::string error;
        if (!image_file_write(run.opt.backup, run.opt.format, run.opt.order, old, error))
            return finish(run, Outcome::setup_error, error);
        run.report.digest("backup " + run.opt.backup, laid_out(old, run.opt.order));
        run.report.logged_backup = Report::digest_of(run.opt.backup, laid_out(old, run.opt.order));
        run.backup_made = run.opt.backup;
    }
    uint16_t written = 0, failed_at = 0xFFFF;
    if (run.opt.only_changed) {
        if (int s = write_changed(run, written, failed_at); s >= 0) return s;
    } else {
        set_image(run, run.file);
        uint16_t n = 0;
        if (!run_pass(run, "write", run.words, program_all, &n)) return pass_ended(run);
        written = n;
        if (n < run.words) failed_at = n;
    }
    run.report.count("written", written);
    run.report.digest(label, laid_out(run.file, run.opt.order));
    if (failed_at != 0xFFFF)
        return finish(run, Outcome::write_failed,
                      run.name + ": " + run.unit + " " + hex4(failed_at) +
                          " timed out (the chip never signalled ready); " +
                          std::to_string(written) + " of " + plural(run.words, run.unit) +
                          " written");
    if (int s = compare_with(run, run.file, "file", "verify", "differ after writing",
                             Outcome::mismatch, true);
        s >= 0)
        return s;
    return finish(run, Outcome::ok,
                  run.name + ": " + plural(written, run.unit) + " written, all " +
                      std::to_string(run.words) + " verified");
}

int do_dump(Run& run) {
    std::vector<uint8_t> image = run.file;
    std::string label = run.opt.files.empty() ? "chip" : file_label(run.opt.files[0]);
    if (run.opt.files.empty()) {
        if (!run_pass(run, "read", run.words, read_all)) return pass_ended(run);
        image = chip_image(run);
    }
    if (run.x8) {
        run.report.body = hex_dump_bytes(image.data(), image.size());
        run.report.data_words.assign(image.begin(), image.end());
        run.report.count("bytes", image.size());
    } else {
        run.report.body = hex_dump(image.data(), image.size());
        for (size_t w = 0; w < image.size() / 2; ++w)
            run.report.data_words.push_back(image_word(image.data(), w));
        run.report.count("words", image.size() / 2);
    }
    run.report.digest(label, laid_out(image, run.opt.order));
    return settle(run, Outcome::ok);
}

int do_diff(Run& run) {
    const std::vector<uint8_t>&a = run.file, &b = run.second;
    const size_t per = run.x8 ? 1 : 2;
    const size_t common = std::min(a.size(), b.size()) / per;
    Listing& l = run.report.listing("differences", {"a", "b"});
    l.unit = run.unit;
    for (size_t w = 0; w < common; ++w) {
        const uint16_t va = image_unit(a.data(), w, run.x8);
        const uint16_t vb = image_unit(b.data(), w, run.x8);
        if (va != vb) run.report.add_row(l, {uint16_t(w), va, vb});
    }
    run.report.count(std::string(run.unit) + "s", common);
    run.report.digest(file_label(run.opt.files[0]), laid_out(a, run.opt.order));
    run.report.digest(file_label(run.opt.files[1]), laid_out(b, run.opt.order));
    const std::string head = "diff " + run.opt.files[0] + " " + run.opt.files[1] + ": ";
    if (a.size() != b.size())
        return finish(run, Outcome::mismatch,
                      head + "the files hold " + std::to_string(a.size()) + " and " +
                          std::to_string(b.size()) + " bytes; " + std::to_string(l.total) +
                          " of the first " + plural(common, run.unit) + " differ");
    if (l.total)
        return finish(run, Outcome::mismatch,
                      head + std::to_string(l.total) + " of " + plural(common, run.unit) +
                          " differ");
    return finish(run, Outcome::ok, head + "all " + plural(common, run.unit) + " match");
}

int do_types(Run& run) { return cli_list_types(run.opt.json); }
