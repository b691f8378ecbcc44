// The commands' handlers: the passes each runs and the verdict it gives.
#include "cli/commands.h"
#include "cli/file_safety.h"
#include "cli/listings.h"
#include "cli/run_passes.h"
#include "programmer/chip_check.h"
#include "records/hex_dump.h"
#include "state/image.h"
#include <algorithm>
#include <sys/stat.h>

namespace {
// A path of "-" stands for the standard stream, so digests are labelled "image" instead of with a
// bare dash.
std::string file_label(const std::string& path) { return path == "-" ? "image" : path; }
std::string output_label(const std::string& path) { return path == "-" ? "standard output" : path; }
} // namespace

// The image comes from agreeing_reads(), which also reports through stopped whether it was cut
// short. That is tested before agree, so an interrupted run is not judged as an unstable chip.
// After that, disagreement ends the run unless --majority was asked for.
int do_read(Run& run) {
    std::vector<uint8_t> image;
    bool stopped;
    run.report.count(std::string(run.unit) + "s", run.words);
    const bool agree = agreeing_reads(run, image, stopped);
    if (stopped) return pass_ended(run);
    if (!agree && !run.opt.majority) return unstable(run, "nothing written");
    // Even with a majority asked for, one unit without a winning value is enough to write no file.
    // The message gives the number of such units and the address of the first.
    if (!agree && !run.no_majority.empty())
        return unstable(run,
                        plural(run.no_majority.size(), run.unit) + " with no value most reads " +
                            "agree on (" + hex4(run.no_majority[0]) +
                            (run.no_majority.size() > 1 ? " first" : "") + "); nothing written");
    // What a chip of half the size shows: said, as the read alone cannot tell.
    const int half_type = chip_half_type(run.opt.type);
    // Bytes, whereas units below counts words or bytes as run.unit says. With run.words at 128,
    // units is 64 and the finding names 0000-003F and 0040-007F.
    const size_t half = image.size() / 2;
    // A negative half_type means there is no part of half the size to confuse this one with. An
    // image filled with a single value passes the comparison too, so the result is only a finding
    // and does not change the outcome.
    if (half_type >= 0 &&
        std::equal(image.begin(), image.begin() + long(half), image.begin() + long(half))) {
        const unsigned units = run.words / 2u;
        const std::string kind = std::string(run.unit) + "s ";
        run.report.findings.emplace_back(
            kind + hex4(0) + "-" + hex4(units - 1) + " and " + hex4(units) + "-" +
                hex4(2 * units - 1) + " read alike",
            "a " + part_name(half_type) + " reads so too, its upper half its lower half (" +
                "wirelark probe --write-test -t " + chip_type(run.opt.type).name +
                " tells them apart)");
    }
    const std::string& path = run.opt.files[0];
    std::string error;
    // Looked at once more: the name may have come while the chip was read.
    if (run.opt.repeat && !repeat_file_new(path, error))
        return finish(run, Outcome::setup_error, error);
    // A failure on standard output has its own outcome; a failure on a named file counts as a
    // setup error.
    if (!image_file_write(path, run.opt.format, run.opt.order, image, error))
        return finish(run, path == "-" ? Outcome::output_failed : Outcome::setup_error, error);
    // Taken over the image in the chosen byte order, whichever file format was written.
    run.report.digest(file_label(path), laid_out(image, run.opt.order));
    // Saved, yet the chip is marginal: the status says so.
    if (!agree)
        return unstable(run, "each taken as most reads gave it; written to " + output_label(path));
    // Only reached when all reads agreed, since the majority case has returned above.
    return finish(
        run, Outcome::ok,
        run.name + ": " +
            (run.opt.reads == 1 ? "read once" : std::to_string(run.opt.reads) + " reads agree") +
            "; written to " + output_label(path));
}

// The file is already in run.file when this starts. Its digest is recorded before the comparison,
// so a report of a mismatch carries it too.
int do_verify(Run& run) {
    run.report.count(std::string(run.unit) + "s", run.words);
    run.report.digest(file_label(run.opt.files[0]), laid_out(run.file, run.opt.order));
    // compare_with() gives a negative number when everything matched and otherwise the exit status
    // to return.
    if (int s = compare_with(run, run.file, "file", "verify", "differ"); s >= 0) return s;
    return finish(run, Outcome::ok, run.name + ": all " + plural(run.words, run.unit) + " match");
}

