#include "cli/chip_check.h"
#include "cli/cli.h"
#include "cli/diagnose.h"
#include "cli/hex_dump.h"
#include "cli/progress.h"
#include "cli/reads.h"
#include "cli/repeat.h"
#include "cli/report.h"
#include "cli/run_log.h"
#include "platform/options.h"
#include "platform/ports.h"
#include "programmer/microwire.h"
#include "programmer/passes.h"
#include "programmer/probe.h"
#include "state/chips.h"
#include "state/state.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct Run {
    Run(CliOptions& o, Report& r) : opt(o), report(r) {}
    CliOptions& opt;
    Report& report;
    std::string name; // "read AT93C86", the start of the verdict
    bool x8 = false;  // 8-bit organisation: a word is a byte
    const char* unit = "word";
    uint16_t words = 0; // the chip's words, or its bytes in 8-bit organisation
    size_t bytes = 0;
    std::vector<uint8_t> file; // the input image, in the chip's order
    // Where an interrupted pass stopped.
    std::string stopped_in;
    uint16_t stopped_after = 0;
    uint16_t stopped_of = 0;
    bool port_failure = false;         // stopped by the port, not by a signal
    std::string backup_made;           // where the chip's old contents are, once saved
    std::string done_first;            // what an interrupted pass followed: "erased, then the "
    std::vector<uint16_t> no_majority; // --majority: unstable words no value won
    bool sequential = false;           // the probe found that the chip reads on into the next word
    SerialFile* serial = nullptr;      // write --serial: the file, locked for the run
    bool serial_used = false;          // the chip holds its number, the file has moved on
    bool looped = false;               // --repeat: each chip reported on its own
};

std::string type_name(int type) { return std::string(device_names[type]).substr(2, 5); }

std::string hex4(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "%04X", v & 0xFFFF);
    return s;
}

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

// The verdict as well as the error line, so that --json carries it too.
int setup_error(Run& run, const std::string& line) {
    run.report.result = "setup-error";
    run.report.verdict = line;
    run.report.verdict_is_error = true;
    return exit_usage;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether two names are one file: the same inode when both exist, the same
// name in the same folder when neither does yet.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    const bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
    if (ea || eb) return ea && eb && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    char fa[PATH_MAX], fb[PATH_MAX];
    if (!realpath(folder_of(a).c_str(), fa) || !realpath(folder_of(b).c_str(), fb)) return a == b;
    return std::strcmp(fa, fb) == 0 && a.substr(a.rfind('/') + 1) == b.substr(b.rfind('/') + 1);
}

// A file this run will write, checked before the chip is touched: a read
// that ends in a refusal to write would have cost a whole pass or more.
bool can_write(const std::string& path, const char* what, std::string& error) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = std::string(what) + path + ": not a regular file";
            return false;
        }
        // Replaced as Save replaces a file: only one that could be written in place.
        if (access(path.c_str(), W_OK) == 0) return true;
    } else if (errno == ENOENT && access(folder_of(path).c_str(), W_OK | X_OK) == 0) {
        return true;
    }
    error = "cannot write " + std::string(what) + path + ": " + std::strerror(errno);
    return false;
}

// Every file a run names must be a file of its own: a log appended to the
// image, or an image written over the chip file or the trace, loses data.
bool files_apart(const CliOptions& o, std::string& error) {
    struct Named {
        const char* role;
        const std::string& path;
        bool written; // replaced or appended to by this run
    };
    const bool reads_into = std::string(o.command->name) == "read";
    std::vector<Named> named;
    for (const std::string& f : o.files)
        if (f != "-") named.push_back({"FILE", f, reads_into});
    if (!o.backup.empty()) named.push_back({"--backup", o.backup, true});
    if (!o.log.empty()) named.push_back({"--log", o.log, true});
    if (!o.serial_file.empty()) named.push_back({"--serial-file", o.serial_file, true});
    if (!o.platform.sim_file.empty()) named.push_back({"--chip-file", o.platform.sim_file, true});
    if (!o.platform.trace_file.empty()) named.push_back({"--trace", o.platform.trace_file, true});
    for (size_t i = 0; i < named.size(); ++i)
        for (size_t k = i + 1; k < named.size(); ++k) {
            const Named &a = named[i], &b = named[k];
            if (!a.written && !b.written) continue;
            // A file written from its own words, or checked against itself, loses nothing.
            if (std::string(a.role) == "FILE" && std::string(b.role) == "FILE") continue;
            if (std::string(a.role) == "FILE" && !a.written && b.role == std::string("--chip-file"))
                continue;
            if (!same_file(a.path, b.path)) continue;
            error = std::string(a.role) + " and " + b.role + " name the same file, " + b.path +
                    "; each needs a file of its own";
            return false;
        }
    return true;
}

