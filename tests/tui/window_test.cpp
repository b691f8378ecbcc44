#include "platform/console.h"
#include "platform/headless.h"
#include "platform/screen.h"
#include "tui/window.h"
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
std::vector<size_t> requests;
bool refuse = false;
void* recording_allocate(size_t size) {
    requests.push_back(size);
    return refuse ? nullptr : std::malloc(size);
}

struct Windows : ::testing::Test {
    HeadlessPresenter h;
    void SetUp() override {
        requests.clear();
        refuse = false;
        tui_allocate = recording_allocate;
        // Every cell different, so that a misplaced restore shows.
        for (int r = 0; r < screen_rows; ++r)
            for (int c = 0; c < screen_cols; ++c)
                screen.cells[r][c] = {uint8_t('A' + (r * 7 + c) % 26), uint8_t((r * 3 + c) % 128)};
    }
    void TearDown() override { tui_allocate = std::malloc; }
    static bool same_cells(const ScreenMemory& a, const ScreenMemory& b) {
        return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0;
    }
    static void expect_window(int l, int t, int r, int b) {
        ConsoleInfo info;
        con_info(&info);
        EXPECT_EQ(info.win_left, l);
        EXPECT_EQ(info.win_top, t);
        EXPECT_EQ(info.win_right, r);
        EXPECT_EQ(info.win_bottom, b);
    }
};

TEST_F(Windows, NewWindowCopiesTheStyleAndDrawsNothing) {
    ScreenMemory before = screen;
    TextWindow* w = new_window(25, 11, 55, 11, 3, 0x1E, "T");
    EXPECT_EQ(w->inner_left, 25);
    EXPECT_EQ(w->inner_bottom, 11);
    EXPECT_EQ(std::memcmp(w->border, border_styles[3], sizeof w->border), 0);
    EXPECT_EQ(w->border[0], 0xD6);
    EXPECT_EQ(w->attr, 0x1E);
    EXPECT_EQ(w->saved_cells, nullptr);
    EXPECT_EQ(w->open_flags, 0);
    EXPECT_TRUE(same_cells(before, screen));
    close_window(w);
}

TEST_F(Windows, OneRowDialogSavesFrameAndShadow) {
    ScreenMemory before = screen;
    TextWindow* w = new_window(25, 11, 55, 11, 2, 0x1E, "");
    open_window(w);
    ASSERT_EQ(requests.size(), 2u); // record, block
    EXPECT_EQ(requests[1], 280u);   // columns 24..58 of rows 10..13
    const uint8_t* saved = w->saved_cells;
    for (int r = 10; r <= 13; ++r)
        for (int c = 24; c <= 58; ++c) {
            ASSERT_EQ(*saved++, before.cells[r - 1][c - 1].ch) << c << "," << r;
            ASSERT_EQ(*saved++, before.cells[r - 1][c - 1].attr) << c << "," << r;
        }
    close_window(w);
}