// Shared by the blank and erase commands. An empty done means a plain check; otherwise it is the
// opening of the success message and must end in "; ", because "all ..." follows directly.
static int blank_check(Run& run, const char* done) {
    // An erased unit reads as all ones, so the chip is compared with an image of 0xFF bytes.
    const std::vector<uint8_t> blank(run.bytes, 0xFF);
    // The last argument is true only when this run has already changed the chip, as it is after an
    // erase here and after programming in do_write().
    if (int s = compare_with(run, blank, "blank", "blank check",
                             std::string("not blank") + (*done ? " after the erase" : ""),
                             Outcome::not_blank, *done != '\0');
        s >= 0)
        return s;
    // The comparison has just shown the chip equal to this image, so its digest serves for the
    // chip without another read.
    run.report.digest("chip", laid_out(blank, run.opt.order));
    return finish(run, Outcome::ok,
                  run.name + ": " + done + "all " + plural(run.words, run.unit) + " blank");
}

int do_blank(Run& run) {
    run.report.count(std::string(run.unit) + "s", run.words);
    return blank_check(run, "");
}

// Erases the whole chip, falls back to single words where needed, and leaves the verdict to
// blank_check().
int do_erase(Run& run) {
    run.report.count(std::string(run.unit) + "s", run.words);
    // A signal that came before the erase ends the run while the chip still holds its data. The
    // stage and its size are filled in by hand because the erase is not run through run_pass().
    if (interrupt_signal()) {
        run.stopped_in = "erase";
        run.stopped_of = run.words;
        return pass_ended(run);
    }
    SocketContext& socket = *run.socket;
    // Most parts take ERAL only at 4.5 to 5.5 V: below it, and where ERAL
    // left words as they were, each word is erased on its own.
    const char* how = "erased; ";
    // The text follows the method actually used, as it becomes part of the final message.
    if (socket.erase_by_words) how = "ERAL needs 4.5 to 5.5 V: erased word by word; ";
    // erase_all() returns nothing that is looked at here; a port failure shows in socket.outcome.
    erase_all(socket); // judged by the blank check that follows
    // The order matters: the chip is only checked if the erase was a single instruction, the port
    // still works and nobody has interrupted. The last test then separates words left unerased,
    // which erase_words() can deal with, from a check that ended for another reason.
    if (!socket.erase_by_words && socket.outcome.kind != PassEnd::port_failed &&
        !interrupt_signal() && !blank_check_all(socket) &&
        socket.outcome.kind == PassEnd::differs) {
        how = "ERAL left words unerased: erased word by word; ";
        erase_words(socket);
    }
    // Tested after the fallback, so it covers the erase, the check in between and the erase by
    // words alike.
    if (socket.outcome.kind == PassEnd::port_failed) {
        run.port_failure = true;
        run.stopped_in = "erase";
        run.stopped_of = run.words;
        return pass_ended(run);
    }
    // Stopped in the check, the chip is erased all the same: the message says so.
    run.done_first = "erased, then the ";
    return blank_check(run, how);
}

// Writes the words that differ from the chip, one instruction each.
static int write_changed(Run& run, uint16_t& written, uint16_t& failed_at) {
    // The compare pass gets only the socket and the list, so the wanted image must be set before
    // it runs.
    set_image(run, run.file);
    // Filled by the compare pass and then used by the write pass as its list of work.
    std::vector<WordDifference> differences;
    if (!run_pass(run, "compare", run.words,
                  [&](SocketContext& s) { return compare_all(s, differences); }))
        return pass_ended(run);
    // The write pass is measured by the words to change, not the chip's size: 3 differences in 64
    // words make a total of 3.
    const uint16_t total = uint16_t(differences.size());
    if (!run_pass(
            run, "write", total, [&](SocketContext& s) { return program_changed(s, differences); },
            &written))
        return pass_ended(run);
    // The address must come from the socket, as the count is no address in a list with gaps. With
    // differences at 3, 9 and 20 and a timeout on the second, one word is written but the failing
    // address is 9.
    if (run.socket->outcome.kind == PassEnd::timed_out) failed_at = run.socket->outcome.at;
    return -1;
}

