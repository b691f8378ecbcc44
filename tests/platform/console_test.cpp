#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/headless.h"
#include "platform/screen.h"
#include <gtest/gtest.h>
#include <vector>

namespace {
struct Console : ::testing::Test {
    HeadlessPresenter h;
};

TEST_F(Console, WrapsAtTheRightEdgeOfTheWindow) {
    con_window(10, 5, 14, 7);
    con_attr(0x1E);
    con_puts("abcdefg");
    EXPECT_EQ(h.text(10, 5, 5), "abcde");
    EXPECT_EQ(h.text(10, 6, 3), "fg ");
    EXPECT_EQ(h.cursor_col(), 12);
    EXPECT_EQ(h.cursor_row(), 6);
    EXPECT_EQ(h.attr(14, 5), 0x1E);
    EXPECT_EQ(h.ch(15, 5), ' '); // outside the window untouched
}

TEST_F(Console, WritingTheLastCellScrollsAndTheNewRowTakesTheCurrentAttribute) {
    con_window(1, 1, 3, 2);
    con_attr(0x70);
    con_puts("abc");
    con_attr(0x1F);
    con_puts("def");
    EXPECT_EQ(h.text(1, 1, 3), "def");
    EXPECT_EQ(h.text(1, 2, 3), "   ");
    EXPECT_EQ(h.attr(1, 1), 0x1F);
    EXPECT_EQ(h.attr(1, 2), 0x1F);
    EXPECT_EQ(h.cursor_row(), 2);
    EXPECT_EQ(h.cursor_col(), 1);
}

TEST_F(Console, CarriageReturnAndLineFeed) {
    con_window(21, 10, 30, 12);
    con_puts("abc\rX");
    EXPECT_EQ(h.text(21, 10, 3), "Xbc");
    con_puts("\nY"); // next row, same column
    EXPECT_EQ(h.ch(22, 11), 'Y');
    con_puts("\r\n\r\nZ"); // past the bottom row: scroll
    EXPECT_EQ(h.text(21, 10, 3), " Y ");
    EXPECT_EQ(h.ch(21, 12), 'Z');
}

TEST_F(Console, PositionsAreWindowRelativeAndOutOfWindowGotosAreIgnored) {
    con_window(22, 10, 50, 14);
    con_goto(23, 3);
    con_putc('/');
    EXPECT_EQ(h.ch(44, 12), '/');
    con_goto(30, 1); // beyond the window
    EXPECT_EQ(h.cursor_col(), 45);
    ConsoleInfo info;
    con_info(&info);
    EXPECT_EQ(info.win_left, 22);
    EXPECT_EQ(info.win_top, 10);
    EXPECT_EQ(info.win_right, 50);
    EXPECT_EQ(info.win_bottom, 14);
    EXPECT_EQ(info.cur_x, 24);
    EXPECT_EQ(info.cur_y, 3);
}

TEST_F(Console, ColoursAndClear) {
    con_attr(0x07);
    con_background(1);
    con_textcolor(14);
    EXPECT_EQ(con_current_attr(), 0x1E);
    con_textcolor(0x1C); // only the low nibble counts
    EXPECT_EQ(con_current_attr(), 0x1C);
    con_window(2, 2, 4, 3);
    con_puts("xx");
    con_clear();
    for (int y = 2; y <= 3; ++y)
        for (int x = 2; x <= 4; ++x) {
            EXPECT_EQ(h.ch(x, y), ' ');
            EXPECT_EQ(h.attr(x, y), 0x1C);
        }
    EXPECT_EQ(h.attr(5, 2), 0x07);
    EXPECT_EQ(h.cursor_col(), 2);
    EXPECT_EQ(h.cursor_row(), 2);
}

TEST_F(Console, PrintfFormatsHex) {
    con_printf("%04X-%02X %02X", 0x7F0, 0x0A, 0xFF);
    EXPECT_EQ(h.text(1, 1, 11), "07F0-0A FF ");
}

TEST_F(Console, GlyphOutputNeverActsOnControlBytes) {
    con_put_glyph('\n');
    con_write_glyphs("\r\x07", 2);
    EXPECT_EQ(h.ch(1, 1), '\n');
    EXPECT_EQ(h.ch(2, 1), '\r');
    EXPECT_EQ(h.ch(3, 1), 0x07);
    EXPECT_EQ(h.cursor_col(), 4);
    EXPECT_TRUE(h.tones.empty());
}

TEST_F(Console, SaveRestoreRoundTripAndRefusalOffScreen) {
    con_attr(0x1E);
    con_puts("hello");
    std::vector<uint8_t> saved(5 * 2 * 2);
    ASSERT_EQ(con_save(1, 1, 5, 2, saved.data()), 1);
    EXPECT_EQ(saved[0], 'h');
    EXPECT_EQ(saved[1], 0x1E);
    EXPECT_EQ(saved[10], ' '); // second row starts after five cells
    con_clear();
    ASSERT_EQ(con_restore(1, 1, 5, 2, saved.data()), 1);
    EXPECT_EQ(h.text(1, 1, 5), "hello");

    std::vector<uint8_t> probe(4 * 30 * 2, 0xAA);
    EXPECT_EQ(con_save(78, 1, 81, 1, probe.data()), 0);
    EXPECT_EQ(con_save(1, 24, 1, 26, probe.data()), 0);
    EXPECT_EQ(con_save(0, 1, 1, 1, probe.data()), 0);
    EXPECT_EQ(probe[0], 0xAA);
    EXPECT_EQ(con_restore(1, 0, 1, 1, probe.data()), 0);
    EXPECT_EQ(h.ch(1, 1), 'h');
}

TEST_F(Console, StdPutcKeepsTheCellAttribute) {
    con_attr(0x71);
    con_puts("AB");
    con_goto(1, 1);
    std_putc('7');
    EXPECT_EQ(h.ch(1, 1), '7');
    EXPECT_EQ(h.attr(1, 1), 0x71);
    EXPECT_EQ(h.cursor_col(), 2);
}

TEST(Cp437, GlyphsOfTheCharactersTheScreenUses) {
    EXPECT_STREQ(cp437_utf8(0x18), "↑");
    EXPECT_STREQ(cp437_utf8(0x19), "↓");
    EXPECT_STREQ(cp437_utf8(0xCD), "═");
    EXPECT_STREQ(cp437_utf8(0xC9), "╔");
    EXPECT_STREQ(cp437_utf8(0xDF), "▀");
    EXPECT_STREQ(cp437_utf8(0x7F), "⌂");
    EXPECT_STREQ(cp437_utf8(0x00), " ");
    EXPECT_STREQ(cp437_utf8(0xFF), " ");
    EXPECT_EQ(cp437_from_unicode(U'é'), 0x82);
    EXPECT_EQ(cp437_from_unicode(U'A'), 'A');
    EXPECT_EQ(cp437_from_unicode(U'€'), -1);
    EXPECT_EQ(cp437_to_utf8("a\x82/b"), "aé/b");
    EXPECT_EQ(cp437_ascii(0xCD), '=');
    EXPECT_EQ(cp437_ascii(0xC4), '-');
    EXPECT_EQ(cp437_ascii(0xB3), '|');
    EXPECT_EQ(cp437_ascii(0x18), '^');
}
} // namespace
