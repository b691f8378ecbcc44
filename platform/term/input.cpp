#include "platform/term/input.h"
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {
int ms_since(std::chrono::steady_clock::time_point t) {
    auto d =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count();
    return d > 1000000 ? 1000000 : static_cast<int>(d);
}
} // namespace

TermInput::TermInput(int in_fd, bool utf8, bool ends_process_when_lost)
    : in_fd_(in_fd), ends_process_(ends_process_when_lost) {
    decoder_.utf8 = utf8;
    if (const char* e = std::getenv("ESCDELAY")) {
        char* end = nullptr;
        long v = std::strtol(e, &end, 10);
        if (end != e && *end == '\0' && v >= 0 && v <= 10000) esc_delay_ms_ = static_cast<int>(v);
    }
    last_byte_ = Clock::now();
}

void TermInput::lost() {
    gone_ = true;
    if (!ends_process_) return;
    // Nobody can answer us any more; end as a hangup ends a terminal program.
    std::signal(SIGHUP, SIG_DFL);
    std::raise(SIGHUP);
    std::_Exit(129);
}

bool TermInput::read_some(int timeout_ms) {
    if (gone_) {
        if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
        return false;
    }
    pollfd p{in_fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false; // nothing, or a signal such as a resize
    if (p.revents & POLLIN) {
        char buf[4096];
        ssize_t n = ::read(in_fd_, buf, sizeof buf);
        if (n > 0) {
            std::vector<InputEvent> events;
            decode_input(decoder_, std::string_view(buf, static_cast<size_t>(n)), false, events);
            feed_queue(feed_, events);
            last_byte_ = Clock::now();
            return true;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
        lost();
    } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        lost();
    }
    return false;
}

void TermInput::flush_after_esc_delay() {
    if (!decoder_waiting(decoder_) || ms_since(last_byte_) < esc_delay_ms_) return;
    std::vector<InputEvent> events;
    decode_input(decoder_, {}, true, events);
    feed_queue(feed_, events);
}

void TermInput::poll(bool idle, bool deliver) {
    int timeout = idle && !feed_pending(feed_) ? 10 : 0;
    if (decoder_waiting(decoder_))
        timeout = std::min(timeout, std::max(0, esc_delay_ms_ - ms_since(last_byte_)));
    read_some(timeout);
    flush_after_esc_delay();
    feed_deliver(feed_, deliver);
}

void TermInput::take_all(bool deliver) {
    // Bounded: a terminal that never stops sending still lets the wait begin.
    for (int i = 0; i < 16 && read_some(0); ++i) {
    }
    flush_after_esc_delay();
    while (feed_pending(feed_)) feed_deliver(feed_, deliver);
}
