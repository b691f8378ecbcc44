#include "platform/files.h"
#include "platform/fd_io.h"
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

struct ByteFile {
    int fd = -1;
    bool writing = false;
    bool failed = false;
    long length = 0;
    std::string target; // writing: the name the temporary file replaces
    std::string temp;
    size_t fill = 0; // bytes in buf (reading: valid bytes, writing: pending)
    size_t pos = 0;  // reading: next byte in buf
    unsigned char buf[16384];
};

namespace {
bool flush(ByteFile* f) {
    if (f->fill == 0 || f->failed) return !f->failed;
    if (!write_all(f->fd, f->buf, f->fill)) f->failed = true;
    f->fill = 0;
    return !f->failed;
}

// The file a name finally stands for: a symbolic link is followed, so saving
// through it replaces the file it points to rather than the link itself.
bool resolve_target(const char* path, std::string& target) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        target = path;
        return errno == ENOENT;
    }
    if (!S_ISLNK(st.st_mode)) {
        target = path;
        return true;
    }
    char real[PATH_MAX];
    if (!realpath(path, real)) return false;
    target = real;
    return true;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
} // namespace

ByteFile* file_open_read(const char* path) {
    if (!path || !*path) return nullptr;
    // O_NONBLOCK so that a FIFO without a writer cannot hang the open.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
    std::string target;
    if (!resolve_target(path, target)) return nullptr;

    mode_t mode;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        // Only a regular file is replaced; a directory, device or FIFO is refused
        // as it could not be written as an image file.
        if (!S_ISREG(st.st_mode)) return nullptr;
        // The old file must be writable, as it would have had to be to be emptied.
        int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) return nullptr;
        ::close(probe);
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    std::string base =
        target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    std::string temp = folder_of(target) + "/." + base + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (fchmod(fd, mode) != 0) {
        ::close(fd);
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
    f->buf[f->fill++] = value;
    if (f->fill == sizeof f->buf) flush(f);
    return f->failed ? -1 : 0;
}

int file_close(ByteFile* f) {
    if (!f) return -1;
    bool ok = true;
    if (f->writing) {
        ok = flush(f);
        // Synced before the rename, so a crash leaves the old file or the new one, never half.
        if (ok && fsync(f->fd) != 0) ok = false;
        if (::close(f->fd) != 0) ok = false;
        if (ok && rename(f->temp.c_str(), f->target.c_str()) != 0) ok = false;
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
