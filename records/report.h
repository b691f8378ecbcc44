#pragma once
// What a command says: the text on standard output (or one JSON object), the
// --log line, and errors on standard error.
#include "records/exit_status.h"
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// "wirelark: LINE" on standard error, control characters shown as '?' so a
// name cannot break the line or act on the terminal. Returns exit_usage.
int cli_error(const std::string& line);
// The line the last cli_error wrote, for --json to carry too.
const std::string& cli_last_error();

struct Digest {
    std::string label; // "chip", a file name
    size_t bytes;
    std::string crc32;  // eight upper-case hex digits
    std::string sha256; // 64 lower-case hex digits
    uint16_t checksum;  // the status line's CheckSum
};

// Listed words: a word number and its values, one per column after "word".
// Listed bytes (8-bit organisation) are one a line: "byte 01A3: chip 5A, file 5B".
struct Listing {
    std::string key;                  // JSON key: "differences", "unstable"
    std::vector<std::string> columns; // after "word": "chip", "file" ...
    std::string values_key;           // JSON: the values as one array under this key
    std::vector<std::vector<uint16_t>> rows;
    size_t total = 0;          // every listed word, also those beyond --max-list
    std::string unit = "word"; // or "byte"
};

struct Report {
    std::string command, type, port;
    std::string marking; // the part number -t gave ("BR93L66"); type is its family
    unsigned org = 0;    // 8 or 16; 0 (a usage error): not said
    std::vector<std::string> files;
    bool json = false, quiet = false;
    size_t max_list = SIZE_MAX;
    std::string log;             // --log file, or empty
    bool text_to_stderr = false; // standard output carries the data itself

    std::vector<std::pair<std::string, uint64_t>> counts; // "words", "written" ...
    std::vector<Digest> digests;
    // The log line's data when it is not digests[0]: write names the file it
    // programs, stopped or not, and the backup in fields of its own.
    std::optional<Digest> logged, logged_backup; // logged_backup's label: the file
    std::deque<Listing> listings;     // a deque: a Listing& stays valid as more are added
    std::string body;                 // dump: the listing itself, printed even with -q
    std::vector<uint16_t> data_words; // dump: the words, for JSON
    std::string verdict;              // the closing line of the text
    std::string result = "ok";
    bool verdict_is_error = false; // the verdict goes to standard error alone
    // What the wire showed and what it means, one a line before the verdict:
    // the probe's findings, what a verify's differences look like.
    std::vector<std::pair<std::string, std::string>> findings;
    size_t findings_said = 0;       // the first ones the text gave before the passes
    std::string suggested_type;     // probe
    std::optional<uint64_t> serial; // write --serial: the number the image carries
    std::string serial_text;        // and as a MAC address, when it is one
    std::string serial_place;       // "words 0002-0003"
    unsigned chip = 0;              // --repeat: the chip's count, and one line for it
    unsigned socket = 0;            // several sockets: this one's number, and one line for it
    double seconds = 0;             // --repeat: how long the chip took
    // --records: completes the chip's record once the run's end is known; the
    // exit status, which a store that fails turns into 2.
    std::function<int(Report&, int status)> on_end;
    // The board on the terminal: the text lines go there, not to standard output.
    std::function<void(const std::string& text)> text_out;

    void count(const std::string& name, uint64_t value) { counts.emplace_back(name, value); }
    // The digests of an image as it is laid out (bytes, in file order).
    void digest(const std::string& label, const std::vector<uint8_t>& bytes);
    static Digest digest_of(const std::string& label, const std::vector<uint8_t>& bytes);
    Listing& listing(const std::string& key, std::vector<std::string> columns,
                     std::string values_key = "");
    void add_row(Listing& l, std::vector<uint16_t> row);
};

// How a run ends when standard output did not take all that was written to
// it, found here as the report goes out; the outcome table's output_failed
// row is made of these.
constexpr const char* output_failed_result = "output-failed";
constexpr int output_failed_status = exit_usage;

// Prints the report (text or JSON), appends the --log line; the exit status,
// which a log that cannot be written turns from 0 into 2.
int report_finish(Report& report, int status);
