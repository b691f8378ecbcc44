#include "production/interrupt.h"
#include <atomic>
#include <csignal>
#include <iterator>

namespace {
// Read by every socket's thread: a lock-free atomic, which a handler may set.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);
bool catching = false; // the handlers are in place

void on_signal(int sig) { caught = sig; }

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(stop_signals)];
} // namespace

void interrupt_catch() {
    if (catching) return;
    catching = true;
    caught = 0;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t k = 0; k < std::size(stop_signals); ++k) {
        sigaction(stop_signals[k], nullptr, &previous[k]);
        // An ignored signal stays ignored: nohup, or a background job's SIGINT.
        if (previous[k].sa_handler != SIG_IGN) sigaction(stop_signals[k], &sa, nullptr);
    }
}

void interrupt_release() {
    if (!catching) return;
    catching = false;
    for (size_t k = 0; k < std::size(stop_signals); ++k)
        sigaction(stop_signals[k], &previous[k], nullptr);
}

int interrupt_signal() { return caught; }
