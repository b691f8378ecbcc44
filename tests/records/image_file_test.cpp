/*
 * Checks how chip images are read from and written to files, as raw bytes or as Intel HEX text.
 * The ImageFile fixture gives each test a scratch directory, and tests go either through
 * image_file_read and image_file_write or straight to ihex_parse and ihex_format with text in
 * memory. The file functions add what the parser does not know: the choice of format, the byte
 * order within a word, the chip's size and the file's name in front of the error. Failure cases
 * look at the message, and several start with a marker byte in the output to show that a refusal
 * leaves it untouched.
 */
#include "records/image_file.h"
#include "tests/support/scratch_dir.h"
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
std::vector<uint8_t> byte_pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // Neighbours differ, so swapped bytes show: the pattern starts 0x0B, 0x30, 0x55. The factor is
    // odd, so a value comes back only after 256 bytes.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 37 + 11);
    return v;
}

struct ImageFile : ::testing::Test {
    ScratchDir scratch{"image-file"};
    std::string path(const char* name) { return (scratch.path / name).string(); }
    std::string put(const char* name, const std::string& text) {
        // Built from the string's iterators and so by its length, which keeps a NUL inside the
        // text; some cases below depend on that.
        write_bytes(path(name), std::vector<uint8_t>(text.begin(), text.end()));
        return path(name);
    }
};

TEST_F(ImageFile, RoundTripsInEveryFormatAndOrder) {
    const std::vector<uint8_t> image = byte_pattern(2048);
    for (FileFormat format : {FileFormat::raw, FileFormat::ihex}) {
        for (ByteOrder order : {ByteOrder::low_first, ByteOrder::high_first}) {
            SCOPED_TRACE(::testing::Message()
                         << "format " << int(format) << " order " << int(order));
            // The four rounds share one name, so each write also has to replace the file left by
            // the round before.
            std::string error, file = path("round");
            ASSERT_TRUE(image_file_write(file, format, order, image, error)) << error;
            std::vector<uint8_t> back;
            ASSERT_TRUE(image_file_read(file, format, order, image.size(), false, back, error))
                << error;
            EXPECT_EQ(back, image);
            // A swap left out of both the writer and the reader would still round-trip, so the
            // bytes on disk are checked on their own.
            if (format == FileFormat::raw) {
                std::vector<uint8_t> disk = read_bytes(file);
                ASSERT_EQ(disk.size(), image.size());
                // high-first puts each word's high byte first on disk.
                size_t hi = order == ByteOrder::high_first ? 0 : 1;
                // In memory a word has its low byte first, so image[1] = 0x30 is the high byte of
                // word 0. It lands at disk[0] for high_first and at disk[1] for low_first.
                EXPECT_EQ(disk[hi], image[1]);
                EXPECT_EQ(disk[1 - hi], image[0]);
                // The last word as well, so that a swap that stops short of the end is noticed.
                EXPECT_EQ(disk[2046 + hi], image[2047]);
            }
        }
    }
}

