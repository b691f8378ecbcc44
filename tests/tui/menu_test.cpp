#include "platform/headless.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "platform/mouse.h"
#include "platform/screen.h"
#include "shell/main_screen.h"
#include "state/state.h"
#include "tests/support/program_test.h"
#include "tests/support/recording_presenter.h"
#include "tui/menu.h"
#include "tui/primitives.h"
#include "tui/window.h"
#include "views/code_list.h"
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// The shell's own menu: its texts and hot keys.
const char* const* const items = menu_items;

struct Menu : ProgramTest {
    HeadlessPresenter h;
    TextWindow* window = nullptr;
    FunctionMenu* menu = nullptr;
    void SetUp() override {
        ProgramTest::SetUp();
        menu_page_redraw = draw_code_list; // as the shell registers it
        window = new_window(61, 5, 74, 20, 4, 0x3E, "FUNCTION");
        open_window(window);
        menu = menu_new(items, menu_hotkeys, 0x30);
    }
    void TearDown() override {
        menu_free(menu);
        close_window(window);
        menu_page_redraw = nullptr;
        ProgramTest::TearDown();
    }
    // Rows whose last cell (a blank in every item) carries the highlight.
    std::vector<int> highlighted() const {
        std::vector<int> rows;
        for (int r = 5; r <= 19; ++r)
            if (h.attr(74, r) == 0x60) rows.push_back(r);
        return rows;
    }
};

TEST_F(Menu, NewCountsTheItemsAndDrawsNothing) {
    EXPECT_EQ(menu->item_count, 15);
    EXPECT_EQ(menu->selected, 0);
    EXPECT_EQ(menu->selected_row, 1);
    EXPECT_EQ(menu->first_item, 0);
    EXPECT_EQ(menu->normal_attr, 0x30);
    EXPECT_EQ(h.ch(61, 5), ' ');
    const char* none[] = {nullptr};
    FunctionMenu* empty = menu_new(none, nullptr, 0x30);
    EXPECT_EQ(empty->item_count, 0);
    menu_free(empty);
}

TEST_F(Menu, DrawShowsEveryItemWithRedHotKeyLetters) {
    menu_draw(menu, window);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(h.text(61, 5 + i, 14), items[i]) << i;
    EXPECT_EQ(h.ch(61, 20), ' ');
    EXPECT_EQ(highlighted(), std::vector<int>{5});

    // Blank check, plain: B in 0x34, the rest in 0x30.
    EXPECT_EQ(h.attr(61, 8), 0x34);
    for (int c = 62; c <= 74; ++c) EXPECT_EQ(h.attr(c, 8), 0x30) << c;
    menu_select(menu, window, 4);
    EXPECT_EQ(h.attr(61, 8), 0x64);
    for (int c = 62; c <= 74; ++c) EXPECT_EQ(h.attr(c, 8), 0x60) << c;
    EXPECT_EQ(h.attr(61, 5), 0x34); // Type back in the plain colours
    EXPECT_EQ(h.attr(62, 5), 0x30);
    EXPECT_EQ(highlighted(), std::vector<int>{8});
    EXPECT_EQ(menu->selected, 3);
    EXPECT_EQ(con_current_attr(), 0x30);

    // The red letters of every item, as a row of marks.
    menu_select(menu, window, 1);
    const char* letters[] = {"T", "R", "A", "B", "E", "P", "V", "",
                             "L", "S", "D", "M", "",  "O", "Q"};
    for (int i = 1; i < 15; ++i) {
        std::string red;
        for (int c = 61; c <= 74; ++c)
            if (h.attr(c, 5 + i) == 0x34) red += char(h.ch(c, 5 + i));
        EXPECT_EQ(red, letters[i]) << i;
    }
}

TEST_F(Menu, DrawItemClearsTheBrightBitOfOtherCharacters) {
    draw_item("aZ\x18", 3, 24, 0x3F);
    EXPECT_EQ(h.attr(3, 24), 0x37);
    EXPECT_EQ(h.attr(4, 24), 0x34);
    EXPECT_EQ(h.attr(5, 24), 0x37);
    EXPECT_EQ(h.text(3, 24, 3), "aZ↑");
}

TEST_F(Menu, HotKeyTable) {
    const char letters[] = "TRABEPVFLSDMUOQ";
    for (int i = 0; i < menu_item_count; ++i) {
        EXPECT_EQ(
            find_hotkey(menu_hotkeys, menu_item_count, scan_code_for_char(uint8_t(letters[i]))), i)
            << i;
    }
    EXPECT_EQ(find_hotkey(menu_hotkeys, menu_item_count, 0x08), -1); // the 7 of the main keyboard
    EXPECT_EQ(find_hotkey(menu_hotkeys, menu_item_count, 0x1C), -1);
    EXPECT_EQ(find_hotkey(menu_hotkeys, menu_item_count, 0), -1);
    EXPECT_EQ(find_hotkey(nullptr, menu_item_count, 0x14), -1);
}

