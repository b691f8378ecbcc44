#include "commands/buffer_commands.h"
#include "platform/headless.h"
#include "platform/keymap.h"
#include "platform/mouse.h"
#include "platform/screen.h"
#include "state/state.h"
#include "tests/support/program_test.h"
#include "tests/support/recording_presenter.h"
#include "tests/support/scratch_dir.h"
#include "views/code_list.h"
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
const std::string blank31(31, ' ');

std::string double_line(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "═";
    return s;
}

std::vector<std::string> screen_text(const HeadlessPresenter& p) {
    std::vector<std::string> out;
    for (int r = 1; r <= screen_rows; ++r) out.push_back(p.row_text(r));
    return out;
}

std::vector<uint16_t> words(const std::string& typed) {
    std::vector<uint16_t> out;
    for (char c : typed) out.push_back(key_word_for_char(static_cast<uint8_t>(c)));
    return out;
}

// Each test works in a folder of its own, as its current directory, so the
// names it types stay short enough for the 30-character field.
struct BufferCommands : ProgramTest {
    HeadlessPresenter h;
    ScratchDir scratch{"cmd"};
    fs::path dir = scratch.path;
    fs::path old_cwd;

    BufferCommands() : ProgramTest(0x55) {}
    void SetUp() override {
        ProgramTest::SetUp();
        old_cwd = fs::current_path();
        fs::current_path(dir);
        draw_code_list();
        mouse_show(); // the pointer is up while the menu runs
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        ProgramTest::TearDown();
    }

    void put(const std::string& name, const std::vector<uint8_t>& bytes) {
        write_bytes(dir / name, bytes);
    }
    std::vector<uint8_t> slurp(const std::string& name) const { return read_bytes(dir / name); }
    size_t entries() const {
        size_t n = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
        return n;
    }
    // The status row with a 12-character name.
    std::string shown_name() const { return h.text(16, 22, 12); }
    std::string shown_end() const { return h.text(54, 22, 4); }
    std::string shown_checksum() const { return h.text(69, 22, 4); }
    std::string hex_sum(size_t n) const {
        char s[5];
        std::snprintf(s, sizeof s, "%04X",
                      std::accumulate(image.begin(), image.begin() + long(n), 0u) & 0xFFFF);
        return s;
    }
    bool tones_are(std::vector<std::pair<unsigned, uint64_t>> want) const {
        if (h.tones.size() != want.size()) return false;
        for (size_t i = 0; i < want.size(); ++i)
            if (h.tones[i].hz != want[i].first || h.tones[i].length_ms != want[i].second)
                return false;
        return true;
    }
    void type_name(const std::string& name) {
        h.keys(name);
        h.key(keys::enter);
    }
};

std::vector<uint8_t> pattern(size_t n, unsigned mul) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * mul + 1);
    return v;
}

// ---- Type

TEST_F(BufferCommands, TypeDialogTakesOnlyOneToFive) {
    h.then([&] {
        EXPECT_EQ(h.text(24, 9, 33), "╔═════════TYPE SELECT═══════════╗");
        EXPECT_EQ(h.text(24, 10, 33), "║ 1. AT93C46     4. AT93C76     ║");
        EXPECT_EQ(h.text(24, 11, 33), "║ 2. AT93C56     5. AT93C86     ║");
        EXPECT_EQ(h.text(24, 12, 33), "║ 3. AT93C66                    ║");
        EXPECT_EQ(h.text(24, 13, 33), "║                               ║");
        EXPECT_EQ(h.text(24, 14, 33), "║                               ║");
        EXPECT_EQ(h.text(24, 15, 33), "║   Select(1-5)                 ║");
        EXPECT_EQ(h.text(24, 16, 33), "╚═══════════════════════════════╝");
        EXPECT_EQ(h.attr(30, 10), 0x1E);
        EXPECT_FALSE(mouse_visible());
    });
    for (uint16_t k : {keys::esc, keys::enter, keys::f1, keys::home}) h.key(k);
    h.keys("a0678 9x!");
    h.then([&] {
        EXPECT_EQ(h.text(25, 15, 14), "   Select(1-5)"); // still waiting
        EXPECT_EQ(device_type, 0);
    });
    h.keys("5");
    std::vector<uint8_t> before = image;
    cmd_type();
    EXPECT_EQ(device_type, 4);
    EXPECT_EQ(image, before);
    EXPECT_EQ(h.text(47, 3, 27), "Mfr:ATMEL    Type:AT93C86  ");
    EXPECT_EQ(shown_end(), "07FF");
    EXPECT_EQ(shown_checksum(), hex_sum(2048));
    EXPECT_TRUE(mouse_visible());
    EXPECT_TRUE(h.tones.empty());
    EXPECT_TRUE(h.script_done());
}