TEST_F(ImageFile, TheFormatFollowsTheContentInAndTheNameOut) {
    const std::string hex = ihex_format({0x01, 0x02});
    const std::vector<uint8_t> image = byte_pattern(128);
    // Blanks and empty lines before the first record are passed over. After that the start of the
    // text decides: a bad digit or a trailing NUL still counts as hex, so that the parser can
    // report it, while a lone colon or a control byte inside the first record does not.
    const struct {
        std::string bytes;
        bool hex;
    } contents[] = {
        {hex, true},
        {"\r\n:020000000102FB\r\n\n:00000001FF  \r\n", true},
        {":00000001FG\n", true}, // damaged, yet meant as hex: the parser names the fault
        // Records first, then anything: still hex, so the parser refuses the rest.
        {hex + "notes\n", true},
        {hex + std::string(1, '\0'), true},
        {" " + hex, true},
        {std::string(image.begin(), image.end()), false},
        {":0200\x01" + hex, false},
        {":", false},
        {"\n \n", false},
        {"", false},
    };
    for (const auto& c : contents) EXPECT_EQ(ihex_begins(c.bytes), c.hex) << c.bytes;

    // The extension counts in upper, lower or mixed case.
    for (const char* name : {"a.hex", "dir/A.HEX", "x.ihx", "x.IHex"})
        EXPECT_EQ(image_file_format_for_name(name), FileFormat::ihex) << name;
    // What counts is the end of the last path component: a bare "hex", a folder named d.hex or a
    // .hex before another extension leaves the format raw.
    for (const char* name : {"a.bin", "-", "hex", "d.hex/a", "a.hex.bin", "a.hexx"})
        EXPECT_EQ(image_file_format_for_name(name), FileFormat::raw) << name;

    // Written by name, read by content, whatever the name says.
    std::string error;
    ASSERT_TRUE(
        image_file_write(path("a.hex"), FileFormat::automatic, ByteOrder::low_first, image, error));
    EXPECT_EQ(read_bytes(path("a.hex"))[0], ':');
    ASSERT_TRUE(
        image_file_write(path("a.bin"), FileFormat::automatic, ByteOrder::low_first, image, error));
    EXPECT_EQ(read_bytes(path("a.bin")), image);
    // The two names now contradict the contents, so a reader that went by the name would fail on
    // both files.
    std::rename(path("a.hex").c_str(), path("hex.bin").c_str());
    std::rename(path("a.bin").c_str(), path("raw.hex").c_str());
    for (const char* name : {"hex.bin", "raw.hex"}) {
        std::vector<uint8_t> back;
        ASSERT_TRUE(image_file_read(path(name), FileFormat::automatic, ByteOrder::low_first, 128,
                                    false, back, error))
            << error;
        EXPECT_EQ(back, image) << name;
    }
    // The marker 7 must survive the refusal. Raw is refused here even with padding on and no chip
    // size given, because the content begins as records.
    std::vector<uint8_t> back{7};
    EXPECT_FALSE(image_file_read(path("hex.bin"), FileFormat::raw, ByteOrder::low_first, 0, true,
                                 back, error));
    EXPECT_EQ(error, path("hex.bin") + ": begins as Intel HEX records, which --format=raw would "
                                       "take as the image's bytes (leave --format out, or give "
                                       "--format=ihex)");
    EXPECT_EQ(back, std::vector<uint8_t>{7});
}

TEST_F(ImageFile, HexTextIsSixteenByteRecordsAndEnd) {
    std::vector<uint8_t> image = byte_pattern(20);
    image[0] = 0x01, image[1] = 0x02;
    std::string text = ihex_format(image);
    EXPECT_EQ(text.substr(0, 9), ":10000000");
    // 20 bytes make a record of 16 and one of 4; the second starts at address 0x0010, right after
    // the first newline.
    EXPECT_EQ(text.substr(text.find('\n') + 1, 9), ":04001000");
    EXPECT_EQ(text.substr(text.size() - 12), ":00000001FF\n");
    // The checksum brings the sum of the record's bytes to 0 modulo 256: 02 + 00 + 00 + 00 + 01 +
    // 02 = 05, so FB.
    EXPECT_EQ(ihex_format({0x01, 0x02}), ":020000000102FB\n:00000001FF\n");

    // Past 64 KiB the 16-bit record addresses need a base record to read back.
    std::vector<uint8_t> big = byte_pattern(70000), back;
    std::string big_text = ihex_format(big), error;
    // The base record sets the upper address half to 0001, after which the record addresses start
    // again at 0000. The 4464 bytes past 65536 depend on it; without it they would fall on
    // addresses already set.
    EXPECT_NE(big_text.find("\n:020000040001F9\n:10000000"), std::string::npos);
    ASSERT_TRUE(ihex_parse(big_text, big.size(), false, back, error)) << error;
    EXPECT_EQ(back, big);
}

