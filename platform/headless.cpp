/*
 * Runs the program without a terminal: input is queued as closures, and polling runs them one at a
 * time to feed the keyboard and mouse. Arrived input goes ahead of the script and is delivered
 * even when the program is not idle, while script steps wait for an idle poll. Readers look
 * directly at the shared screen cells, so nothing has to be drawn first. Tones are timed by
 * now_ms, which delay() advances without sleeping.
 */
#include "platform/headless.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "platform/mouse.h"
#include "platform/screen.h"
#include <cstdio>
#include <cstdlib>

// The shared state is reset before attaching, so nothing left by an earlier presenter shows
// through.
HeadlessPresenter::HeadlessPresenter() {
    screen_reset();
    con_reset();
    key_flush();
    mouse_power_on();
    presenter_attach(this);
}

HeadlessPresenter::~HeadlessPresenter() {
    // Another presenter may have been attached since; that one must stay.
    if (presenter_current() == this) presenter_attach(nullptr);
    key_flush();
}

void HeadlessPresenter::key(uint16_t word) {
    script_.push_back([word] { key_push(word); });
}

void HeadlessPresenter::keys(const std::string& ascii) {
    for (char c : ascii) key(key_word_for_char(static_cast<uint8_t>(c)));
}

void HeadlessPresenter::mouse_move(int col, int row) {
    script_.push_back([col, row] {
        // Cells are 1-based and pixels start at 0, so column 1 maps to pixel 0.
        mouse_feed_position((col - 1) * mouse_px_per_cell, (row - 1) * mouse_px_per_cell);
    });
}

void HeadlessPresenter::mouse_buttons(int bits) {
    script_.push_back([bits] { mouse_feed_buttons(bits); });
}

void HeadlessPresenter::click(int col, int row) {
    mouse_move(col, row);
    mouse_buttons(1);
    mouse_buttons(0);
}

void HeadlessPresenter::then(std::function<void()> step) { script_.push_back(std::move(step)); }

void HeadlessPresenter::arrives(std::function<void()> step) { arrived_.push_back(std::move(step)); }

void HeadlessPresenter::click_arrives(int col, int row) {
    const int x = (col - 1) * mouse_px_per_cell, y = (row - 1) * mouse_px_per_cell;
    arrives([x, y] { mouse_feed_position(x, y); });
    arrives([] { mouse_feed_buttons(1); });
    arrives([] { mouse_feed_buttons(0); });
}

void HeadlessPresenter::take_input() {
    // The queue is checked again after each step, so input that a step adds is taken in too.
    while (!arrived_.empty()) {
        auto step = std::move(arrived_.front());
        arrived_.pop_front();
        step();
    }
}

void HeadlessPresenter::show() {}

void HeadlessPresenter::poll_input(bool idle) {
    ++polls;
    if (!arrived_.empty()) {
        // The step leaves the queue before it runs, so it can safely queue more.
        auto step = std::move(arrived_.front());
        arrived_.pop_front();
        step();
        return;
    }
    if (!idle) return; // a queued key is handled before the next event arrives
    // With no input left an idle wait could never end, so the run stops here and prints the screen
    // to show where it was waiting.
    if (script_.empty()) {
        std::fprintf(stderr,
                     "headless: the program waits for input, but the script is empty "
                     "(poll %d). Screen:\n",
                     polls);
        for (int row = 1; row <= screen_rows; ++row)
            std::fprintf(stderr, "%2d|%s|\n", row, row_text(row).c_str());
        std::abort();
    }
    auto step = std::move(script_.front());
    script_.pop_front();
    step();
}

void HeadlessPresenter::tone_on(unsigned hz) {
    // A tone still playing is closed first, so its length is set before the next begins. The new
    // entry keeps length 0 until it is stopped.
    tone_off();
    tones.push_back({hz, now_ms, 0});
    tone_playing_ = true;
}

void HeadlessPresenter::tone_off() {
    if (!tone_playing_) return;
    // A tone begun at 100 and stopped at 150 gets length 50.
    tones.back().length_ms = now_ms - tones.back().start_ms;
    tone_playing_ = false;
}

std::string HeadlessPresenter::text(int col, int row, int width) const {
    std::string out;
    // The text is cut at the right edge of the screen, but col and row must be at least 1, as the
    // cell index subtracts one from each.
    for (int c = col; c < col + width && c <= screen_cols; ++c) out += cp437_utf8(ch(c, row));
    return out;
}

std::string HeadlessPresenter::row_text(int row) const { return text(1, row, screen_cols); }
uint8_t HeadlessPresenter::ch(int col, int row) const { return screen.cells[row - 1][col - 1].ch; }
uint8_t HeadlessPresenter::attr(int col, int row) const {
    return screen.cells[row - 1][col - 1].attr;
}
int HeadlessPresenter::cursor_col() const { return screen.cursor_col + 1; }
int HeadlessPresenter::cursor_row() const { return screen.cursor_row + 1; }
