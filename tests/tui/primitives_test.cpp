#include "platform/console.h"
#include "platform/headless.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "platform/mouse.h"
#include "platform/screen.h"
#include "tui/primitives.h"
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
struct Primitives : ::testing::Test {
    HeadlessPresenter h;
    void SetUp() override { pointer_ready = 0; }
};

TEST_F(Primitives, PixelsBecomeOneBasedCells) {
    struct Case {
        int x, y, col, row;
    } cases[] = {{0, 0, 1, 1}, {639, 199, 80, 25}, {7, 7, 1, 1}, {8, 8, 2, 2}, {100, 57, 13, 8}};
    for (auto c : cases) {
        mouse_set_position(c.x, c.y);
        mouse_feed_buttons(1); // the press lands on the same pixel
        MouseState status{}, press{};
        EXPECT_EQ(pointer_status(&status), 1);
        EXPECT_EQ(pointer_press_info(&press), 1);
        mouse_feed_buttons(0);
        EXPECT_EQ(status.cell_col, c.col) << c.x << "," << c.y;
        EXPECT_EQ(status.cell_row, c.row) << c.x << "," << c.y;
        EXPECT_EQ(status.button_bits, 1);
        EXPECT_EQ(press.cell_col, c.col) << c.x << "," << c.y;
        EXPECT_EQ(press.cell_row, c.row) << c.x << "," << c.y;
    }
}

TEST_F(Primitives, PointerInitShowsOnTheTopLeftCellOnce) {
    mouse_set_position(300, 100);
    pointer_init();
    MouseState s{};
    pointer_status(&s);
    EXPECT_EQ(s.cell_col, 1);
    EXPECT_EQ(s.cell_row, 1);
    EXPECT_TRUE(mouse_visible());
    EXPECT_EQ(pointer_ready, 1);

    mouse_feed_position(40, 16);
    pointer_hide();
    pointer_init(); // no reset, no move, no show
    pointer_status(&s);
    EXPECT_EQ(s.cell_col, 6);
    EXPECT_EQ(s.cell_row, 3);
    EXPECT_FALSE(mouse_visible());
}

TEST_F(Primitives, PutCellWritesOneCellAsAGlyphAndNothingElse) {
    con_window(10, 5, 30, 8);
    con_attr(0x1E);
    ScreenMemory before = screen;
    put_cell(0x18, 40, 12, 0x4F);
    put_cell(0x0D, 1, 25, 0x07);
    EXPECT_EQ(h.text(40, 12, 1), "↑");
    EXPECT_EQ(h.attr(40, 12), 0x4F);
    EXPECT_EQ(h.ch(1, 25), 0x0D);
    EXPECT_EQ(h.cursor_col(), 1); // stays on the cell written last
    EXPECT_EQ(h.cursor_row(), 25);
    for (int r = 0; r < screen_rows; ++r)
        for (int c = 0; c < screen_cols; ++c) {
            if ((r == 11 && c == 39) || (r == 24 && c == 0)) continue;
            ASSERT_EQ(screen.cells[r][c].ch, before.cells[r][c].ch) << r << "," << c;
            ASSERT_EQ(screen.cells[r][c].attr, before.cells[r][c].attr) << r << "," << c;
        }
    ConsoleInfo info;
    con_info(&info);
    EXPECT_EQ(info.win_left, 10);
    EXPECT_EQ(info.win_top, 5);
    EXPECT_EQ(info.win_right, 30);
    EXPECT_EQ(info.win_bottom, 8);
    EXPECT_EQ(info.attr, 0x1E);

    // Off the screen: no cell at all, not the cell the cursor happens to be on.
    before = screen;
    put_cell('X', 81, 1, 0x70);
    put_cell('X', 1, 0, 0x70);
    put_cell('X', 0, 26, 0x70);
    EXPECT_EQ(std::memcmp(screen.cells, before.cells, sizeof screen.cells), 0);
}

TEST_F(Primitives, CursorShapesAndBeeps) {
    set_cursor_shape(1, 12);
    EXPECT_EQ(cursor_shape(), CursorShape::block);
    set_cursor_shape(20, 16);
    EXPECT_EQ(cursor_shape(), CursorShape::hidden);
    set_cursor_shape(11, 12);
    EXPECT_EQ(cursor_shape(), CursorShape::line);
    EXPECT_EQ(screen.cursor_start, 11);
    EXPECT_EQ(screen.cursor_end, 12);

    beep_error();
    beep_done();
    ASSERT_EQ(h.tones.size(), 2u);
    EXPECT_EQ(h.tones[0].hz, 1000u);
    EXPECT_EQ(h.tones[0].length_ms, 500u);
    EXPECT_EQ(h.tones[1].hz, 500u);
    EXPECT_EQ(h.tones[1].start_ms, 500u);
    EXPECT_EQ(h.tones[1].length_ms, 200u);
}

// wait_any_input against scripted input. Each step is delivered at one idle
// poll; the case names the step that must end the wait.
TEST(WaitAnyInput, EndsOnAKeyOrOneNewLeftPress) {
    using Feed = std::function<void()>;
    auto buttons = [](std::vector<int> bits) {
        return Feed([bits] {
            for (int b : bits) mouse_feed_buttons(b);
        });
    };
    Feed key = [] { key_push(key_word_for_char('k')); };
    struct Case {
        const char* name;
        std::vector<int> before; // button changes before the wait starts
        std::vector<Feed> steps;
        int ends_at; // index of the step that ends the wait
    } cases[] = {
        {"left press", {}, {buttons({1}), key}, 0},
        {"left while right is held: status 3", {}, {buttons({2}), buttons({3}), key}, 2},
        {"two presses between polls: count 2", {}, {buttons({1, 0, 1}), key}, 1},
        {"a press released unseen stays counted",
         {},
         {buttons({1, 0}), buttons({1}), buttons({0}), buttons({1}), key},
         3},
        {"a press held from before the wait", {1}, {buttons({1}), key}, 1},
        {"held from before, released, pressed anew", {1}, {buttons({0}), buttons({1}), key}, 1},
        {"right button alone", {}, {buttons({2}), buttons({0}), key}, 2},
        {"a key", {}, {key}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessPresenter p;
        int delivered = -1;
        for (int b : c.before) mouse_feed_buttons(b);
        for (size_t i = 0; i < c.steps.size(); ++i)
            p.then([&delivered, i, step = c.steps[i]] {
                delivered = static_cast<int>(i);
                EXPECT_TRUE(mouse_visible());
                step();
            });
        wait_any_input();
        EXPECT_EQ(delivered, c.ends_at) << c.name;
        EXPECT_FALSE(mouse_visible()) << c.name;
        // A key that ended the wait is gone: the next key read is a fresh one.
        key_push(0x1234);
        EXPECT_EQ(key_read(), 0x1234) << c.name;
    }
}

TEST(WaitAnyInput, TakesAKeyAlreadyWaiting) {
    HeadlessPresenter h;
    key_push(keys::esc);
    wait_any_input(); // the script is empty: a further poll would abort
    key_push(keys::enter);
    EXPECT_EQ(key_read(), keys::enter);
}
} // namespace
