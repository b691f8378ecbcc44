#include "platform/headless.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "platform/mouse.h"
#include "platform/speaker.h"
#include <gtest/gtest.h>

namespace {
TEST(Keyboard, QueueOrderAndKeyReadyDoesNotConsume) {
    HeadlessPresenter h;
    h.key(0x1E61);
    h.key(keys::enter);
    EXPECT_TRUE(key_ready());
    EXPECT_TRUE(key_ready()); // the second poll delivers Enter behind 'a'
    EXPECT_EQ(key_read(), 0x1E61);
    EXPECT_EQ(key_getch(), 0x0D);
    EXPECT_TRUE(h.script_done());
}

TEST(Keymap, UsKeyboardWords) {
    struct Case {
        uint8_t ch;
        uint16_t word;
    } cases[] = {{'a', 0x1E61},  {'A', 0x1E41},  {'1', 0x0231},  {'!', 0x0221},  {'0', 0x0B30},
                 {' ', 0x3920},  {'s', 0x1F73},  {'Q', 0x1051},  {0x13, 0x1F13}, {0x0D, 0x1C0D},
                 {0x1B, 0x011B}, {0x08, 0x0E08}, {0x7F, 0x0E08}, {0x09, 0x0F09}, {'/', 0x352F},
                 {'\\', 0x2B5C}, {0x82, 0x0082}};
    for (auto c : cases) EXPECT_EQ(key_word_for_char(c.ch), c.word) << "char " << int(c.ch);
}

TEST(Mouse, ShowAndHideNest) {
    HeadlessPresenter h;
    mouse_reset();
    EXPECT_FALSE(mouse_visible());
    mouse_show();
    EXPECT_TRUE(mouse_visible());
    mouse_show(); // already visible: no deeper level
    mouse_hide();
    EXPECT_FALSE(mouse_visible());
    mouse_hide();
    mouse_show();
    EXPECT_FALSE(mouse_visible()); // two hides need two shows
    mouse_show();
    EXPECT_TRUE(mouse_visible());
}

TEST(Mouse, PressCountingAndPositions) {
    HeadlessPresenter h;
    int x, y, bits;
    mouse_set_position(9 * 8, 4 * 8);
    mouse_feed_buttons(1);
    mouse_feed_buttons(0);
    mouse_feed_position(700, 300); // clamped to the screen
    EXPECT_EQ(mouse_status(&x, &y), 0);
    EXPECT_EQ(x, 639);
    EXPECT_EQ(y, 199);
    mouse_feed_buttons(1);
    mouse_feed_buttons(3); // right joins: no new left press
    EXPECT_EQ(mouse_press_info(&bits, &x, &y), 2);
    EXPECT_EQ(bits, 3);
    EXPECT_EQ(x, 639); // the last press
    EXPECT_EQ(y, 199);
    EXPECT_EQ(mouse_press_info(&bits, &x, &y), 0); // restarts at every query
    int col, row;
    mouse_cell(&col, &row);
    EXPECT_EQ(col, 79);
    EXPECT_EQ(row, 24);
}

TEST(Speaker, TonesAndDelaysRunOnTheVirtualClock) {
    HeadlessPresenter h;
    tone_on(1000);
    delay_ms(500);
    tone_off();
    delay_ms(10);
    ASSERT_EQ(h.tones.size(), 1u);
    EXPECT_EQ(h.tones[0].hz, 1000u);
    EXPECT_EQ(h.tones[0].start_ms, 0u);
    EXPECT_EQ(h.tones[0].length_ms, 500u);
    EXPECT_EQ(h.now_ms, 510u);
}
} // namespace
