// zipadd, the Linux archiver, on its own and started by pelnok, for ZIP
// and RAR archives alike. Archives are checked with independent readers:
// unzip, and the RAR archiver's own listing and test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "upload_site.h"

namespace {

// Each TEST_P on this fixture runs once for each archive format in the instantiation at the end,
// so the bodies build archive names with named() or extension(format) and never spell out a
// suffix.
class Addition : public ForEachFormat<Site> {};

TEST_P(Addition, PelnokHasTheCommentFileAdded) {
    box.configure("zipadd");
    const RunResult run = box.run({.args = {archive, box.path("site/comment.txt")}, .cwd = "/"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + apart_from_the_log_notice(run.err), "");
    // The archive is read only once the processes the run left behind have ended; an addition
    // still under way would make the entries below look incomplete.
    ASSERT_TRUE(all_adopted_ended());
    EXPECT_EQ(entries(archive), (Names{"comment.txt", "readme.txt"}));
    EXPECT_EQ(content(archive, "comment.txt"), "uploaded to our site\n");
    EXPECT_TRUE(intact(archive));
    // The archive alone in its directory shows that no temporary or lock file stays behind.
    EXPECT_EQ(listing(box.path("ftp")), Names{"Set" + extension(format)});
}

// All twenty runs are started before the first is waited for, so they compete for one archive. An
// update based on an outdated copy would lose another run's entry, which the comparison of all 21
// names brings to light.
TEST_P(Addition, ConcurrentAdditionsAllArrive) {
    box.configure("zipadd");
    Names expected{"readme.txt"};
    std::vector<Process> runs;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "comment" + std::to_string(i) + ".txt";
        box.write_file("site/" + name, "comment " + std::to_string(i) + "\n");
        expected.push_back(name);
        runs.push_back(box.start(box.tool(), {.args = {archive, box.path("site/" + name)}}));
    }
    for (const Process& process : runs) EXPECT_EQ(box.finish(process).status, 0);
    ASSERT_TRUE(all_adopted_ended());
    // The names were gathered in order of number with readme.txt first; sorted as text,
    // comment10.txt comes before comment2.txt and readme.txt goes last.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(archive), expected);
    EXPECT_EQ(content(archive, "comment7.txt"), "comment 7\n");
    EXPECT_TRUE(intact(archive));
    EXPECT_EQ(listing(box.path("ftp")), Names{"Set" + extension(format)});
}

// The order matters: -o- runs first, while the old text is still there to be kept, and counts as
// success although nothing is replaced. After -o+ a single readme.txt must remain, so the new
// entry takes the old one's place and is not added beside it.
TEST_P(Addition, ReplaceOrKeepAnEntryOfTheSameName) {
    box.write_file("readme.txt", "a newer readme\n");
    EXPECT_EQ(zipadd({"-ibck", "-o-", "a", archive, box.path("readme.txt")}).status, 0);
    EXPECT_EQ(content(archive, "readme.txt"), "the release\n");
    EXPECT_EQ(zipadd({"-ibck", "-o+", "a", archive, box.path("readme.txt")}).status, 0);
    EXPECT_EQ(content(archive, "readme.txt"), "a newer readme\n");
    EXPECT_EQ(entries(archive), Names{"readme.txt"});
    EXPECT_TRUE(intact(archive));
}

// The archive does not exist beforehand, so zipadd has to create it. Entries carry only the last
// part of each path: site/comment.txt is stored as comment.txt.
TEST_P(Addition, NewArchiveWithSeveralFilesUnderTheirOwnNames) {
    const std::string fresh = named("ftp/new");
    const RunResult run = zipadd({"a", fresh, box.path("site/comment.txt"), box.path("site/readme.txt")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + apart_from_the_log_notice(run.err), "");
    EXPECT_EQ(entries(fresh), (Names{"comment.txt", "readme.txt"}));
    EXPECT_TRUE(intact(fresh));
}

// One row of the failure table. The test passes file_size_limit on to zipadd() as it is; only the
// row about lack of room gives a value other than 0.
struct FailureCase {
    const char* name;
    std::string archive;  // in ftp/
    std::string file;     // in the sandbox
    int status;
    std::string message;  // what standard error starts with
    unsigned long file_size_limit;
};

// The parameter here is a failure row, not a format; the rows name .zip archives themselves.
class Failures : public Site, public testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, LeaveTheArchiveAsItWas) {
    const FailureCase& c = GetParam();
    // The bytes open with the signature of a ZIP local file header, so a look at the first four is
    // not enough to reject the file.
    box.write_file("ftp/corrupt.zip", "PK\x03\x04 not really a zip archive");
    // Data that does not compress keeps the new archive above the row's limit of 100000 bytes;
    // 200000 compressible bytes could shrink to fit.
    box.write_file("site/big.bin", incompressible(200000));
    const std::string target = box.path("ftp/" + c.archive);
    const std::string before = read_all(target);
    // Both snapshots are taken after the set-up files are written, or corrupt.zip itself would
    // count as left behind. They serve both passes of the loop, so the second also notices damage
    // done by the first.
    const Names files_before = listing(box.path("ftp"));
    for (const bool background : {false, true}) {
        std::vector<std::string> args{"a", target, box.path(c.file)};
        if (background) args.insert(args.begin(), "-ibck");
        const RunResult run = zipadd(args, c.file_size_limit);
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.out, "");
        if (background) {
            EXPECT_EQ(apart_from_the_log_notice(run.err), "");
        } else {
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means the text begins with this prefix; what follows the message is left open.
            EXPECT_EQ(apart_from_the_log_notice(run.err).rfind("zipadd: " + target + ": " + c.message, 0), 0U)
                << run.err;
        }
        EXPECT_EQ(read_all(target), before) << c.name;
        EXPECT_EQ(listing(box.path("ftp")), files_before) << "left behind in the directory";
    }
}

