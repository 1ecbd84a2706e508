/*
 * Pins how one value is looked up in a text of bracketed section headers and key=value lines.
 * config_value takes the whole text at once, while ConfigLookup takes it piece by piece: feed is
 * called until it returns false or the text ends, then finish gives the value. One table of cases
 * runs through both ways, so they have to agree wherever the text is cut. The tests after it cover
 * the fallback, unusual names, the stop at a NUL byte and large input.
 */
#include "config.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

struct ConfigCase {
    // Becomes the end of the test's name: letters, digits and underscores only, and no name twice.
    const char* name;
    // A std::string, since some cases hold a NUL byte that would cut a plain literal short.
    std::string text;
    std::string expected;  // the archiver's path as looked up
};

class ConfigTest : public testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigTest, ArchiverPath) {
    // The fallback is empty here, so a missing key and a key with an empty value look alike;
    // FallbackWhenMissing tells them apart.
    EXPECT_EQ(config_value(GetParam().text, kArchiverSection, kArchiverKey, ""), GetParam().expected);
}

// A file is read through a buffer: any split of the text gives the same value.
TEST_P(ConfigTest, ArchiverPathInPieces) {
    // A view, so that cutting pieces copies nothing; the parameter it points into outlives the
    // test body.
    const std::string_view text = GetParam().text;
    // Pieces of one byte put a cut at every position, such as inside the three-byte order mark or
    // between \r and \n; the longer ones move the cuts against the line ends.
    for (const std::size_t piece : {1, 2, 3, 5}) {
        ConfigLookup lookup(kArchiverSection, kArchiverKey, "");
        // The work is done in the condition. substr shortens the last piece to what is left, and
        // the loop stops once feed returns false. For the empty text feed is not called at all, so
        // finish has to work without it.
        for (std::size_t at = 0; at < text.size() && lookup.feed(text.substr(at, piece)); at += piece) {
        }
        EXPECT_EQ(lookup.finish(), GetParam().expected) << "pieces of " << piece;
    }
}

