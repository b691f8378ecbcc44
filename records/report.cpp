#include "records/report.h"
#include "platform/error_line.h"
#include "records/hashes.h"
#include "records/hex_dump.h"
#include "records/json.h"
#include "records/output.h"
#include "records/run_log.h"
#include <cstdio>

namespace {
thread_local std::string last_error; // each socket's thread its own
} // namespace

int cli_error(const std::string& line) {
    error_line(line);
    last_error = line;
    return exit_usage;
}

const std::string& cli_last_error() { return last_error; }

Digest Report::digest_of(const std::string& label, const std::vector<uint8_t>& bytes) {
    return {label, bytes.size(), image_crc32_hex(bytes.data(), bytes.size()),
            image_sha256_hex(bytes.data(), bytes.size()), image_sum16(bytes.data(), bytes.size())};
}

void Report::digest(const std::string& label, const std::vector<uint8_t>& bytes) {
    digests.push_back(digest_of(label, bytes));
}

Listing& Report::listing(const std::string& key, std::vector<std::string> columns,
                         std::string values_key) {
    listings.push_back({key, std::move(columns), std::move(values_key), {}, 0});
    return listings.back();
}

void Report::add_row(Listing& l, std::vector<uint16_t> row) {
    ++l.total;
    if (l.rows.size() < max_list) l.rows.push_back(std::move(row));
}

namespace {
std::string byte_rows(const Listing& l) {
    std::string out;
    for (const auto& row : l.rows) {
        std::string line = "byte " + hex4(row[0]) + ":";
        for (size_t k = 1; k < row.size() && k <= l.columns.size(); ++k)
            line += (k > 1 ? ", " : " ") + l.columns[k - 1] + " " + hex_digits(row[k] & 0xFF, 2);
        out += line + "\n";
    }
    if (l.total > l.rows.size())
        out += "... and " + std::to_string(l.total - l.rows.size()) + " more\n";
    return out;
}

std::string text_of(const Report& r) {
    std::string out;
    for (const Listing& l : r.listings) {
        // --max-list=0 lists nothing, not even a heading: the verdict counts them.
        if (l.rows.empty()) continue;
        if (l.unit == "byte") {
            out += byte_rows(l);
            continue;
        }
        // Headings at least as wide as the values under them.
        std::string head = "word";
        for (const std::string& c : l.columns)
            head += "  " + c + std::string(c.size() < 4 ? 4 - c.size() : 0, ' ');
        while (head.back() == ' ') head.pop_back();
        out += head + "\n";
        for (const auto& row : l.rows) {
            std::string line = hex4(row[0]);
            for (size_t k = 1; k < row.size(); ++k) {
                // Values right under their heading, however long it is.
                size_t width = k - 1 < l.columns.size() ? l.columns[k - 1].size() : 4;
                line += "  " + hex4(row[k]) + std::string(width > 4 ? width - 4 : 0, ' ');
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
        }
        if (l.total > l.rows.size())
            out += "... and " + std::to_string(l.total - l.rows.size()) + " more\n";
    }
    for (size_t k = r.findings_said; k < r.findings.size(); ++k)
        out += printable(r.findings[k].first + ": " + r.findings[k].second) + "\n";
    if (!r.suggested_type.empty()) out += "suggested type: " + r.suggested_type + "\n";
    if (r.serial) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(*r.serial));
        out +=
            (r.serial_text.empty() ? "serial number " + std::to_string(*r.serial) + " (" + hex + ")"
                                   : "MAC address " + r.serial_text) +
            " in " + r.serial_place + "\n";
    }
    for (const Digest& d : r.digests) {
        // The label is a path of any length: only the fixed tail goes through a buffer.
        char tail[128];
        std::snprintf(tail, sizeof tail, ": %zu bytes  CRC32 %s  SHA-256 %s  CheckSum %04X\n",
                      d.bytes, d.crc32.c_str(), d.sha256.c_str(), d.checksum);
        out += printable(d.label) + tail;
    }
    if (!r.verdict.empty()) out += printable(r.verdict) + "\n";
    return out;
}

std::string json_of(const Report& r, int status) {
    JsonWriter j;
    j.begin_object();
    j.key("command").string(r.command);
    if (!r.type.empty()) j.key("type").string(r.type);
    if (!r.marking.empty()) j.key("marking").string(r.marking);
    if (!r.port.empty()) j.key("port").string(r.port);
    j.key("files").begin_array();
    for (const std::string& f : r.files) j.string(f);
    j.end_array();
    j.key("result").string(r.result);
    j.key("exit_status").integer(status);
    j.key("message").string(r.verdict);
    if (r.org) j.key("org").integer(r.org);
    if (r.socket) j.key("socket").integer(r.socket);
    if (r.chip) {
        j.key("chip").integer(r.chip);
        j.key("seconds").real(r.seconds);
    }
    if (r.serial) j.key("serial").integer(*r.serial);
    for (const auto& [name, value] : r.counts) j.key(name).integer(value);
    if (!r.findings.empty()) {
        j.key("findings").begin_array();
        for (const auto& [evidence, meaning] : r.findings) {
            j.begin_object();
            j.key("evidence").string(evidence);
            j.key("meaning").string(meaning);
            j.end_object();
        }
        j.end_array();
    }
    if (!r.suggested_type.empty()) j.key("suggested_type").string(r.suggested_type);
    j.key("images").begin_array();
    for (const Digest& d : r.digests) {
        j.begin_object();
        j.key("label").string(d.label);
        j.key("bytes").integer(d.bytes);
        j.key("crc32").string(d.crc32);
        j.key("sha256").string(d.sha256);
        j.key("checksum").string(hex4(d.checksum));
        j.end_object();
    }
    j.end_array();
    if (!r.data_words.empty()) {
        j.key("data").begin_array();
        for (uint16_t w : r.data_words) j.integer(w);
        j.end_array();
    }
    for (const Listing& l : r.listings) {
        j.key(l.key + "_count").integer(l.total);
        j.key(l.key).begin_array();
        for (const auto& row : l.rows) {
            j.begin_object();
            j.key(l.unit).integer(row[0]);
            if (l.values_key.empty()) {
                for (size_t k = 1; k < row.size() && k <= l.columns.size(); ++k)
                    j.key(l.columns[k - 1]).integer(row[k]);
            } else {
                j.key(l.values_key).begin_array();
                for (size_t k = 1; k < row.size(); ++k) j.integer(row[k]);
                j.end_array();
            }
            j.end_object();
        }
        j.end_array();
    }
    j.end_object();
    return j.text() + "\n";
}
// --repeat: one line a chip, its count, serial, result, time and verdict.
std::string chip_line(const Report& r) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", r.seconds);
    std::string line = (r.socket ? "socket " + std::to_string(r.socket) + "  " : std::string()) +
                       "chip " + std::to_string(r.chip) + "  ";
    if (r.serial)
        line +=
            "serial " + (r.serial_text.empty() ? std::to_string(*r.serial) : r.serial_text) + "  ";
    return printable(line + r.result + "  " + time + "  " + r.verdict) + "\n";
}

