// The built tool, run the way an FTP site runs it: from another working
// directory, beside its pelnok.ini and a recording stand-in archiver.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "../common/expected.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

// glibc's posix_spawn leaves its two internal real-time signals ignored.
const std::string kSpawnIgnoredSignals = "0000000180000000";

// Puts the program as configured and three fixed words before the caller's. With {"a.zip", "c"}
// this makes six words, the archive at index 4, where the load test looks for it.
Words archiver_words(const std::string& program, const Words& rest) {
    Words words{program, "-ibck", "-o+", "a"};
    words.insert(words.end(), rest.begin(), rest.end());
    return words;
}

// The one record of a run that started the stand-in, checked for what
// every start promises: detached, quiet, in the tool's own directory.
Record single_start(const Sandbox& box) {
    SCOPED_TRACE("the one start of the stand-in");
    const std::vector<Record> records = box.records(1);
    EXPECT_EQ(records.size(), 1U);
    // The expectation above does not stop the test, and front() needs an element. The empty record
    // then fails the caller's comparison of words too.
    if (records.empty()) return {};
    const Record& record = records.front();
    EXPECT_EQ(record.facts.at("cwd"), box.dir());
    // A process leads its session exactly when the session's ID is its own process ID.
    EXPECT_EQ(record.facts.at("sid"), record.facts.at("pid")) << "not in a session of its own";
    EXPECT_EQ(record.facts.at("fd0"), "/dev/null");
    EXPECT_EQ(record.facts.at("fd1"), "/dev/null");
    EXPECT_EQ(record.facts.at("fd2"), "/dev/null");
    EXPECT_EQ(record.facts.at("fds"), "0 1 2");
    // Blocked and ignored signals survive an exec, so the archiver would inherit whatever the tool
    // did not reset.
    EXPECT_EQ(record.facts.at("SigBlk"), "0000000000000000");
    // Bit n-1 of the mask stands for signal n: 0x180000000 has bits 31 and 32 set, which are
    // signals 32 and 33.
    EXPECT_EQ(record.facts.at("SigIgn"), kSpawnIgnoredSignals);
    return record;
}

TEST(Banner, NoArgumentsAndHelpSwitches) {
    Sandbox box;
    // With a working archiver configured, a run that launched by mistake would leave a process for
    // the check at the end.
    box.configure(box.recorder());
    for (const Words& args : {Words{}, Words{"/?"}, Words{"-?"}, Words{"?"}, Words{"/?", "x.zip"}}) {
        const RunResult run = box.run({.args = args});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner) << "args: " << args.size();
        EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(no_process_left());
}

// The whole table of what a run does is in the unit tests; here a row of
// each kind, run for real: a switch look-alike, another extension, an
// extension of a folder, an empty name.
TEST(SilentEnd, OtherExtensionsAndLookalikeSwitches) {
    Sandbox box;
    box.configure(box.recorder());
    // The empty word still counts as an argument: it ends silently, where a run without arguments
    // prints the banner.
    for (const std::string arg : {"/H", "set.rar.txt", "dir.rar/file", ""}) {
        const RunResult run = box.run({.args = {arg, "comment.txt"}});
        EXPECT_EQ(run.status, 0) << arg;
        EXPECT_EQ(run.out, "") << arg;
        EXPECT_EQ(run.err, "") << arg;
        EXPECT_TRUE(no_process_left()) << arg << " started something";
    }
}

