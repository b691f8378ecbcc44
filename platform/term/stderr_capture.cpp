#include "platform/term/stderr_capture.h"
#include "platform/fd_io.h"
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

void stderr_capture_start(StderrCapture& c) {
    if (!isatty(2)) return;
    int log = memfd_create("wirelark-stderr", MFD_CLOEXEC);
    if (log < 0) return;
    int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (saved < 0 || dup2(log, 2) < 0) {
        ::close(log);
        if (saved >= 0) ::close(saved);
        return;
    }
    c.saved = saved;
    c.log = log;
}

void stderr_capture_replay(const StderrCapture& c) {
    if (c.saved < 0) return;
    dup2(c.saved, 2);
    char buf[1024];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(c.log, buf, sizeof buf, at);
        if (n <= 0) break;
        write_all(2, buf, static_cast<size_t>(n));
        at += n;
    }
    // Shown once: a stop and the end each show only what came since.
    if (ftruncate(c.log, 0) == 0) lseek(c.log, 0, SEEK_SET);
}

void stderr_capture_resume(const StderrCapture& c) {
    if (c.saved >= 0) dup2(c.log, 2);
}

void stderr_capture_end(StderrCapture& c) {
    if (c.saved < 0) return;
    ::close(c.saved);
    ::close(c.log);
    c.saved = c.log = -1;
}