// Runs one pass under the progress bar. false when a signal stopped it (or
// came before it began, so the chip was not touched again).
template <class Pass>
bool run_pass(Run& run, const std::string& name, uint16_t total, Pass pass,
              uint16_t* result = nullptr) {
    if (interrupt_signal()) {
        run.stopped_in = name;
        run.stopped_of = total;
        return false;
    }
    progress_begin(name, total);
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
    run.report.verdict_is_error = true;
    // Only the verdict is printed: where the old contents went must be in it.
    const std::string backup =
        run.backup_made.empty() ? "" : "; the chip's old contents are in " + run.backup_made;
    if (run.port_failure) {
        run.report.result = "port-failure";
        run.report.verdict = "the port failed: " + run.stopped_in + " stopped after " +
                             std::to_string(run.stopped_after) + " of " +
                             plural(run.stopped_of, run.unit) + "; check the port and the cable" +
                             backup;
        return exit_usage;
    }
    run.report.result = "interrupted";
    run.report.verdict = "interrupted: " + run.done_first + run.stopped_in + " stopped after " +
                         std::to_string(run.stopped_after) + " of " +
                         plural(run.stopped_of, run.unit) +
                         "; the chip is deselected and write-disabled" + backup;
    return exit_interrupted;
}

int probe_port_failed(Run& run) {
    run.report.verdict_is_error = true;
    run.report.result = "port-failure";
    run.report.verdict = "the port failed while probing the socket; check the port and the cable";
    return exit_usage;
}

// The one place before the chip is first touched: what is in the socket,
// presence and width only, never a write. A missing chip, a stuck line or a
// width the type contradicts stops the command before any pass.
int before_chip(Run& run) {
    port_clear_failure();
    const bool whole_read = std::string(run.opt.command->name) == "read";
    const ProbeResult found =
        probe_chip({chip_pair_to_tell(run.opt.type, run.opt.org), false, whole_read});
    if (port_failed()) return probe_port_failed(run);
    std::string why;
    if (chip_fits(found, run.opt.type, run.opt.org, why)) {
        run.sequential = found.sequential_ok;
        return -1;
    }
    if (run.opt.force) {
        run.report.findings.emplace_back(why, "going on as --force says");
        return -1;
    }
    run.report.result = found.presence == ProbePresence::chip ? "wrong-chip" : "no-chip";
    run.report.verdict = run.name + ": " + why + "; nothing done (--force goes on regardless)";
    return exit_no_chip;
}

const char* presence_result(ProbePresence p) {
    switch (p) {
    case ProbePresence::chip: return "chip";
    case ProbePresence::no_chip: return "no-chip";
    case ProbePresence::stuck_low: return "stuck-low";
    case ProbePresence::contradictory: return "contradictory";
    }
    return "";
}