// Status 6 stands for an input file that cannot be read, 2 for trouble with the archive itself.
// The name field becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Zipadd, Failures,
                         testing::Values(FailureCase{"missing_file", "Set.zip", "site/gone.txt", 6, "cannot read ", 0},
                                         FailureCase{"directory_as_file", "Set.zip", "site", 6, "cannot read ", 0},
                                         FailureCase{"corrupt_archive", "corrupt.zip", "site/comment.txt", 2, "", 0},
                                         // The new archive cannot be written in full, as on a full disk.
                                         FailureCase{"no_room_for_the_new_archive", "Set.zip", "site/big.bin", 2, "",
                                                     100000}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The rows are no arguments at all, a command other than a, a switch zipadd does not take, and an
// addition lacking its file or its archive too. With -ibck put in front, the status must stay 7
// while both outputs fall silent.
TEST_F(Site, UsageErrorsSayHowAndAreQuietInTheBackground) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"x", archive, "c"}, {"-k", "a", archive, "c"}, {"a", archive}, {"a"}}) {
        const RunResult run = zipadd(args);
        EXPECT_EQ(run.status, 7);
        EXPECT_NE(run.err.find("usage: zipadd"), std::string::npos) << run.err;
        std::vector<std::string> quiet = args;
        quiet.insert(quiet.begin(), "-ibck");
        const RunResult background = zipadd(quiet);
        EXPECT_EQ(background.status, 7);
        EXPECT_EQ(background.out + background.err, "");
    }
    EXPECT_EQ(entries(archive), Names{"readme.txt"});
}

// Without CAP_FSETID (a confined service, a container), and the archive's
// group none of root's, the kernel clears a set-group-ID bit in silence.
TEST_F(Site, ASetGroupIdBitThatCannotBeKeptIsAnError) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the archive another group";
    ASSERT_EQ(chown(archive.c_str(), 0, 1001), 0);
    ASSERT_EQ(chmod(archive.c_str(), 02644), 0);
    const std::string before = read_all(archive);
    // A program executed by root regains capabilities from the inheritable and the bounding set,
    // so the capability has to leave both. The closing echo puts zipadd's status into the output,
    // since the shell's own result is then that of echo.
    const auto [output, ok] = shell("setpriv --inh-caps=-fsetid --bounding-set=-fsetid " + shell_word(PELNOK_ZIPADD) +
                                    " a " + shell_word(archive) + " " + shell_word(comment) + " 2>&1; echo status=$?");
    EXPECT_NE(output.find("2644 became 0644"), std::string::npos) << output;
    EXPECT_NE(output.find("status=2"), std::string::npos) << output;
    EXPECT_EQ(read_all(archive), before);
    struct stat status {};
    ASSERT_EQ(stat(archive.c_str(), &status), 0);
    // The mask drops the file type and keeps the permission, set-ID and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 02644U);
    // With it, the mode is kept.
    EXPECT_EQ(zipadd({"a", archive, comment}).status, 0);
    ASSERT_EQ(stat(archive.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 02644U);
}

