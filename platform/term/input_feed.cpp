#include "platform/term/input_feed.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/screen.h"

void feed_queue(InputFeed& f, const std::vector<InputEvent>& events) {
    for (const InputEvent& e : events) {
        // Fold plain motion into motion; a report that changed the buttons keeps
        // its own position, where the press was.
        size_t n = f.events.size();
        if (e.kind == InputEvent::mouse && n >= 2) {
            InputEvent& last = f.events[n - 1];
            const InputEvent& before = f.events[n - 2];
            if (last.kind == InputEvent::mouse && before.kind == InputEvent::mouse &&
                last.buttons == e.buttons && before.buttons == e.buttons) {
                last = e;
                continue;
            }
        }
        if (f.events.size() < feed_limit) f.events.push_back(e);
    }
}

void feed_deliver(InputFeed& f, bool accept) {
    bool button_changed = false;
    while (!f.events.empty()) {
        const InputEvent& e = f.events.front();
        if (e.kind == InputEvent::key) {
            if (accept) key_push(e.word);
            f.events.pop_front();
            continue;
        }
        int x, y;
        int held = mouse_status(&x, &y);
        f.masked_buttons &= e.buttons; // a masked button let go is free again
        bool on_screen = e.col < screen_cols && e.row < screen_rows;
        int pressed = e.buttons & ~held & ~f.masked_buttons;
        if (!accept || !on_screen) f.masked_buttons |= pressed;
        int bits = e.buttons & ~f.masked_buttons;
        if (bits != held) {
            if (button_changed) return; // the next poll takes it
            button_changed = true;
        }
        mouse_feed_position(e.col * mouse_px_per_cell, e.row * mouse_px_per_cell);
        mouse_feed_buttons(bits);
        f.events.pop_front();
    }
}
