#include "platform/headless.h"
#include "platform/keymap.h"
#include "platform/mouse.h"
#include "platform/ports.h"
#include "platform/screen.h"
#include "platform/sim/sim_programmer.h"
#include "shell/main_screen.h"
#include "state/state.h"
#include "tests/support/port_tap.h"
#include "tests/support/program_test.h"
#include "tests/support/screen_snapshot.h"
#include "tui/primitives.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Counts every port access: the shell itself must never touch the port.
struct PortWatch : PortDevice {
    int accesses = 0;
    void write(uint16_t, uint8_t) override { ++accesses; }
    uint8_t read(uint16_t) override { return ++accesses, 0xFF; }
};

std::string repeat(const char* glyph, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += glyph;
    return s;
}
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

struct ShellTest : ProgramTest {
    HeadlessPresenter p;
    PortWatch port;

    ShellTest() : ProgramTest(0x5A) {}
    void SetUp() override {
        ProgramTest::SetUp();
        port_attach(&port);
    }
    // Runs the program as a fresh start would, the mouse driver included.
    void run() {
        pointer_ready = 0;
        shell_run();
    }
    void quit() {
        p.keys("q");
        p.keys("y");
    }
};

// The code-list row of an all-0xFF page: address, 16 bytes, no blank after the last.
std::string ff_row(int address) {
    char head[6];
    std::snprintf(head, sizeof head, "%04X-", address);
    std::string row = head;
    for (int k = 0; k < 16; ++k) row += "FF ";
    return row; // on the last row the 53rd cell is not written and stays blank
}

TEST_F(ShellTest, StartupScreen) {
    Cells at_menu;
    p.then([&] {
        const std::string box_top = "╒", box_tr = "╕", side = "│";
        EXPECT_EQ(p.row_text(1), blanks(80));
        EXPECT_EQ(p.row_text(2), blanks(4) + "WIRELARK VER1.0" + blanks(61));
        EXPECT_EQ(p.row_text(3), blanks(4) + repeat("═", 24) + blanks(18) +
                                     "Mfr:ATMEL    Type:AT93C46  " + blanks(7));
        EXPECT_EQ(p.row_text(4), blanks(4) + box_top + repeat("═", 21) + "CODE LIST" +
                                     repeat("═", 23) + box_tr + box_top + "══FUNCTION════" +
                                     box_tr + blanks(5));
        const char* items[15] = {"Type          ", "Read          ", "Auto          ",
                                 "Blank check   ", "Erase         ", "Program       ",
                                 "Verify        ", "lock bit      ", "Load          ",
                                 "Save          ", "eDit          ", "clearMemory   ",
                                 "unlock        ", "abOut         ", "Quit          "};
        for (int i = 0; i < 16; ++i) {
            std::string menu = i < 15 ? items[i] : blanks(14);
            EXPECT_EQ(p.row_text(5 + i),
                      blanks(4) + side + ff_row(i * 16) + side + side + menu + side + blanks(5))
                << "row " << 5 + i;
        }
        EXPECT_EQ(p.row_text(21), blanks(4) + box_top + repeat("═", 37) + "↑PgUp═↓PgDn" +
                                      repeat("═", 21) + box_tr + blanks(5));
        EXPECT_EQ(p.row_text(22),
                  blanks(4) + side +
                      " FileName:NONAME        StartAddr:0000  EndAddr:007F  CheckSum:7F80" +
                      blanks(2) + side + blanks(5));
        EXPECT_EQ(p.row_text(23), blanks(4) + "╘" + repeat("═", 69) + "╛" + blanks(5));
        EXPECT_EQ(p.row_text(24), blanks(80));
        EXPECT_EQ(p.row_text(25), blanks(80));

        // Colours: title, rule, device line, list, menu highlight and hot keys.
        EXPECT_EQ(p.attr(5, 2), 0x1E);
        EXPECT_EQ(p.attr(46, 2), 0x1E);
        EXPECT_EQ(p.attr(5, 3), 0x1C);
        EXPECT_EQ(p.attr(28, 3), 0x1C);
        EXPECT_EQ(p.attr(47, 3), 0x1E); // "Mfr:"
        EXPECT_EQ(p.attr(51, 3), 0x1C); // "ATMEL"
        EXPECT_EQ(p.attr(65, 3), 0x1C); // "AT93C46"
        EXPECT_EQ(p.attr(6, 5), 0x74);  // row address
        EXPECT_EQ(p.attr(11, 5), 0x70); // bytes
        EXPECT_EQ(p.attr(5, 4), 0x7E);  // CODE LIST frame
        EXPECT_EQ(p.attr(60, 4), 0x3E); // FUNCTION frame
        EXPECT_EQ(p.attr(61, 5), 0x64); // T of the selected Type
        EXPECT_EQ(p.attr(62, 5), 0x60);
        EXPECT_EQ(p.attr(61, 6), 0x34); // R of Read
        EXPECT_EQ(p.attr(62, 6), 0x30);
        EXPECT_EQ(p.attr(43, 21), 0x3E); // up arrow
        EXPECT_EQ(p.attr(7, 22), 0x30);  // status label
        EXPECT_EQ(p.attr(69, 22), 0x34); // checksum value
        // The shadows that stay visible are black; everything else is blue.
        for (int row = 5; row <= 24; ++row)
            for (int col : {76, 77}) EXPECT_EQ(p.attr(col, row) >> 4, 0) << col << "," << row;
        for (int col = 7; col <= 77; ++col) EXPECT_EQ(p.attr(col, 24) >> 4, 0) << col;
        for (int col : {1, 6, 78, 80}) EXPECT_EQ(p.attr(col, 24) >> 4, 1) << col;
        EXPECT_EQ(p.attr(78, 10) >> 4, 1);
        EXPECT_EQ(p.attr(1, 1) >> 4, 1);

        EXPECT_EQ(cursor_shape(), CursorShape::hidden);
        EXPECT_TRUE(mouse_visible());
        EXPECT_EQ(image_checksum, 0x7F80);
        for (size_t i = 0; i < image_size; ++i) ASSERT_EQ(image[i], 0xFF) << i;
    });
    quit();
    run();
    EXPECT_EQ(port.accesses, 0);
}