TEST(MenuKeys, KeysMoveAndChoose) {
    auto downs = [](int n) {
        std::vector<uint16_t> k(size_t(n), keys::down);
        k.push_back(keys::enter);
        return k;
    };
    struct Case {
        const char* name;
        std::vector<uint16_t> keys;
        int chosen;
    } cases[] = {
        {"Enter at once", {keys::enter}, 0},
        {"Up on the first wraps to Quit", {keys::up, keys::enter}, 14},
        {"Down on the last wraps to the first", {keys::end, keys::down, keys::enter}, 0},
        {"Down and Up", {keys::down, keys::down, keys::down, keys::up, keys::enter}, 2},
        {"Down fourteen times", downs(14), 14},
        {"Down fifteen times", downs(15), 0},
        {"End then Home", {keys::end, keys::home, keys::enter}, 0},
        {"End", {keys::end, keys::enter}, 14},
        {"s", {0x1F73}, 9},
        {"Shift+S", {0x1F53}, 9},
        {"Ctrl+S", {0x1F13}, 9},
        {"Alt+S", {0x1F00}, 9},
        {"q", {0x1071}, 14},
        {"p after moving", {keys::end, 0x1970}, 5},
        {"f of lock bit", {0x2166}, 7},
        {"Ctrl+M is the M key, not Enter", {0x320D}, 11},
    };
    for (auto& c : cases) {
        HeadlessPresenter h;
        TextWindow* w = new_window(61, 5, 74, 20, 4, 0x3E, "FUNCTION");
        open_window(w);
        FunctionMenu* m = menu_new(items, menu_hotkeys, 0x30);
        mouse_show(); // as the shell's pointer_init leaves it
        for (uint16_t k : c.keys) h.key(k);
        EXPECT_EQ(menu_run(m, w), c.chosen) << c.name;
        EXPECT_TRUE(h.script_done()) << c.name;
        EXPECT_EQ(h.attr(74, 5 + c.chosen), 0x60) << c.name;
        int lit = 0;
        for (int r = 5; r <= 19; ++r) lit += h.attr(74, r) == 0x60;
        EXPECT_EQ(lit, 1) << c.name;
        EXPECT_EQ(cursor_shape(), CursorShape::hidden) << c.name;
        EXPECT_TRUE(mouse_visible()) << c.name;
        menu_free(m);
        close_window(w);
    }
}

TEST_F(Menu, KeysWithoutAnActionChangeNothing) {
    h.key(keys::down);
    h.then([this] {
        ScreenMemory before = screen;
        uint16_t page = current_page;
        for (uint16_t k : {uint16_t(0x0837), keys::esc, keys::tab, keys::f1, keys::center,
                           keys::left, keys::right, keys::ins, keys::del, uint16_t(0x0231)})
            h.key(k);
        h.then([this, before, page] {
            EXPECT_EQ(std::memcmp(screen.cells, before.cells, sizeof screen.cells), 0);
            EXPECT_EQ(current_page, page);
            h.key(keys::enter);
        });
    });
    EXPECT_EQ(menu_run(menu, window), 1);
}

TEST_F(Menu, TheChoiceStaysForTheNextRun) {
    h.key(0x1265); // e
    EXPECT_EQ(menu_run(menu, window), 4);
    menu_draw(menu, window); // a command's dialog would have covered it
    h.key(keys::enter);
    EXPECT_EQ(menu_run(menu, window), 4);
    EXPECT_EQ(highlighted(), std::vector<int>{9});
}

TEST_F(Menu, ClicksOnItemsChooseThemAndClicksElsewhereDoNothing) {
    struct Case {
        int col, row;
        int chosen; // -1: nothing happens, Enter then takes the first item
    } cases[] = {
        {61, 5, 0},   {74, 5, 0},   {67, 12, 7},  {74, 19, 14}, {61, 8, 3},
        {60, 10, -1}, {75, 10, -1}, {65, 20, -1}, {65, 4, -1},  {65, 21, -1},
        {30, 10, -1}, {45, 23, -1}, {52, 23, -1}, {48, 21, -1}, {42, 21, -1},
    };
    for (auto c : cases) {
        HeadlessPresenter p;
        TextWindow* w = new_window(61, 5, 74, 20, 4, 0x3E, "FUNCTION");
        open_window(w);
        FunctionMenu* m = menu_new(items, menu_hotkeys, 0x30);
        p.click(c.col, c.row);
        p.key(keys::enter);
        EXPECT_EQ(menu_run(m, w), c.chosen < 0 ? 0 : c.chosen) << c.col << "," << c.row;
        EXPECT_EQ(p.script_done(), c.chosen < 0) << c.col << "," << c.row;
        EXPECT_EQ(current_page, 0) << c.col << "," << c.row;
        menu_free(m);
        close_window(w);
    }
}

TEST_F(Menu, AClickCountsOnlyOnTheItemsText) {
    const char* short_items[] = {"Ab", "Longer", nullptr};
    FunctionMenu* m = menu_new(short_items, nullptr, 0x30);
    h.click(63, 5); // just past "Ab"
    h.click(66, 6); // on the last letter of "Longer"
    EXPECT_EQ(menu_run(m, window), 1);
    EXPECT_FALSE(h.script_done()); // the release is still to come
    menu_free(m);
}

