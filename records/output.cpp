#include "records/output.h"
#include "platform/error_line.h"
#include "records/exit_status.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {
bool stdout_closed = false;
bool finished = false;
int first_error = 0; // errno of the first failed flush, 0 when not known
} // namespace

void output_start() {
    static char buffer[1 << 20];
    if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void output_was_closed() { stdout_closed = true; }

bool output_flush() {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    if (!first_error) first_error = errno;
    return false;
}

bool output_gone() {
    // No events asked for: a pipe without readers still reports POLLERR.
    pollfd p{STDOUT_FILENO, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

int output_finish(int status) {
    if (finished) return status;
    finished = true;
    bool failed = !output_flush();
    errno = 0;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        first_error = errno;
    }
    if (!failed) return status;
    // A write inside a longer output loses its errno: then no reason is given.
    error_line(stdout_closed ? "standard output is closed; what was to be written there is lost"
               : first_error == 0
                   ? std::string("cannot write standard output")
                   : std::string("cannot write standard output: ") + std::strerror(first_error));
    return exit_usage;
}
