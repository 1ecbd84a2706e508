/*
 * Pins how an archive name and an addition become the archiver's command, once as a single
 * parameter string and once as a list of words, and where the archiver program is looked for. The
 * parameter string puts the archive between double quotes and leaves the addition bare; the word
 * list keeps the archive as one word and splits the addition. One test sends the string through
 * split_command_line and expects the same list, so a change to one form has to be carried into the
 * other.
 */
#include "archiver_command.h"

#include <gtest/gtest.h>

#include "command_line_split.h"

namespace {

using Words = std::vector<std::string>;

TEST(ParameterString, ByteForByte) {
    const std::string params = parameter_string("C:\\Incoming\\Set.rar", "C:\\Site\\comment.txt");
    EXPECT_EQ(params, "-ibck -o+ a \"C:\\Incoming\\Set.rar\" C:\\Site\\comment.txt");
}

TEST(ParameterString, ArgumentsAsGiven) {
    // Absent addition: the closing quote and one blank end the string.
    EXPECT_EQ(parameter_string("set.zip", ""), "-ibck -o+ a \"set.zip\" ");
    // Blanks in the archive stand between the quotes; those in the addition stand bare.
    EXPECT_EQ(parameter_string("C:\\My Uploads\\Set.RAR", "a b.txt"),
              "-ibck -o+ a \"C:\\My Uploads\\Set.RAR\" a b.txt");
    // Quotes in the addition go through unescaped, so that whoever reads the string can use them
    // to group blanks.
    EXPECT_EQ(parameter_string("..\\x.rar", "\"q\""), "-ibck -o+ a \"..\\x.rar\" \"q\"");
}

struct WordsCase {
    std::string archive;
    std::string addition;
    Words words;
};

class ArchiverArgumentsTest : public testing::TestWithParam<WordsCase> {};

TEST_P(ArchiverArgumentsTest, Words) {
    const WordsCase& c = GetParam();
    EXPECT_EQ(archiver_arguments(c.archive, c.addition), c.words);
}

// Blanks separate and quotes group in the addition only. An addition of "" or of two blanks adds
// no fifth word, a b.txt adds two, and "a b.txt" c adds a b.txt and c.
INSTANTIATE_TEST_SUITE_P(
    Launch, ArchiverArgumentsTest,
    testing::Values(
        WordsCase{"/srv/Set.rar", "/site/comment.txt", {"-ibck", "-o+", "a", "/srv/Set.rar", "/site/comment.txt"}},
        WordsCase{"set.zip", "", {"-ibck", "-o+", "a", "set.zip"}},
        WordsCase{"set.zip", "  ", {"-ibck", "-o+", "a", "set.zip"}},
        WordsCase{"my uploads/set.zip", "a b.txt", {"-ibck", "-o+", "a", "my uploads/set.zip", "a", "b.txt"}},
        WordsCase{"x.zip", "\"a b.txt\" c", {"-ibck", "-o+", "a", "x.zip", "a b.txt", "c"}},
        // A file name may hold quotes and blanks: it still arrives as one word.
        WordsCase{"a\" -x \"b.zip", "", {"-ibck", "-o+", "a", "a\" -x \"b.zip"}},
        WordsCase{"\"", "c", {"-ibck", "-o+", "a", "\"", "c"}}));

// The words are what the archiver reads from the parameter string whenever
// the archive holds no double quote.
TEST(ArchiverArguments, AgreeWithTheParameterString) {
    // With a quote in the archive the two forms part: a" -x "b.zip would close the opening quote
    // early and read as the three words a, -x and b.zip, where the list has one.
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Incoming\\Set.rar", "C:\\Site\\comment.txt"},
        {"C:\\My Uploads\\set.rar", "a b\tc"},
        {"x.zip", "\"a b\" c\"d e\""},
        {"x.zip", ""},
    };
    for (const auto& [archive, addition] : cases) {
        EXPECT_EQ(split_command_line(parameter_string(archive, addition)), archiver_arguments(archive, addition))
            << archive << " | " << addition;
    }
}

// A pair goes only if it encloses the whole text, and a lone quote cannot serve as both ends.
TEST(UnquotedProgram, RemovesOneEnclosingPair) {
    EXPECT_EQ(unquoted_program("\"/opt/my tools/zipadd\""), "/opt/my tools/zipadd");
    EXPECT_EQ(unquoted_program("\"\"a\"\""), "\"a\"");
    EXPECT_EQ(unquoted_program("/opt/zipadd"), "/opt/zipadd");
    EXPECT_EQ(unquoted_program("\"/opt/zipadd"), "\"/opt/zipadd");
    EXPECT_EQ(unquoted_program("/opt/zip\"add\""), "/opt/zip\"add\"");
    EXPECT_EQ(unquoted_program("\""), "\"");
    EXPECT_EQ(unquoted_program("\"\""), "");
    EXPECT_EQ(unquoted_program(""), "");
}

TEST(ArchiverCandidates, ADirectoryAsItIsABareNameBesideTheToolThenAlongThePath) {
    const auto places = [](const std::string& program) {
        std::vector<std::string> described;
        for (const ArchiverCandidate& c : archiver_candidates(program, "/opt/pelnok/bin/")) {
            // The prefix folds the kind of lookup into the text, so one comparison checks path,
            // kind and order together.
            described.push_back((c.lookup == Lookup::AlongSearchPath ? "PATH:" : "") + c.path);
        }
        return described;
    };
    EXPECT_EQ(places("/usr/bin/zipadd"), Words{"/usr/bin/zipadd"});
    EXPECT_EQ(places("tools/zipadd"), Words{"tools/zipadd"});  // relative: from the working directory, the tool's
    EXPECT_EQ(places("zipadd"), (Words{"/opt/pelnok/bin/zipadd", "PATH:zipadd"}));
}

}  // namespace
