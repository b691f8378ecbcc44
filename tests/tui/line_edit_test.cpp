#include "platform/console.h"
#include "platform/headless.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "platform/screen.h"
#include "tui/line_edit.h"
#include "tui/primitives.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
using Keys = std::vector<uint16_t>;

Keys typed(const std::string& text) {
    Keys out;
    for (char c : text) out.push_back(key_word_for_char(static_cast<uint8_t>(c)));
    return out;
}
Keys operator+(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const Keys enter{keys::enter}, esc{keys::esc}, bs{keys::backspace}, home{keys::home},
    end{keys::end}, left{keys::left}, right{keys::right}, ins{keys::ins}, del{keys::del};

// The one-row field of the Load and Save dialogs: inside (25, 11)..(55, 11).
void open_field() {
    con_window(25, 11, 55, 11);
    con_attr(0x1E);
    con_clear();
}

struct Outcome {
    int result;
    std::string buffer; // up to the NUL
    std::string screen; // the 30 cells of the field
    int cursor;         // 1-based column within the field
};

Outcome run(const Keys& keys, const std::string& initial = std::string(30, ' ')) {
    HeadlessPresenter h;
    open_field();
    for (uint16_t k : keys) h.key(k);
    std::vector<char> buffer(initial.begin(), initial.end());
    buffer.push_back('\0');
    int result = line_edit(buffer.data());
    EXPECT_TRUE(h.script_done());
    std::string field;
    for (int c = 25; c < 55; ++c) field += char(h.ch(c, 11));
    return {result, buffer.data(), field, h.cursor_col() - 24};
}

TEST(LineEdit, KeysInBufferAndResultOut) {
    const std::string blanks(30, ' ');
    struct Case {
        const char* name;
        Keys keys;
        int result;
        std::string buffer;
        int cursor;
    } cases[] = {
        {"abc Enter", typed("abc") + enter, 0, "abc", 4},
        {"Enter at once", enter, 0, "", 1},
        {"overwrite at Home", typed("abc") + home + typed("x") + enter, 0, "xbc", 2},
        {"insert at Home", typed("abc") + home + ins + typed("x") + enter, 0, "xabc", 2},
        {"insert in the middle", typed("abc") + left + ins + typed("X") + enter, 0, "abXc", 4},
        {"Backspace", typed("abc") + bs + enter, 0, "ab", 3},
        {"Backspace at Home takes the first", typed("abc") + bs + home + bs + enter, 0, "b", 1},
        {"Backspace mid-text", typed("abcd") + left + left + bs + enter, 0, "acd", 2},
        {"Backspace on nothing", bs + typed("a") + enter, 0, "a", 2},
        {"Del at Home", typed("abc") + home + del + enter, 0, "bc", 1},
        {"Del after End", typed("abc") + end + del + enter, 0, "abc", 4},
        {"Del at the last", typed("abc") + left + del + enter, 0, "ab", 3},
        {"Right past the end", typed("abc") + right + typed("x") + enter, 0, "abcx", 5},
        {"Right within the text", typed("abc") + home + right + right + typed("X") + enter, 0,
         "abX", 4},
        {"End after Home", typed("abc") + home + end + typed("x") + enter, 0, "abcx", 5},
        {"Left in column 1", left + typed("x") + enter, 0, "x", 2},
        {"Left twice", typed("abc") + left + left + typed("x") + enter, 0, "axc", 3},
        {"Ins twice is overwrite again", typed("abc") + home + ins + ins + typed("x") + enter, 0,
         "xbc", 2},
        {"Esc keeps the field whole", typed("abc") + esc, -1, "abc" + std::string(27, ' '), 4},
        {"Esc after Del", typed("abc") + home + del + esc, -1, "bc" + std::string(28, ' '), 1},
        {"keys that do not apply",
         Keys{keys::up, keys::f1, keys::pgdn, 0x4C00} + typed("a") + enter, 0, "a", 2},
        {"control characters are stored", Keys{0x240A, 0x2207, 0x0F09} + enter, 0, "\n\a\t", 4},
        {"bytes from 0x80", Keys{0x0082, 0x00E1} + enter, 0, "\x82\xE1", 3},
        {"overwrite fills 30 and refuses the 31st", typed(std::string(30, 'a') + "b") + enter, 0,
         std::string(30, 'a'), 31},
        {"overwrite inside a full field", typed(std::string(30, 'a')) + home + typed("z") + enter,
         0, "z" + std::string(29, 'a'), 2},
        {"insert refuses the 31st in the middle",
         typed(std::string(30, 'a')) + home + right + ins + typed("z") + enter, 0,
         std::string(30, 'a'), 2},
        {"insert up to 30", typed(std::string(29, 'a')) + home + ins + typed("yz") + enter, 0,
         "y" + std::string(29, 'a'), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c.keys);
        EXPECT_EQ(o.result, c.result) << c.name;
        EXPECT_EQ(o.buffer, c.buffer) << c.name;
        EXPECT_EQ(o.cursor, c.cursor) << c.name;
        // The field on screen is the buffer as edited, blanks after the text.
        std::string shown = c.buffer;
        shown.resize(30, ' ');
        EXPECT_EQ(o.screen, shown) << c.name;
    }
}

TEST(LineEdit, WhateverTheBufferHeldCountsAsEmpty) {
    const std::string initial = "old.bin" + std::string(23, ' ');
    Outcome typed_over = run(typed("x") + enter, initial);
    EXPECT_EQ(typed_over.buffer, "x");
    Outcome kept = run(esc, initial);
    EXPECT_EQ(kept.result, -1);
    EXPECT_EQ(kept.buffer, initial);
    EXPECT_EQ(kept.screen, std::string(30, ' ')); // never drawn at entry
}

TEST(LineEdit, ControlCharactersShowAsGlyphsAndDoNothing) {
    HeadlessPresenter h;
    open_field();
    h.keys("a");
    h.key(0x240A); // Ctrl+J
    h.key(0x2207); // Ctrl+G
    h.key(0x2E03); // Ctrl+C
    h.then([&h] {
        EXPECT_EQ(h.text(25, 11, 4), "a◙•♥");
        EXPECT_EQ(h.cursor_row(), 11);
        EXPECT_EQ(h.cursor_col(), 29);
        EXPECT_EQ(h.text(25, 12, 4), "    ");
    });
    h.key(keys::home);
    h.key(keys::ins);
    h.key(key_word_for_char('z')); // the redraw shows them as glyphs too
    h.key(keys::enter);
    char buffer[31];
    std::memset(buffer, ' ', 30);
    buffer[30] = '\0';
    EXPECT_EQ(line_edit(buffer), 0);
    EXPECT_STREQ(buffer, "za\n\a\x03");
    EXPECT_EQ(h.text(25, 11, 6), "za◙•♥ ");
    EXPECT_TRUE(h.tones.empty());
}

TEST(LineEdit, CursorShapes) {
    HeadlessPresenter h;
    open_field();
    set_cursor_shape(20, 16);
    h.then([&h] {
        EXPECT_EQ(cursor_shape(), CursorShape::line);
        EXPECT_EQ(h.cursor_col(), 25);
        EXPECT_EQ(h.cursor_row(), 11);
        key_push(keys::ins);
    });
    h.then([] {
        EXPECT_EQ(screen.cursor_start, 1);
        EXPECT_EQ(screen.cursor_end, 12);
        key_push(keys::ins);
    });
    h.then([] {
        EXPECT_EQ(screen.cursor_start, 11);
        EXPECT_EQ(screen.cursor_end, 12);
        key_push(keys::ins);
    });
    h.key(keys::esc);
    char buffer[] = "          ";
    EXPECT_EQ(line_edit(buffer), -1);
    EXPECT_EQ(cursor_shape(), CursorShape::block); // left as the last mode had it
}

TEST(LineEdit, ANarrowFieldAndNoField) {
    Outcome o = run(typed("abcd") + left + ins + typed("X") + enter, "   ");
    EXPECT_EQ(o.buffer, "abc"); // W = 3: the fourth is refused, then insert is too
    HeadlessPresenter h;
    open_field();
    h.keys("ab");
    h.key(keys::enter);
    char empty[] = "";
    EXPECT_EQ(line_edit(empty), 0);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(line_edit(nullptr), -1);
}
} // namespace
