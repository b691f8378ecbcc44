// Digests, the JSON writer and the hex listing: the text the commands print.
#include "records/hashes.h"
#include "records/hex_dump.h"
#include "records/json.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
const uint8_t* bytes_of(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(Hashes, KnownAnswers) {
    EXPECT_EQ(image_crc32(bytes_of("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(image_crc32_hex(bytes_of("123456789"), 9), "CBF43926");
    EXPECT_EQ(image_crc32(nullptr, 0), 0u);
    EXPECT_EQ(image_sha256_hex(bytes_of("abc"), 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(image_sha256_hex(bytes_of(""), 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The status line's checksum wraps at 65536: 300 bytes of 0xFF.
    std::vector<uint8_t> ff(300, 0xFF);
    EXPECT_EQ(image_sum16(ff.data(), ff.size()), uint16_t(300 * 255));
    std::vector<uint8_t> blank(2048, 0xFF);
    EXPECT_EQ(image_sum16(blank.data(), blank.size()), 0xF800);
}

TEST(Json, BuildsOneObjectWithCommas) {
    JsonWriter j;
    j.begin_object()
        .key("command")
        .string("verify")
        .key("ok")
        .boolean(false)
        .key("count")
        .integer(size_t(2))
        .key("delta")
        .integer(-3)
        .key("rate")
        .real(0.5)
        .key("none")
        .real(1.0 / 0.0)
        .key("words")
        .begin_array()
        .begin_object()
        .key("word")
        .integer(42)
        .end_object()
        .begin_object()
        .end_object()
        .end_array()
        .key("empty")
        .begin_array()
        .end_array()
        .end_object();
    EXPECT_EQ(j.text(), "{\"command\":\"verify\",\"ok\":false,\"count\":2,\"delta\":-3,"
                        "\"rate\":0.5,\"none\":null,\"words\":[{\"word\":42},{}],\"empty\":[]}");
}

TEST(Json, QuotesEveryAwkwardCharacter) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain name.bin", "\"plain name.bin\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\\u007F\""},
        {std::string("nul\0end", 7), "\"nul\\u0000end\""},
        {"caf\xc3\xa9", "\"caf\\u00E9\""},          // two-byte UTF-8
        {"\xe2\x82\xac", "\"\\u20AC\""},            // three bytes
        {"\xf0\x9f\x98\x80", "\"\\uD83D\\uDE00\""}, // four bytes: a surrogate pair
        {"\xff"
         "a",
         "\"\\uFFFDa\""},                              // not UTF-8 at all
        {"\xc3", "\"\\uFFFD\""},                       // cut short at the end
        {"\xc0\xaf", "\"\\uFFFD\\uFFFD\""},            // overlong '/'
        {"\xed\xa0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""}, // an encoded surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(json_quote(c.in), c.out) << c.out;
}

TEST(HexDump, WordsAsTheChipHoldsThemAndPrintableBytes) {
    std::vector<uint8_t> image = {0x34, 0x12, 0x78, 0x56, 'A', 'B', 0x00, 0x7F,
                                  ' ',  '~',  0x80, 0xFF, 'x', 'y', '1',  '2'};
    image.insert(image.end(), {0xFF, 0xFF, 'Z', 'z'});
    EXPECT_EQ(image_word(image.data(), 1), 0x5678);
    EXPECT_EQ(hex_dump(image.data(), image.size()),
              "0000  1234 5678 4241 7F00 7E20 FF80 7978 3231  |4.xVAB.. ~..xy12|\n"
              "0008  FFFF 7A5A                                |..Zz|\n");
    EXPECT_EQ(hex_dump(image.data(), 0), "");
}
} // namespace
