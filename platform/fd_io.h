#pragma once
// The whole buffer to a file descriptor, retried after signals. Safe to call
// from a signal handler (the terminal's restore uses it there).
#include <cerrno>
#include <cstddef>
#include <unistd.h>

inline bool write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}
