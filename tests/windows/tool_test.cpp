// pelnok.exe run with exact raw command lines, the way an FTP server on
// Windows starts it, beside its pelnok.ini and a recording stand-in.

#include <gtest/gtest.h>
#include <windows.h>

#include <regex>

#include "../common/expected.h"
#include "harness.h"

namespace {

// The parameter string as it reaches the archiver after the program's name,
// which the shell puts first in quotes.
std::string parameters_of(const Record& record) {
    const std::string& line = record.command_line;
    if (line.empty() || line.front() != '"') return "<no quoted program name in: " + line + ">";
    const std::size_t close = line.find('"', 1);
    return close == std::string::npos ? line : line.substr(close + 2);
}

// `text` as a literal inside a regular expression (or its replacement).
std::string regex_escape(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The run is under the code page it was meant for (set by the test driver).
TEST(CodePage, IsTheOneAskedFor) {
    char expected[16] = "";
    ASSERT_NE(GetEnvironmentVariableA("PELNOK_EXPECT_ACP", expected, sizeof expected), 0U);
    EXPECT_EQ(std::to_string(GetACP()), expected);
}

TEST(Banner, NoArgumentsAndHelpSwitches) {
    Sandbox box;
    box.configure(box.recorder());
    // "" and "" "" are no arguments at all: the empty quoted word is skipped;
    // a lone quote at the end is no argument either.
    for (const std::string tail : {"", "/?", "-?", "?", "\"/?\" x.zip", "\"\"", "\"\" \"\"", " \t ", "\""}) {
        const RunResult run = box.run({.tail = tail});
        EXPECT_EQ(run.status, 0U) << tail;
        EXPECT_EQ(run.out, kBanner) << tail;
        EXPECT_EQ(run.err, "") << tail;
    }
    EXPECT_EQ(running_recorders(), 0);
}

// The whole table of what a run does is in the unit tests; here a switch
// look-alike and another extension, run for real, and the names that only
// Windows' command line makes: a quoted name with a blank at its end, a
// drive-relative name with a stream, quotes within a word.
TEST(SilentEnd, OtherExtensionsStartNothing) {
    Sandbox box;
    box.configure(box.recorder());
    for (const std::string tail : {"/H", "set.rar.txt c", "\"set.rar \" c", "C:set.rar:x", "a\"\".rar\"x"}) {
        const RunResult run = box.run({.tail = tail});
        EXPECT_EQ(run.status, 0U) << tail;
        EXPECT_EQ(run.out + run.err, "") << tail;
        // The shell creates the archiver's process before it returns.
        EXPECT_EQ(running_recorders(), 0) << tail;
    }
}

TEST(Launch, ParameterStringArrivesByteForByte) {
    Sandbox box;
    box.configure(box.recorder());
    const RunResult run = box.run({.tail = "C:\\Incoming\\Set.rar C:\\Site\\comment.txt"});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0U);
    EXPECT_EQ(run.out + run.err, "");
    // The tool has ended; the stand-in waits for its release, so it still runs.
    const Record record = box.record();
    EXPECT_FALSE(box.any_done());
    EXPECT_EQ(running_recorders(), 1);
    EXPECT_EQ(parameters_of(record), "-ibck -o+ a \"C:\\Incoming\\Set.rar\" C:\\Site\\comment.txt");
    EXPECT_EQ(parameters_of(record).size(), 53U);
    EXPECT_EQ(record.cwd, box.dir());
    EXPECT_EQ(record.show, SW_HIDE);
}

struct LaunchCase {
    const char* name;
    std::string tail;        // the tool's raw command line after its name
    std::string parameters;  // what the archiver receives after its own name
};

void PrintTo(const LaunchCase& c, std::ostream* out) {
    *out << c.name;
}

class RawCommandLine : public testing::TestWithParam<LaunchCase> {};

TEST_P(RawCommandLine, ReachesTheArchiver) {
    Sandbox box;
    box.configure(box.recorder());
    const RunResult run = box.run({.tail = GetParam().tail});
    EXPECT_EQ(run.status, 0U);
    EXPECT_EQ(run.out + run.err, "");
    const Record record = box.record();
    EXPECT_EQ(parameters_of(record), GetParam().parameters);
    EXPECT_EQ(record.cwd, box.dir());
    EXPECT_EQ(record.show, SW_HIDE);
}

INSTANTIATE_TEST_SUITE_P(
    Splitting, RawCommandLine,
    testing::Values(
        LaunchCase{"upper_case_extension_kept", "C:\\Incoming\\Release.ZIP c.txt",
                   "-ibck -o+ a \"C:\\Incoming\\Release.ZIP\" c.txt"},
        LaunchCase{"only_one_argument", "set.zip", "-ibck -o+ a \"set.zip\" "},
        LaunchCase{"third_argument_ignored", "a.rar c d", "-ibck -o+ a \"a.rar\" c"},
        LaunchCase{"quoted_archive_with_blanks", "\"C:\\My Uploads\\set.rar\" c",
                   "-ibck -o+ a \"C:\\My Uploads\\set.rar\" c"},
        LaunchCase{"quoted_addition_loses_its_quotes", "x.zip \"C:\\My Site\\c.txt\"",
                   "-ibck -o+ a \"x.zip\" C:\\My Site\\c.txt"},
        LaunchCase{"quotes_inside_a_word", "a\"b c\".zip d\"e f\"", "-ibck -o+ a \"ab c.zip\" de f"},
        LaunchCase{"unclosed_quote", "\"C:\\a b.zip", "-ibck -o+ a \"C:\\a b.zip\" "},
        LaunchCase{"empty_quoted_words_skipped", "\"\" x.zip \"\" c", "-ibck -o+ a \"x.zip\" c"},
        LaunchCase{"pair_at_word_start", "\"\"\"a b.zip\" c", "-ibck -o+ a \"a b.zip\" c"},
        LaunchCase{"tabs_and_controls_separate",
                   "\tx.zip\x01\x1f"
                   "c\r\n",
                   "-ibck -o+ a \"x.zip\" c"},
        LaunchCase{"backslash_is_no_escape", "C:\\x\\\"a b\".rar c\\", "-ibck -o+ a \"C:\\x\\a b.rar\" c\\"},
        LaunchCase{"dot_rar_alone", ".rar c", "-ibck -o+ a \".rar\" c"},
        LaunchCase{"relative_paths_unchanged", "..\\up\\set.rar c.txt", "-ibck -o+ a \"..\\up\\set.rar\" c.txt"}),
    [](const testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

// Archiver paths as the shell takes them; %DIR% stands for the tool's directory.
struct ArchiverCase {
    const char* name;
    const char* configured;
};

void PrintTo(const ArchiverCase& c, std::ostream* out) {
    *out << c.name;
}

class ArchiverPath : public testing::TestWithParam<ArchiverCase> {};

TEST_P(ArchiverPath, IsFound) {
    Sandbox box;
    CreateDirectoryA(box.path("my tools").c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(box.recorder().c_str(), box.path("my tools\\recorder.exe").c_str(), FALSE));
    std::string archiver = GetParam().configured;
    if (const std::size_t at = archiver.find("%DIR%"); at != std::string::npos) archiver.replace(at, 5, box.dir());
    box.configure(archiver);
    const RunResult run = box.run({.tail = "a.zip c"});
    EXPECT_EQ(run.status, 0U);
    const Record record = box.record();
    EXPECT_EQ(parameters_of(record), "-ibck -o+ a \"a.zip\" c");
    EXPECT_EQ(record.cwd, box.dir());
}

INSTANTIATE_TEST_SUITE_P(Launch, ArchiverPath,
                         testing::Values(ArchiverCase{"bare_name_beside_the_tool", "recorder.exe"},
                                         ArchiverCase{"quoted_path_with_blanks", "\"%DIR%\\my tools\\recorder.exe\""},
                                         ArchiverCase{"relative_path_with_blanks", "my tools\\recorder.exe"}),
                         [](const testing::TestParamInfo<ArchiverCase>& info) { return std::string(info.param.name); });

TEST(Launch, FailuresToStartAreSilent) {
    Sandbox box;
    for (const std::string archiver : {"", "C:\\nonexistent\\rar.exe", "missing.exe", "\"\""}) {
        box.configure(archiver);
        const RunResult run = box.run({.tail = "a.zip c"});
        EXPECT_EQ(run.status, 0U) << archiver;
        EXPECT_EQ(run.out + run.err, "") << archiver;
    }
    DeleteFileA(box.path("pelnok.ini").c_str());
    const RunResult run = box.run({.tail = "a.zip c"});
    EXPECT_EQ(run.status, 0U);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(running_recorders(), 0);
}

TEST(Configuration, DirectoryMeansNoArchiver) {
    Sandbox box;
    CreateDirectoryA(box.path("pelnok.ini").c_str(), nullptr);
    const RunResult launch = box.run({.tail = "a.zip c"});
    EXPECT_EQ(launch.status, 0U);
    EXPECT_EQ(launch.out + launch.err, "");
    EXPECT_EQ(box.run({}).out, kBanner);
    EXPECT_EQ(running_recorders(), 0);
}

TEST(Configuration, ByteOrderMarkSkipped) {
    Sandbox box;
    box.write_file("pelnok.ini", "\xEF\xBB\xBF[ThereIsNoCowLevel]\r\nRARInfo=recorder.exe\r\n");
    EXPECT_EQ(box.run({.tail = "a.zip c"}).status, 0U);
    EXPECT_EQ(parameters_of(box.record()), "-ibck -o+ a \"a.zip\" c");
}

// `text` in the OEM code page: "\xE9" (e acute in code page 1252) is 0x82
// in code page 437; code page 932 is its own OEM code page.
std::string oem(std::string text) {
    if (GetACP() == 1252) {
        for (char& c : text) {
            if (c == '\xE9') c = '\x82';
        }
    }
    return text;
}

TEST(Failure, ConfigurationHeldOpenForWriting) {
    Sandbox box;
    box.configure(box.recorder());
    const HANDLE holder = CreateFileA(box.path("pelnok.ini").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::regex report(failure_report_pattern(
        "EFOpenError", "pelnok\\.exe",
        "Cannot open file \"" + regex_escape(oem(box.path("pelnok.ini"))) + "\"\\. [^\r\n]*[^.\r\n]"));
    for (const std::string tail : {"a.zip c", "", "/?"}) {
        const RunResult run = box.run({.tail = tail});
        EXPECT_EQ(run.status, 1U) << tail;
        EXPECT_EQ(run.out, "") << tail;
        EXPECT_TRUE(std::regex_match(run.err, report)) << run.err;
    }
    CloseHandle(holder);
    EXPECT_EQ(running_recorders(), 0);
}

TEST(Failure, BannerThatCannotBeWrittenIsReported) {
    Sandbox box;
    const std::pair<Stdout, std::string> cases[] = {
        {Stdout::Invalid, "I/O error 105"},
        {Stdout::BrokenPipe, "I/O error 232"},
    };
    for (const auto& [out, message] : cases) {
        const RunResult run = box.run({.out = out});
        EXPECT_EQ(run.status, 1U) << message;
        EXPECT_TRUE(
            std::regex_match(run.err, std::regex(failure_report_pattern("EInOutError", "pelnok\\.exe", message))))
            << run.err;
    }
}

// In code page 932, 0x95 0x5C is one character whose second byte is '\':
// the tool's own directory must not end inside its name.
TEST(DoubleByteCodePage, ToolNameWithABackslashTrailByte) {
    if (GetACP() != 932) GTEST_SKIP() << "needs the double-byte code page 932";
    Sandbox box;
    box.configure(box.recorder());
    const std::string renamed = box.path("pelnok\x95\x5C.exe");
    ASSERT_TRUE(CopyFileA(box.tool().c_str(), renamed.c_str(), FALSE));
    const RunResult run = box.run({.tail = "a.zip c", .program = renamed});
    EXPECT_EQ(run.status, 0U);
    EXPECT_EQ(run.out + run.err, "");
    const Record record = box.record();
    EXPECT_EQ(parameters_of(record), "-ibck -o+ a \"a.zip\" c");
    EXPECT_EQ(record.cwd, box.dir());
}

}  // namespace
