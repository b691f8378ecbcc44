// Serial numbers: where a number lands in the image as a file lays it out,
// what does not fit, and the serial file a bench shares between runs.
#include "production/serial_number.h"
#include "tests/support/scratch_dir.h"
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
std::string bytes_text(const std::vector<uint8_t>& b) {
    std::string s;
    char h[4];
    for (uint8_t v : b) {
        std::snprintf(h, sizeof h, "%02X ", v);
        s += h;
    }
    return s;
}

struct Layout {
    bool org8;
    bool high_first; // the file's byte order
    SerialFormat format;
    unsigned first, count;
    uint64_t number;
    std::vector<uint8_t> file_bytes; // from the first word's (byte's) first byte in the file
};

TEST(SerialLayout, TheNumberAsTheFileHoldsIt) {
    using F = SerialFormat;
    const Layout cases[] = {
        {false, false, F::bin, 2, 2, 0x12345678, {0x34, 0x12, 0x78, 0x56}},
        {false, true, F::bin, 2, 2, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
        {false, false, F::bin, 0, 1, 0xBEEF, {0xEF, 0xBE}},
        {false, true, F::bin, 61, 3, 0x123456789ABC, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
        {false,
         false,
         F::bin,
         7,
         4,
         0x0123456789ABCDEF,
         {0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD}},
        {false, true, F::bin, 3, 2, 7, {0x00, 0x00, 0x00, 0x07}},
        {false, true, F::bcd, 3, 2, 12345678, {0x12, 0x34, 0x56, 0x78}},
        {false, false, F::bcd, 3, 3, 123456789012, {0x34, 0x12, 0x78, 0x56, 0x12, 0x90}},
        {false, false, F::bcd, 0, 1, 42, {0x42, 0x00}},
        // 8-bit organisation: bytes in address order, whatever the order says.
        {true, false, F::bin, 5, 3, 0x123456, {0x12, 0x34, 0x56}},
        {true, true, F::bin, 5, 3, 0x123456, {0x12, 0x34, 0x56}},
        {true, false, F::bin, 0, 6, 0x001122334455, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {true, false, F::bcd, 126, 2, 1234, {0x12, 0x34}},
        // ASCII digits and a MAC address: bytes in the chip's order from byte 2 x WORD.
        {false, false, F::dec, 2, 2, 42, {'0', '0', '4', '2'}},
        {false, true, F::dec, 2, 2, 42, {'0', '0', '2', '4'}},
        {false, false, F::hex, 0, 2, 0xBEEF, {'B', 'E', 'E', 'F'}},
        {true, false, F::dec, 5, 3, 7, {'0', '0', '7'}},
        {false, false, F::mac, 1, 3, 0x0200000000FE, {0x02, 0x00, 0x00, 0x00, 0x00, 0xFE}},
        {true, false, F::mac, 0, 6, 0x0200000001FF, {0x02, 0x00, 0x00, 0x00, 0x01, 0xFF}},
    };
    for (const Layout& c : cases) {
        SCOPED_TRACE("org8 " + std::to_string(c.org8) + " high_first " +
                     std::to_string(c.high_first) + " bcd " + std::to_string(c.format == F::bcd) +
                     " at " + std::to_string(c.first) + ":" + std::to_string(c.count) + " number " +
                     std::to_string(c.number));
        const SerialLayout l{c.first, c.count, c.format};
        std::string error;
        ASSERT_TRUE(serial_check(l, c.org8, 128, c.number, 1, error)) << error;
        std::vector<uint8_t> image(128, 0xA5);
        serial_put(image, l, c.org8, c.number);
        // The image is in the chip's order; a high-first file swaps each pair.
        if (c.high_first && !c.org8)
            for (size_t i = 0; i + 1 < image.size(); i += 2) std::swap(image[i], image[i + 1]);
        const size_t at = c.org8 ? c.first : 2 * c.first;
        std::vector<uint8_t> expect(128, 0xA5);
        std::copy(c.file_bytes.begin(), c.file_bytes.end(), expect.begin() + long(at));
        EXPECT_EQ(bytes_text(image), bytes_text(expect));
    }
}

TEST(SerialLayout, WhatDoesNotFitIsRefused) {
    using F = SerialFormat;
    constexpr uint64_t top = ~uint64_t(0);
    const struct {
        bool org8;
        SerialFormat format;
        unsigned first, count;
        uint64_t number, step;
        bool fits;
        const char* says; // part of the refusal
    } cases[] = {
        {false, F::bin, 0, 1, 65535, 1, true, ""},
        {false, F::bin, 0, 1, 65536, 1, false, "does not fit 1 word (at most 65535)"},
        {false, F::bcd, 0, 1, 9999, 1, true, ""},
        {false, F::bcd, 0, 1, 10000, 1, false, "does not fit 1 word of BCD (at most 9999)"},
        {false, F::bcd, 0, 4, 9999999999999999, 1, true, ""},
        {false, F::bcd, 0, 4, 10000000000000000, 1, false, "of BCD"},
        {false, F::bin, 0, 4, top - 1, 1, true, ""},
        {false, F::bin, 0, 4, top, 1, false, "no next number"},
        {false, F::bin, 0, 4, top - 5, 10, false, "no next number"},
        {false, F::bin, 0, 5, 1, 1, false, "1 to 4 words"},
        {true, F::bin, 0, 2, 65535, 1, true, ""},
        {true, F::bin, 0, 2, 65536, 1, false, "does not fit 2 bytes"},
        {true, F::bin, 0, 8, top - 1, 1, true, ""},
        {false, F::bin, 63, 2, 1, 1, false, "words 003F to 0040 are beyond the chip's 64 words"},
        {true, F::bin, 127, 2, 1, 1, false, "beyond the chip's 128 bytes"},
        {false, F::bin, 62, 2, 1, 1, true, ""},
        {false, F::dec, 0, 2, 9999, 1, true, ""},
        {false, F::dec, 0, 2, 10000, 1, false, "2 words of decimal digits (at most 9999)"},
        {false, F::dec, 0, 10, top - 1, 1, true, ""},
        {false, F::hex, 0, 1, 0x100, 1, false, "1 word of hex digits (at most 255)"},
        {false, F::mac, 0, 3, (uint64_t(1) << 48) - 2, 1, true, ""},
        {false, F::mac, 0, 3, uint64_t(1) << 48, 1, false, "(at most FF:FF:FF:FF:FF:FF)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ":" + std::to_string(c.count) + " number " +
                     std::to_string(c.number));
        std::string error;
        EXPECT_EQ(serial_check({c.first, c.count, c.format}, c.org8, 128, c.number, c.step, error),
                  c.fits);
        if (!c.fits) {
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
    }
}

TEST(SerialLayout, Parsing) {
    SerialLayout l;
    std::string error;
    ASSERT_TRUE(parse_serial_layout("0x10", false, l, error));
    EXPECT_EQ(l.first, 16u);
    EXPECT_EQ(l.count, 2u);
    ASSERT_TRUE(parse_serial_layout("3:4", false, l, error));
    EXPECT_EQ(l.first, 3u);
    EXPECT_EQ(l.count, 4u);
    ASSERT_TRUE(parse_serial_layout("3:8", true, l, error));
    EXPECT_EQ(l.count, 8u);
    for (const char* bad : {"", ":2", "3:", "3:0", "3:9", "x", "-1", "65536", "3:2:1", "0x"})
        for (bool org8 : {false, true})
            EXPECT_FALSE(parse_serial_layout(bad, org8, l, error)) << bad;
    // The refusal counts in the organisation's units.
    EXPECT_FALSE(parse_serial_layout("3:5", false, l, error));
    EXPECT_NE(error.find("(the first word, then 1 to 4 words)"), std::string::npos) << error;
    EXPECT_FALSE(parse_serial_layout("3:9", true, l, error));
    EXPECT_NE(error.find("(the first byte, then 1 to 8 bytes)"), std::string::npos) << error;
    // A MAC takes its six bytes; ASCII digits up to twenty.
    l.format = SerialFormat::mac;
    ASSERT_TRUE(parse_serial_layout("4", false, l, error)) << error;
    EXPECT_EQ(l.count, 3u);
    ASSERT_TRUE(parse_serial_layout("4", true, l, error)) << error;
    EXPECT_EQ(l.count, 6u);
    EXPECT_FALSE(parse_serial_layout("4:2", false, l, error));
    EXPECT_NE(error.find("six bytes: 3 words, not 2"), std::string::npos) << error;
    l.format = SerialFormat::dec;
    EXPECT_TRUE(parse_serial_layout("0:10", false, l, error)) << error;
    EXPECT_FALSE(parse_serial_layout("0:11", false, l, error));
    uint64_t n = 0;
    EXPECT_TRUE(parse_serial_number("02:00:00:00:00:fE", n));
    EXPECT_EQ(n, 0x0200000000FEu);
    for (const char* bad : {"02:00:00:00:00", "02:00:00:00:00:0G", "02-00-00-00-00-00"})
        EXPECT_FALSE(parse_serial_number(bad, n)) << bad;
    EXPECT_EQ(serial_text(0x0200000001FF, SerialFormat::mac), "02:00:00:00:01:FF");
    EXPECT_TRUE(parse_serial_number("18446744073709551615", n));
    EXPECT_EQ(n, ~uint64_t(0));
    EXPECT_FALSE(parse_serial_number("18446744073709551616", n));
    EXPECT_TRUE(parse_serial_number("0xFFFFFFFFFFFFFFFF", n));
    EXPECT_FALSE(parse_serial_number("0x10000000000000000", n));
    EXPECT_FALSE(parse_serial_number("12a", n));
}

struct SerialFileTest : ::testing::Test {
    ScratchDir scratch{"serial"};
    std::string path = (scratch.path / "serial.txt").string();
};

// One chip's number: taken, then used.
uint64_t one_chip(SerialFile& f) {
    uint64_t n = 0;
    std::string error;
    EXPECT_TRUE(f.take(n, error)) << error;
    EXPECT_TRUE(f.use(n, error)) << error;
    return n;
}

TEST_F(SerialFileTest, MadeWhenMissingAndMovedOnInPlace) {
    SerialFile f(5);
    std::string error;
    EXPECT_FALSE(f.open(path, false, 0, error));
    EXPECT_NE(error.find("does not exist (--serial-start=N makes it)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(f.open(path, true, 1000, error)) << error;
    EXPECT_EQ(read_text(path), "1000\n");
    EXPECT_EQ(one_chip(f), 1000u);
    EXPECT_EQ(read_text(path), "1005\n");
    // A number given back is the next chip's.
    uint64_t n = 0;
    ASSERT_TRUE(f.take(n, error));
    EXPECT_FALSE(f.use(n + 5, error)) << "not the number taken";
    ASSERT_TRUE(f.give_back(n, error));
    EXPECT_EQ(read_text(path), "1005\n");
    EXPECT_EQ(one_chip(f), 1005u);
    f.close();
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path), {}), 1);
    // A file there already wins over --serial-start.
    ASSERT_TRUE(f.open(path, true, 1, error));
    ASSERT_TRUE(f.peek(n, error));
    EXPECT_EQ(n, 1010u);
}

TEST_F(SerialFileTest, HexStaysHex) {
    std::ofstream(path) << "  0x00fF\n";
    SerialFile f;
    std::string error;
    ASSERT_TRUE(f.open(path, false, 0, error)) << error;
    EXPECT_EQ(one_chip(f), 255u);
    EXPECT_EQ(read_text(path), "0x0100\n");
    // Made from a start given in hex: a MAC address stays one.
    f.close();
    std::filesystem::remove(path);
    ASSERT_TRUE(f.open(path, true, 0x001122334455, error, 12)) << error;
    EXPECT_EQ(read_text(path), "0x001122334455\n");
    one_chip(f);
    EXPECT_EQ(read_text(path), "0x001122334456\n");
}

TEST_F(SerialFileTest, AMacAddressCountsOnAcrossItsOctets) {
    std::ofstream(path) << "02:00:00:00:00:FF\n";
    SerialFile f;
    std::string error;
    ASSERT_TRUE(f.open(path, false, 0, error)) << error;
    EXPECT_EQ(one_chip(f), 0x0200000000FFu);
    EXPECT_EQ(read_text(path), "02:00:00:00:01:00\n");
    f.close();
    std::filesystem::remove(path);
    ASSERT_TRUE(f.open(path, true, 0x02AABBCCDDEE, error, 0, true)) << error;
    EXPECT_EQ(read_text(path), "02:AA:BB:CC:DD:EE\n");
    f.close();
    std::ofstream(path) << "FF:FF:FF:FF:FF:FF\n";
    ASSERT_TRUE(f.open(path, false, 0, error)) << error;
    uint64_t n = 0;
    ASSERT_TRUE(f.take(n, error)) << error;
    EXPECT_FALSE(f.use(n, error));
    EXPECT_NE(error.find("the last MAC address"), std::string::npos) << error;
    EXPECT_EQ(read_text(path), "FF:FF:FF:FF:FF:FF\n");
}

TEST_F(SerialFileTest, WhatIsNoNumberIsRefusedAndKept) {
    for (const char* text : {"", "12 13\n", "abc\n", "0x\n", "99999999999999999999\n"}) {
        std::ofstream(path) << text;
        SerialFile f;
        std::string error;
        EXPECT_FALSE(f.open(path, true, 1, error)) << text;
        EXPECT_NE(error.find("holds no number"), std::string::npos) << error;
        EXPECT_EQ(read_text(path), text);
    }
}

TEST_F(SerialFileTest, AFileThatCannotBeWrittenIsRefusedAtOnce) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes any file";
    std::ofstream(path) << "5\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    SerialFile f;
    std::string error;
    EXPECT_FALSE(f.open(path, false, 0, error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
}

TEST_F(SerialFileTest, WhatIsNotARegularFileIsRefused) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    SerialFile f;
    std::string error;
    EXPECT_FALSE(f.open(path, true, 1, error));
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
}

// The file is one number whatever the name it is reached by: a link, a hard
// link, the file itself. Each case: the run's name, the other run's name.
TEST_F(SerialFileTest, OneNumberWhateverThePathToIt) {
    namespace fs = std::filesystem;
    const fs::path dir = scratch.path;
    std::ofstream(path) << "7\n";
    fs::create_symlink("serial.txt", dir / "link");
    fs::create_symlink(dir / "link", dir / "link2");
    fs::create_hard_link(path, dir / "hard");
    const std::vector<std::string> names = {path, (dir / "link").string(), (dir / "link2").string(),
                                            (dir / "hard").string()};
    uint64_t expected = 7;
    for (const std::string& mine : names)
        for (const std::string& other : names) {
            SCOPED_TRACE(mine + " then " + other);
            SerialFile a, b;
            std::string error;
            ASSERT_TRUE(a.open(mine, false, 0, error)) << error;
            EXPECT_FALSE(b.open(other, true, 1, error));
            EXPECT_NE(error.find("in use by another run"), std::string::npos) << error;
            EXPECT_EQ(one_chip(a), expected);
            ++expected;
            // Every name reads the new number; the links stay links.
            for (const std::string& n : names)
                EXPECT_EQ(read_text(n), std::to_string(expected) + "\n") << n;
            EXPECT_TRUE(fs::is_symlink(dir / "link"));
            EXPECT_TRUE(fs::is_symlink(dir / "link2"));
            EXPECT_EQ(fs::hard_link_count(path), 2u);
            a.close();
        }
    // Made through a link to nothing yet: the link's target is made.
    fs::create_symlink("made.txt", dir / "to-made");
    SerialFile f;
    std::string error;
    ASSERT_TRUE(f.open((dir / "to-made").string(), true, 40, error)) << error;
    EXPECT_EQ(one_chip(f), 40u);
    EXPECT_TRUE(fs::is_symlink(dir / "to-made"));
    EXPECT_EQ(read_text(dir / "made.txt"), "41\n");
}

// Chips in several sockets at once: a number held by one is never the
// other's, and a number used moves the file past it and past those in flight.
TEST_F(SerialFileTest, ChipsInFlightNeverShareANumber) {
    std::ofstream(path) << "10\n";
    SerialFile f(2);
    std::string error;
    ASSERT_TRUE(f.open(path, false, 0, error)) << error;
    uint64_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(f.take(a, error));
    ASSERT_TRUE(f.take(b, error));
    EXPECT_EQ(a, 10u);
    EXPECT_EQ(b, 12u);
    ASSERT_TRUE(f.use(b, error)) << error;
    // Past every number a chip holds, whatever becomes of the one in flight.
    EXPECT_EQ(read_text(path), "14\n");
    ASSERT_TRUE(f.take(c, error));
    EXPECT_EQ(c, 14u);
    ASSERT_TRUE(f.use(a, error)) << error;
    EXPECT_EQ(read_text(path), "16\n");
    ASSERT_TRUE(f.give_back(c, error));
    EXPECT_EQ(one_chip(f), 16u);
    EXPECT_EQ(read_text(path), "18\n");
}

// Between chips (and during one) the file may be edited or replaced: the
// number is read again each time, never written over with one kept in memory.
TEST_F(SerialFileTest, EditsAndReplacementsBetweenChips) {
    namespace fs = std::filesystem;
    const auto replace = [&](const std::string& text) {
        std::ofstream(path + ".new") << text;
        fs::rename(path + ".new", path);
    };
    std::ofstream(path) << "100\n";
    SerialFile f, other;
    std::string error;
    uint64_t n = 0;
    ASSERT_TRUE(f.open(path, false, 0, error)) << error;
    EXPECT_EQ(one_chip(f), 100u);

    // Written in place between chips: the next chip gets it.
    std::ofstream(path) << "500\n";
    EXPECT_EQ(one_chip(f), 500u);
    EXPECT_EQ(read_text(path), "501\n");

    // Written during a chip: that number stays, and comes next.
    ASSERT_TRUE(f.take(n, error));
    EXPECT_EQ(n, 501u);
    std::ofstream(path) << "900\n";
    ASSERT_TRUE(f.use(n, error)) << error;
    EXPECT_EQ(read_text(path), "900\n");

    // Replaced by mv: the new file is followed and locked, the old one is let go.
    replace("2000\n");
    EXPECT_EQ(one_chip(f), 2000u);
    EXPECT_EQ(read_text(path), "2001\n");
    EXPECT_FALSE(other.open(path, false, 0, error));
    EXPECT_NE(error.find("in use by another run"), std::string::npos) << error;

    // Replaced during a chip by a copy holding the same number: moved on there.
    ASSERT_TRUE(f.take(n, error));
    replace("2001\n");
    ASSERT_TRUE(f.use(n, error)) << error;
    EXPECT_EQ(read_text(path), "2002\n");

    // A number a chip of this run holds, written back: refused, not given twice.
    std::ofstream(path) << "2000\n";
    EXPECT_FALSE(f.take(n, error));
    EXPECT_NE(error.find("holds 2000, which a chip of this run holds already"), std::string::npos)
        << error;
    std::ofstream(path) << "3000\n";
    EXPECT_EQ(one_chip(f), 3000u);

    // Replaced, and the new file taken by another run meanwhile: this run stops.
    replace("4000\n");
    ASSERT_TRUE(other.open(path, false, 0, error)) << error;
    EXPECT_FALSE(f.take(n, error));
    EXPECT_NE(error.find("in use by another run (it was replaced during the run)"),
              std::string::npos)
        << error;
    other.close();

    // Gone: no number is made up.
    fs::remove(path);
    EXPECT_FALSE(f.peek(n, error));
    EXPECT_NE(error.find("is gone"), std::string::npos) << error;
}
} // namespace
