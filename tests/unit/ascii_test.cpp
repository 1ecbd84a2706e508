#include "ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(LowerAscii, FoldsOnlyAsciiCapitals) {
    const std::string capitals = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string small = "abcdefghijklmnopqrstuvwxyz";
    for (std::size_t i = 0; i < capitals.size(); ++i) EXPECT_EQ(lower_ascii(capitals[i]), small[i]);
    // Every other byte stays: the neighbours of the capitals, small letters,
    // and letters of code pages (0xC4 and 0xE4 differ by the same bit as A and a).
    for (const char other : std::string("@[`{az09 \x7f\x80\xc4\xe4\xff\0", 15)) {
        EXPECT_EQ(lower_ascii(other), other) << static_cast<int>(static_cast<unsigned char>(other));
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
