#include <gtest/gtest.h>

#include "command_line.h"

namespace {

using Words = std::vector<std::string>;

// The switches and names of `words`, which must be a right command line.
Request parsed(const Words& words) {
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
    // returning a Request cannot do.
    Request request;
    EXPECT_EQ(parse_command_line(words, request), "");
    return request;
}

TEST(ZipaddCommandLine, TheToolsCommandLine) {
    const Request request = parsed({"-ibck", "-o+", "a", "/up/Set.zip", "/site/c.txt"});
    EXPECT_TRUE(request.background);
    EXPECT_TRUE(request.replace);
    EXPECT_EQ(request.archive, "/up/Set.zip");
    EXPECT_EQ(request.files, Words{"/site/c.txt"});
}

TEST(ZipaddCommandLine, ByHand) {
    const Request request = parsed({"a", "x.zip", "a.txt", "b.txt"});
    EXPECT_FALSE(request.background);
    EXPECT_TRUE(request.replace);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(request.files, (Words{"a.txt", "b.txt"}));
    EXPECT_FALSE(parsed({"-o-", "a", "x.zip", "a.txt"}).replace);
    // The last of several -o switches wins.
    EXPECT_TRUE(parsed({"-o-", "-o+", "a", "x.zip", "a.txt"}).replace);
}

TEST(ZipaddCommandLine, AfterTheCommandEverythingIsAName) {
    const Request request = parsed({"a", "-rf.zip", "-o-", "-", "a"});
    EXPECT_TRUE(request.replace);
    EXPECT_EQ(request.archive, "-rf.zip");
    EXPECT_EQ(request.files, (Words{"-o-", "-", "a"}));
}

TEST(ZipaddCommandLine, HelpAndVersionAloneAskForThemselves) {
    EXPECT_EQ(parsed({"--help"}).ask, Request::Ask::Help);
    EXPECT_EQ(parsed({"--version"}).ask, Request::Ask::Version);
    EXPECT_EQ(parsed({"a", "x.zip", "c.txt"}).ask, Request::Ask::Nothing);
    // Anywhere else they are a switch zipadd does not know, or a name.
    Request request;
    EXPECT_EQ(parse_command_line({"--help", "a", "x.zip", "c.txt"}, request), "unknown switch --help");
    EXPECT_EQ(parsed({"a", "--version", "c.txt"}).archive, "--version");
}

struct ErrorCase {
    Words words;
    std::string error;
    bool background;
};

class ZipaddUsageError : public testing::TestWithParam<ErrorCase> {};

TEST_P(ZipaddUsageError, Says) {
    Request request;
    EXPECT_EQ(parse_command_line(GetParam().words, request), GetParam().error);
    // The background switch counts even when parsing fails: with -q -ibck -z the error names -q,
    // the first unknown switch, yet the later -ibck is still noted.
    EXPECT_EQ(request.background, GetParam().background);
}

INSTANTIATE_TEST_SUITE_P(Zipadd, ZipaddUsageError,
                         testing::Values(ErrorCase{{}, "no command", false}, ErrorCase{{"-ibck"}, "no command", true},
                                         ErrorCase{{"x", "a.zip", "c"}, "unknown command x", false},
                                         ErrorCase{{"-ibck", "e", "a.zip", "c"}, "unknown command e", true},
                                         ErrorCase{{"-y", "a", "a.zip", "c"}, "unknown switch -y", false},
                                         ErrorCase{{"-q", "-ibck", "-z", "a", "x.zip", "c"}, "unknown switch -q", true},
                                         ErrorCase{{"a"}, "no archive name", false},
                                         ErrorCase{{"-o+", "a", "x.zip"}, "no file to add", false}));

}  // namespace
