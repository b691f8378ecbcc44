#include "platform/console.h"
#include "platform/headless.h"
#include "platform/screen.h"
#include "state/state.h"
#include "tests/support/program_test.h"
#include "views/code_list.h"
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
struct CodeList : ProgramTest {
    HeadlessPresenter h;
    // The expected text of one list row.
    std::string row(unsigned address, bool last) const {
        char out[64];
        int n = std::snprintf(out, sizeof out, "%04X-", address);
        for (unsigned k = 0; k < 16; ++k)
            n += std::snprintf(out + n, sizeof out - static_cast<std::size_t>(n), "%02X ",
                               image[address + k]);
        if (last) out[n - 1] = '\0';
        return out;
    }
    void set_name(const char* text) {
        std::memset(display_file_name, ' ', file_name_size - 1);
        std::memcpy(display_file_name, text, std::strlen(text));
        display_file_name[file_name_size - 1] = '\0';
    }
};

TEST_F(CodeList, PageZeroRowsAndColours) {
    for (size_t i = 0; i < image_size; ++i) image[i] = uint8_t(i * 7 + i / 256);
    screen.cells[19][57] = {'Z', 0x1E}; // the bottom-right cell of the list
    draw_code_list();
    for (int i = 0; i < 16; ++i) {
        bool last = i == 15;
        EXPECT_EQ(h.text(6, 5 + i, last ? 52 : 53), row(unsigned(i * 16), last)) << i;
        for (int c = 6; c <= 10; ++c) EXPECT_EQ(h.attr(c, 5 + i), 0x74) << c << "," << i;
        for (int c = 11; c <= (last ? 57 : 58); ++c) EXPECT_EQ(h.attr(c, 5 + i), 0x70) << c;
    }
    // The last byte has no blank after it: the list never scrolls.
    EXPECT_EQ(h.ch(58, 20), 'Z');
    EXPECT_EQ(h.attr(58, 20), 0x1E);
    EXPECT_EQ(h.text(6, 5, 5), "0000-");
    EXPECT_EQ(h.text(6, 20, 5), "00F0-");
    EXPECT_EQ(h.ch(5, 5), ' '); // nothing outside the list
    EXPECT_EQ(h.ch(59, 12), ' ');
}

TEST_F(CodeList, PageSevenOfTheLargestPart) {
    for (size_t i = 0; i < image_size; ++i) image[i] = uint8_t(i ^ (i >> 8));
    device_type = 4;
    current_page = 7;
    draw_code_list();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(h.text(6, 5 + i, i == 15 ? 52 : 53), row(0x700u + unsigned(i) * 16, i == 15));
    EXPECT_EQ(h.text(6, 5, 5), "0700-");
    EXPECT_EQ(h.text(6, 20, 5), "07F0-");
    EXPECT_EQ(h.text(56, 20, 2), "F8"); // byte 0x7FF
}

TEST_F(CodeList, ChecksumOfABlankImageForEachType) {
    const char* shown[] = {"7F80", "FF00", "FE00", "FC00", "F800"};
    const uint16_t sums[] = {0x7F80, 0xFF00, 0xFE00, 0xFC00, 0xF800};
    const char* ends[] = {"007F", "00FF", "01FF", "03FF", "07FF"};
    const char* names[] = {"AT93C46  ", "AT93C56  ", "AT93C66  ", "AT93C76  ", "AT93C86  "};
    static_assert(std::size(shown) == device_count);
    static_assert(std::size(sums) == device_count);
    static_assert(std::size(ends) == device_count);
    static_assert(std::size(names) == device_count);
    for (int t = 0; t < device_count; ++t) {
        device_type = int16_t(t);
        draw_code_list();
        EXPECT_EQ(image_checksum, sums[t]) << t;
        EXPECT_EQ(h.text(69, 22, 4), shown[t]) << t;
        EXPECT_EQ(h.text(54, 22, 4), ends[t]) << t;
        EXPECT_EQ(h.text(47, 3, 27), std::string("Mfr:ATMEL    Type:") + names[t]) << t;
    }
}

TEST_F(CodeList, ChecksumCoversTheDeviceAndNothingBeyond) {
    // The 128-byte part: the lower half of page 0 is on screen but not in the sum.
    std::memset(image.data() + 128, 0x00, 128);
    draw_code_list();
    EXPECT_EQ(image_checksum, 0x7F80);
    EXPECT_EQ(h.text(6, 13, 8), "0080-00 ");

    // The 2048-byte part: every page counts while page 0 is shown.
    device_type = 4;
    image[2047] = 0x00;
    image[2048] = 0x00;
    draw_code_list();
    EXPECT_EQ(image_checksum, uint16_t(0xF800 - 128 * 0xFF - 0xFF));
    EXPECT_EQ(image_checksum_of_device(), image_checksum);
}