// Several sockets without --repeat: "socket 2  " and the verdict.
std::string socket_line(const Report& r) {
    // probe: what it found is the type it suggests.
    const std::string suggested =
        r.suggested_type.empty() ? "" : "; suggested type: " + r.suggested_type;
    return printable("socket " + std::to_string(r.socket) + "  " + r.verdict + suggested) + "\n";
}

// Appends the --log line for the run as it ends now; the exit status, which
// standard output that failed or a log that cannot be written turns into 2.
// to_write: the run's output is still to go out, to a reader that must be there.
int log_run(Report& r, int status, std::string& log_error, bool to_write = false) {
    // What standard output was given must have arrived before the line says how
    // the run ended: a failure there is how it ends.
    if (!output_flush() || (to_write && output_gone())) {
        r.result = output_failed_result;
        status = output_failed_status;
    }
    if (r.on_end) status = r.on_end(r, status);
    if (r.log.empty()) return status;
    RunLogEntry e;
    e.command = r.command;
    e.type = r.type;
    e.marking = r.marking;
    e.org8 = r.org == 8;
    e.port = r.port;
    e.file = r.files.empty() ? "" : r.files[0];
    if (r.files.size() > 1) e.file2 = r.files[1];
    const Digest* data = r.logged ? &*r.logged : r.digests.empty() ? nullptr : &r.digests[0];
    if (data) {
        e.has_data = true;
        e.crc32 = uint32_t(std::stoul(data->crc32, nullptr, 16));
        e.sha256 = data->sha256;
    }
    if (r.logged_backup) {
        e.backup = r.logged_backup->label;
        e.backup_crc32 = uint32_t(std::stoul(r.logged_backup->crc32, nullptr, 16));
        e.backup_sha256 = r.logged_backup->sha256;
    }
    if (r.serial) e.serial = r.serial_text.empty() ? std::to_string(*r.serial) : r.serial_text;
    if (r.chip) e.chip = std::to_string(r.chip);
    if (r.socket) e.socket = std::to_string(r.socket);
    e.result = r.result;
    if (!run_log_append(r.log, e, log_error) && status == exit_ok) status = exit_usage;
    return status;
}
} // namespace

int report_finish(Report& r, const int run_status) {
    std::string log_error;
    const auto put = [&r](const std::string& text) {
        if (r.text_out)
            r.text_out(text);
        else
            std::fputs(text.c_str(), stdout);
    };
    // The JSON object gives the status the run ends with, a log that failed
    // too, so its line goes first, and says output-failed when the object's
    // reader has gone already. The text goes out before the line that says it
    // arrived. Nothing stops there: a pipe that is gone is a failed write.
    int status = r.json ? log_run(r, run_status, log_error, true) : run_status;
    if (!r.json) std::fputs(r.body.c_str(), stdout);
    if (r.json) {
        std::fputs(json_of(r, status).c_str(), stdout);
        // Errors go to standard error in every mode: a script may log only that.
        if (r.verdict_is_error)
            cli_error(r.socket ? "socket " + std::to_string(r.socket) + ": " + r.verdict
                               : r.verdict);
    } else if (r.chip || r.socket) {
        // One line a chip, or a socket (errors too: the sockets' lines stand
        // together). A failure is an error line too when -q keeps everything
        // else quiet.
        const std::string line = r.chip ? chip_line(r) : socket_line(r);
        if (!r.quiet)
            put(line);
        else if (run_status != exit_ok)
            cli_error(line.substr(0, line.size() - 1));
    } else if (r.verdict_is_error) {
        cli_error(r.verdict);
    } else if (!r.quiet) {
        std::fputs(text_of(r).c_str(), r.text_to_stderr ? stderr : stdout);
    } else if (run_status != exit_ok && !r.verdict.empty()) {
        // Quiet, a failure still says what it looks like.
        for (const auto& [evidence, meaning] : r.findings) cli_error(evidence + ": " + meaning);
        cli_error(r.verdict);
    }
    if (r.json) {
        // Lost after its line was written: the run still ends with 2 (a loop there).
        if (!output_flush()) status = output_failed_status;
    } else
        status = log_run(r, status, log_error);
    if (!log_error.empty()) cli_error(log_error);
    return status;
}