TEST_F(Windows, DoubleLineDialogCellByCell) {
    ScreenMemory before = screen;
    con_window(1, 1, 80, 25);
    con_attr(0x17); // the shadow keeps this foreground and takes background 0
    TextWindow* w = new_window(22, 10, 50, 14, 2, 0x1E, "");
    open_window(w);

    std::string top = "╔", bottom = "╚";
    for (int i = 0; i < 29; ++i) top += "═", bottom += "═";
    EXPECT_EQ(h.text(21, 9, 31), top + "╗");
    EXPECT_EQ(h.text(21, 15, 31), bottom + "╝");
    EXPECT_EQ(h.ch(21, 9), 0xC9);
    for (int c = 22; c <= 50; ++c) EXPECT_EQ(h.ch(c, 9), 0xCD) << c;
    EXPECT_EQ(h.ch(51, 9), 0xBB);
    EXPECT_EQ(h.ch(21, 15), 0xC8);
    for (int c = 22; c <= 50; ++c) EXPECT_EQ(h.ch(c, 15), 0xCD) << c;
    EXPECT_EQ(h.ch(51, 15), 0xBC);
    for (int r = 10; r <= 14; ++r) {
        EXPECT_EQ(h.ch(21, r), 0xBA) << r;
        EXPECT_EQ(h.ch(51, r), 0xBA) << r;
        EXPECT_EQ(h.text(22, r, 29), std::string(29, ' ')) << r;
        for (int c = 21; c <= 51; ++c) EXPECT_EQ(h.attr(c, r), 0x1E) << c << "," << r;
    }
    for (int c = 21; c <= 51; ++c) {
        EXPECT_EQ(h.attr(c, 9), 0x1E) << c;
        EXPECT_EQ(h.attr(c, 15), 0x1E) << c;
    }
    // Shadow: two columns on the right from the top row of the inside, one row
    // below from the second column on.
    for (int r = 10; r <= 16; ++r)
        for (int c : {52, 53}) {
            EXPECT_EQ(h.ch(c, r), ' ') << c << "," << r;
            EXPECT_EQ(h.attr(c, r), 0x07) << c << "," << r;
        }
    for (int c = 23; c <= 53; ++c) {
        EXPECT_EQ(h.ch(c, 16), ' ') << c;
        EXPECT_EQ(h.attr(c, 16), 0x07) << c;
    }
    // Outside frame and shadow nothing moved.
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            bool covered = (c >= 21 && c <= 51 && r >= 9 && r <= 15) ||
                           (c >= 52 && c <= 53 && r >= 10 && r <= 16) ||
                           (r == 16 && c >= 23 && c <= 53);
            if (covered) continue;
            ASSERT_EQ(h.ch(c, r), before.cells[r - 1][c - 1].ch) << c << "," << r;
            ASSERT_EQ(h.attr(c, r), before.cells[r - 1][c - 1].attr) << c << "," << r;
        }
    expect_window(22, 10, 50, 14);
    EXPECT_EQ(con_current_attr(), 0x1E);
    EXPECT_EQ(h.cursor_col(), 22);
    EXPECT_EQ(h.cursor_row(), 10);
    con_puts("\r\n\r\nHello");
    EXPECT_EQ(h.text(22, 12, 5), "Hello");
    close_window(w);
}

TEST_F(Windows, TitlesAreCentredInTheTopEdge) {
    const std::string status_title = std::string(17, '\xCD') + "\x18PgUp\xCD\x19PgDn";
    struct Case {
        int l, t, r, b;
        std::string title;
        int start; // first column of the title on row t - 1
    } cases[] = {
        {6, 5, 58, 20, "CODE LIST", 27},
        {61, 5, 74, 20, "FUNCTION", 63},
        {6, 22, 74, 22, status_title, 26},
        {10, 3, 13, 4, "ODD", 10}, // (10 + 13 - 3) / 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        HeadlessPresenter p;
        TextWindow* w = new_window(c.l, c.t, c.r, c.b, 4, 0x3E, c.title.c_str());
        open_window(w);
        int n = static_cast<int>(c.title.size());
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(p.ch(c.start + i, c.t - 1), uint8_t(c.title[static_cast<std::size_t>(i)]))
                << c.title << " " << i;
        if (c.start > c.l) {
            EXPECT_EQ(p.ch(c.start - 1, c.t - 1), 0xCD) << c.title;
        }
        if (c.start + n <= c.r) {
            EXPECT_EQ(p.ch(c.start + n, c.t - 1), 0xCD) << c.title;
        }
        EXPECT_EQ(p.ch(c.l - 1, c.t - 1), 0xD5) << c.title;
        EXPECT_EQ(p.ch(c.r + 1, c.t - 1), 0xB8) << c.title;
        close_window(w);
    }
    HeadlessPresenter p;
    TextWindow* w = new_window(6, 22, 74, 22, 4, 0x3E, status_title.c_str());
    open_window(w);
    EXPECT_EQ(p.text(43, 21, 11), "↑PgUp═↓PgDn");
    close_window(w);
}

