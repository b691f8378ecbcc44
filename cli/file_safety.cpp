#include "cli/file_safety.h"
#include "platform/files.h"
#include "platform/socket_port.h"
#include "production/repeat.h"
#include "records/store.h"
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool repeat_file_new(const std::string& path, std::string& error) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return true;
    error = "read --repeat: " + path +
            " exists; not overwriting it (--first=N starts the count elsewhere)";
    return false;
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
    std::string target;
    if (!resolve_target(path.c_str(), target)) {
        // Another user's link in a shared folder is refused here, before the chip.
    } else if (stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = std::string(what) + path + ": not a regular file";
            return false;
        }
        // Replaced as Save replaces a file: only one that could be written in place.
        if (access(target.c_str(), W_OK) == 0) return true;
    } else if (errno == ENOENT && access(folder_of(target).c_str(), W_OK | X_OK) == 0) {
        return true;
    }
    error = "cannot write " + std::string(what) + path + ": " + file_error_text(errno);
    return false;
}

// Whether FILE is other: for read --repeat, whether the name made for some
// chip's count is, the count taken from the digits in other.
namespace {
bool file_is(const CliOptions& o, bool reads_into, const std::string& file,
             const std::string& other) {
    // Several sockets: each socket's name, %s its number.
    const unsigned sockets = unsigned(socket_setups(o.platform).size());
    if (!reads_into || (!o.repeat && sockets < 2)) return same_file(file, other);
    const unsigned first = sockets < 2 ? 0 : 1;
    for (unsigned s = first; s <= (sockets < 2 ? 0 : sockets); ++s) {
        if (!o.repeat) {
            if (same_file(repeat_name(file, 0, s), other)) return true;
            continue;
        }
        for (size_t i = 0; i < other.size(); ++i) {
            if (!isdigit(uint8_t(other[i])) || (i > 0 && isdigit(uint8_t(other[i - 1])))) continue;
            unsigned n = 0;
            for (size_t k = i; k < other.size() && isdigit(uint8_t(other[k])) && n < 10000000; ++k)
                n = n * 10 + unsigned(other[k] - '0');
            if (n > 0 && same_file(repeat_name(file, n, s), other)) return true;
        }
    }
    return false;
}
} // namespace

// Every file a run names must be a file of its own: a log appended to the
// image, or an image written over the chip file or the trace, loses data.
bool files_apart(const CliOptions& o, const bool reads_into, std::string& error) {
    struct Named {
        const char* role;
        const std::string& path;
        bool written; // replaced or appended to by this run
    };
    std::vector<Named> named;
    for (const std::string& f : o.files)
        if (f != "-") named.push_back({"FILE", f, reads_into});
    if (!o.backup.empty()) named.push_back({"--backup", o.backup, true});
    if (!o.log.empty()) named.push_back({"--log", o.log, true});
    if (!o.serial_file.empty()) named.push_back({"--serial-file", o.serial_file, true});
    if (!o.platform.sim.contents_file.empty())
        named.push_back({"--chip-file", o.platform.sim.contents_file, true});
    if (!o.platform.trace_file.empty()) named.push_back({"--trace", o.platform.trace_file, true});
    if (o.platform.socket_files.size() > 1)
        for (const std::string& f : o.platform.socket_files)
            named.push_back({"--socket-file", f, false});
    else if (!o.platform.sim.socket_file.empty())
        named.push_back({"--socket-file", o.platform.sim.socket_file, false});
    // A database made over the image, or a log appended to it, loses both.
    if (!o.records.empty() && !record_store_is_server(o.records))
        named.push_back({"--records", o.records, true});
    for (size_t i = 0; i < named.size(); ++i)
        for (size_t k = i + 1; k < named.size(); ++k) {
            const Named &a = named[i], &b = named[k];
            if (!a.written && !b.written) continue;
            // A file written from its own words, or checked against itself, loses nothing.
            if (std::string(a.role) == "FILE" && std::string(b.role) == "FILE") continue;
            if (std::string(a.role) == "FILE" && !a.written && b.role == std::string("--chip-file"))
                continue;
            // FILE comes first in the list.
            if (!(a.role == std::string("FILE") ? file_is(o, reads_into, a.path, b.path)
                                                : same_file(a.path, b.path)))
                continue;
            error = std::string(a.role) + " and " + b.role + " name the same file, " + b.path +
                    "; each needs a file of its own";
            return false;
        }
    return true;
}
