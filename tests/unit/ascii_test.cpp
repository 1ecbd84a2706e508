#include "ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(LowerAscii, FoldsOnlyAsciiCapitals) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const char expected = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : c;
        EXPECT_EQ(lower_ascii(c), expected) << byte;
    }
}

TEST(SameIgnoringAsciiCase, OnlyAsciiLettersMatchTheirOtherCase) {
    EXPECT_TRUE(same_ignoring_ascii_case("ThereIsNoCowLevel", "THEREISNOCOWLEVEL"));
    EXPECT_TRUE(same_ignoring_ascii_case("", ""));
    EXPECT_FALSE(same_ignoring_ascii_case("rarinfo", "rarinf"));
    EXPECT_FALSE(same_ignoring_ascii_case("@", "`"));  // 0x40 and 0x60 differ by the case bit only
    EXPECT_FALSE(same_ignoring_ascii_case("\xC4", "\xE4"));
}

}  // namespace