// From a pipe the length is not known: the line says only what is.
TEST_F(ImageFile, TooMuchOnStandardInputIsSaidOnce) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::vector<uint8_t> bytes = byte_pattern(200);
    // Written before anyone reads, which works because 200 bytes fit in the pipe's buffer.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // With the last writing end closed the reader meets the end of the data instead of waiting for
    // more.
    close(fds[1]);
    // Standard input belongs to the whole test process, so it is kept here and put back before the
    // result is checked.
    const int saved = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(
        image_file_read("-", FileFormat::raw, ByteOrder::low_first, 128, false, out, error));
    dup2(saved, STDIN_FILENO);
    close(saved);
    // Skips the name given to standard input and compares the rest exactly; a regular file's
    // message would also say how many bytes it holds.
    EXPECT_EQ(error.substr(error.find(": ")),
              ": holds more than the chip's 128 bytes; nothing is cut off");
}

TEST_F(ImageFile, RawSizeRulesAndPadding) {
    struct Case {
        // A chip_bytes of 0 means that no chip size is given: the file's own size then stands,
        // provided it is a whole number of units and at most 32768 bytes.
        size_t file_bytes, chip_bytes;
        bool pad;
        const char* error; // nullptr: accepted
        bool x8 = false;
    } cases[] = {
        {128, 128, false, nullptr},
        {100, 128, false, "holds 100 bytes, the chip 128 bytes (--pad"},
        {100, 128, true, nullptr},
        {130, 128, false, "holds 130 bytes, more than the chip's 128 bytes; nothing is cut off"},
        {130, 128, true, "more than the chip's 128 bytes"},
        {0, 128, false, "holds no data"},
        {0, 0, false, "holds no data"},
        {6, 0, false, nullptr},
        {7, 0, false, "holds 7 bytes, not a whole number of words"},
        {1, 0, false, "holds 1 byte, not a whole number of words"},
        // In 8-bit organisation a unit is a byte: any size is whole, and nothing is padded on.
        {7, 0, false, nullptr, true},
        {7, 0, true, nullptr, true},
        {101, 128, true, nullptr, true},
        {32768, 0, false, nullptr},
        {32769, 0, false, "more than the largest image, 32768 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.file_bytes << " bytes for " << c.chip_bytes << (c.x8 ? " (8-bit)" : ""));
        std::vector<uint8_t> bytes = byte_pattern(c.file_bytes);
        write_bytes(path("raw"), bytes);
        // A marker that must still be there after a refusal.
        std::vector<uint8_t> out = {0xAB};
        std::string error;
        bool ok = image_file_read(path("raw"), FileFormat::raw, ByteOrder::low_first, c.chip_bytes,
                                  c.pad, out, error, c.x8);
        if (!c.error) {
            ASSERT_TRUE(ok) << error;
            // With a chip size an accepted image is brought to exactly that size; without one it
            // keeps the file's length.
            size_t want = c.chip_bytes ? c.chip_bytes : c.file_bytes;
            ASSERT_EQ(out.size(), want);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
            // Padding is 0xFF, the value of an erased cell: 100 bytes for a chip of 128 leave
            // bytes 100 to 127 at 0xFF.
            for (size_t i = c.file_bytes; i < want; ++i) EXPECT_EQ(out[i], 0xFF) << i;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // rfind with position 0 matches at the very start alone, so the message has to begin
            // with the file's path.
            EXPECT_EQ(error.rfind(path("raw"), 0), 0u) << error;
            EXPECT_EQ(out, std::vector<uint8_t>{0xAB}); // untouched on refusal
        }
    }
}

TEST_F(ImageFile, RefusesWhatIsNotARegularFile) {
    std::string error;
    std::vector<uint8_t> out;
    EXPECT_FALSE(image_file_read(path("missing"), FileFormat::raw, ByteOrder::low_first, 0, false,
                                 out, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_FALSE(image_file_read(scratch.path.string(), FileFormat::raw, ByteOrder::low_first, 0,
                                 false, out, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(image_file_write(scratch.path.string(), FileFormat::raw, ByteOrder::low_first,
                                  byte_pattern(4), error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // The parent folders do not exist, and the writer is expected to report that and not to create
    // them.
    EXPECT_FALSE(image_file_write(path("no/such/folder"), FileFormat::ihex, ByteOrder::low_first,
                                  byte_pattern(4), error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

TEST_F(ImageFile, HexRefusalsNameTheLine) {
    // Appended to most cases so that the missing end record is not what gets them refused.
    const std::string eof = ":00000001FF\n";
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {":0400000001020304F1\n" + eof, "line 1: bad checksum"},
        {"0400000001020304F2\n" + eof, "line 1: does not start with ':'"},
        {":04000000010203G4F2\n" + eof, "line 1: not a hexadecimal digit"},
        {":0500000001020304F2\n" + eof, "line 1: the byte count 5 does not match"},
        {":0400000001020304F\n" + eof, "line 1: too short or an odd number"},
        {":00000001\n", "line 1: too short"},
        {":0400000001020304F2\n:020002000506F1\n" + eof, "line 2: address 0x0002 is already set"},
        {":0400000001020304F2\n:02007F00050674\n" + eof, "line 2: data at 0x007F-0x0080 lies past"},
        {":0400000001020304F2\n:020000040001F9\n:0200000005060\n", "line 3: too short"},
        // An extended linear address puts the next record far past the chip.
        {":020000040001F9\n:0400000001020304F2\n" + eof, "line 2: data at 0x10000-0x10003"},
        {":020000021000EC\n:0400000001020304F2\n" + eof, "line 2: data at 0x10000-0x10003"},
        {":0400000001020304F2\n:020008000506EB\n" + eof, "line 2: no record sets 0x0004-0x0007"},
        {":020008000506EB\n:0400000001020304F2\n" + eof, "line 1: no record sets 0x0004-0x0007"},
        {":0400000001020304F2\n" + eof + ":0400040001020304EE\n", "line 3: a record after the end"},
        {":0400000001020304F2\n", "no end-of-file record"},
        {eof, "no data records"},
        {":0400000601020304EC\n" + eof, "line 1: unknown record type 6"},
        {":0100000100FE\n", "line 1: an end-of-file record with data"},
        {":03000004000001F8\n" + eof, "line 1: an extended address record must hold two bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> out;
        std::string error;
        // Padding is off, which the two gap cases need: with it the hole would be filled and the
        // text accepted.
        EXPECT_FALSE(ihex_parse(c.text, 128, false, out, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// A file that begins as records and then holds anything else is refused at
// that line, in any format but raw's refusal, never read as raw bytes: with
// --pad a raw reading would fit the chip and program the text.
TEST_F(ImageFile, HexFollowedByAnythingElseIsRefusedAtItsLine) {
    const std::string records = ":0400000001020304F2\n:00000001FF\n";
    const struct {
        // A std::string because some texts hold NUL bytes; those are added by count, as a literal
        // turned into a string would end at the first one.
        std::string text;
        std::string error;
    } cases[] = {
        {records + std::string(4, '\0'), "line 3: byte 0x00 (a NUL), not Intel HEX text"},
        {":0400000001020304F2\n\x8F\x01\x02\n:00000001FF\n",
         "line 2: byte 0x8F, not Intel HEX text"},
        {records + "\x1a", "line 3: byte 0x1A, not Intel HEX text"},
        {":0400000001020304F2\nchecksum ok\n:00000001FF\n", "line 2: does not start with ':'"},
        {records + "notes\n", "line 3: text after the end-of-file record"},
        {":0400000001020304F2\n:0400" + std::string(1, '\0') + "01020304F2\n",
         "line 2: byte 0x00 (a NUL), not Intel HEX text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = put("mixed.hex", c.text);
        // Asking for hex and letting the content decide must end in the same message, since both
        // lead to the parser.
        for (FileFormat format : {FileFormat::automatic, FileFormat::ihex}) {
            std::vector<uint8_t> out{7};
            std::string error;
            EXPECT_FALSE(
                image_file_read(file, format, ByteOrder::low_first, 128, true, out, error));
            // Compared whole, so the file's name must come first and the line number must be that
            // of the foreign text.
            EXPECT_EQ(error, file + ": " + c.error);
            EXPECT_EQ(out, std::vector<uint8_t>{7});
        }
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(
            image_file_read(file, FileFormat::raw, ByteOrder::low_first, 128, true, out, error));
        EXPECT_NE(error.find(": begins as Intel HEX records"), std::string::npos) << error;
    }
}

TEST_F(ImageFile, HexAcceptsWhatToolsWrite) {
    // Lower case, CRLF, blank lines and trailing blanks, records out of order,
    // a zero extended address and a start address record.
    std::string text = "\r\n:020000040000fa\r\n:0400040005060708DE\r\n:0400000001020304f2\r\n"
                       ":0400000500000000F7 \t\r\n \r\n:00000001ff\r\n";
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(ihex_parse(text, 128, false, out, error)) << error;
    // Without padding the result ends after the highest address set, so it is 8 bytes long and not
    // the 128 of the limit. The start address record adds nothing to it.
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // Through the file: short of the chip unless padded, then swapped by word.
    std::string file = put("short.hex", text);
    // The text parses, but its 8 bytes are too few for a chip of 16: that check belongs to the
    // file reader and not to the parser.
    EXPECT_FALSE(
        image_file_read(file, FileFormat::ihex, ByteOrder::low_first, 16, false, out, error));
    EXPECT_NE(error.find("short.hex: holds 8 bytes, the chip 16 bytes"), std::string::npos)
        << error;
    ASSERT_TRUE(
        image_file_read(file, FileFormat::ihex, ByteOrder::high_first, 16, true, out, error));
    // The file's 1, 2 becomes 2, 1 in memory, as high_first puts the high byte first on disk. The
    // 0xFF tail looks the same swapped or not.
    EXPECT_EQ(out, (std::vector<uint8_t>{2, 1, 4, 3, 6, 5, 8, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF}));
}

TEST_F(ImageFile, HexPadFillsGaps) {
    // The record at 8 comes before the one at 0, so the hole at 4 to 7 can be known only after the
    // whole text is read.
    std::string text = ":020008000506EB\n:0400000001020304F2\n:00000001FF\n";
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(ihex_parse(text, 128, true, out, error)) << error;
    // The parser fills the hole but does not extend the end: 10 bytes come back, not 128. Filling
    // up to the chip's size is left to image_file_read.
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 5, 6}));
}

// Damaged hex text of every kind is refused with a message or read within the
// limit; the sanitizer build catches a read out of bounds.
TEST_F(ImageFile, DamagedHexNeverBreaksTheReader) {
    const std::string good = ihex_format(byte_pattern(64));
    const std::string alphabet = ":0123456789ABCDEFabcdefg\r\n \x00\xff";
    // A fixed seed, and plain remainders in place of the library's distributions, whose results
    // differ between implementations: a failing round comes back on the next run.
    std::mt19937 rng(13);
    for (int round = 0; round < 3000; ++round) {
        std::string text = good;
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // One past the last character is a valid place to insert but not to replace or erase,
            // hence the guards in the other two cases. An erase that reaches past the end is cut
            // off there by std::string.
            size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
            case 0:
                if (at < text.size()) text[at] = alphabet[rng() % alphabet.size()];
                break;
            case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            default:
                if (at < text.size()) text.erase(at, 1 + rng() % 8);
            }
        }
        std::vector<uint8_t> out;
        std::string error;
        // Padding alternates from round to round, so texts with and without gaps allowed are both
        // tried. Some edits do no harm, such as an added blank line, so success is accepted as
        // well, as long as the result keeps to 64 bytes.
        if (ihex_parse(text, 64, round % 2 == 0, out, error))
            EXPECT_LE(out.size(), 64u) << text;
        else
            EXPECT_FALSE(error.empty()) << text;
    }
}
} // namespace
