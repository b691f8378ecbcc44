#pragma once
// Headless presenter for tests: scripted input, a virtual clock, a record of
// tones, and readers of screen memory.
#include "platform/presenter.h"
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct Tone {
    unsigned hz;
    uint64_t start_ms;
    uint64_t length_ms;
};

class HeadlessPresenter : public Presenter {
  public:
    // Attaches itself; resets screen memory, console, keyboard and mouse.
    HeadlessPresenter();
    ~HeadlessPresenter() override;

    // Script: one event is delivered at each input poll, in order.
    void key(uint16_t word);
    void keys(const std::string& ascii); // one key word per character (US keyboard)
    void mouse_move(int col, int row);   // 1-based cell; the pointer's pixel is its top-left
    void mouse_buttons(int bits);
    void click(int col, int row);          // move, left press, release: three events
    void then(std::function<void()> step); // runs when the program next polls input
    bool script_done() const { return script_.empty(); }
    // Input that arrives while the program is busy (a click during a pass),
    // held as a terminal holds it: one step at each poll, ahead of the
    // script, or all of them when a wait takes in what arrived.
    void arrives(std::function<void()> step);
    void click_arrives(int col, int row);

    // Screen memory, 1-based column and row.
    std::string row_text(int row) const; // the row as UTF-8 glyphs, 80 of them
    std::string text(int col, int row, int width) const;
    uint8_t ch(int col, int row) const;
    uint8_t attr(int col, int row) const;
    int cursor_col() const; // 1-based absolute
    int cursor_row() const;

    uint64_t now_ms = 0;
    std::vector<Tone> tones;
    int polls = 0;

    void show() override;
    void poll_input(bool idle) override;
    void take_input() override;
    void delay(unsigned ms) override { now_ms += ms; }
    void tone_on(unsigned hz) override;
    void tone_off() override;

  private:
    std::deque<std::function<void()>> script_;
    std::deque<std::function<void()>> arrived_;
    bool tone_playing_ = false;
};