TEST_F(ShellTest, BannerSpellsTheNameInBlueOnLightGrey) {
    banner();
    // Each row read as 0xDF / blank; the letters W I R E L A R K from the left.
    const char* expected[7] = {
        "   #   # ##### ####  ##### #      ###  ####  #   #   ",
        "   #   #   #   #   # #     #     #   # #   # #  #    ",
        "   #   #   #   #   # #     #     #   # #   # # #     ",
        "   # # #   #   ####  ####  #     ##### ####  ##      ",
        "   # # #   #   # #   #     #     #   # # #   # #     ",
        "   ## ##   #   #  #  #     #     #   # #  #  #  #    ",
        "   #   # ##### #   # ##### ##### #   # #   # #   #   ",
    };
    for (int r = 0; r < 7; ++r) {
        std::string seen;
        for (int col = 6; col <= 58; ++col) {
            uint8_t c = p.ch(col, 11 + r);
            EXPECT_TRUE(c == 0xDF || c == ' ') << col;
            EXPECT_EQ(p.attr(col, 11 + r), 0x71) << col;
            seen += c == 0xDF ? '#' : ' ';
        }
        EXPECT_EQ(seen, expected[r]) << "screen row " << 11 + r;
        EXPECT_EQ(p.ch(5, 11 + r), ' ');
        EXPECT_EQ(p.ch(59, 11 + r), ' ');
    }
    for (int col = 6; col <= 58; ++col) {
        EXPECT_EQ(p.ch(col, 10), ' ');
        EXPECT_EQ(p.ch(col, 18), ' ');
    }
    EXPECT_EQ(cursor_shape(), CursorShape::hidden);
}

