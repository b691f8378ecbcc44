#include "cli/diagnose.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
using K = DifferenceKind;

// Differences from pairs of chip and file words, at words 0, 1, 2 ...
std::vector<WordDifference> diffs(std::vector<std::pair<uint16_t, uint16_t>> chip_file) {
    std::vector<WordDifference> v;
    for (const auto& [chip, file] : chip_file) v.push_back({uint16_t(v.size()), chip, file});
    return v;
}

TEST(Diagnose, EachFaultByItsPattern) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, uint16_t>> words;
        K kind;
        const char* says;
        bool bytes = false; // 8-bit organisation
    };
    const Case cases[] = {
        {"erased",
         {{0xFFFF, 0x1234}, {0xFFFF, 0x0000}, {0xFFFF, 0xFF00}},
         K::all_ones,
         "all 3 differing words read 0xFFFF: an erased chip or an empty socket"},
        {"stuck low",
         {{0x0000, 0x1234}, {0x0000, 0xFFFF}},
         K::all_zeros,
         "all 2 differing words read 0x0000: DO stuck low, or no power"},
        {"swapped",
         {{0x3412, 0x1234}, {0xFF00, 0x00FF}, {0xCDAB, 0xABCD}},
         K::swapped,
         "all 3 differing words hold the file's word with its bytes swapped: the other byte "
         "order (try --byte-order=high-first)"},
        {"stuck bit 1",
         {{0x1235, 0x1234}, {0x0001, 0x0000}, {0xFFFF, 0xFFFE}},
         K::stuck_bit,
         "all 3 differing words have data bit 0 at 1 where the file has 0: a stuck data bit"},
        {"stuck bit 0",
         {{0x7FFF, 0xFFFF}, {0x0234, 0x8234}},
         K::stuck_bit,
         "data bit 15 at 0 where the file has 1"},
        {"late",
         {{0x091A, 0x1234}, {0x7FFF, 0xFFFF}, {0x0000, 0x0001}},
         K::shifted,
         "all 3 differing words hold the file's word shifted by one bit: a timing fault on DO "
         "(try a longer --bit-delay)"},
        {"early", {{0x2469, 0x1234}, {0xFFFE, 0xFFFF}}, K::shifted, "shifted by one bit"},
        {"one byte",
         {{0x12FF, 0x1234}, {0xAB00, 0x0000}, {0x5678, 0x9978}},
         K::one_byte,
         "all 3 differing words have one byte right and the other wrong: a chip strapped for "
         "8-bit organisation (ORG low)"},
        // Not a pattern: the same bit but in both directions, two bits, a mix.
        {"blank x8",
         {{0x7FFF, 0x1234}, {0x7FFF, 0xFFFF}, {0x7FFF, 0x0000}},
         K::dummy_on_top,
         "all 3 differing words read 0x7FFF, a dummy 0 where the top bit should be"},
        // A blank check sees the same, and a stuck top bit would look alike.
        {"blank x8, blank check",
         {{0x7FFF, 0xFFFF}, {0x7FFF, 0xFFFF}},
         K::dummy_on_top,
         "(see wirelark probe), or data bit 15 stuck at 0"},
        {"bits both ways", {{0x1001, 0x0000}, {0x0000, 0x1001}}, K::none, ""},
        {"mixed", {{0xFFFF, 0x1234}, {0x0000, 0x1234}}, K::none, ""},
        {"two bits", {{0x0003, 0x0000}, {0x0003, 0x0000}, {0x1234, 0x4321}}, K::none, ""},
        // In 8-bit organisation the values are bytes: bit 7 is the top one.
        {"erased x8",
         {{0xFF, 0x12}, {0xFF, 0x00}},
         K::all_ones,
         "all 2 differing bytes read 0xFF: an erased chip or an empty socket",
         true},
        {"stuck bit x8",
         {{0x13, 0x12}, {0x01, 0x00}, {0xFF, 0xFE}},
         K::stuck_bit,
         "all 3 differing bytes have data bit 0 at 1 where the file has 0",
         true},
        {"late x8",
         {{0x09, 0x12}, {0x7F, 0xFF}, {0x00, 0x01}},
         K::shifted,
         "all 3 differing bytes hold the file's byte shifted by one bit",
         true},
        {"early x8", {{0x24, 0x12}, {0xFE, 0xFF}}, K::shifted, "shifted by one bit", true},
        {"blank, late x8",
         {{0x7F, 0xFF}, {0x7F, 0xFF}},
         K::dummy_on_top,
         "all 2 differing bytes read 0x7F, a dummy 0 where the top bit should be",
         true},
        // One word proves nothing; none at all is nothing to say.
        {"single word", {{0xFFFF, 0x1234}}, K::none, ""},
        {"no words", {}, K::none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Diagnosis d = diagnose_differences(diffs(c.words), false, c.bytes);
        EXPECT_EQ(d.kind, c.kind);
        const std::string text = d.evidence + ": " + d.meaning;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        if (c.kind == K::none) {
            EXPECT_EQ(d.evidence, "");
        } else {
            EXPECT_EQ(d.count, c.words.size());
        }
    }
}

TEST(Diagnose, SuggestsTheByteOrderNotInUse) {
    const auto swapped = diffs({{0x3412, 0x1234}, {0x2211, 0x1122}});
    EXPECT_NE(diagnose_differences(swapped, true).meaning.find("try --byte-order=low-first"),
              std::string::npos);
}
} // namespace

namespace {
// A chip of half the size: each lower word holds the file's word half above it.
TEST(Diagnose, TheUpperHalfAliasedOntoTheLower) {
    // An 8-word file: word w = 0x100 * w + w.
    std::vector<uint8_t> file;
    for (uint8_t w = 0; w < 8; ++w) file.insert(file.end(), {w, w});
    auto word = [](unsigned w) { return uint16_t(0x101 * w); };
    const struct {
        const char* name;
        std::vector<WordDifference> differences;
        bool bytes;
        bool aliased;
    } cases[] = {
        {"every lower word holds its upper twin",
         {{0, word(4), word(0)}, {1, word(5), word(1)}, {2, word(6), word(2)}},
         false,
         true},
        {"one word proves nothing", {{0, word(4), word(0)}}, false, false},
        {"a difference in the upper half",
         {{0, word(4), word(0)}, {5, word(1), word(5)}},
         false,
         false},
        {"another value", {{0, word(4), word(0)}, {1, 0xFFFF, word(1)}}, false, false},
        // In bytes the half is 8 of 16 bytes: byte b holds byte b + 8.
        {"bytes", {{0, 4, 0}, {1, 4, 0}, {3, 5, 1}}, true, true},
        {"bytes off by one", {{0, 4, 0}, {1, 5, 0}}, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upper_half_aliased(c.differences, file, c.bytes ? 16 : 8, c.bytes), c.aliased)
            << c.name;
    // A file erased in its upper half, an erased chip: each lower word reads
    // its upper twin, and that proves nothing.
    std::vector<uint8_t> erased_above(file.begin(), file.begin() + 8);
    erased_above.resize(16, 0xFF);
    EXPECT_FALSE(
        upper_half_aliased({{0, 0xFFFF, word(0)}, {1, 0xFFFF, word(1)}, {2, 0xFFFF, word(2)}},
                           erased_above, 8, false));
}
} // namespace