TEST_F(BufferCommands, EveryTypeReturnsToPageZero) {
    const char* ends[] = {"007F", "00FF", "01FF", "03FF", "07FF"};
    static_assert(std::size(ends) == device_count);
    for (int t = 0; t < device_count; ++t) {
        device_type = 4;
        current_page = 3;
        draw_code_list();
        h.keys(std::string(1, char('1' + t)));
        cmd_type();
        EXPECT_EQ(device_type, t);
        EXPECT_EQ(current_page, 0) << t;
        EXPECT_EQ(h.text(6, 5, 5), "0000-") << t;
        EXPECT_EQ(h.text(65, 3, 9), device_names[t]);
        EXPECT_EQ(shown_end(), ends[t]);
    }
}

// ---- Load

TEST_F(BufferCommands, LoadTakesAtMostTheDeviceSize) {
    struct Case {
        const char* name;
        size_t file_size;
        int type;
        uint16_t page;
        const char* shown;
    } cases[] = {
        {"short.bin", 100, 0, 0, "SHORT.BIN   "}, {"exact.bin", 1024, 3, 2, "EXACT.BIN   "},
        {"big.bin", 65536, 4, 5, "BIG.BIN     "}, {"huge.bin", 100000, 2, 1, "HUGE.BIN    "},
        {"empty.bin", 0, 4, 3, "EMPTY.BIN   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPresenter fresh{1, 1, screen_cols, screen_rows};
        std::fill(image.begin(), image.end(), 0x55);
        state_reset();
        device_type = static_cast<int16_t>(c.type);
        current_page = c.page;
        draw_code_list();
        const RecordingPresenter::Frame before = fresh.grab();
        std::vector<uint8_t> file = pattern(c.file_size, 7);
        put(c.name, file);
        fresh.keys(c.name);
        fresh.key(keys::enter);
        fresh.keys("y");
        cmd_load();

        size_t n = std::min<size_t>(c.file_size, device_sizes[c.type]);
        std::vector<uint8_t> want(image_size, 0x55);
        std::copy(file.begin(), file.begin() + long(n), want.begin());
        EXPECT_EQ(image, want) << c.name;
        EXPECT_EQ(current_page, 0) << c.name;
        EXPECT_EQ(fresh.text(6, 5, 5), "0000-") << c.name;
        EXPECT_EQ(fresh.text(16, 22, 12), c.shown) << c.name;
        EXPECT_EQ(fresh.text(69, 22, 4), hex_sum(device_sizes[c.type])) << c.name;
        ASSERT_EQ(fresh.tones.size(), 1u) << c.name;
        EXPECT_EQ(fresh.tones[0].hz, 500u);
        EXPECT_EQ(fresh.tones[0].length_ms, 200u);
        // The beep sounds once the dialog is gone and before the list is redrawn.
        EXPECT_EQ(fresh.at_tone[0].rows, before.rows) << c.name;
        EXPECT_EQ(cursor_shape(), CursorShape::hidden) << c.name;
        EXPECT_TRUE(fresh.script_done()) << c.name;
    }
}

TEST_F(BufferCommands, LoadStoresTheNameAsTypedAndPadsIt) {
    fs::create_directory(dir / "sub");
    put("sub/Abc.bin", {1, 2, 3});
    type_name("sub/Abc.bin");
    h.keys("Y");
    cmd_load();
    EXPECT_EQ(image[2], 3);
    EXPECT_EQ(shown_name(), "ABC.BIN     ");

    put("a.b", {9});
    type_name("a.b");
    h.keys("y");
    cmd_load();
    EXPECT_EQ(image[0], 9);
    EXPECT_EQ(image[1], 2);
    EXPECT_EQ(shown_name(), "A.B         ");
}

TEST_F(BufferCommands, LoadHandsTheFileLayerUtf8) {
    put("\xC3\xA9t\xC3\xA9.bin", {0xAB}); // "été.bin"
    h.key(0x0082);                        // code page 437 e-acute
    h.keys("t");
    h.key(0x0082);
    type_name(".bin");
    h.keys("y");
    cmd_load();
    EXPECT_EQ(image[0], 0xAB);
}

TEST_F(BufferCommands, LoadDialogsAndFileNotFound) {
    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const char* names[] = {"missing.bin", "folder", "fifo", "/dev/null", ""};
    bool by_click = false;
    for (const char* name : names) {
        RecordingPresenter fresh{20, 12, 36, 1};
        mouse_show();
        state_reset();
        draw_code_list();
        fresh.then([&] {
            EXPECT_EQ(fresh.text(24, 11, 33), "╔═══════LOAD file name:═════════╗");
            EXPECT_EQ(fresh.text(25, 12, 31), blank31);
            EXPECT_FALSE(mouse_visible());
        });
        fresh.keys(name);
        fresh.key(keys::enter);
        fresh.then([&] {
            EXPECT_EQ(fresh.text(19, 11, 38), "╔" + double_line(36) + "╗");
            EXPECT_EQ(fresh.text(20, 12, 36), "Load file to buffer?  <Y/N>         ");
        });
        fresh.keys("xq1 ");
        fresh.keys("y");
        fresh.then([&] {
            EXPECT_EQ(fresh.text(20, 12, 36), "        FILE NOT FOUND!!!           ") << name;
            EXPECT_EQ(fresh.attr(28, 12), 0x1E) << name;
            ASSERT_EQ(fresh.tones.size(), 1u) << name;
            EXPECT_EQ(fresh.tones[0].hz, 1000u);
            EXPECT_EQ(fresh.tones[0].length_ms, 500u);
            EXPECT_EQ(fresh.at_tone[0].rows[0], "        FILE NOT FOUND!!!           ") << name;
            EXPECT_TRUE(mouse_visible()) << name; // the wait shows it
        });
        if (by_click) {
            fresh.mouse_move(30, 12);
            fresh.mouse_buttons(1);
        } else {
            fresh.keys("z");
        }
        by_click = !by_click;
        std::vector<std::string> before = screen_text(fresh);
        cmd_load();
        EXPECT_EQ(screen_text(fresh), before) << name;
        EXPECT_EQ(image, std::vector<uint8_t>(image_size, 0x55)) << name;
        EXPECT_EQ(fresh.text(16, 22, 12), "NONAME      ") << name;
        EXPECT_TRUE(mouse_visible()) << name;
    }
}

TEST_F(BufferCommands, LoadCancelsAtEachStep) {
    put("data.bin", pattern(128, 3));
    struct Case {
        const char* what;
        std::string typed;
        uint16_t last;
    } cases[] = {
        {"esc in the name", "data.bin", keys::esc},
        {"n", "data.bin\r", key_word_for_char('n')},
        {"N", "data.bin\r", key_word_for_char('N')},
        {"enter", "data.bin\rx", keys::enter},
        {"esc", "data.bin\r", keys::esc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessPresenter fresh;
        mouse_show();
        draw_code_list();
        std::vector<std::string> before = screen_text(fresh);
        for (uint16_t k : words(c.typed)) fresh.key(k);
        fresh.key(c.last);
        cmd_load();
        EXPECT_EQ(screen_text(fresh), before) << c.what;
        EXPECT_EQ(image, std::vector<uint8_t>(image_size, 0x55)) << c.what;
        EXPECT_TRUE(fresh.tones.empty()) << c.what;
        EXPECT_TRUE(fresh.script_done()) << c.what;
        EXPECT_TRUE(mouse_visible()) << c.what;
        EXPECT_EQ(cursor_shape(), CursorShape::hidden) << c.what;
    }
}

// ---- Save

TEST_F(BufferCommands, SaveWritesExactlyTheDeviceSize) {
    for (size_t i = 0; i < image_size; ++i) image[i] = static_cast<uint8_t>(i * 5 + i / 256);
    put("old.bin", std::vector<uint8_t>(3000, 0xEE));
    for (int t : {0, 4, 2}) {
        RecordingPresenter fresh{25, 12, 31, 1};
        mouse_show();
        device_type = static_cast<int16_t>(t);
        current_page = last_page(t);
        draw_code_list();
        std::vector<std::string> before = screen_text(fresh);
        fresh.then([&] {
            EXPECT_EQ(fresh.text(25, 11, 31), "Save to file?  <Y/N>           ");
            EXPECT_FALSE(mouse_visible());
        });
        fresh.keys("k y");
        fresh.then([&] { EXPECT_EQ(fresh.text(24, 11, 33), "╔═══════SAVE file name:═════════╗"); });
        fresh.keys("old.bin");
        fresh.key(keys::enter);
        cmd_save();
        std::vector<uint8_t> want(image.begin(), image.begin() + device_sizes[t]);
        EXPECT_EQ(slurp("old.bin"), want) << t;
        EXPECT_EQ(entries(), 1u);                   // no temporary file left
        EXPECT_EQ(screen_text(fresh), before) << t; // name, page and list as they were
        EXPECT_EQ(current_page, last_page(t));
        ASSERT_EQ(fresh.tones.size(), 1u);
        EXPECT_EQ(fresh.tones[0].hz, 500u);
        EXPECT_EQ(fresh.tones[0].length_ms, 200u);
        EXPECT_EQ(fresh.at_tone[0].rows[0], "old.bin                        "); // then the close
        EXPECT_TRUE(mouse_visible());
        EXPECT_TRUE(fresh.script_done());
    }
}

TEST_F(BufferCommands, SaveCancelsAtEachStep) {
    struct Case {
        const char* what;
        std::vector<uint16_t> keys;
    } cases[] = {
        {"n", words("n")},
        {"N", words("N")},
        {"enter", words("z\r")},
        {"esc", {keys::esc}},
        {"esc in the name", {key_word_for_char('y'), key_word_for_char('f'), keys::esc}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessPresenter fresh;
        mouse_show();
        draw_code_list();
        std::vector<std::string> before = screen_text(fresh);
        for (uint16_t k : c.keys) fresh.key(k);
        cmd_save();
        EXPECT_EQ(screen_text(fresh), before) << c.what;
        EXPECT_EQ(entries(), 0u) << c.what;
        EXPECT_TRUE(fresh.tones.empty()) << c.what;
        EXPECT_TRUE(fresh.script_done()) << c.what;
        EXPECT_TRUE(mouse_visible()) << c.what;
    }
}

TEST_F(BufferCommands, SaveThatCannotOpenLeavesEverythingAsItWas) {
    fs::create_directory(dir / "folder");
    put("folder/keep", {1, 2});
    std::vector<std::string> names = {"", "folder", "nodir/x.bin"};
    if (geteuid() != 0) { // root writes read-only files
        put("ro.bin", {7, 7});
        fs::permissions(dir / "ro.bin", fs::perms::owner_read);
        names.push_back("ro.bin");
    }
    bool by_click = false;
    for (const std::string& name : names) {
        RecordingPresenter fresh{25, 12, 31, 1};
        mouse_show();
        fresh.keys("y");
        fresh.keys(name);
        fresh.key(keys::enter);
        fresh.then([&] {
            EXPECT_EQ(fresh.text(25, 12, 31), "Cannot open save_file!!        ") << name;
            EXPECT_EQ(fresh.attr(25, 12), 0x1E) << name;
            ASSERT_EQ(fresh.tones.size(), 1u) << name;
            EXPECT_EQ(fresh.tones[0].hz, 1000u);
            EXPECT_EQ(fresh.tones[0].length_ms, 500u);
            EXPECT_EQ(fresh.at_tone[0].rows[0], blank31) << name; // the beep comes first
            // Save leaves the line editor's cursor up, beside the message too.
            EXPECT_EQ(cursor_shape(), CursorShape::line) << name;
        });
        if (by_click) {
            fresh.mouse_move(40, 12);
            fresh.mouse_buttons(1);
        } else {
            fresh.keys("q");
        }
        by_click = !by_click;
        cmd_save();
        EXPECT_EQ(fresh.tones.size(), 1u) << name; // no beep_done after it
        EXPECT_TRUE(mouse_visible()) << name;
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(slurp("folder/keep"), (std::vector<uint8_t>{1, 2}));
    size_t expected = geteuid() != 0 ? 2u : 1u;
    EXPECT_EQ(entries(), expected);
    if (geteuid() != 0) {
        EXPECT_EQ(slurp("ro.bin"), (std::vector<uint8_t>{7, 7}));
    }
}

TEST_F(BufferCommands, SaveReportsADiskThatFills) {
    put("image.bin", {1, 2, 3, 4});
    device_type = 4;
    RecordingPresenter rec{25, 12, 31, 1};
    mouse_show();
    rec.keys("y");
    rec.keys("image.bin");
    rec.key(keys::enter);
    rec.then([&] {
        EXPECT_EQ(rec.text(25, 12, 31), "Cannot write save_file!!       ");
        EXPECT_EQ(rec.attr(25, 12), 0x1C); // light red on blue
        EXPECT_EQ(rec.attr(48, 12), 0x1C);
        ASSERT_EQ(rec.tones.size(), 1u);
        EXPECT_EQ(rec.tones[0].hz, 1000u);
        EXPECT_EQ(rec.tones[0].length_ms, 500u);
        EXPECT_EQ(rec.at_tone[0].rows[0], blank31); // the beep comes first
    });
    rec.keys("q");

    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = {1000, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    cmd_save();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(rec.tones.size(), 1u); // no beep_done
    EXPECT_EQ(slurp("image.bin"), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(entries(), 1u);
    EXPECT_TRUE(rec.script_done());
}

// ---- clearMemory

TEST_F(BufferCommands, ClearMemoryAnswers) {
    struct Case {
        uint16_t key;
        bool clears;
    } cases[] = {{key_word_for_char('y'), true},
                 {key_word_for_char('Y'), true},
                 {key_word_for_char('n'), false},
                 {key_word_for_char('N'), false},
                 {keys::enter, false},
                 {keys::esc, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << std::hex << c.key);
        HeadlessPresenter fresh;
        mouse_show();
        std::vector<uint8_t> start = pattern(image_size, 1);
        image = start;
        image_buffer = image.data();
        device_type = 3;
        current_page = 2;
        draw_code_list();
        fresh.then([&] {
            EXPECT_EQ(fresh.text(24, 10, 33), "╔═══════════════════════════════╗");
            EXPECT_EQ(fresh.text(25, 11, 31), "Clear buffer?  <Y/N>           ");
            EXPECT_TRUE(mouse_visible()); // clearMemory leaves the pointer up
        });
        fresh.keys("x7 ");
        fresh.key(keys::f1);
        fresh.key(c.key);
        cmd_clear();
        if (c.clears) {
            EXPECT_EQ(image, std::vector<uint8_t>(image_size, 0xFF)) << std::hex << c.key;
            EXPECT_EQ(fresh.text(11, 5, 3), "FF ");
            EXPECT_EQ(fresh.text(69, 22, 4), "FC00");
        } else {
            EXPECT_EQ(image, start) << std::hex << c.key;
        }
        EXPECT_EQ(current_page, 2);
        EXPECT_EQ(fresh.text(6, 5, 5), "0200-");
        EXPECT_TRUE(fresh.tones.empty());
        EXPECT_TRUE(fresh.script_done());
    }
}

TEST_F(BufferCommands, ClearMemoryChecksumPerType) {
    const char* sums[] = {"7F80", "FF00", "FE00", "FC00", "F800"};
    static_assert(std::size(sums) == device_count);
    for (int t = 0; t < device_count; ++t) {
        device_type = static_cast<int16_t>(t);
        h.keys("y");
        cmd_clear();
        EXPECT_EQ(shown_checksum(), sums[t]) << t;
    }
}

// ---- The pointer

// Load hides the pointer only once its first dialog is drawn, clearMemory
// never; the others hide it before they draw anything.
TEST_F(BufferCommands, PointerIsHiddenBeforeOrAfterTheFirstDialog) {
    struct Case {
        const char* name;
        void (*run)();
        std::vector<uint16_t> keys;
        bool shown_while_drawn;
        bool hidden_later;
    } cases[] = {
        {"Type", cmd_type, words("1"), false, true},
        {"Load", cmd_load, {keys::esc}, true, true},
        {"Save", cmd_save, words("n"), false, true},
        {"clearMemory", cmd_clear, words("n"), true, false},
        {"abOut", cmd_about, words(" "), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPresenter fresh{1, 1, 1, 1};
        mouse_show();
        for (uint16_t k : c.keys) fresh.key(k);
        c.run();
        ASSERT_FALSE(fresh.frames.empty()) << c.name;
        EXPECT_EQ(fresh.frames.front().pointer, c.shown_while_drawn) << c.name;
        bool hidden = false;
        for (const auto& f : fresh.frames) hidden |= !f.pointer;
        EXPECT_EQ(hidden, c.hidden_later) << c.name;
        EXPECT_TRUE(mouse_visible()) << c.name;
        EXPECT_TRUE(fresh.script_done()) << c.name;
    }
}

// ---- abOut

TEST_F(BufferCommands, AboutShowsItsTextAndClosesOnKeyOrClick) {
    for (bool by_click : {false, true}) {
        HeadlessPresenter fresh;
        mouse_show();
        draw_code_list();
        std::vector<std::string> before = screen_text(fresh);
        fresh.then([&] {
            EXPECT_EQ(fresh.text(21, 9, 31), "╔═══════════ABOUT═════════════╗");
            EXPECT_EQ(fresh.text(22, 10, 29), "       WIRELARK VER1.0       ");
            EXPECT_EQ(fresh.text(22, 11, 29), std::string(29, ' '));
            EXPECT_EQ(fresh.text(22, 12, 29), " Printer-port programmer for ");
            EXPECT_EQ(fresh.text(22, 13, 29), " AT93C46/56/66/76/86 EEPROMs ");
            EXPECT_EQ(fresh.text(22, 14, 29), " in 16-bit organisation      ");
            EXPECT_EQ(fresh.text(21, 15, 31), "╚═════════════════════════════╝");
            EXPECT_EQ(fresh.attr(30, 12), 0x1E);
        });
        if (by_click) {
            fresh.mouse_move(60, 3);
            fresh.mouse_buttons(2); // the right button alone is no click
            fresh.mouse_buttons(0);
            fresh.mouse_buttons(1);
        } else {
            fresh.key(keys::f1);
        }
        cmd_about();
        EXPECT_EQ(screen_text(fresh), before) << by_click;
        EXPECT_TRUE(mouse_visible()) << by_click;
        EXPECT_TRUE(fresh.script_done()) << by_click;
    }
}
} // namespace
