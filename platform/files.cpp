#include "platform/files.h"
#include "platform/fd_io.h"
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

struct ByteFile {
    int fd = -1;
    bool writing = false;
    bool in_place = false; // writing the existing file itself: every byte kept until the close
    bool failed = false;
    long length = 0;
    std::string target; // writing: the name the temporary file replaces
    std::string temp;
    std::string whole; // in place: what the file will hold
    size_t fill = 0;   // bytes in buf (reading: valid bytes, writing: pending)
    size_t pos = 0;    // reading: next byte in buf
    unsigned char buf[16384];
};

namespace {
// The temporary file of a Save in progress, for a signal handler to remove.
char pending_temp[PATH_MAX];
volatile sig_atomic_t pending_temp_set = 0;

void set_pending(const std::string& temp) {
    pending_temp_set = 0;
    if (temp.size() >= sizeof pending_temp) return;
    std::memcpy(pending_temp, temp.c_str(), temp.size() + 1);
    pending_temp_set = 1;
}

bool flush(ByteFile* f) {
    if (f->fill == 0 || f->failed) return !f->failed;
    if (!write_all(f->fd, f->buf, f->fill)) f->failed = true;
    f->fill = 0;
    return !f->failed;
}

} // namespace

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {
// The link resolve_target last refused, in words; one a thread, as each socket
// runs on its own.
thread_local std::string refused_link;

// What the kernel's may_follow_link allows with fs.protected_symlinks set.
bool may_follow(const struct stat& link, const std::string& folder) {
    struct stat dir;
    if (link.st_uid == geteuid() || stat(folder.c_str(), &dir) != 0) return true;
    if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return link.st_uid == dir.st_uid;
}

// The parts of a path, last first, to be taken from the back.
void push_parts(std::string_view path, std::vector<std::string>& parts) {
    std::vector<std::string> in_order;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > at) in_order.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    parts.insert(parts.end(), in_order.rbegin(), in_order.rend());
}
} // namespace

