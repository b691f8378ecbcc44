// The progress bar's line on standard error.
#include "production/progress.h"
#include <gtest/gtest.h>

namespace {
// The time left is the command's: the reads still to come count too.
TEST(Progress, TimeLeftCountsThePassesStillToCome) {
    EXPECT_EQ(progress_text("read 1/3", 32, 64, 128, 3.0),
              "read 1/3 [##########..........] 32/64 words, 11 words/s, 15 s left");
    EXPECT_EQ(progress_text("verify", 64, 64, 0, 2.0),
              "verify [####################] 64/64 words, 32 words/s, 0 s left");
    EXPECT_EQ(progress_text("write", 0, 1024, 0, 0.5), "write [....................] 0/1024 words");
}
} // namespace