// A header of the wanted name starts afresh: a value from an earlier section of that name is lost
// even if the later one lacks the key, and within a section the last key wins. A line is a header
// only if, once trimmed, it begins with [ and ends with ]. So [ThereIsNoCowLevel] ; archiver
// neither opens nor closes a section, and RARInfo=b after it still counts for the section already
// open, while [a=b] is a header and ends that section.
INSTANTIATE_TEST_SUITE_P(
    Lookup, ConfigTest,
    testing::Values(
        ConfigCase{"plain", "[ThereIsNoCowLevel]\nRARInfo=C:\\x\\a.exe\n", "C:\\x\\a.exe"},
        ConfigCase{"empty_file", "", ""},
        ConfigCase{"names_ignore_case", "[THEREISNOCOWLEVEL]\r\nrarinfo = C:\\x\\a.exe\r\n", "C:\\x\\a.exe"},
        ConfigCase{"blanks_and_controls_trimmed",
                   "\t [ ThereIsNoCowLevel ] \x01\n \x1f RARInfo \t=\t a b \x7f\xA0 \r\n", "a b \x7f\xA0"},
        ConfigCase{"quotes_kept", "[ThereIsNoCowLevel]\nRARInfo=\"C:\\Program Files\\a.exe\"\n",
                   "\"C:\\Program Files\\a.exe\""},
        ConfigCase{"no_comment_after_value", "[ThereIsNoCowLevel]\nRARInfo=C:\\x\\a.exe ; main archiver\n",
                   "C:\\x\\a.exe ; main archiver"},
        ConfigCase{"further_equals_in_value", "[ThereIsNoCowLevel]\nRARInfo=a=b=c\n", "a=b=c"},
        ConfigCase{"empty_value", "[ThereIsNoCowLevel]\nRARInfo=\n", ""},
        ConfigCase{"semicolon_comment", "[ThereIsNoCowLevel]\n;RARInfo=commented\n", ""},
        ConfigCase{"comment_test_first", "[ThereIsNoCowLevel]\nRARInfo=a\n;[Other]\nRARInfo=b\n", "b"},
        ConfigCase{"hash_is_not_a_comment", "[ThereIsNoCowLevel]\n#RARInfo=x\nRARInfo=a\n", "a"},
        ConfigCase{"hash_key_is_its_own_key", "[ThereIsNoCowLevel]\nRARInfo=a\n#RARInfo=x\n", "a"},
        ConfigCase{"header_with_trailing_text_is_an_entry",
                   "[ThereIsNoCowLevel]\nRARInfo=a\n[ThereIsNoCowLevel] ; archiver\nRARInfo=b\n", "b"},
        ConfigCase{"header_with_trailing_text_opens_nothing", "[ThereIsNoCowLevel] ; archiver\nRARInfo=a\n", ""},
        ConfigCase{"equals_inside_brackets_is_a_header", "[ThereIsNoCowLevel]\nRARInfo=a\n[a=b]\nRARInfo=b\n", "a"},
        ConfigCase{"long_blank_runs_around_the_names",
                   "[" + std::string(1000, ' ') + "ThereIsNoCowLevel" + std::string(1000, '\t') + "]" +
                       std::string(1000, ' ') + "\nRARInfo" + std::string(1000, ' ') + "=a\n",
                   "a"},
        ConfigCase{"second_closing_bracket_makes_another_name", "[ThereIsNoCowLevel]]\nRARInfo=a\n", ""},
        ConfigCase{"start_of_the_name_is_another_name", "[ThereIsNoCow]\nRARInfo=a\n", ""},
        ConfigCase{"lone_bracket_is_no_header", "[ThereIsNoCowLevel]\n[\nRARInfo=a\n", "a"},
        ConfigCase{"empty_section_name", "[ThereIsNoCowLevel]\n[ ]\nRARInfo=a\n", ""},
        ConfigCase{"other_section", "[Other]\nRARInfo=a\n", ""},
        ConfigCase{
            "header_later_in_a_line_opens_nothing",
            "[O [ThereIsNoCowLevel]\nRARInfo=a\n[Other] [ThereIsNoCowLevel]\nRARInfo=b\nx  [ThereIsNoCowLevel]\nc=d\n",
            ""},
        ConfigCase{"header_after_lines_that_cannot_matter", "[Other\r\r  [x\r \t[ThereIsNoCowLevel]\rRARInfo=a\r", "a"},
        ConfigCase{"key_in_other_section_after", "[ThereIsNoCowLevel]\nRARInfo=a\n[Other]\nRARInfo=b\n", "a"},
        ConfigCase{"last_section_of_the_name_only",
                   "[ThereIsNoCowLevel]\nRARInfo=a\n[Other]\n[ThereIsNoCowLevel]\nOther=1\n", ""},
        ConfigCase{"later_section_any_case_wins", "[ThereIsNoCowLevel]\nRARInfo=a\n[THEREISNOCOWLEVEL]\nRARInfo=b\n",
                   "b"},
        ConfigCase{"last_key_wins", "[ThereIsNoCowLevel]\nRARInfo=a\nRARINFO=b\n", "b"},
        ConfigCase{"key_without_equals", "[ThereIsNoCowLevel]\nRARInfo\n", ""},
        ConfigCase{"key_prefix_is_not_the_key", "[ThereIsNoCowLevel]\nRARInfo2=a\nRAR=b\n", ""},
        ConfigCase{"before_first_section_ignored", "RARInfo=a\n[ThereIsNoCowLevel]\n", ""},
        ConfigCase{"lone_cr_and_lf_end_lines", "[ThereIsNoCowLevel]\rX=1\n\n\r\rRARInfo=a\rY=2", "a"},
        ConfigCase{"last_line_without_ending", "[ThereIsNoCowLevel]\r\nRARInfo=a", "a"},
        ConfigCase{"nul_ends_the_text", "[ThereIsNoCowLevel]\nRARInfo=a\n\0RARInfo=b\n"s, "a"},
        ConfigCase{"nul_inside_a_line", "[ThereIsNoCowLevel]\nRARInfo=ab\0c\n"s, "ab"},
        ConfigCase{"byte_order_mark_skipped", "\xEF\xBB\xBF[ThereIsNoCowLevel]\nRARInfo=a\n", "a"},
        ConfigCase{"byte_order_mark_only_at_start", "[ThereIsNoCowLevel]\n\xEF\xBB\xBFRARInfo=a\n", ""}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

TEST(ConfigValue, FallbackWhenMissing) {
    EXPECT_EQ(config_value("", "S", "K", "dflt"), "dflt");
    EXPECT_EQ(config_value("[S]\nK=v\n", "S", "K", "dflt"), "v");
    // A key that is present but empty counts as found: the empty value is returned, not the
    // fallback.
    EXPECT_EQ(config_value("[S]\nK=\n", "S", "K", "dflt"), "");
}

TEST(ConfigValue, NamesThatOnlyHeadersAndKeysOfTheirOwnShapeMatch) {
    // Names in the text are trimmed: a wanted name with a blank at an end matches nothing.
    EXPECT_EQ(config_value("[ S ]\n K =v\n", " S", "K", "dflt"), "dflt");
    EXPECT_EQ(config_value("[ S ]\n K =v\n", "S", "K ", "dflt"), "dflt");
    // A name may hold blanks, brackets and '='; a key may begin with '['.
    EXPECT_EQ(config_value("[a] b=c]\n[k = v\n", "a] b=c", "[k", "dflt"), "v");
    // This line ends with ], so it is a header named k=v that closes section S, not an entry with
    // the key [k. The line [k = v above has no closing bracket and is therefore an entry.
    EXPECT_EQ(config_value("[S]\n[k=v]\n", "S", "[k", "dflt"), "dflt");
    // A line's first '=' ends its key, and no name goes on past the end of its
    // line: a key that holds '=', or a name that holds a line end, matches nothing.
    EXPECT_EQ(config_value("[S]\na=b=c\n", "S", "a=b", "dflt"), "dflt");
    // The text is read as the two lines a and b=c: the first has no '=', and the second has the
    // key b.
    EXPECT_EQ(config_value("[S]\na\nb=c\n", "S", "a\nb", "dflt"), "dflt");
    // A lone \r ends a line too, so [S and T] are two lines and neither is a header.
    EXPECT_EQ(config_value("[S\rT]\nk=v\n", "S\rT", "k", "dflt"), "dflt");
}

TEST(ConfigLookup, NothingIsNeededAfterANulByte) {
    ConfigLookup lookup("S", "K", "");
    EXPECT_TRUE(lookup.feed("[S]\nK=a"));
    // The b before the NUL still belongs to the value begun in the last piece, so feed has to take
    // it before it answers false.
    EXPECT_FALSE(lookup.feed("b\0\nK=c"s));
    // A further call after false is allowed and changes nothing: the value stays ab.
    EXPECT_FALSE(lookup.feed("K=d\n"));
    EXPECT_EQ(lookup.finish(), "ab");
}

// Neither the length of a line nor the number of sections may cut the lookup short: 10000 sections
// with other names, S0 to S9999, come before a value of 1048576 bytes, which must come back whole.
TEST(ConfigValue, LongLinesAndManySections) {
    const std::string long_value(1 << 20, 'x');
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "[S" + std::to_string(i) + "]\nk=v\n";
    text += "[ThereIsNoCowLevel]\nRARInfo=" + long_value + "\n";
    EXPECT_EQ(config_value(text, kArchiverSection, kArchiverKey, ""), long_value);
}

}  // namespace