TEST_F(Windows, EmptyTitleLeavesTheEdgeWholeAndCornersWinOverALongTitle) {
    TextWindow* plain = new_window(10, 3, 20, 4, 1, 0x70, "");
    open_window(plain);
    EXPECT_EQ(h.text(9, 2, 13), "┌───────────┐");
    close_window(plain);
    TextWindow* none = new_window(10, 3, 20, 4, 1, 0x70, nullptr);
    open_window(none);
    EXPECT_EQ(h.text(9, 2, 13), "┌───────────┐");
    close_window(none);
    TextWindow* longer = new_window(10, 3, 12, 4, 1, 0x70, "ABCDEFG"); // starts at column 7
    open_window(longer);
    EXPECT_EQ(h.text(7, 2, 7), "AB┌DEF┐");
    close_window(longer);
}

TEST_F(Windows, StyleZeroDrawsOnlyTheShadowAndTheInside) {
    ScreenMemory before = screen;
    TextWindow* w = new_window(10, 3, 20, 4, 0, 0x70, "TITLE");
    open_window(w);
    EXPECT_EQ(h.ch(9, 2), before.cells[1][8].ch); // no frame cell is written
    EXPECT_EQ(h.ch(15, 2), before.cells[1][14].ch);
    EXPECT_EQ(h.text(10, 3, 11), std::string(11, ' '));
    EXPECT_EQ(h.attr(10, 3), 0x70);
    EXPECT_EQ(h.attr(22, 3) & 0xF0, 0x00); // shadow
    close_window(w);
    EXPECT_TRUE(same_cells(before, screen));
}

TEST_F(Windows, OpenTwiceAndHideTwiceChangeNothing) {
    TextWindow* w = new_window(25, 11, 55, 11, 2, 0x1E, "");
    open_window(w);
    con_puts("text");
    uint8_t* block = w->saved_cells;
    ScreenMemory drawn = screen;
    size_t allocations = requests.size();
    open_window(w);
    EXPECT_EQ(w->saved_cells, block);
    EXPECT_EQ(requests.size(), allocations);
    EXPECT_TRUE(same_cells(drawn, screen));
    EXPECT_EQ(h.cursor_col(), 29); // still after "text"

    hide_window(w);
    EXPECT_EQ(w->saved_cells, nullptr);
    EXPECT_EQ(w->open_flags & 1, 0);
    con_window(2, 2, 9, 3);
    ScreenMemory hidden = screen;
    hide_window(w);
    EXPECT_TRUE(same_cells(hidden, screen));
    expect_window(2, 2, 9, 3);

    open_window(w); // a hidden window opens again
    EXPECT_EQ(w->open_flags & 1, 1);
    expect_window(25, 11, 55, 11);
    close_window(w);
    expect_window(2, 2, 9, 3);
    EXPECT_TRUE(same_cells(hidden, screen));
}

TEST_F(Windows, CloseRestoresEveryCellAndTheWindowBefore) {
    con_window(6, 5, 58, 20);
    con_attr(0x71);
    ScreenMemory before = screen;
    TextWindow* w = new_window(25, 11, 55, 11, 2, 0x1E, "PROGRAM");
    open_window(w);
    con_puts("  Program?  <Y/N> ");
    close_window(w);
    EXPECT_TRUE(same_cells(before, screen));
    expect_window(6, 5, 58, 20);
    EXPECT_EQ(con_current_attr(), 0x1E); // the attribute stays the closed window's
    EXPECT_EQ(h.cursor_col(), 6);
    EXPECT_EQ(h.cursor_row(), 5);
}

TEST_F(Windows, NestedWindowsClosedInReverseGiveTheScreenBack) {
    ScreenMemory before = screen;
    TextWindow* code = new_window(6, 5, 58, 20, 4, 0x7E, "CODE LIST");
    TextWindow* status = new_window(6, 22, 74, 22, 4, 0x3E, "status");
    TextWindow* dialog = new_window(22, 10, 50, 14, 2, 0x1E, "");
    TextWindow* inner = new_window(25, 11, 55, 11, 2, 0x1E, "LOAD");
    open_window(code);
    ScreenMemory one = screen;
    open_window(status);
    ScreenMemory two = screen;
    open_window(dialog);
    con_puts("under");
    ScreenMemory three = screen;
    open_window(inner);
    con_puts("file.bin");
    close_window(inner);
    EXPECT_TRUE(same_cells(three, screen));
    expect_window(22, 10, 50, 14);
    close_window(dialog);
    EXPECT_TRUE(same_cells(two, screen));
    expect_window(6, 22, 74, 22);
    close_window(status);
    EXPECT_TRUE(same_cells(one, screen));
    close_window(code);
    EXPECT_TRUE(same_cells(before, screen));
    expect_window(1, 1, 80, 25);
}

