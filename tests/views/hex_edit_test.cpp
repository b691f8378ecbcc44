#include "platform/headless.h"
#include "platform/keymap.h"
#include "platform/mouse.h"
#include "platform/screen.h"
#include "state/state.h"
#include "tests/support/program_test.h"
#include "views/code_list.h"
#include "views/hex_edit.h"
#include <cstdio>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace {
// Window-relative editor positions on the absolute screen.
constexpr int screen_col(int c) { return 5 + c; }
constexpr int screen_row(int r) { return 4 + r; }

struct HexEdit : ProgramTest {
    HeadlessPresenter h;

    HexEdit() : ProgramTest(0) {}
    void SetUp() override {
        ProgramTest::SetUp();
        mouse_show(); // the pointer is up while the menu runs
    }
    void start(int type, uint16_t page) {
        device_type = static_cast<int16_t>(type);
        current_page = page;
        draw_code_list();
    }
    // Keys that take the cursor from the first digit of a page to (c, r)
    // without leaving it: Down and Right never redraw inside a page.
    static void go_to(HeadlessPresenter& p, int c, int r) {
        for (int i = 1; i < r; ++i) p.key(keys::down);
        int digit = (c - 6) / 3 * 2 + (c - 6) % 3;
        for (int i = 0; i < digit; ++i) p.key(keys::right);
    }
    void go_to(int c, int r) { go_to(h, c, r); }
    std::string shown_checksum() const { return h.text(69, 22, 4); }
    std::string first_address() const { return h.text(6, 5, 5); }
    uint16_t sum(size_t n) const {
        return static_cast<uint16_t>(std::accumulate(image.begin(), image.begin() + long(n), 0u));
    }
};

TEST_F(HexEdit, EntryKeepsThePageAndPutsABlockCursorOnTheFirstDigit) {
    for (std::size_t i = 0; i < 256; ++i) image[3 * 256 + i] = static_cast<uint8_t>(i);
    start(4, 3);
    image[0] = 1; // a redraw would show it in the checksum
    h.then([&] {
        EXPECT_EQ(current_page, 3);
        EXPECT_EQ(first_address(), "0300-");
        EXPECT_EQ(shown_checksum(), "7F80"); // as drawn before entry: no redraw
        EXPECT_EQ(h.cursor_col(), screen_col(6));
        EXPECT_EQ(h.cursor_row(), screen_row(1));
        EXPECT_EQ(cursor_shape(), CursorShape::block);
        EXPECT_FALSE(mouse_visible());
    });
    h.key(keys::esc);
    hex_edit();
    EXPECT_TRUE(mouse_visible());
}

TEST_F(HexEdit, DigitsAreToldByScanCodeAlone) {
    struct Case {
        uint16_t word;
        uint8_t value;
        char echo;
    } cases[] = {
        {0x0231, 1, '1'},  {0x0221, 1, '1'},  {0x0340, 2, '2'},  {0x0423, 3, '3'},
        {0x0534, 4, '4'},  {0x0635, 5, '5'},  {0x0736, 6, '6'},  {0x0826, 7, '7'},
        {0x0938, 8, '8'},  {0x0A28, 9, '9'},  {0x0B30, 0, '0'},  {0x0B29, 0, '0'},
        {0x1E61, 10, 'A'}, {0x1E41, 10, 'A'}, {0x3062, 11, 'B'}, {0x2E63, 12, 'C'},
        {0x2064, 13, 'D'}, {0x1265, 14, 'E'}, {0x2166, 15, 'F'}, {0x2146, 15, 'F'},
        {0x1E01, 10, 'A'}, // Ctrl+A: still the A key
        {0x1E00, 10, 'A'}, // Alt+A
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key word " << std::hex << c.word);
        HeadlessPresenter fresh;
        std::fill(image.begin(), image.end(), 0x5A);
        start(0, 0);
        fresh.key(c.word);
        fresh.then([&] {
            EXPECT_EQ(image[0], (c.value << 4) | 0x0A) << std::hex << c.word;
            EXPECT_EQ(fresh.ch(screen_col(6), screen_row(1)), c.echo) << std::hex << c.word;
            EXPECT_EQ(fresh.attr(screen_col(6), screen_row(1)), 0x70) << std::hex << c.word;
            EXPECT_EQ(fresh.ch(screen_col(7), screen_row(1)), 'A') << std::hex << c.word;
            EXPECT_EQ(fresh.cursor_col(), screen_col(7)) << std::hex << c.word;
        });
        fresh.key(keys::esc);
        hex_edit();
    }
}

