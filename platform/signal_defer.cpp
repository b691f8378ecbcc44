#include "platform/signal_defer.h"
#include <atomic>
#include <csignal>

namespace {
// Instructions run on several sockets at once, a thread each: the signal
// waits for the last of them. Lock-free, so a handler may touch them.
std::atomic<int> depth{0};
std::atomic<int> deferred_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
} // namespace

void instruction_begin() { depth.fetch_add(1); }

void instruction_end() {
    if (depth.fetch_sub(1) > 1) return;
    const int sig = deferred_signal.exchange(0);
    if (sig != 0) std::raise(sig); // handled now, with no instruction running
}

bool signal_deferred(int sig) {
    if (depth.load() == 0) return false;
    if (sig != SIGTERM && sig != SIGHUP && sig != SIGINT && sig != SIGQUIT) return false;
    int none = 0;
    deferred_signal.compare_exchange_strong(none, sig);
    return true;
}

bool signal_waiting() { return deferred_signal != 0; }
