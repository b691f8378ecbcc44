#include "platform/term/signals.h"
#include "platform/files.h"
#include "platform/signal_defer.h"
#include <csignal>
#include <initializer_list>

// Only async-signal-safe calls in the handlers.

namespace {
volatile sig_atomic_t size_changed = 0;
TermRestore* volatile restore_target = nullptr;

void on_size_change(int) { size_changed = 1; }

void on_end_signal(int sig) {
    if (signal_deferred(sig)) return; // ends us once the chip instruction is complete
    file_remove_pending();            // a Save cut short leaves the old file and nothing else
    TermRestore* t = restore_target;
    if (t) t->leave();
    restore_target = nullptr;
    std::signal(sig, SIG_DFL);
    std::raise(sig); // delivered as the handler returns: the default action, the right status
}

void install(int sig, void (*handler)(int), bool keep_ignored) {
    struct sigaction sa {};
    if (keep_ignored && sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) return;
    sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(sig, &sa, nullptr);
}

void on_suspend(int) {
    TermRestore* t = restore_target;
    if (t) t->leave();
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(SIGTSTP); // stopped here until continued
    install(SIGTSTP, on_suspend, false);
    if (!t) return;
    t->reenter();
    size_changed = 1; // redraws everything at the next show
}
} // namespace

void term_signals_watch_size() { install(SIGWINCH, on_size_change, false); }

bool term_resized() { return size_changed; }

bool term_take_resized() {
    if (!size_changed) return false;
    size_changed = 0;
    return true;
}

void term_signals_install(TermRestore* restore) {
    restore_target = restore;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) install(sig, on_end_signal, true);
    term_signals_install_fatal(restore);
    install(SIGTSTP, on_suspend, true);
}

void term_signals_install_fatal(TermRestore* restore) {
    restore_target = restore;
    install(SIGQUIT, on_end_signal, true);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP})
        install(sig, on_end_signal, false);
}

void term_signals_release() { restore_target = nullptr; }