bool resolve_target(const char* name, std::string& target) {
    refused_link.clear();
    target.clear();
    const std::string path = name ? name : "";
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // done holds no link: each link met is replaced by what it says.
    std::string done = path[0] == '/' ? "/" : "";
    std::vector<std::string> rest;
    push_parts(path, rest);
    int links = 0;
    while (!rest.empty()) {
        const std::string part = std::move(rest.back());
        rest.pop_back();
        const std::string folder = done.empty() ? "." : done;
        const std::string next = done.empty()         ? part
                                 : done.back() == '/' ? done + part
                                                      : done + "/" + part;
        struct stat st;
        if (lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            // Missing: a file to make, or a name whose open will say so.
            target = next;
            for (; !rest.empty(); rest.pop_back()) target += "/" + rest.back();
            // A name that ends in '/' names a folder: the open must still say so.
            if (path.back() == '/') target += "/";
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        if (++links > 40) {
            errno = ELOOP;
            return false;
        }
        if (!may_follow(st, folder)) {
            refused_link = "a symbolic link that uid " + std::to_string(st.st_uid) +
                           " made in the shared folder " + folder +
                           ", neither yours nor the folder owner's; not followed";
            errno = EACCES;
            return false;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(next.c_str(), link, sizeof link);
        if (n <= 0) return false;
        // A link as long as the buffer may have been cut short: no name to trust.
        if (size_t(n) == sizeof link) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (link[0] == '/') done = "/";
        push_parts(std::string_view(link, size_t(n)), rest);
    }
    target = done.empty() ? "." : done;
    if (path.back() == '/' && target.back() != '/') target += "/";
    return true;
}

int file_open_named(const std::string& path, int flags, unsigned mode) {
    std::string target;
    if (!resolve_target(path.c_str(), target)) return -1;
    return ::open(target.c_str(), flags | O_NOFOLLOW, mode_t(mode));
}

std::string file_error_text(int e) {
    if (e == EACCES && !refused_link.empty()) return refused_link;
    return std::strerror(e ? e : EIO);
}

namespace {

// A hidden name in the target's folder, unique once mkostemp fills it in.
// The target's name is cut so that ".NAME.XXXXXX" fits the folder's limit:
// a name the file system takes must not fail for its temporary one.
std::string temp_name(const std::string& target) {
    const std::string folder = folder_of(target);
    const size_t slash = target.rfind('/');
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t name_max = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    constexpr size_t added = 8; // "." before the name, ".XXXXXX" after it
    size_t keep = std::min(base.size(), name_max > added ? name_max - added : 0);
    // Not in the middle of a UTF-8 character: the name stays readable in a listing.
    while (keep > 0 && keep < base.size() &&
           (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
        --keep;
    return folder + "/." + base.substr(0, keep) + ".XXXXXX";
}

// Replacing the file by a new one would lose what it is: its other names, its
// owner or group. Then it is written in place.
bool must_keep_inode(const struct stat& old, int temp_fd) {
    if (old.st_nlink > 1) return true;
    struct stat now;
    if (fstat(temp_fd, &now) != 0) return true;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return false;
    return fchown(temp_fd, old.st_uid, old.st_gid) != 0;
}

ByteFile* open_in_place(const std::string& target) {
    int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    auto* f = new ByteFile;
    f->fd = fd;
    f->writing = true;
    f->in_place = true;
    f->target = target;
    return f;
}

// Check the room first, then empty, write and sync, with the end signals held
// off: a cut-short write in place would lose the old contents and the new.
bool commit_in_place(ByteFile* f) {
    struct stat st;
    struct statvfs fs;
    if (fstat(f->fd, &st) != 0 || fstatvfs(f->fd, &fs) != 0) return false;
    const unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize +
                                    static_cast<unsigned long long>(st.st_blocks) * 512;
    if (room < f->whole.size()) {
        errno = ENOSPC;
        return false;
    }
    sigset_t ends, old;
    sigemptyset(&ends);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&ends, sig);
    sigprocmask(SIG_BLOCK, &ends, &old);
    bool ok = ftruncate(f->fd, 0) == 0 && write_all(f->fd, f->whole.data(), f->whole.size()) &&
              fsync(f->fd) == 0;
    const int e = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return ok;
}
} // namespace

void file_remove_pending() {
    if (pending_temp_set) unlink(pending_temp);
    pending_temp_set = 0;
}

ByteFile* file_open_read(const char* path) {
    if (!path || !*path) return nullptr;
    // O_NONBLOCK so that a FIFO without a writer cannot hang the open.
    int fd = file_open_named(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto* f = new ByteFile;
    f->fd = fd;
    f->length = static_cast<long>(st.st_size);
    return f;
}

long file_length(ByteFile* f) { return f->length; }

int file_read_byte(ByteFile* f) {
    if (f->pos == f->fill) {
        if (f->failed) return -1;
        ssize_t n;
        do n = ::read(f->fd, f->buf, sizeof f->buf);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            f->failed = n < 0;
            return -1;
        }
        f->fill = static_cast<size_t>(n);
        f->pos = 0;
    }
    return f->buf[f->pos++];
}

ByteFile* file_create(const char* path) {
    if (!path || !*path) return nullptr;
    // Saving through a link replaces the file it points to, not the link.
    std::string target;
    if (!resolve_target(path, target)) return nullptr;

    mode_t mode;
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        // Only a regular file is replaced; a directory, device or FIFO is refused
        // as it could not be written as an image file.
        if (!S_ISREG(st.st_mode)) return nullptr;
        // The old file must be writable, as it would have had to be to be emptied.
        int probe =
            ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
        if (probe < 0) return nullptr;
        ::close(probe);
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    std::string temp = temp_name(target);
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        // A folder we may not write in, holding a file we may.
        if (exists && (errno == EACCES || errno == EPERM)) return open_in_place(target);
        return nullptr;
    }
    set_pending(temp);
    if (exists && must_keep_inode(st, fd)) {
        ::close(fd);
        pending_temp_set = 0;
        unlink(temp.c_str());
        return open_in_place(target);
    }
    if (fchmod(fd, mode) != 0) {
        ::close(fd);
        pending_temp_set = 0;
        unlink(temp.c_str());
        return nullptr;
    }
    auto* f = new ByteFile;
    f->fd = fd;
    f->writing = true;
    f->target = target;
    f->temp = temp;
    return f;
}

int file_write_byte(ByteFile* f, uint8_t value) {
    if (f->failed) return -1;
    if (f->in_place) {
        f->whole.push_back(static_cast<char>(value));
        return 0;
    }
    f->buf[f->fill++] = value;
    if (f->fill == sizeof f->buf) flush(f);
    return f->failed ? -1 : 0;
}

int file_close(ByteFile* f) {
    if (!f) return -1;
    bool ok = true;
    if (f->in_place) {
        ok = commit_in_place(f);
        if (::close(f->fd) != 0) ok = false;
    } else if (f->writing) {
        ok = flush(f);
        // Synced before the rename, so a crash leaves the old file or the new one, never half.
        if (ok && fsync(f->fd) != 0) ok = false;
        if (::close(f->fd) != 0) ok = false;
        if (ok && rename(f->temp.c_str(), f->target.c_str()) != 0) ok = false;
        pending_temp_set = 0;
        if (!ok) {
            unlink(f->temp.c_str());
        } else {
            int dir = ::open(folder_of(f->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                fsync(dir);
                ::close(dir);
            }
        }
    } else {
        ::close(f->fd);
    }
    delete f;
    return ok ? 0 : -1;
}
