#include "records/run_log.h"
#include "platform/files.h"
#include "records/json.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string run_log_time(std::time_t time) {
    struct tm local;
    if (!localtime_r(&time, &local)) return "0000-00-00T00:00:00+00:00";
    char text[40];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string out(text, n);
    // strftime gives +0100; ISO 8601's extended form, which the date has, wants +01:00.
    if (out.size() >= 5) out.insert(out.size() - 2, ":");
    return out;
}

std::string run_log_field(std::string_view value) {
    // Plain ASCII stands bare; anything else is quoted as the JSON object
    // quotes it, so a line is one line of ASCII whatever a name holds.
    bool plain = !value.empty();
    for (char c : value) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '"' || c == '\\') plain = false;
    }
    return plain ? std::string(value) : json_quote(value);
}

std::string run_log_line(const RunLogEntry& e, std::time_t time) {
    std::string line = run_log_time(time);
    line += " " + run_log_field(e.command);
    line += " type=" + run_log_field(e.type);
    // A plain type is its own marking: those lines stay as the logs kept so far hold them.
    if (!e.marking.empty() && e.marking != e.type) line += " marking=" + run_log_field(e.marking);
    // Only for bytes: the 16-bit lines stay as the logs kept so far hold them.
    if (e.org8) line += " org=8";
    line += " port=" + run_log_field(e.port);
    // No file at all is '-', as the data's digests are: a field is never empty.
    line += " file=" + (e.file.empty() ? std::string("-") : run_log_field(e.file));
    // A field of its own: any separator within one field could be part of a name.
    if (!e.file2.empty()) line += " file2=" + run_log_field(e.file2);
    if (e.has_data) {
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(e.crc32));
        line += std::string(" crc32=") + crc;
        line += " sha256=" + run_log_field(e.sha256);
    } else {
        line += " crc32=- sha256=-";
    }
    if (!e.backup.empty()) {
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(e.backup_crc32));
        line += " backup=" + run_log_field(e.backup);
        line += std::string(" backup_crc32=") + crc;
        line += " backup_sha256=" + run_log_field(e.backup_sha256);
    }
    if (!e.socket.empty()) line += " socket=" + run_log_field(e.socket);
    if (!e.chip.empty()) line += " chip=" + run_log_field(e.chip);
    if (!e.serial.empty()) line += " serial=" + run_log_field(e.serial);
    line += " result=" + run_log_field(e.result);
    return line + "\n";
}

bool run_log_is_line(std::string_view line) {
    // The time, as run_log_time writes it: 2026-12-22T06:30:00+01:00
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd+dd:dd ";
    if (line.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = line[i];
        const bool fits = shape[i] == 'd'   ? c >= '0' && c <= '9'
                          : shape[i] == '+' ? c == '+' || c == '-'
                                            : c == shape[i];
        if (!fits) return false;
    }
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    const size_t type = line.find(" type=", shape.size());
    return type != std::string_view::npos && type > shape.size() &&
           line.find(' ', shape.size()) == type && line.find(" result=", type) != line.npos;
}

namespace {
// A FIFO or a device named as the log is refused, and closed.
bool regular_log(int fd, const std::string& path, struct stat& st, std::string& error) {
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return true;
    ::close(fd);
    error = "the log " + path + " is not a regular file";
    return false;
}
} // namespace

bool run_log_check(const std::string& path, std::string& error) {
    int fd = file_open_named(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        error = "cannot open the log " + path + ": " + file_error_text(errno);
        return false;
    }
    struct stat st;
    if (!regular_log(fd, path, st, error)) return false;
    if (st.st_size == 0) {
        ::close(fd);
        return true;
    }
    // The longest line two quoted paths make fits well within the tail read.
    constexpr off_t tail_max = 64 * 1024;
    const off_t from = st.st_size > tail_max ? st.st_size - tail_max : 0;
    std::string tail(static_cast<size_t>(st.st_size - from), '\0');
    ssize_t n;
    do n = ::pread(fd, tail.data(), tail.size(), from);
    while (n < 0 && errno == EINTR);
    const int saved = errno;
    ::close(fd);
    if (n < 0) {
        error = "cannot read the log " + path + ": " + std::strerror(saved);
        return false;
    }
    tail.resize(static_cast<size_t>(n));
    bool is_log = !tail.empty() && tail.back() == '\n';
    if (is_log) {
        std::string_view text(tail);
        text.remove_suffix(1);
        const size_t start = text.rfind('\n');
        // A line cut off by the tail's start is no line this program wrote.
        is_log = start == std::string_view::npos ? from == 0 && run_log_is_line(text)
                                                 : run_log_is_line(text.substr(start + 1));
    }
    if (!is_log) {
        error = "the log " + path +
                " is neither empty nor a log (its last line is no log line); not appending to it";
        return false;
    }
    return true;
}

bool run_log_append(const std::string& path, const RunLogEntry& entry, std::string& error) {
    // O_NONBLOCK: a FIFO named as the log must not hang the command.
    int fd = file_open_named(
        path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        error = "cannot open the log " + path + ": " + file_error_text(errno);
        return false;
    }
    struct stat st;
    if (!regular_log(fd, path, st, error)) return false;
    std::string line = run_log_line(entry, std::time(nullptr));
    // One write: with O_APPEND, lines from benches sharing the log never interleave.
    ssize_t n;
    do n = ::write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    int saved = errno;
    bool closed = ::close(fd) == 0;
    if (n < 0 || static_cast<size_t>(n) != line.size() || !closed) {
        error = "cannot write the log " + path + ": " +
                std::strerror(n < 0 ? saved : (closed ? ENOSPC : errno));
        return false;
    }
    return true;
}