TEST_F(ShellTest, QuitAnsweredNoLeavesTheScreenAsItWas) {
    const uint16_t answers[] = {key_word_for_char('n'), key_word_for_char('N'), keys::enter,
                                keys::esc};
    for (uint16_t answer : answers) {
        SCOPED_TRACE(answer);
        Cells before;
        p.key(keys::end); // Quit highlighted, as the dialog leaves it
        p.then([&] { before = snapshot(); });
        p.key(keys::enter);
        p.then([&] { EXPECT_EQ(p.text(25, 11, 16), "   Quit?  <Y/N> "); });
        // Neither yes nor no: arrows, other letters, a function key, a click.
        p.key(keys::up);
        p.key(keys::down);
        p.keys("xq7 ");
        p.key(keys::f1);
        p.click(62, 5);
        p.then([&] {
            EXPECT_EQ(p.text(25, 11, 16), "   Quit?  <Y/N> ");
            EXPECT_EQ(p.ch(24, 10), 0xC9);
            EXPECT_EQ(p.ch(56, 12), 0xBC);
            EXPECT_EQ(p.attr(25, 11), 0x1E);
            EXPECT_TRUE(mouse_visible()); // left as the menu left it
        });
        p.key(answer);
        p.then([&] {
            EXPECT_EQ(snapshot(), before);
            EXPECT_EQ(p.attr(61, 19), 0x64); // Quit still selected
        });
        p.key(keys::home);
        quit();
        run();
        EXPECT_TRUE(p.script_done());
    }
}

TEST_F(ShellTest, QuitAnsweredYesLeavesABlankScreen) {
    for (char answer : {'y', 'Y'}) {
        SCOPED_TRACE(answer);
        p.keys("q");
        p.key(key_word_for_char(uint8_t(answer)));
        run();
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) {
                ASSERT_EQ(p.ch(col, row), ' ') << col << "," << row;
                ASSERT_EQ(p.attr(col, row), 0x07) << col << "," << row;
            }
        EXPECT_EQ(cursor_shape(), CursorShape::line);
        EXPECT_EQ(screen.cursor_start, 11);
        EXPECT_EQ(screen.cursor_end, 12);
        EXPECT_EQ(p.cursor_col(), 1);
        EXPECT_EQ(p.cursor_row(), 1);
        EXPECT_FALSE(mouse_visible());
    }
    EXPECT_EQ(port.accesses, 0);
}

TEST_F(ShellTest, LockBitAndUnlockDoNothing) {
    struct Case {
        const char* name;
        std::vector<uint16_t> reach; // keys that highlight the item
        const char* hotkey;
    };
    const Case cases[] = {
        {"lock bit", std::vector<uint16_t>(7, keys::down), "f"},
        {"unlock", {keys::end, keys::up, keys::up}, "u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image_before;
        Cells before;
        for (uint16_t k : c.reach) p.key(k);
        p.then([&] {
            before = snapshot();
            image_before = image;
        });
        p.key(keys::enter);
        p.then([&] {
            EXPECT_EQ(snapshot(), before);
            EXPECT_EQ(image, image_before);
        });
        p.keys(c.hotkey);
        p.then([&] { EXPECT_EQ(snapshot(), before); });
        quit();
        run();
    }
    EXPECT_EQ(port.accesses, 0);
}

// A click on Erase made while Read runs is dropped with the pass: the menu
// comes back and waits, and only a new click opens Erase.
TEST_F(ShellTest, AClickDuringReadChoosesNothing) {
    SimProgrammer sim(quick_sim());
    PortTap tap(&sim);
    tap.after_write = [&](uint16_t, uint8_t) {
        if (tap.writes == 100) p.click_arrives(65, 9);
    };
    port_attach(&tap);
    p.keys("r");
    p.then([&] {
        EXPECT_GT(tap.writes, 100u);
        EXPECT_NE(p.row_text(9).find(ff_row(0x40)), std::string::npos) << "no dialog over it";
    });
    p.click(65, 9);
    p.then([&] { EXPECT_NE(p.row_text(9).find("ERASE"), std::string::npos); });
    p.keys("n");
    quit();
    run();
    EXPECT_TRUE(p.script_done());
}
} // namespace
