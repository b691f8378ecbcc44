#include "platform/signal_defer.h"
#include <csignal>

namespace {
volatile sig_atomic_t depth = 0;
volatile sig_atomic_t pending = 0;
} // namespace

void instruction_begin() { depth = depth + 1; }

void instruction_end() {
    depth = depth - 1;
    if (depth > 0) return;
    const int sig = pending;
    if (sig == 0) return;
    pending = 0;
    std::raise(sig); // handled now, with no instruction running
}

bool signal_deferred(int sig) {
    if (depth == 0) return false;
    if (sig != SIGTERM && sig != SIGHUP && sig != SIGINT && sig != SIGQUIT) return false;
    if (pending == 0) pending = sig;
    return true;
}
