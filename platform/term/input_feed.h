#pragma once
// Decoded input on its way to the keyboard queue and the mouse driver.
#include "platform/term/input_decoder.h"
#include <cstddef>
#include <deque>

struct InputFeed {
    std::deque<InputEvent> events;
    int masked_buttons = 0; // pressed off the screen: ignored until released
};

// Queues decoded events in order. Mouse motion that changes no button is
// folded into the report before it; past a bound, new events are dropped.
void feed_queue(InputFeed& f, const std::vector<InputEvent>& events);
// Hands queued events on: keys to the keyboard queue, mouse reports to the
// driver, stopping after the first button change so that each poll sees at
// most one. With accept false (the screen cannot be seen) keys and new presses
// are dropped; releases and motion still reach the driver.
void feed_deliver(InputFeed& f, bool accept);
inline bool feed_pending(const InputFeed& f) { return !f.events.empty(); }

constexpr size_t feed_limit = 4096;
