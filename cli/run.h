#pragma once
// One command's run: what the handlers share and how a run can end.
#include "cli/options.h"
#include "production/serial_number.h"
#include "programmer/socket.h"
#include "records/report.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RecordStore;

struct Run {
    Run(CliOptions& o, Report& r) : opt(o), report(r) {}
    CliOptions& opt;
    Report& report;
    std::string name; // "read AT93C86", "read 93C86": the start of the verdict
    bool x8 = false;  // 8-bit organisation: a word is a byte
    const char* unit = "word";
    uint16_t words = 0; // the chip's words, or its bytes in 8-bit organisation
    size_t bytes = 0;
    std::vector<uint8_t> file;   // the input image, in the chip's order
    std::vector<uint8_t> second; // diff's second file
    // Where an interrupted pass stopped.
    std::string stopped_in;
    uint16_t stopped_after = 0;
    uint16_t stopped_of = 0;
    bool port_failure = false;          // stopped by the port, not by a signal
    std::string backup_made;            // where the chip's old contents are, once saved
    std::string done_first;             // what an interrupted pass followed: "erased, then the "
    bool unverified = false;            // write: every word written, the verify yet to end
    std::vector<uint16_t> no_majority;  // --majority: unstable words no value won
    bool sequential = false;            // the probe found that the chip reads on into the next word
    bool chip_answered = false;         // the check of the socket found a chip
    bool org8_proven = false;           // and proved it strapped for 8-bit organisation
    SerialSource* serial = nullptr;     // write --serial: where the numbers come from
    std::shared_ptr<RecordStore> store; // --records: a record a chip
    bool serial_used = false;           // the chip holds its number, written and verified
    bool looped = false;                // --repeat: each chip reported on its own
    // The socket the chip commands run on, the run's own: set where the port is had.
    SocketContext* socket = nullptr;
};

// How a run ends: one row each, with the result word of the JSON object and
// the log line, and the exit status.
enum class Outcome : uint8_t {
    ok,
    chip, // the probe found one
    mismatch,
    not_blank,
    unstable,
    write_failed,
    write_test_failed,
    no_chip,
    wrong_chip,
    stuck_low,
    contradictory,
    setup_error,
    port_failure,
    output_failed, // standard output took not all that was written to it
    store_failed,  // the record store was lost after the chip was worked on
    interrupted,
    usage_error, // found before the run began
};

struct OutcomeRow {
    Outcome outcome;
    const char* result; // the JSON object's "result" and the log's result=
    int exit_status;
    bool error; // the verdict is an error line, on standard error alone
};
const OutcomeRow& outcome_row(Outcome outcome);

// Sets the result word; the exit status.
int settle(Run& run, Outcome outcome);
// Settles the run with its verdict.
int finish(Run& run, Outcome outcome, std::string verdict);
