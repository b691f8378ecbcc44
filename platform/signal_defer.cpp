#include "platform/signal_defer.h"
#include <csignal>

namespace {
volatile sig_atomic_t depth = 0;
volatile sig_atomic_t deferred_signal = 0;
} // namespace

void instruction_begin() { depth = depth + 1; }

void instruction_end() {
    depth = depth - 1;
    if (depth > 0) return;
    const int sig = deferred_signal;
    if (sig == 0) return;
    deferred_signal = 0;
    std::raise(sig); // handled now, with no instruction running
}

bool signal_deferred(int sig) {
    if (depth == 0) return false;
    if (sig != SIGTERM && sig != SIGHUP && sig != SIGINT && sig != SIGQUIT) return false;
    if (deferred_signal == 0) deferred_signal = sig;
    return true;
}

bool signal_waiting() { return deferred_signal != 0; }