// The directory walk opens one directory at a time, so a path longer than
// the system takes at once (PATH_MAX) works as any other; an independent
// reader, walking the same way, finds the comment inside.
TEST_F(Site, APathLongerThanTheSystemTakesAtOnceWorks) {
    // Each name stays below the usual limit of 255 bytes for one component, while 25 levels of 201
    // bytes with their slashes add 5025, beyond the 4096 of PATH_MAX.
    const std::string part(200, 'd');
    std::string deep = box.path("ftp");
    for (int i = 0; i < 25; ++i) deep += "/" + part;
    ASSERT_GT(deep.size(), std::size_t{PATH_MAX});
    // Each directory is made relative to a descriptor of its parent, because a single call given
    // the whole path would be refused as too long.
    const auto [made, made_ok] = shell(shell_word(PELNOK_PYTHON) +
                                       " -c 'import os, sys\n"
                                       "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                       "for _ in range(25):\n"
                                       "    os.mkdir(sys.argv[2], dir_fd=fd)\n"
                                       "    fd = os.open(sys.argv[2], os.O_RDONLY, dir_fd=fd)' " +
                                       shell_word(box.path("ftp")) + " " + part + " 2>&1");
    ASSERT_TRUE(made_ok) << made;
    const RunResult run = zipadd({"a", deep + "/Deep.zip", comment});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto [names, ok] = shell(shell_word(PELNOK_PYTHON) +
                                   " -c 'import os, sys, zipfile\n"
                                   "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                   "for _ in range(25): fd = os.open(sys.argv[2], os.O_RDONLY, dir_fd=fd)\n"
                                   "with os.fdopen(os.open(\"Deep.zip\", os.O_RDONLY, dir_fd=fd), \"rb\") as f:\n"
                                   "    print(zipfile.ZipFile(f).namelist())' " +
                                   shell_word(box.path("ftp")) + " " + part + " 2>&1");
    EXPECT_TRUE(ok) << names;
    EXPECT_EQ(names, "['comment.txt']\n");
}

TEST_F(Site, HelpAndVersionGoToStandardOutput) {
    const RunResult help = zipadd({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: zipadd", 0), 0U) << help.out;
    EXPECT_EQ(help.err, "");
    const RunResult version = zipadd({"--version"});
    EXPECT_EQ(version.status, 0);
    // Adjacent literals are joined by the compiler, so the version macro must expand to a string
    // literal.
    EXPECT_EQ(version.out, "zipadd " PELNOK_PROJECT_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

// Additions to one archive wait for each other through a lock on the archive
// itself; another archive in the same directory is not held up.
TEST_P(Addition, WaitsForTheArchiveLockAtLowerPriority) {
    const std::string other = named("ftp/Other");
    const int held = open(archive.c_str(), O_RDONLY | O_CLOEXEC);  // zipadd must not inherit the lock
    ASSERT_GE(held, 0);
    // flock locks belong to the open file description, so zipadd, opening the archive for itself,
    // conflicts with this one.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const Process waiting = start_zipadd({"-ibck", "a", archive, comment});
    // Seeing it blocked here also orders the next check: zipadd must have lowered its priority
    // before it waits for the lock.
    ASSERT_TRUE(eventually([&] { return blocked_in(waiting.pid) == SYS_flock; }));
    // Ten lower than the test's own priority, as far as it goes.
    const int own = getpriority(PRIO_PROCESS, 0);
    // Field 19 of /proc/PID/stat is the nice value, which ends at 19: from 0 the test expects 10,
    // from 15 it expects 19 and not 25.
    EXPECT_EQ(proc_stat_field(waiting.pid, 19), std::min(own + 10, 19));

    // This run must finish while the first lock is still held; a lock on the directory would leave
    // it waiting.
    const RunResult beside = zipadd({"a", other, comment});
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(entries(other), Names{"comment.txt"});
    // Still waiting: its wait wakes at every tick of its time limit, so one
    // look may find it between two waits for the lock.
    EXPECT_TRUE(eventually([&] { return blocked_in(waiting.pid) == SYS_flock; })) << "no longer waiting for the lock";
    EXPECT_EQ(entries(archive), Names{"readme.txt"});

    // Only this release lets the waiting run go on, so it has to come before finish().
    ASSERT_EQ(flock(held, LOCK_UN), 0);
    close(held);
    EXPECT_EQ(box.finish(waiting).status, 0);
    EXPECT_EQ(entries(archive), (Names{"comment.txt", "readme.txt"}));
    EXPECT_EQ(listing(box.path("ftp")), (Names{"Other" + extension(format), "Set" + extension(format)}))
        << "no lock file";
}

INSTANTIATE_TEST_SUITE_P(Zipadd, Addition, kBothFormats, format_test_name);

}  // namespace
