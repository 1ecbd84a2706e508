/*
 * Pins how split_command_line cuts one line into words. Outside double quotes, blanks and control
 * bytes separate words; inside them they are kept, and the quotes themselves are dropped. Words
 * that come out empty are left out of the result.
 */
#include "command_line_split.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

using Words = std::vector<std::string>;

struct SplitCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // A std::string, so that a line can carry a NUL: with the s suffix, p a\0b c keeps the bytes
    // after it, and the case can show that they are ignored.
    std::string line;
    Words words;
};

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, Words) {
    EXPECT_EQ(split_command_line(GetParam().line), GetParam().words);
}

// A backslash escapes nothing: in a\"b c\" the first quote opens and the second closes, which
// gives the single word a\b c\. Quotes may also open within a word: x"""y z" opens, closes and
// opens again, so the blank is protected and xy z results.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, SplitTest,
    testing::Values(SplitCase{"empty", "", {}}, SplitCase{"only_blanks", " \t  ", {}},
                    SplitCase{"plain", "pelnok a.zip b.txt", {"pelnok", "a.zip", "b.txt"}},
                    SplitCase{"runs_of_separators", "  p \t\r\n a.zip\x01\x1f b ", {"p", "a.zip", "b"}},
                    SplitCase{
                        "quoted_blanks", "p \"C:\\My Uploads\\set.rar\" c", {"p", "C:\\My Uploads\\set.rar", "c"}},
                    SplitCase{"quotes_inside_word", "p a\"b c\"d", {"p", "ab cd"}},
                    SplitCase{"quote_in_middle_dropped", "p a\"\"b", {"p", "ab"}},
                    SplitCase{"unclosed_quote_runs_to_end", "p \"a b  c", {"p", "a b  c"}},
                    SplitCase{"control_chars_inside_quotes", "p \"a\tb\"", {"p", "a\tb"}},
                    SplitCase{"no_escape_character", "p a\\\"b c\\\"", {"p", "a\\b c\\"}},
                    SplitCase{"empty_quoted_word_skipped", "p \"\" x", {"p", "x"}},
                    SplitCase{"several_empty_quoted_words", "p \"\" \"\"\"\" x", {"p", "x"}},
                    SplitCase{"pair_then_quoted_stretch", "p \"\"\"a b\"", {"p", "a b"}},
                    SplitCase{"pair_only_at_word_start", "p x\"\"\"y z\"", {"p", "xy z"}},
                    SplitCase{"lone_quote_at_end_ends_words", "p a \"", {"p", "a"}},
                    SplitCase{"quoted_blank_is_a_word", "p \" \" x", {"p", " ", "x"}},
                    SplitCase{"high_bytes_are_not_separators", "p \xA0x\xFF", {"p", "\xA0x\xFF"}},
                    SplitCase{"nul_ends_the_line", "p a\0b c"s, {"p", "a"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

}  // namespace