int do_probe(Run& run) {
    port_clear_failure();
    const ProbeResult found = probe_chip({true, run.opt.write_test});
    if (port_failed()) return probe_port_failed(run);
    if (interrupt_signal()) {
        // The probe ran to its end (it is short); what it found is not reported.
        run.report.verdict_is_error = true;
        run.report.result = "interrupted";
        run.report.verdict = "interrupted: probe; the chip is deselected and write-disabled";
        return exit_interrupted;
    }
    for (const ProbeFinding& f : found.findings)
        run.report.findings.emplace_back(f.evidence, f.meaning);
    run.report.suggested_type = found.suggestion;
    run.report.result = presence_result(found.presence);
    run.report.count("address_bits", unsigned(found.address_bits));
    if (found.write_tested) {
        run.report.count("writes_taken", found.writes_taken);
        run.report.count("write_cycle_polls", found.write_polls);
        run.report.count("write_cycle_us", found.write_us);
    }
    if (found.presence != ProbePresence::chip) {
        run.report.verdict = found.presence == ProbePresence::contradictory
                                 ? "probe: the chip's answers contradict each other"
                                 : "probe: no chip answered";
        return exit_no_chip;
    }
    std::string why;
    if (run.opt.type >= 0 && !chip_fits(found, run.opt.type, run.opt.org, why)) {
        run.report.result = "wrong-chip";
        run.report.verdict = "probe: " + why;
        return exit_no_chip;
    }
    if (found.not_put_back) {
        // The chip no longer holds what it did: a failure, said even with -q.
        run.report.result = "write-test-failed";
        run.report.verdict = "probe: a chip answered, but the write test left its word changed";
        return exit_check_failed;
    }
    run.report.verdict = "probe: a chip answered";
    return exit_ok;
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
        if (!run_pass(run, pass, run.words, run.sequential ? read_all_sequential : read_all)) {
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
    run.report.result = "unstable";
    run.report.verdict = run.name + ": " + plural(run.report.listings.back().total, run.unit) +
                         " read differently over " + std::to_string(run.opt.reads) + " reads; " +
                         what;
    return exit_check_failed;
}

// Reads every word back and compares it with expected; the differences are
// listed, and the chip's digests given beside expected's when any differ.
// -1 when every word matches, else the exit status.
int compare_with(Run& run, const std::vector<uint8_t>& expected, const char* against,
                 const char* pass, const std::string& mismatch) {
    set_image(run, expected);
    std::vector<WordDifference> differences;
    if (!run_pass(run, pass, run.words, [&] { return compare_all(differences); }))
        return pass_ended(run);
    report_differences(run, differences, against);
    if (differences.empty()) return -1;
    run.report.digest("chip", laid_out(chip_from(expected, differences, run.x8), run.opt.order));
    run.report.result = "mismatch";
    run.report.verdict = run.name + ": " + std::to_string(differences.size()) + " of " +
                         plural(run.words, run.unit) + " " + mismatch;
    return exit_check_failed;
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
        return setup_error(run, error);
    run.report.digest(file_label(path), laid_out(image, run.opt.order));
    // Saved, yet the chip is marginal: the status says so.
    if (!agree)
        return unstable(run, "each taken as most reads gave it; written to " + output_label(path));
    run.report.verdict =
        run.name + ": " +
        (run.opt.reads == 1 ? "read once" : std::to_string(run.opt.reads) + " reads agree") +
        "; written to " + output_label(path);
    return exit_ok;
}

int do_verify(Run& run) {
    run.report.count(std::string(run.unit) + "s", run.words);
    run.report.digest(file_label(run.opt.files[0]), laid_out(run.file, run.opt.order));
    if (int s = compare_with(run, run.file, "file", "verify", "differ"); s >= 0) return s;
    run.report.verdict = run.name + ": all " + plural(run.words, run.unit) + " match";
    return exit_ok;
}

int blank_check(Run& run, const char* done) {
    const std::vector<uint8_t> blank(run.bytes, 0xFF);
    if (int s = compare_with(run, blank, "blank", "blank check",
                             std::string("not blank") + (*done ? " after the erase" : ""));
        s >= 0) {
        if (s == exit_check_failed) run.report.result = "not-blank";
        return s;
    }
    run.report.digest("chip", laid_out(blank, run.opt.order));
    run.report.verdict = run.name + ": " + done + "all " + plural(run.words, run.unit) + " blank";
    return exit_ok;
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
int write_changed(Run& run, uint16_t& written, uint16_t& failed_at) {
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
        (run.report.serial ? " with serial " + std::to_string(*run.report.serial) : "");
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
            return setup_error(run,
                               "backup file " + run.opt.backup + " exists; not overwriting it");
        std::string error;
        if (!image_file_write(run.opt.backup, run.opt.format, run.opt.order, old, error))
            return setup_error(run, error);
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
    if (failed_at != 0xFFFF) {
        run.report.result = "write-failed";
        run.report.verdict = run.name + ": " + run.unit + " " + hex4(failed_at) +
                             " timed out (the chip never signalled ready); " +
                             std::to_string(written) + " of " + plural(run.words, run.unit) +
                             " written";
        return exit_check_failed;
    }
    if (int s = compare_with(run, run.file, "file", "verify", "differ after writing"); s >= 0)
        return s;
    run.report.verdict = run.name + ": " + plural(written, run.unit) + " written, all " +
                         std::to_string(run.words) + " verified";
    return exit_ok;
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
    return exit_ok;
}

int do_diff(Run& run, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t per = run.x8 ? 1 : 2;
    const size_t common = std::min(a.size(), b.size()) / per;
    Listing& l = run.report.listing("differences", {"a", "b"});
    l.unit = run.unit;
    for (size_t w = 0; w < common; ++w) {
        const uint16_t va = run.x8 ? a[w] : image_word(a.data(), w);
        const uint16_t vb = run.x8 ? b[w] : image_word(b.data(), w);
        if (va != vb) run.report.add_row(l, {uint16_t(w), va, vb});
    }
    run.report.count(std::string(run.unit) + "s", common);
    run.report.digest(file_label(run.opt.files[0]), laid_out(a, run.opt.order));
    run.report.digest(file_label(run.opt.files[1]), laid_out(b, run.opt.order));
    const std::string head = "diff " + run.opt.files[0] + " " + run.opt.files[1] + ": ";
    if (a.size() != b.size()) {
        run.report.result = "mismatch";
        run.report.verdict = head + "the files hold " + std::to_string(a.size()) + " and " +
                             std::to_string(b.size()) + " bytes; " + std::to_string(l.total) +
                             " of the first " + plural(common, run.unit) + " differ";
        return exit_check_failed;
    }
    if (l.total) {
        run.report.result = "mismatch";
        run.report.verdict =
            head + std::to_string(l.total) + " of " + plural(common, run.unit) + " differ";
        return exit_check_failed;
    }
    run.report.verdict = head + "all " + plural(common, run.unit) + " match";
    return exit_ok;
}

bool load(Run& run, const std::string& path, size_t bytes, std::vector<uint8_t>& out,
          std::string& error) {
    return image_file_read(path, run.opt.format, run.opt.order, bytes, run.opt.pad, out, error);
}

// The command on the chip in the socket, as it is now.
int on_chip(Run& run) {
    const std::string command = run.opt.command->name;
    int status = command == "probe" ? do_probe(run) : before_chip(run);
    if (status >= 0) return status;
    if (command == "read") return do_read(run);
    if (command == "write") return do_write(run);
    if (command == "verify") return do_verify(run);
    if (command == "erase") return do_erase(run);
    if (command == "blank") return do_blank(run);
    if (command == "dump") return do_dump(run);
    return status;
}

// The chip with the serial file's number over the image; the file moves on
// only once the chip holds it, written and verified.
int with_serial(Run& run) {
    if (!run.serial) return on_chip(run);
    const CliOptions& o = run.opt;
    const uint64_t number = run.serial->next();
    std::string error;
    if (!serial_check(o.serial_layout, run.x8, run.bytes, number, o.serial_step, error))
        return setup_error(run, error);
    serial_put(run.file, o.serial_layout, run.x8, number);
    run.report.serial = number;
    run.report.serial_place = serial_place(o.serial_layout, run.x8);
    const int status = on_chip(run);
    if (status != exit_ok) return status;
    if (!run.serial->advance(o.serial_step, error))
        return setup_error(run, "the chip holds serial number " + std::to_string(number) +
                                    ", yet the serial file still says so: " + error);
    run.serial_used = true;
    return status;
}

Report fresh_report(const CliOptions& o) {
    Report report;
    report.command = o.command->name;
    if (o.type >= 0) report.type = type_name(o.type);
    const bool on_chip = o.command->chip && !(report.command == "dump" && !o.files.empty());
    if (on_chip) report.port = o.platform.port.empty() ? "sim" : o.platform.port;
    report.files = o.files;
    report.json = o.json;
    report.quiet = o.quiet;
    report.max_list = o.max_list;
    report.log = o.log;
    report.text_to_stderr = report.command == "read" && o.files[0] == "-";
    return report;
}

// --repeat: each chip a run of its own, with its own report, line and log line.
int repeat(Run& base) {
    base.looped = true;
    const CliOptions& o = base.opt;
    RepeatSettings settings;
    settings.command = o.command->name;
    settings.type = o.type;
    settings.org = o.org;
    settings.count = o.repeat_count;
    settings.settle_ms = o.settle_ms;
    settings.json = o.json;
    settings.quiet = o.quiet;
    settings.serial = base.serial != nullptr;
    const auto ready = [&](unsigned, std::string& error) {
        return !base.serial || serial_check(o.serial_layout, base.x8, base.bytes,
                                            base.serial->next(), o.serial_step, error);
    };
    const auto run_chip = [&](unsigned n) {
        CliOptions chip_options = o;
        if (settings.command == "read") chip_options.files[0] = repeat_name(o.files[0], n);
        Report report = fresh_report(chip_options);
        report.chip = n;
        Run chip(chip_options, report);
        chip.name = base.name;
        chip.x8 = base.x8;
        chip.unit = base.unit;
        chip.words = base.words;
        chip.bytes = base.bytes;
        chip.file = base.file;
        chip.serial = base.serial;
        const auto start = std::chrono::steady_clock::now();
        int status = with_serial(chip);
        report.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        status = report_finish(report, status);
        return RepeatChip{status, chip.serial_used, report.serial.value_or(0)};
    };
    return repeat_chips(settings, ready, run_chip);
}

int run_command(Run& run, PortDevice* device) {
    CliOptions& o = run.opt;
    const std::string command = o.command->name;
    // Every check of the files comes before the port is touched.
    std::string error;
    if (!o.log.empty() && !can_write(o.log, "the log ", error)) {
        run.report.log.clear(); // said once, not again by a failing append
        return setup_error(run, error);
    }
    // A clash is the likelier slip, and says more, than a log that is no log.
    if (!files_apart(o, error) || (!o.log.empty() && !run_log_check(o.log, error))) {
        run.report.log.clear(); // the log may be one of the two, or an image
        return setup_error(run, error);
    }
    if (command == "read" && o.files[0] != "-" && !can_write(o.files[0], "", error))
        return setup_error(run, error);
    std::vector<uint8_t> second;
    if (command == "write" || command == "verify" || (command == "dump" && !o.files.empty())) {
        if (!load(run, o.files[0], run.bytes, run.file, error)) return setup_error(run, error);
    } else if (command == "diff") {
        if (!load(run, o.files[0], run.bytes, run.file, error) ||
            !load(run, o.files[1], run.bytes, second, error))
            return setup_error(run, error);
        return do_diff(run, run.file, second);
    }
    if (command == "dump" && !o.files.empty()) return do_dump(run);
    if (!o.backup.empty()) {
        struct stat st;
        if (lstat(o.backup.c_str(), &st) == 0)
            return setup_error(run, "backup file " + o.backup + " exists; not overwriting it");
        if (!can_write(o.backup, "the backup ", error)) return setup_error(run, error);
    }
    // Locked for the whole run, and the first number checked, before the port.
    SerialFile serial;
    if (o.serial) {
        if (!serial.open(o.serial_file, o.serial_start_given, o.serial_start, error) ||
            !serial_check(o.serial_layout, run.x8, run.bytes, serial.next(), o.serial_step, error))
            return setup_error(run, error);
        run.serial = &serial;
    }

    // Caught from here on, where the port is had. While the files are read
    // nothing is held yet, and a pipe that never ends must still give way
    // to Ctrl+C: there a signal ends the program as it would any other.
    interrupt_catch();
    // The simulated socket holds the chip the command names, strapped as --org says.
    if (!o.platform.sim_part_given && o.type >= 0) {
        o.platform.sim_part = o.type;
        if (o.org == ChipOrg::x8) o.platform.sim_org8 = true;
    }
    if (device) {
        port_attach(device);
    } else if (!attach_port_devices(o.platform)) {
        run.report.result = "setup-error";
        // The reason is already on standard error; the object must not read as a blank verdict.
        if (o.json) run.report.verdict = "the port could not be set up; standard error says why";
        return exit_usage;
    }
    state_reset();
    if (o.type >= 0) device_type = int16_t(o.type);
    device_org = o.org;
    bit_delay_us = o.platform.bit_delay_us;
    // The port's idle pattern first, as at every start. One command a run
    // needs no heap for the image: a static buffer cannot fail.
    static uint8_t image[image_size];
    state_startup([](size_t) -> void* { return image; });

    int status = o.repeat ? repeat(run) : with_serial(run);
    if (device) {
        port_attach(nullptr);
    } else if (!detach_port_devices() && status == exit_ok) {
        // A trace or chip file that could not be written, a port that failed.
        run.report.result = "setup-error";
        status = exit_usage;
    }
    return status;
}
} // namespace

bool cli_is_command(const char* word) { return word[0] != '-' && word[0] != '\0'; }

int cli_list_types() {
    const std::string table = chip_marking_table();
    if (std::fwrite(table.data(), 1, table.size(), stdout) != table.size() ||
        std::fflush(stdout) != 0)
        return cli_error(std::string("cannot write standard output: ") +
                         std::strerror(errno ? errno : EIO));
    return exit_ok;
}

int cli_run(CliOptions& o, PortDevice* device) {
    if (o.command->name == std::string("types")) return cli_list_types();
    Report report = fresh_report(o);
    Run run(o, report);
    run.name = report.command +
               (o.type >= 0 ? " " + std::string(device_names[o.type]).substr(0, 7) : std::string());
    run.x8 = o.org == ChipOrg::x8;
    if (run.x8) run.unit = "byte";
    if (o.type >= 0) {
        run.bytes = device_sizes[o.type];
        run.words = uint16_t(chip_units(o.type, o.org));
    }
    progress_quiet(o.quiet);
    int status = run_command(run, device);
    interrupt_release();
    // A loop has reported every chip and its summary; only a late failure is left to say.
    if (run.looped) return status;
    return report_finish(report, status);
}

int cli_main(int argc, char** argv) {
    // A closed standard stream would lend its number to the next file opened
    // (the chip file, the trace), and what is meant for the stream would land
    // there: each is held open on /dev/null instead.
    bool closed[3] = {};
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            closed[fd] = true;
            if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return exit_usage;
        }
    CliOptions options;
    if (int status = parse_command_line(argc, argv, options); status >= 0) return status;
    // Raw chip bytes on the screen would be taken as terminal controls.
    if (options.command->name == std::string("read") && options.files[0] == "-" &&
        options.format != FileFormat::ihex && isatty(STDOUT_FILENO) == 1)
        return cli_error("standard output is a terminal; raw bytes are not for the screen (name "
                         "a file, use a pipe, or --format=ihex)");
    for (const std::string& f : options.files)
        if (f == "-" && closed[options.command->name == std::string("read") ? 1 : 0])
            return cli_error(options.command->name == std::string("read")
                                 ? "standard output is closed; nothing to write the image to"
                                 : "standard input is closed; nothing to read the image from");
    return cli_run(options);
}