TEST_F(Windows, NoSpaceForTheSavedBlock) {
    con_window(30, 2, 60, 3);
    con_attr(0x4F);
    con_goto(3, 2);
    ScreenMemory before = screen;
    TextWindow* w = new_window(25, 11, 55, 11, 2, 0x1E, "");
    refuse = true;
    open_window(w);
    refuse = false;
    EXPECT_EQ(w->open_flags & 1, 0);
    EXPECT_EQ(w->saved_cells, nullptr);
    EXPECT_EQ(h.text(32, 3, 20), "No space for buffer!");
    EXPECT_EQ(h.attr(32, 3), 0x4F);
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            if (r == 3 && c >= 32 && c < 52) continue;
            ASSERT_EQ(h.ch(c, r), before.cells[r - 1][c - 1].ch) << c << "," << r;
            ASSERT_EQ(h.attr(c, r), before.cells[r - 1][c - 1].attr) << c << "," << r;
        }
    expect_window(30, 2, 60, 3);
    ScreenMemory after = screen;
    close_window(w); // only the record goes
    EXPECT_TRUE(same_cells(after, screen));
    expect_window(30, 2, 60, 3);
}

TEST_F(Windows, AWindowOffTheScreenSaysSoAndTouchesOnlyScreenCells) {
    con_window(1, 1, 80, 1);
    ScreenMemory before = screen;
    TextWindow* w = new_window(70, 20, 78, 23, 2, 0x1E, "WIDE TITLE OFF THE EDGE");
    open_window(w);
    EXPECT_EQ(h.text(1, 1, 17), "Fail to save text");
    EXPECT_EQ(w->open_flags & 1, 1);
    EXPECT_EQ(h.ch(69, 19), 0xC9);
    EXPECT_EQ(h.ch(79, 24), 0xBC);
    EXPECT_EQ(h.attr(80, 25) & 0xF0, 0);            // the shadow, clipped at the edge
    EXPECT_EQ(h.ch(1, 25), before.cells[24][0].ch); // nothing wrapped round
    expect_window(70, 20, 78, 23);
    hide_window(w);
    expect_window(1, 1, 80, 1);
    close_window(w);
}

TEST_F(Windows, AnInsideOffTheScreenLeavesTheActiveWindowUncleared) {
    // Frame cells that fall on the screen are drawn; the caller's window keeps
    // its text.
    struct Case {
        int l, t, r, b;
    } cases[] = {{81, 5, 85, 6}, {10, 26, 20, 27}, {-10, -10, -5, -5}};
    for (auto c : cases) {
        HeadlessPresenter p;
        con_window(1, 1, 80, 2);
        con_puts("caller");
        TextWindow* w = new_window(c.l, c.t, c.r, c.b, 2, 0x1E, "");
        open_window(w);
        EXPECT_EQ(p.text(1, 1, 23), "callerFail to save text") << c.l << "," << c.t;
        EXPECT_EQ(p.text(24, 1, 57), std::string(57, ' ')) << c.l << "," << c.t;
        EXPECT_EQ(p.attr(1, 1), 0x07) << c.l << "," << c.t; // not cleared in 0x1E
        close_window(w);
    }
}

TEST_F(Windows, ARecordThatCannotBeHadEndsTheProgram) {
    EXPECT_EXIT(
        {
            refuse = true;
            new_window(1, 1, 2, 2, 1, 0x07, "");
        },
        ::testing::ExitedWithCode(1), "wirelark: out of memory for a window");
}
} // namespace
