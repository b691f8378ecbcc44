/*
 * Shares one source of serial numbers between threads and runs one thread per socket. Numbers
 * handed back wait in a list under a mutex and go out again before the source is asked for more;
 * those left at destruction return to the source.
 */
#include "production/gang.h"
#include <algorithm>
#include <thread>

SharedSerials::~SharedSerials() {
    std::string ignored;
    for (uint64_t n : back_) source_.give_back(n, ignored);
}

bool SharedSerials::peek(uint64_t& number, std::string& error) {
    {
        std::lock_guard lock(mutex_);
        if (!back_.empty()) {
            number = *std::min_element(back_.begin(), back_.end());
            return true;
        }
    }
    return source_.peek(number, error);
}

bool SharedSerials::take(uint64_t& number, std::string& error) {
    {
        std::lock_guard lock(mutex_);
        if (!back_.empty()) {
            // With 7 and 5 handed back, 5 goes out and 7 stays.
            const auto lowest = std::min_element(back_.begin(), back_.end());
            number = *lowest;
            back_.erase(lowest);
            return true;
        }
    }
    return source_.take(number, error);
}

bool SharedSerials::use(uint64_t number, std::string& error) { return source_.use(number, error); }

bool SharedSerials::give_back(uint64_t number, std::string&) {
    std::lock_guard lock(mutex_);
    back_.push_back(number);
    return true;
}

int gang_run(unsigned count, const std::function<int(unsigned socket)>& work) {
    // Sized before any thread starts: each thread writes only its own element, so no lock is
    // needed.
    std::vector<int> status(count, 0);
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (unsigned k = 0; k < count; ++k)
        threads.emplace_back([&status, &work, k] { status[k] = work(k + 1); });
    for (std::thread& t : threads) t.join();
    // Statuses 0, 2 and 1 give 2; with no sockets there is no maximum to read.
    return count ? *std::max_element(status.begin(), status.end()) : 0;
}

std::mutex& gang_output_lock() {
    static std::mutex lock;
    return lock;
}