TEST_F(HexEdit, OtherKeysChangeNothing) {
    const uint16_t ignored[] = {keys::enter, keys::backspace, keys::tab, keys::ins,
                                keys::del,   keys::f1,        keys::f10, keys::center,
                                0x4E2B, // keypad plus
                                0x4A2D, // keypad minus
                                0x2267, // g
                                0x1F53, // S
                                0x3920, // blank
                                0x0C2D, // minus on the top row
                                0x0000};
    start(4, 2);
    go_to(9, 4);
    std::string before;
    h.then([&] {
        image[1] = 7; // shows only if something redraws
        before = shown_checksum();
    });
    for (uint16_t k : ignored) h.key(k);
    h.then([&] {
        EXPECT_EQ(shown_checksum(), before);
        EXPECT_EQ(current_page, 2);
        EXPECT_EQ(h.cursor_col(), screen_col(9));
        EXPECT_EQ(h.cursor_row(), screen_row(4));
        EXPECT_EQ(std::count(image.begin(), image.end(), 0), long(image_size) - 1);
    });
    h.key(keys::esc);
    hex_edit();
}

// One key from a start position: where the cursor and the page end up, and
// whether the list was redrawn.
TEST_F(HexEdit, MovementTable) {
    struct Case {
        const char* what;
        int type;
        uint16_t page;
        int c, r;
        uint16_t key;
        uint16_t page_after;
        int c_after, r_after;
        bool redraw;
    } cases[] = {
        {"right high to low digit", 4, 0, 6, 1, keys::right, 0, 7, 1, false},
        {"right low to next high", 4, 0, 7, 1, keys::right, 0, 9, 1, false},
        {"right at the row end", 4, 0, 52, 5, keys::right, 0, 6, 6, false},
        {"right at the page end", 4, 0, 52, 16, keys::right, 1, 6, 1, true},
        {"right at the last page end", 4, 7, 52, 16, keys::right, 7, 52, 16, true},
        {"left low to high digit", 4, 0, 10, 1, keys::left, 0, 9, 1, true},
        {"left high to previous low", 4, 0, 9, 1, keys::left, 0, 7, 1, true},
        {"left at the row start", 4, 0, 6, 6, keys::left, 0, 52, 5, true},
        {"left at the page start", 4, 1, 6, 1, keys::left, 0, 52, 16, true},
        {"left on the first digit", 4, 0, 6, 1, keys::left, 0, 6, 1, true},
        {"up inside the page", 4, 0, 21, 5, keys::up, 0, 21, 4, false},
        {"up off the page top", 4, 3, 21, 1, keys::up, 2, 21, 16, true},
        {"up on row 1 of page 0", 4, 0, 21, 1, keys::up, 0, 21, 1, false},
        {"down inside the page", 4, 0, 31, 5, keys::down, 0, 31, 6, false},
        {"down off the page bottom", 4, 0, 31, 16, keys::down, 1, 31, 1, true},
        {"down on the last page", 4, 7, 31, 16, keys::down, 7, 31, 16, true},
        {"down with the single page", 0, 0, 31, 16, keys::down, 0, 31, 16, true},
        {"home", 4, 5, 30, 7, keys::home, 0, 6, 1, true},
        {"end, AT93C86", 4, 2, 30, 7, keys::end, 7, 6, 1, true},
        {"end, AT93C56", 1, 0, 30, 7, keys::end, 0, 6, 1, true},
        {"end, AT93C76", 3, 0, 30, 7, keys::end, 3, 6, 1, true},
        {"pgup", 4, 3, 30, 7, keys::pgup, 2, 6, 1, true},
        {"pgup on page 0", 4, 0, 30, 7, keys::pgup, 0, 6, 1, true},
        {"pgdn", 2, 0, 30, 7, keys::pgdn, 1, 6, 1, true},
        {"pgdn on the last page", 2, 1, 30, 7, keys::pgdn, 1, 6, 1, true},
        {"keypad 5", 4, 0, 30, 7, keys::center, 0, 30, 7, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        HeadlessPresenter fresh;
        std::fill(image.begin(), image.end(), 0);
        start(k.type, k.page);
        go_to(fresh, k.c, k.r);
        fresh.then([&] {
            image[1] = 1;
            image[3 * 256 + 5] = 1; // on the page too, for the types that cover it
        });
        fresh.key(k.key);
        fresh.then([&] {
            EXPECT_EQ(current_page, k.page_after) << k.what;
            char address[16];
            std::snprintf(address, sizeof address, "%04X-", k.page_after * 256);
            EXPECT_EQ(first_address(), address) << k.what;
            EXPECT_EQ(fresh.cursor_col(), screen_col(k.c_after)) << k.what;
            EXPECT_EQ(fresh.cursor_row(), screen_row(k.r_after)) << k.what;
            EXPECT_EQ(fresh.text(69, 22, 4) != "0000", k.redraw) << k.what;
        });
        fresh.key(keys::esc);
        hex_edit();
    }
}

TEST_F(HexEdit, DigitsFillBytesInOrderAndTheChecksumWaitsForARedraw) {
    image[0x40] = 0x3C;
    start(0, 0);
    go_to(6, 5); // byte 0x40
    h.keys("7e9");
    h.then([&] {
        EXPECT_EQ(image[0x40], 0x7E);
        EXPECT_EQ(image[0x41], 0x90);
        EXPECT_EQ(h.text(6, 9, 11), "0040-7E 90 ");
        EXPECT_EQ(h.cursor_col(), screen_col(10));
        EXPECT_EQ(shown_checksum(), "003C"); // not yet redrawn
    });
    h.key(keys::left); // Left always redraws
    h.then([&] { EXPECT_EQ(shown_checksum(), "010E"); });
    h.key(keys::esc);
    hex_edit();
    EXPECT_EQ(shown_checksum(), "010E");
}

TEST_F(HexEdit, ADigitAtAPageEndTurnsThePage) {
    start(4, 6);
    go_to(52, 16);
    h.key(key_word_for_char('5'));
    h.then([&] {
        EXPECT_EQ(image[0x6FF], 0x05);
        EXPECT_EQ(current_page, 7);
        EXPECT_EQ(first_address(), "0700-");
        EXPECT_EQ(h.cursor_col(), screen_col(6));
        EXPECT_EQ(h.cursor_row(), screen_row(1));
        EXPECT_EQ(shown_checksum(), "0005");
    });
    go_to(52, 16);
    h.keys("c");
    h.then([&] {
        EXPECT_EQ(image[0x7FF], 0x0C);
        EXPECT_EQ(current_page, 7); // the last page: the cursor stays, the list is redrawn
        EXPECT_EQ(h.cursor_col(), screen_col(52));
        EXPECT_EQ(h.cursor_row(), screen_row(16));
        EXPECT_EQ(h.text(6, 20, 52), "07F0-00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0C");
        EXPECT_EQ(shown_checksum(), "0011");
    });
    h.key(keys::esc);
    hex_edit();
}

TEST_F(HexEdit, SmallestChipEditsPastTheDeviceOutsideTheChecksum) {
    start(0, 0);
    go_to(6, 9); // byte 128
    h.keys("ff");
    h.key(keys::down);
    h.key(keys::down);
    h.keys("1");
    h.key(keys::esc);
    hex_edit();
    EXPECT_EQ(image[128], 0xFF);
    EXPECT_EQ(image[128 + 32 + 1], 0x10);
    EXPECT_EQ(h.text(6, 13, 8), "0080-FF ");
    EXPECT_EQ(shown_checksum(), "0000");
    EXPECT_EQ(sum(128), 0);
}

TEST_F(HexEdit, EscReturnsToPageZeroWithAFreshChecksum) {
    start(4, 5);
    h.keys("12");
    h.key(keys::esc);
    hex_edit();
    EXPECT_EQ(image[0x500], 0x12);
    EXPECT_EQ(current_page, 0);
    EXPECT_EQ(first_address(), "0000-");
    EXPECT_EQ(shown_checksum(), "0012");
    EXPECT_TRUE(h.script_done());
}
} // namespace