// Runs in a fixed order: optional backup, programming, then verification. Each failure in the
// backup stage returns before programming starts, so the old contents are still on the chip.
int do_write(Run& run) {
    // With a serial number the chip holds the file and the number: the digests are of that.
    const std::string label =
        file_label(run.opt.files[0]) +
        (run.report.serial ? " with serial " + (run.report.serial_text.empty()
                                                    ? std::to_string(*run.report.serial)
                                                    : run.report.serial_text)
                           : "");
    run.report.count(std::string(run.unit) + "s", run.words);
    // Set before the chip is touched, so it is there however the run ends.
    run.report.logged = Report::digest_of(label, laid_out(run.file, run.opt.order));
    if (!run.opt.backup.empty()) {
        std::vector<uint8_t> old;
        bool stopped;
        if (!agreeing_reads(run, old, stopped))
            return stopped ? pass_ended(run) : unstable(run, "no backup made, nothing written");
        // Checked once more: the file may have come since the start.
        struct stat st;
        // lstat() does not follow links, so a symbolic link whose target is missing also counts as
        // an existing file.
        if (lstat(run.opt.backup.c_str(), &st) == 0)
            return finish(run, Outcome::setup_error,
                          "backup file " + run.opt.backup + " exists; not overwriting it");
        std::string error;
        if (!image_file_write(run.opt.backup, run.opt.format, run.opt.order, old, error))
            return finish(run, Outcome::setup_error, error);
        run.report.digest("backup " + run.opt.backup, laid_out(old, run.opt.order));
        run.report.logged_backup = Report::digest_of(run.opt.backup, laid_out(old, run.opt.order));
        // Set only once the backup has been written.
        run.backup_made = run.opt.backup;
    }
    // 0xFFFF means that no unit failed; it is tested below to choose between the failure message
    // and verification.
    uint16_t written = 0, failed_at = 0xFFFF;
    if (run.opt.only_changed) {
        if (int s = write_changed(run, written, failed_at); s >= 0) return s;
    } else {
        set_image(run, run.file);
        uint16_t n = 0;
        if (!run_pass(
                run, "write", run.words, [](SocketContext& s) { return program_all(s); }, &n))
            return pass_ended(run);
        written = n;
        // A whole write goes up from address 0, so the count is also the address that failed: with
        // n at 5, units 0 to 4 are written and 5 timed out.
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
    // Stopped from here on, the chip holds the file (and its number) unchecked.
    run.unverified = true;
    // This and the flag above must be set before compare_with(), which may return early from a
    // stopped pass.
    run.done_first = "written, not verified: the ";
    if (int s = compare_with(run, run.file, "file", "verify", "differ after writing",
                             Outcome::mismatch, true);
        s >= 0)
        return s;
    // With only changed words written the two numbers differ, for instance 3 written and all 64
    // verified.
    return finish(run, Outcome::ok,
                  run.name + ": " + plural(written, run.unit) + " written, all " +
                      std::to_string(run.words) + " verified");
}

// With a file named, the chip is left alone and run.file is shown; without one, a read pass
// supplies the image.
int do_dump(Run& run) {
    std::vector<uint8_t> image = run.file;
    std::string label = run.opt.files.empty() ? "chip" : file_label(run.opt.files[0]);
    if (run.opt.files.empty()) {
        if (!run_pass(run, "read", run.words, [](SocketContext& s) { return read_all(s); }))
            return pass_ended(run);
        image = chip_image(run);
    }
    // The dump text and the report's data use the same unit, so 128 bytes give 128 entries here or
    // 64 words in the other branch.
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
    // Uses settle() without a message, as the dump itself is the result.
    return settle(run, Outcome::ok);
}

int do_diff(Run& run) {
    const std::vector<uint8_t>&a = run.file, &b = run.second;
    const size_t per = run.x8 ? 1 : 2;
    // Only units present in both files are compared: files of 128 and 256 bytes have 64 words in
    // common.
    const size_t common = std::min(a.size(), b.size()) / per;
    // A reference into the report, kept because its total is read for the messages after the loop.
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
    // Different sizes are a mismatch even if the shared part is equal, in which case the message
    // says 0 of the first units differ.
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
