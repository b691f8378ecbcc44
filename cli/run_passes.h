#pragma once
// What the commands' handlers share: a pass under the progress bar and what
// a stop means, the reads that must agree, the compare that lists the
// differences, and the image as a file lays it out.
#include "cli/run.h"
#include "production/interrupt.h"
#include "production/progress.h"
#include "programmer/passes.h"
#include "records/image_file.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string plural(size_t n, const char* word);
// The bytes as a file in the given order lays them out: the digests are those
// of the file, so they can be checked against it with any other tool.
std::vector<uint8_t> laid_out(std::vector<uint8_t> image, ByteOrder order);
// The chip's image as the last pass left it, and the image a pass writes or compares with.
std::vector<uint8_t> chip_image(const Run& run);
void set_image(const Run& run, const std::vector<uint8_t>& bytes);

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
    SocketContext& socket = *run.socket;
    progress_begin(socket, name, total, later);
    const uint16_t done = pass(socket);
    progress_end(socket);
    if (result) *result = done;
    run.port_failure = socket.outcome.kind == PassEnd::port_failed;
    if (socket.outcome.kind != PassEnd::stopped && !run.port_failure) return true;
    run.stopped_in = name;
    run.stopped_after = socket.outcome.at;
    run.stopped_of = total;
    return false;
}

// A pass that a signal or a failing port ended: what the chip holds or what
// was read is not a result.
int pass_ended(Run& run);

// Reads the chip --reads times; true with the image when every read agrees,
// else the unstable words are listed (and, with --majority, the image holds
// each word's majority value unless some word has none).
bool agreeing_reads(Run& run, std::vector<uint8_t>& image, bool& stopped);
// The verdict on reads that disagree; what: what became of the image.
int unstable(Run& run, const std::string& what);

// Reads every word back and compares it with expected; the differences are
// listed, and the chip's digests given beside expected's when any differ.
// -1 when every word matches, else the exit status. written: the words were
// just written (or erased), so a chip that took none is named so.
int compare_with(Run& run, const std::vector<uint8_t>& expected, const char* against,
                 const char* pass, const std::string& mismatch, Outcome differs = Outcome::mismatch,
                 bool written = false);