TEST(Launch, StartsTheArchiverDetachedAndEndsFirst) {
    Sandbox box;
    box.configure(box.recorder());
    // The run starts in / so that the sandbox directory found in the record can only come from the
    // tool's own change of directory.
    const RunResult run = box.run({.args = {"/srv/ftp/Incoming/Set.rar", "/srv/ftp/comment.txt"},
                                   .cwd = "/",
                                   .disturb_signals = true,
                                   .extra_descriptor = true});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The tool has ended; the stand-in waits for its release, so it still runs.
    const Record record = single_start(box);
    EXPECT_FALSE(box.any_done());
    EXPECT_EQ(record.argv, archiver_words(box.recorder(), {"/srv/ftp/Incoming/Set.rar", "/srv/ftp/comment.txt"}));
    // Signal 0 delivers nothing; kill() only checks that the process exists.
    EXPECT_EQ(kill(std::stoi(record.facts.at("pid")), 0), 0) << "the stand-in is gone already";
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores.
struct LaunchCase {
    const char* name;
    Words args;
    Words expected;  // the stand-in's words after -ibck -o+ a
};

class LaunchWords : public testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchWords, ReachTheArchiver) {
    Sandbox box;
    box.configure(box.recorder());
    const RunResult run = box.run({.args = GetParam().args, .cwd = "/tmp"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    // Comparing lists, not joined text, also catches a word split or merged in the wrong place.
    EXPECT_EQ(single_start(box).argv, archiver_words(box.recorder(), GetParam().expected));
}

// The rows fix how each argument is passed on. The archive stays one word whatever blanks or
// quotes it holds. The second argument is split at blanks, with double quotes grouping and then
// dropped: "/my site/c.txt" x gives /my site/c.txt and x. A third argument is left out. No shell
// may come between, so $(...), backquotes and * arrive as they are.
INSTANTIATE_TEST_SUITE_P(
    Arguments, LaunchWords,
    testing::Values(
        LaunchCase{"upper_case_extension_kept", {"/in/Release.ZIP", "c.txt"}, {"/in/Release.ZIP", "c.txt"}},
        LaunchCase{"only_one_argument", {"set.zip"}, {"set.zip"}},
        LaunchCase{"dot_rar_alone", {".rar", "c"}, {".rar", "c"}},
        LaunchCase{"third_argument_ignored", {"a.rar", "c", "d"}, {"a.rar", "c"}},
        LaunchCase{"relative_paths_unchanged", {"up/set.rar", "../c.txt"}, {"up/set.rar", "../c.txt"}},
        LaunchCase{"blanks_in_archive_one_word", {"/My Uploads/set.rar", "c"}, {"/My Uploads/set.rar", "c"}},
        LaunchCase{"blanks_in_addition_split", {"a.zip", "/site/my comment.txt"}, {"a.zip", "/site/my", "comment.txt"}},
        LaunchCase{"quotes_in_addition_group", {"a.zip", "\"/my site/c.txt\" x"}, {"a.zip", "/my site/c.txt", "x"}},
        LaunchCase{
            "quotes_in_archive_stay_one_word", {"x\" ; rm -rf / ; \".zip", "c"}, {"x\" ; rm -rf / ; \".zip", "c"}},
        LaunchCase{"shell_characters_stay_text", {"$(touch pwned)`id`.zip", "*"}, {"$(touch pwned)`id`.zip", "*"}},
        LaunchCase{"switch_like_archive_name", {"-rf.zip", "-x"}, {"-rf.zip", "-x"}}),
    [](const testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

// Where the archiver named in pelnok.ini is found.
struct ArchiverCase {
    const char* name;
    const char* place;       // the stand-in's place, from the sandbox
    std::string configured;  // the value in pelnok.ini; "@" stands for the sandbox
    std::string path;        // PATH for the tool; "@" stands for the sandbox
    std::string cwd;         // the tool's working directory
    std::string argv0;       // the archiver's argv[0]: the name as configured, without enclosing quotes
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of ArchiverCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const ArchiverCase& c, std::ostream* out) {
    *out << c.name;
}

// `text` with "@" replaced by `dir`.
std::string in_sandbox(std::string text, const std::string& dir) {
    // The search goes on behind the inserted text, so an "@" within dir is not replaced again and
    // the loop ends. With dir "/tmp/s", "/nonexistent:@/bin" has its match at 13, becomes
    // "/nonexistent:/tmp/s/bin", and the search resumes at 19.
    for (std::size_t at = 0; (at = text.find('@', at)) != std::string::npos; at += dir.size()) {
        text.replace(at, 1, dir);
    }
    return text;
}

class ArchiverPlace : public testing::TestWithParam<ArchiverCase> {};

TEST_P(ArchiverPlace, IsFound) {
    const ArchiverCase& c = GetParam();
    Sandbox box;
    const fs::path place = box.path(c.place);
    // The rename below does not create directories such as bin or "my tools".
    fs::create_directories(place.parent_path());
    fs::rename(box.recorder(), place);
    const std::string configured = in_sandbox(c.configured, box.dir());
    box.configure(configured);
    const RunResult run =
        box.run({.args = {"a.zip", "c"}, .cwd = c.cwd, .path_variable = in_sandbox(c.path, box.dir())});
    EXPECT_EQ(run.status, 0);
    // The expected first word comes from the case, because argv[0] keeps the configured form:
    // sub/recorder stays relative although the tool has to find the file from its own directory.
    EXPECT_EQ(single_start(box).argv, archiver_words(in_sandbox(c.argv0, box.dir()), {"a.zip", "c"}));
}

INSTANTIATE_TEST_SUITE_P(Launch, ArchiverPlace,
                         testing::Values(ArchiverCase{"bare_name_beside_the_tool", "recorder", "recorder",
                                                      "/nonexistent", "/", "recorder"},
                                         ArchiverCase{"bare_name_along_the_path", "bin/standin", "standin",
                                                      "/nonexistent:@/bin", "/", "standin"},
                                         ArchiverCase{"quoted_path_with_blanks", "my tools/recorder",
                                                      "\"@/my tools/recorder\"", "", "/", "@/my tools/recorder"},
                                         ArchiverCase{"relative_path_from_the_tools_directory", "sub/recorder",
                                                      "sub/recorder", "", "/tmp", "sub/recorder"}),
                         [](const testing::TestParamInfo<ArchiverCase>& info) { return std::string(info.param.name); });

TEST(Launch, ThroughASymbolicLinkTheTargetsDirectoryCounts) {
    Sandbox box;
    box.configure(box.recorder());
    // The link's directory holds a configuration that must not be read.
    fs::create_directory(box.path("links"));
    fs::create_symlink(box.tool(), box.path("links/pelnok"));
    box.write_file("links/pelnok.ini", "[ThereIsNoCowLevel]\nRARInfo=/nonexistent/archiver\n");
    // Reading the link's own configuration would name a missing archiver and leave no record at
    // all.
    const RunResult run = box.run(box.path("links/pelnok"), {.args = {"a.zip", "c"}});
    EXPECT_EQ(run.status, 0);
    // single_start() also checks that the working directory is the target's, not links/.
    EXPECT_EQ(single_start(box).argv, archiver_words(box.recorder(), {"a.zip", "c"}));
}

TEST(Launch, FailuresToStartAreSilent) {
    Sandbox box;
    // Without any execute bit the start is refused even to root, so the case holds whoever runs
    // the tests.
    box.write_file("not-executable", "#!/bin/sh\n", 0644);
    // This file may be executed, yet the exec fails because the interpreter in its first line is
    // missing.
    box.write_file("no-interpreter", "#!/nonexistent/sh\n", 0755);
    for (const std::string& archiver :
         {std::string(""), std::string("/nonexistent/archiver"), std::string("missing-anywhere"),
          box.path("not-executable"), box.path("no-interpreter"), box.dir(), std::string("\"\"")}) {
        // Each round overwrites the configuration, so the cases do not depend on their order.
        box.configure(archiver);
        const RunResult run = box.run({.args = {"a.zip", "c"}});
        EXPECT_EQ(run.status, 0) << archiver;
        EXPECT_EQ(run.out + run.err, "") << archiver;
        EXPECT_TRUE(no_process_left()) << archiver;
    }
}

TEST(Configuration, MissingOrNotARegularFileMeansNoArchiver) {
    Sandbox box;
    // Runs the tool with and without arguments against whatever pelnok.ini is at the moment: the
    // first must do nothing, the second must still print the banner.
    const auto check = [&](const std::string& what) {
        for (const Words& args : {Words{"a.zip", "c"}, Words{}}) {
            const RunResult run = box.run({.args = args});
            // This is what catches a tool that blocks on opening the FIFO or reads the endless
            // device to its end.
            EXPECT_FALSE(run.timed_out) << what;
            EXPECT_EQ(run.status, 0) << what;
            EXPECT_EQ(run.err, "") << what;
            EXPECT_EQ(run.out, args.empty() ? kBanner : "") << what;
            EXPECT_TRUE(no_process_left()) << what;
        }
    };
    check("no file");
    fs::create_directory(box.path("pelnok.ini"));
    check("a directory");
    // The name has to be free before each next kind of file. For links, remove() takes away the
    // link and not its target.
    fs::remove(box.path("pelnok.ini"));
    // The target is not created, so the name is present in the directory while opening it reports
    // a missing file.
    fs::create_symlink(box.path("gone.ini"), box.path("pelnok.ini"));
    check("a dangling link");
    fs::remove(box.path("pelnok.ini"));
    // Opening a FIFO for reading normally blocks until a writer comes, and here none does.
    ASSERT_EQ(mkfifo(box.path("pelnok.ini").c_str(), 0644), 0);
    check("a FIFO nobody writes to");
    fs::remove(box.path("pelnok.ini"));
    // /dev/zero gives neither an end of file nor a line end, so reading up to either would go on
    // without limit.
    fs::create_symlink("/dev/zero", box.path("pelnok.ini"));
    check("an endless device");
}

TEST(Configuration, ByteOrderMarkAndOldTimestampAreRead) {
    Sandbox box;
    // Left in place, the mark's three bytes would hide the section header, and the carriage return
    // would become part of the archiver's name.
    box.write_file("pelnok.ini", "\xEF\xBB\xBF[ThereIsNoCowLevel]\r\nRARInfo=" + box.recorder() + "\r\n");
    const timespec epoch[2] = {{0, 0}, {0, 0}};  // 1970: as unpacked from an archive without dates
    // Sets access and modification time alike, since both entries of the array are zero.
    ASSERT_EQ(utimensat(AT_FDCWD, box.path("pelnok.ini").c_str(), epoch, 0), 0);
    const RunResult run = box.run({.args = {"a.zip", "c"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(single_start(box).argv, archiver_words(box.recorder(), {"a.zip", "c"}));
}

// Lines of any length, in and out of the wanted section, cost no memory: a
// tool that held them would fail under this limit.
TEST(Configuration, LongLinesNeedNoMemory) {
#if defined(PELNOK_SANITIZED)
    GTEST_SKIP() << "AddressSanitizer needs an unlimited address space";
#endif
    Sandbox box;
    // 80 << 20 is 83886080 bytes, more than the whole limit of 48 << 20, or 50331648, so even one
    // such line cannot be held.
    const std::string line(80 << 20, 'x');
    // The long line stands in three places: in another section, as the value of another key in the
    // wanted one, and behind a bracket that is not closed. RARInfo follows that last line and must
    // still count, so an unclosed header does not end the section.
    box.write_file("pelnok.ini", "[Other]\n" + line + "\n[ThereIsNoCowLevel]\nOther=" + line + "\n[" + line +
                                     "\nRARInfo=" + box.recorder() + "\n");
    const RunResult run = box.run({.args = {"a.zip", "c"}, .memory_limit = 48UL << 20});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(single_start(box).argv, archiver_words(box.recorder(), {"a.zip", "c"}));
}

TEST(Failure, UnreadableConfigurationEndsEveryRun) {
    Sandbox box;
    box.configure(box.recorder());
    // Root would pass over these permission bits, which is why the runs below use kNobody.
    fs::permissions(box.path("pelnok.ini"), fs::perms::none);
    // The message becomes part of a regular expression, hence the escaped dots.
    const std::regex report(failure_report_pattern(
        "EFOpenError", "pelnok", "Cannot open file \"" + box.dir() + "/pelnok\\.ini\"\\. Permission denied"));
    // Runs that would only print the banner fail as well, with nothing on standard output, so the
    // configuration has to be opened before the banner is written.
    for (const Words& args : {Words{"a.zip", "c"}, Words{}, Words{"/?"}}) {
        const RunResult run = box.run({.args = args, .cwd = "/tmp", .user = kNobody});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(std::regex_match(run.err, report)) << run.err;
        EXPECT_TRUE(no_process_left());
    }
}

TEST(Failure, BannerThatCannotBeWrittenIsReported) {
    Sandbox box;
    // A write to /dev/full fails with ENOSPC, 28 on Linux, and one to a pipe without a reader with
    // EPIPE, 32. The report carries these numbers on.
    const std::pair<Stdout, std::string> cases[] = {
        {Stdout::Closed, "I/O error 105"},
        {Stdout::DevFull, "I/O error 28"},
        {Stdout::BrokenPipe, "I/O error 32"},
    };
    for (const auto& [out, message] : cases) {
        // No arguments and no configuration: the banner is then the only thing to write, so the
        // failure can come from nothing else.
        const RunResult run = box.run({.out = out});
        EXPECT_EQ(run.status, 1) << message;
        // regex_match() takes the whole text, so anything printed besides the report fails too.
        EXPECT_TRUE(std::regex_match(run.err, std::regex(failure_report_pattern("EInOutError", "pelnok", message))))
            << run.err;
    }
}

TEST(Failure, ClosedStandardOutputDoesNotMatterWithoutBanner) {
    Sandbox box;
    box.configure(box.recorder());
    // With descriptor 1 free, a file the tool opens may land on that number. single_start() checks
    // that the archiver still gets /dev/null there and nothing beyond 0 to 2.
    const RunResult run = box.run({.args = {"a.zip", "c"}, .out = Stdout::Closed});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(single_start(box).argv, archiver_words(box.recorder(), {"a.zip", "c"}));
}

TEST(Load, TwoHundredRunsAtOnceEachLaunchOnce) {
    Sandbox box;
    box.configure(box.recorder());
    std::set<std::string> archives;
    std::vector<Process> runs;
    for (int i = 0; i < 200; ++i) {
        const std::string archive = "/srv/ftp/upload-" + std::to_string(i) + ".zip";
        archives.insert(archive);
        // All runs are started before the first is waited for, so that they overlap.
        runs.push_back(box.start(box.tool(), {.args = {archive, "/srv/comment.txt"}}));
    }
    for (const Process& process : runs) {
        const RunResult run = box.finish(process);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out + run.err, "");
    }
    const std::vector<Record> records = box.records(200);
    ASSERT_EQ(records.size(), 200U);
    std::set<std::string> launched;
    for (const Record& record : records) {
        // Program, three fixed words, archive and comment file make six; this must hold before
        // index 4 is read below.
        ASSERT_EQ(record.argv.size(), 6U);
        // insert() reports false for a name already in the set, which shows a second launch of the
        // same archive.
        EXPECT_TRUE(launched.insert(record.argv[4]).second) << "launched twice: " << record.argv[4];
        // Every tool has ended and none keeps its archiver as a child: the
        // archivers now belong to this test, which reaps them.
        EXPECT_EQ(proc_stat_field(std::stoi(record.facts.at("pid")), 4), getpid());
    }
    // With the count and the check for duplicates, equal sets mean that no upload was lost or had
    // its name changed.
    EXPECT_EQ(launched, archives);
    EXPECT_FALSE(box.any_done());
}

TEST(Failure, DirectoryThatCannotBeEnteredLeavesTheInheritedOne) {
    Sandbox box;
    // The tool lies in a directory that user nobody cannot enter, and so
    // cannot make its working directory; it is started through a
    // descriptor. The configuration in the inherited directory counts.
    fs::create_directory(box.path("locked"));
    // A copy, not a link: through a link the directory of the target would count, and that one is
    // not locked.
    fs::copy_file(box.tool(), box.path("locked/pelnok"));
    box.write_file("locked/pelnok.ini", "[ThereIsNoCowLevel]\nRARInfo=/nonexistent/archiver\n");
    fs::permissions(box.path("locked"), fs::perms::owner_all);
    fs::create_directory(box.path("caller"));
    box.write_file("caller/pelnok.ini", "[ThereIsNoCowLevel]\nRARInfo=" + box.recorder() + "\n");
    const RunResult run =
        box.run(box.path("locked/pelnok"),
                {.args = {"up.zip", "c.txt"}, .cwd = box.path("caller"), .user = kNobody, .through_descriptor = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    // single_start() does not fit here, as it expects the tool's own directory where this run must
    // stay in the caller's.
    const std::vector<Record> records = box.records(1);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].argv, archiver_words(box.recorder(), {"up.zip", "c.txt"}));
    EXPECT_EQ(records[0].facts.at("cwd"), box.path("caller"));
}

}  // namespace
