#pragma once
// The terminal's input side: bytes read from the terminal, decoded into key
// words and mouse events, and fed to the keyboard and mouse queues.
#include "platform/term/input_decoder.h"
#include "platform/term/input_feed.h"
#include <chrono>

class TermInput {
  public:
    // ends_process_when_lost: a terminal that goes away ends the program, as
    // a hangup would; otherwise input just stops.
    TermInput(int in_fd, bool utf8, bool ends_process_when_lost);

    // Waits up to timeout_ms for bytes and decodes what came; false if none.
    bool read_some(int timeout_ms);
    // One query's worth: idle lets it wait a little; deliver false keeps the
    // events queued (while the too-small notice shows).
    void poll(bool idle, bool deliver);
    // Everything the terminal has sent so far, every event delivered.
    void take_all(bool deliver);

  private:
    using Clock = std::chrono::steady_clock;
    void lost();
    void flush_after_esc_delay();

    int in_fd_;
    bool ends_process_;
    bool gone_ = false;
    int esc_delay_ms_ = 25;
    InputDecoder decoder_;
    InputFeed feed_;
    Clock::time_point last_byte_;
};