TEST_F(Menu, AButtonHeldOntoAnItemIsNoClick) {
    h.mouse_move(30, 10);
    h.mouse_buttons(1); // the click on nothing
    h.mouse_move(65, 10);
    h.mouse_move(65, 11); // still held over items
    h.mouse_buttons(3);
    h.mouse_buttons(1);
    h.key(keys::enter);
    EXPECT_EQ(menu_run(menu, window), 0);
    EXPECT_TRUE(h.script_done());
}

TEST_F(Menu, APressFromBeforeTheMenuDoesNotCount) {
    mouse_feed_position(64 * 8, 6 * 8); // over Auto, held down before the run
    mouse_feed_buttons(1);
    h.key(keys::enter);
    EXPECT_EQ(menu_run(menu, window), 0);
}

TEST_F(Menu, AClickMadeDuringTheLastCommandIsNotActedOn) {
    h.click_arrives(65, 9); // on Erase, while Read still ran
    h.key(keys::enter);
    EXPECT_EQ(menu_run(menu, window), 0);
    // The next click, made while the menu waits, chooses.
    h.click_arrives(65, 9);
    h.click(65, 10);
    EXPECT_EQ(menu_run(menu, window), 5);
}

TEST_F(Menu, PagingStopsAtTheLimitsOfEachType) {
    struct Case {
        int type;
        std::vector<uint16_t> keys;
        uint16_t page;
    } cases[] = {
        {0, {keys::pgdn}, 0},
        {1, {keys::pgdn, keys::pgdn}, 0},
        {2, {keys::pgdn, keys::pgdn, keys::pgdn}, 1},
        {3, {keys::pgdn, keys::pgdn, keys::pgdn, keys::pgdn, keys::pgup}, 2},
        {4, std::vector<uint16_t>(9, keys::pgdn), 7},
        {4, {keys::pgup}, 0},
        {4, {keys::pgdn, keys::pgdn, keys::pgup, keys::pgup, keys::pgup}, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ", " << c.keys.size() << " keys");
        HeadlessPresenter p;
        std::vector<uint8_t> img(image_size, 0xFF);
        image_buffer = img.data();
        state_reset();
        device_type = int16_t(c.type);
        TextWindow* w = new_window(61, 5, 74, 20, 4, 0x3E, "FUNCTION");
        open_window(w);
        FunctionMenu* m = menu_new(items, menu_hotkeys, 0x30);
        draw_code_list();
        for (uint16_t k : c.keys) p.key(k);
        p.key(keys::enter);
        EXPECT_EQ(menu_run(m, w), 0);
        EXPECT_EQ(current_page, c.page) << c.type << " " << c.keys.size();
        char address[16];
        std::snprintf(address, sizeof address, "%04X-", c.page * 256u);
        EXPECT_EQ(p.text(6, 5, 5), address) << c.type;
        menu_free(m);
        close_window(w);
    }
}

TEST_F(Menu, PagingLabelsAreClickAreas) {
    device_type = 4;
    struct Step {
        int col, row;
        uint16_t page;
    } steps[] = {
        {49, 21, 1}, {53, 21, 2}, {50, 21, 3}, {43, 21, 2}, {47, 21, 1},
        {48, 21, 1}, {45, 23, 1}, {55, 23, 1}, {44, 21, 0}, {44, 21, 0},
    };
    for (auto s : steps) {
        h.click(s.col, s.row);
        h.then([this, s] {
            EXPECT_EQ(current_page, s.page) << s.col << "," << s.row;
            char address[16];
            std::snprintf(address, sizeof address, "%04X-", s.page * 256u);
            EXPECT_EQ(h.text(6, 5, 5), address);
        });
    }
    h.key(keys::enter);
    EXPECT_EQ(menu_run(menu, window), 0);
    EXPECT_TRUE(h.script_done());
}

TEST(MenuPointer, HiddenWhileItemsAreDrawn) {
    RecordingPresenter h(61, 5, 14, 15);
    TextWindow* w = new_window(61, 5, 74, 20, 4, 0x3E, "FUNCTION");
    open_window(w);
    FunctionMenu* m = menu_new(items, menu_hotkeys, 0x30);
    mouse_show(); // as the shell's pointer_init leaves it
    h.frames.clear();
    h.key(keys::down);
    h.key(keys::end);
    h.key(keys::home);
    h.click(65, 10);
    EXPECT_EQ(menu_run(m, w), 5);
    EXPECT_GT(h.frames.size(), 15u * 14); // the full draw on entry and every move since
    for (size_t i = 0; i < h.frames.size(); ++i) EXPECT_FALSE(h.frames[i].pointer) << i;
    EXPECT_TRUE(mouse_visible());
    menu_free(m);
    close_window(w);
}

TEST(MenuMemory, ARecordThatCannotBeHadEndsTheProgram) {
    EXPECT_EXIT(
        {
            tui_allocate = [](size_t) -> void* { return nullptr; };
            menu_new(items, menu_hotkeys, 0x30);
        },
        ::testing::ExitedWithCode(1), "wirelark: out of memory for the menu");
}
} // namespace
