#pragma once
// The --log file: one line appended per command, so a bench keeps a record of
// every chip it touched.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

struct RunLogEntry {
    std::string command;   // "read", "write", ...
    std::string type;      // "93C86", or empty when no chip was named
    std::string marking;   // "BR93L66": marking=, when it says more than type
    bool org8 = false;     // 8-bit organisation: org=8; no field for 16 bits
    std::string port;      // "sim", "/dev/parport0", ...
    std::string file;      // empty when the command has none: file=-
    std::string file2;     // diff's second file; no field when empty
    bool has_data = false; // crc32 and sha256 hold the data's digests
    uint32_t crc32 = 0;
    std::string sha256;
    // write --backup: the chip's old contents, in fields of their own; none when empty
    std::string backup;
    uint32_t backup_crc32 = 0;
    std::string backup_sha256;
    std::string serial; // the serial number written, in decimal; no field when empty
    std::string chip;   // --repeat: the chip's count; no field when empty
    std::string socket; // several sockets: the socket's number; no field when empty
    std::string result; // "ok", "mismatch", "usage", ...
};

// time as local time, ISO 8601 with the UTC offset: 2026-12-22T06:30:00+01:00
std::string run_log_time(std::time_t time);
// A field as it goes in a line: bare when it is plain ASCII; otherwise quoted
// as json_quote quotes it, so that a line always stays one line of ASCII.
std::string run_log_field(std::string_view value);
// The whole line, with its newline.
std::string run_log_line(const RunLogEntry& entry, std::time_t time);
// Whether a line (without its newline) is one run_log_line wrote.
bool run_log_is_line(std::string_view line);
// Whether the log may take a line: a file that is missing, empty, or whose
// last line is a log line. Anything else (an image named by a slip) is
// refused with the reason, so that it is never appended to.
bool run_log_check(const std::string& path, std::string& error);
// Appends the line for now with one write(). Refuses what is not a regular file.
bool run_log_append(const std::string& path, const RunLogEntry& entry, std::string& error);
