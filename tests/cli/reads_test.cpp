#include "cli/reads.h"
#include <gtest/gtest.h>
#include <vector>

namespace {
// One word read five times: what --majority keeps of it.
TEST(CompareReads, AMajorityIsMoreThanHalfTheReads) {
    const struct {
        std::vector<uint16_t> seen;
        int kept; // -1: no majority
    } cases[] = {
        {{0x1234, 0x1234, 0x1234, 0x1234, 0x1234}, 0x1234},
        {{0x1234, 0x1234, 0x0034, 0x1234, 0x1200}, 0x1234},
        {{0x0034, 0x1234, 0x1234, 0x1234, 0x0034}, 0x1234}, // not the first read's value
        {{0x1234, 0x1234, 0x0034, 0x0034, 0x1200}, -1},     // the most, yet not more than half
        {{0x0001, 0x0002, 0x0003, 0x0004, 0x0005}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "first seen " << c.seen[0] << " kept " << c.kept);
        // Word 0 steady at 0xBEEF, word 1 as the case reads it.
        std::vector<std::vector<uint8_t>> reads;
        for (uint16_t v : c.seen) reads.push_back({0xEF, 0xBE, uint8_t(v), uint8_t(v >> 8)});
        const ReadsCompared plain = compare_reads(reads, false);
        EXPECT_EQ(plain.image, reads[0]);
        EXPECT_TRUE(plain.no_majority.empty());
        const ReadsCompared m = compare_reads(reads, true);
        const bool steady = c.seen == std::vector<uint16_t>(5, c.seen[0]);
        ASSERT_EQ(m.unstable.size(), steady ? 0u : 1u);
        ASSERT_EQ(plain.unstable, m.unstable);
        if (!steady) {
            std::vector<uint16_t> row{1};
            row.insert(row.end(), c.seen.begin(), c.seen.end());
            EXPECT_EQ(m.unstable[0], row);
        }
        if (c.kept < 0) {
            EXPECT_EQ(m.no_majority, std::vector<uint16_t>{1});
        } else {
            EXPECT_TRUE(m.no_majority.empty());
            EXPECT_EQ(m.image,
                      (std::vector<uint8_t>{0xEF, 0xBE, uint8_t(c.kept), uint8_t(c.kept >> 8)}));
        }
    }
}
} // namespace