TEST_F(CodeList, StatusLineAloneKeepsTheOldChecksum) {
    draw_code_list();
    image[0] = 0x00;
    draw_status_line();
    EXPECT_EQ(image_checksum, 0x7F80);
    EXPECT_EQ(h.text(69, 22, 4), "7F80");
    draw_code_list();
    EXPECT_EQ(h.text(69, 22, 4), "7E81");
}

TEST_F(CodeList, StatusRowTextColoursAndTheWindowLeftActive) {
    draw_code_list();
    EXPECT_EQ(h.text(6, 22, 67),
              " FileName:NONAME        StartAddr:0000  EndAddr:007F  CheckSum:7F80");
    std::string colours;
    for (int c = 6; c <= 72; ++c)
        colours += h.attr(c, 22) == 0x34 ? 'v' : h.attr(c, 22) == 0x30 ? 'l' : '?';
    EXPECT_EQ(colours, std::string(10, 'l') + std::string(12, 'v') + std::string(12, 'l') +
                           std::string(6, 'v') + std::string(8, 'l') + std::string(6, 'v') +
                           std::string(9, 'l') + std::string(4, 'v'));
    std::string top;
    for (int c = 47; c <= 73; ++c)
        top += h.attr(c, 3) == 0x1E ? 'y' : h.attr(c, 3) == 0x1C ? 'r' : '?';
    EXPECT_EQ(top, "yyyyrrrrrrryyyyyyyrrrrrrrrr");
    ConsoleInfo info;
    con_info(&info);
    EXPECT_EQ(info.win_left, 6);
    EXPECT_EQ(info.win_top, 22);
    EXPECT_EQ(info.win_right, 74);
    EXPECT_EQ(info.win_bottom, 22);
    EXPECT_EQ(info.attr, 0x34);
}

TEST_F(CodeList, FileNameNormalisation) {
    struct Case {
        const char* typed; // blank-filled to 36 characters
        const char* shown;
    } cases[] = {
        {"noname", "NONAME      "},
        {"c:\\work\\roms\\dump.bin", "DUMP.BIN    "},
        {"/home/ana/images/x86-boot.rom", "X86-BOOT.ROM"},
        {"mixed/path\\Last.Bin", "LAST.BIN    "},
        {"a_very_long_file_name.bin", "A_VERY_LONG_"},
        {"\x82t\xE9-9{}", "\x82T\xE9-9{}     "}, // only a to z change
        {"dir\\", "            "},               // blanks follow the separator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        set_name(c.typed);
        normalise_file_name(display_file_name);
        EXPECT_STREQ(display_file_name, c.shown) << c.typed;
        normalise_file_name(display_file_name); // the stored form yields the same name
        EXPECT_STREQ(display_file_name, c.shown) << c.typed;
        EXPECT_EQ(display_file_name[file_name_size - 1], '\0');
    }

    // A separator late in the field leaves fewer than 12 characters.
    char field[file_name_size];
    std::memset(field, 'x', 31);
    std::memcpy(field + 31, "\\ab.c", 5);
    field[36] = '\0';
    normalise_file_name(field);
    EXPECT_STREQ(field, "AB.C");
    const char zeros[9] = {};
    EXPECT_EQ(std::memcmp(field + 4, zeros, 9), 0); // positions 4 to 12

    // Zero bytes do not end the scan: all 36 positions are read, so a
    // separator behind them still wins, and zeros before one are copied on.
    std::memset(field, ' ', 36);
    std::memcpy(field, "old\0\0name\\new.bin", 17);
    normalise_file_name(field);
    EXPECT_STREQ(field, "NEW.BIN     ");
    std::memset(field, ' ', 36);
    std::memcpy(field, "ab\0cd", 5);
    normalise_file_name(field);
    EXPECT_EQ(std::string(field, 12), std::string("AB\0CD       ", 12));
}

TEST_F(CodeList, AShortNameLeavesTheOldTailOfTheRow) {
    draw_code_list();
    std::memset(display_file_name, 'x', 31);
    std::memcpy(display_file_name + 31, "\\ab.c", 5);
    draw_status_line();
    EXPECT_EQ(h.text(6, 22, 67),
              " FileName:AB.C  StartAddr:0000  EndAddr:007F  CheckSum:7F80Sum:7F80");
}

TEST_F(CodeList, ControlCharactersInANameShowAsGlyphs) {
    set_name("a\r\nb");
    draw_status_line();
    EXPECT_EQ(h.text(16, 22, 4), "A♪◙B");
    EXPECT_EQ(h.text(20, 22, 10), "          ");
    EXPECT_EQ(h.text(28, 22, 12), "  StartAddr:");
}
} // namespace
