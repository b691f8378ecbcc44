#pragma once
// The headless presenter, also keeping what one screen rectangle showed after
// every piece of output and when every tone started: an echo that shows only
// until its dialog closes, or the text a beep sounds under, can be checked.
#include "platform/headless.h"
#include "platform/mouse.h"
#include <string>
#include <vector>

struct RecordingPresenter : HeadlessPresenter {
    struct Frame {
        std::vector<std::string> rows; // the rectangle, top row first
        bool pointer;                  // the mouse pointer was shown
    };
    int left, top, width, height;
    std::vector<Frame> frames;  // after each output
    std::vector<Frame> at_tone; // as each tone starts

    RecordingPresenter(int l, int t, int w, int h) : left(l), top(t), width(w), height(h) {}

    Frame grab() const {
        Frame f{{}, mouse_visible()};
        for (int r = top; r < top + height; ++r) f.rows.push_back(text(left, r, width));
        return f;
    }
    bool ever_showed(int row, const std::string& s) const {
        for (const Frame& f : frames)
            if (f.rows[static_cast<std::size_t>(row - 1)] == s) return true;
        return false;
    }
    void output_hint() override { frames.push_back(grab()); }
    void tone_on(unsigned hz) override {
        at_tone.push_back(grab());
        HeadlessPresenter::tone_on(hz);
    }
};
