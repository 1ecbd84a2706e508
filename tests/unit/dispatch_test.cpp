/*
 * Pins which way the program ends for given arguments: it shows the banner, launches the archiver
 * or stays silent. The first argument decides: an exact help form gives the banner, a .zip or .rar
 * extension in any letter case gives the launch, and the rest ends in silence. The extension is
 * found under PathRules, so the table runs with both sets of delimiters.
 */
#include "dispatch.h"

#include <gtest/gtest.h>

namespace {

// Stands for a character set without two-byte characters, so every byte is tested as a delimiter.
bool no_lead_bytes(unsigned char) {
    return false;
}

const PathRules kWindows{"\\:", no_lead_bytes};
const PathRules kLinux{"/\\:", no_lead_bytes};

struct EndCase {
    std::vector<std::string> args;
    End end;
};

class ChooseEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(ChooseEndTest, OnBothPlatforms) {
    EXPECT_EQ(choose_end(GetParam().args, kWindows), GetParam().end);
    EXPECT_EQ(choose_end(GetParam().args, kLinux), GetParam().end);
}

// Only the extension after the last dot of the file name counts: set.rar.txt has .txt,
// C:\dir.rar\file has none, and a trailing blank makes .rar a different extension. An empty first
// argument is silent even if x.zip follows.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, ChooseEndTest,
    testing::Values(EndCase{{}, End::Banner}, EndCase{{"/?"}, End::Banner}, EndCase{{"-?"}, End::Banner},
                    EndCase{{"?"}, End::Banner}, EndCase{{"/?", "x.zip"}, End::Banner},
                    EndCase{{"?", "x.rar"}, End::Banner}, EndCase{{"/H"}, End::Silent}, EndCase{{"-h"}, End::Silent},
                    EndCase{{"/help"}, End::Silent}, EndCase{{"??"}, End::Silent}, EndCase{{"/ ?"}, End::Silent},
                    EndCase{{"set.zip"}, End::Launch}, EndCase{{"C:\\Incoming\\Release.ZIP", "c.txt"}, End::Launch},
                    EndCase{{"Set.Rar", "c.txt", "ignored"}, End::Launch}, EndCase{{".rar"}, End::Launch},
                    EndCase{{"C:\\My Uploads\\set.rar"}, End::Launch}, EndCase{{"set.rar.txt"}, End::Silent},
                    EndCase{{"set.tar"}, End::Silent}, EndCase{{"rar"}, End::Silent},
                    EndCase{{"C:\\dir.rar\\file"}, End::Silent}, EndCase{{"archive."}, End::Silent},
                    EndCase{{"set.rar "}, End::Silent}, EndCase{{"set.zipx"}, End::Silent}, EndCase{{""}, End::Silent},
                    EndCase{{"", "x.zip"}, End::Silent}));

TEST(ChooseEnd, SlashIsADelimiterOnLinuxOnly) {
    EXPECT_EQ(choose_end({"dir.rar/file"}, kLinux), End::Silent);
    EXPECT_EQ(choose_end({"/srv/ftp/up.zip"}, kLinux), End::Launch);
}

TEST(Argument, CountedFromOne) {
    const std::vector<std::string> args{"a", "b"};
    EXPECT_EQ(argument(args, 1), "a");
    EXPECT_EQ(argument(args, 2), "b");
    // A number past the end gives an empty string, so a missing argument and an empty one look the
    // same to the caller.
    EXPECT_EQ(argument(args, 3), "");
    EXPECT_EQ(argument({}, 1), "");
}

TEST(Banner, ThreeLinesEndedByCrLf) {
    EXPECT_EQ(banner(), "Usage: pelnok <archive.zip|archive.rar> <file to add>\r\n\r\nSEE NFO FILE FOR INFO!\r\n");
}

}  // namespace
