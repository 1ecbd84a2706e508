#include "ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(LowerAscii, FoldsOnlyAsciiCapitals) {
    EXPECT_EQ(lower_ascii("Release.ZIP"), "release.zip");
    EXPECT_EQ(lower_ascii("@[`{AZaz09"), "@[`{azaz09");
    EXPECT_EQ(lower_ascii("\xC4\xD6\xDC.RAR"), "\xC4\xD6\xDC.rar");
}

TEST(SameIgnoringAsciiCase, OnlyAsciiLettersMatchTheirOtherCase) {
    EXPECT_TRUE(same_ignoring_ascii_case("ThereIsNoCowLevel", "THEREISNOCOWLEVEL"));
    EXPECT_TRUE(same_ignoring_ascii_case("", ""));
    EXPECT_FALSE(same_ignoring_ascii_case("rarinfo", "rarinf"));
    EXPECT_FALSE(same_ignoring_ascii_case("@", "`"));  // 0x40 and 0x60 differ by the case bit only
    EXPECT_FALSE(same_ignoring_ascii_case("\xC4", "\xE4"));
}

}  // namespace
