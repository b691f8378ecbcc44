#pragma once
// The 80 x 25 screen on a terminal through ncurses: colours, glyphs, the
// cursor, the notice when the terminal is too small, and the tones.
#include <chrono>
#include <memory>
#include <string>

class TermDisplay {
  public:
    // Takes the terminal on out_fd (its modes through in_fd); term is its
    // type. nullptr after setting error to one line.
    static std::unique_ptr<TermDisplay> open(int in_fd, int out_fd, const char* term,
                                             std::string& error);
    ~TermDisplay(); // the terminal back as the shell had it
    TermDisplay(const TermDisplay&) = delete;
    TermDisplay& operator=(const TermDisplay&) = delete;

    // Sends what changed since the last show; resized: the size is asked for
    // again and everything redrawn.
    void show(bool resized);
    std::chrono::steady_clock::time_point last_show() const;
    bool too_small() const;
    bool utf8() const;

    void tone_start(unsigned hz);
    void tone_lasts(unsigned ms);
    void tone_stop();

    // Async-signal-safe: the terminal as the shell had it, and ours again
    // after a stop.
    void leave();
    void reenter();

  private:
    struct State;
    explicit TermDisplay(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};
