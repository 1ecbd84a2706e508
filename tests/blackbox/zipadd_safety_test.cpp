// zipadd on a busy and hostile site: archives that uploaders replace, delete
// or craft while or before zipadd works on them; where a case is the same
// for ZIP and RAR archives, it is run for both. Races are made certain: the
// test holds zipadd up at a known point (holding the archive's lock, or
// holding up its read of the file to add) and changes things then.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <vector>

#include "read_gate.h"
#include "upload_site.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUploader = 1001;  // a site user; needs no account

// Writes fixture `kind` (see fixtures.py) to `path`.
void fixture(const std::string& kind, const std::string& path) {
    const auto [output, ok] =
        shell(shell_word(PELNOK_PYTHON) + " " + PELNOK_FIXTURES + " " + kind + " " + shell_word(path) + " 2>&1");
    ASSERT_TRUE(ok) << output;
}

// The sorted entry names as Python's zipfile reads them, after it checked every entry.
std::string zipfile_names(const std::string& archive) {
    return shell(shell_word(PELNOK_PYTHON) +
                 " -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                 "assert z.testzip() is None; print(sorted(z.namelist()))' " +
                 shell_word(archive) + " 2>&1")
        .first;
}

// Whether process `pid` has ended (and waits to be reaped).
bool ended(int pid) {
    const std::string state = proc_stat_text(pid, 3);
    return state.empty() || state == "Z";
}

// Whether process `pid` is held up in an open by somebody's lease (its
// kernel function says so, where the system names it; else its system call).
bool waits_for_a_lease(int pid) {
    if (blocked_in(pid) != SYS_openat) return false;
    const std::string where = read_all("/proc/" + std::to_string(pid) + "/wchan");
    return where == "__break_lease" || where.empty() || where == "0";
}

void replace_content(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

class Safety : public Site {
public:
    explicit Safety(Format format = Format::Zip) : Site(format) {}

protected:
    // An archive in scratch/ holding one entry, `entry`: another upload.
    std::string upload(const std::string& entry) const {
        fs::create_directories(box.path("scratch"));
        box.write_file("scratch/" + entry, "uploaded as " + entry + "\n");
        const std::string made = named("scratch/" + entry);
        EXPECT_EQ(zipadd({"a", made, box.path("scratch/" + entry)}).status, 0);
        return read_all(made);
    }
};

// ---- The archive: opened once, not through a link, only if writable.

struct OpenCase {
    const char* name;
    std::function<std::string(const Safety&)> prepare;  // returns the archive path to give zipadd
    int user;                                           // -1: root
    int status;
    const char* message;  // part of standard error
};

void PrintTo(const OpenCase& c, std::ostream* out) {
    *out << c.name;
}

class Opening : public Safety, public testing::WithParamInterface<std::tuple<OpenCase, Format>> {
public:
    Opening() : Safety(std::get<1>(GetParam())) {}
};

TEST_P(Opening, OnlyARegularWritableFileIsUpdated) {
    const OpenCase& c = std::get<0>(GetParam());
    const std::string target = c.prepare(*this);
    const std::string before = read_all(archive);
    const Names files_before = listing(box.path("ftp"));
    const RunResult run = box.run(box.zipadd(), {.args = {"a", target, comment}, .user = c.user});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.status != 0) {
        EXPECT_EQ(read_all(archive), before);
        EXPECT_EQ(listing(box.path("ftp")), files_before);
    } else {
        EXPECT_EQ(entries(archive), (Names{"comment.txt", "readme.txt"}));
        EXPECT_EQ(listing(box.path("ftp")), Names{"Set" + extension(format)});
    }
}

// "<case>_<format>", for tables of cases run for both formats.
template <class Case>
std::string case_and_format(const testing::TestParamInfo<std::tuple<Case, Format>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + format_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    Zipadd, Opening,
    testing::Combine(testing::Values(
                         // Replacing the link would hand the target's content to whoever controls the link's directory.
                         OpenCase{"symbolic_link",
                                  [](const Safety& t) {
                                      fs::create_symlink(fs::path(t.archive).filename(), t.named("ftp/Link"));
                                      return t.named("ftp/Link");
                                  },
                                  -1, 2, "symbolic link"},
                         OpenCase{"fifo",
                                  [](const Safety& t) {
                                      EXPECT_EQ(mkfifo(t.named("ftp/Pipe").c_str(), 0666), 0);
                                      return t.named("ftp/Pipe");
                                  },
                                  -1, 2, "not a regular file"},
                         OpenCase{"directory",
                                  [](const Safety& t) {
                                      fs::create_directory(t.named("ftp/Dir"));
                                      return t.named("ftp/Dir");
                                  },
                                  -1, 2, "not a regular file"},
                         // The directory would let the user rename a new file over it; the archive's own mode says no.
                         OpenCase{"read_only_for_its_owner",
                                  [](const Safety& t) {
                                      fs::permissions(t.box.path("ftp"), fs::perms(0777));
                                      EXPECT_EQ(chown(t.archive.c_str(), kUploader, kUploader), 0);
                                      fs::permissions(t.archive, fs::perms(0444));
                                      return t.archive;
                                  },
                                  kUploader, 2, "Permission denied"},
                         OpenCase{"read_only_but_root",
                                  [](const Safety& t) {
                                      fs::permissions(t.archive, fs::perms(0444));
                                      return t.archive;
                                  },
                                  -1, 0, ""},
                         // Incoming directories are often write-only: no listing needed.
                         OpenCase{"write_only_drop_box",
                                  [](const Safety& t) {
                                      EXPECT_EQ(chown(t.archive.c_str(), kUploader, kUploader), 0);
                                      fs::permissions(t.box.path("ftp"), fs::perms(0733));
                                      return t.archive;
                                  },
                                  kUploader, 0, ""}),
                     kBothFormats),
    case_and_format<OpenCase>);

// ---- Symbolic links on the way: a user's link cannot lead root's zipadd elsewhere.

constexpr int kOtherUser = 1002;  // another site user

struct LinkCase {
    const char* name;
    int link_owner;       // who owns the link ftp/release
    int target_owner;     // who owns the directory it leads to, private/
    bool archive_exists;  // private/backup.zip exists
    bool followed;
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

class LinkOnTheWay : public Safety, public testing::WithParamInterface<std::tuple<LinkCase, Format>> {
public:
    LinkOnTheWay() : Safety(std::get<1>(GetParam())) {}
};

TEST_P(LinkOnTheWay, IsFollowedOnlyWhenRootOrTheTargetsOwnerOwnsIt) {
    const LinkCase& c = std::get<0>(GetParam());
    fs::create_directory(box.path("private"));
    ASSERT_EQ(chown(box.path("private").c_str(), c.target_owner, c.target_owner), 0);
    const std::string backup = named("private/backup");
    if (c.archive_exists) fs::copy_file(archive, backup);
    const std::string before = read_all(backup);
    fs::create_directory_symlink("../private", box.path("ftp/release"));
    ASSERT_EQ(lchown(box.path("ftp/release").c_str(), c.link_owner, c.link_owner), 0);

    const RunResult run = zipadd({"a", named("ftp/release/backup"), comment});
    if (c.followed) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(entries(backup), (Names{"comment.txt", "readme.txt"}));
        return;
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("the symbolic link \"release\" on the way to it belongs to neither root nor the owner"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(fs::exists(backup), c.archive_exists) << "an archive was made through the link";
    EXPECT_EQ(read_all(backup), before);
}

INSTANTIATE_TEST_SUITE_P(
    Zipadd, LinkOnTheWay,
    testing::Combine(testing::Values(LinkCase{"sites_own_link", 0, kOtherUser, true, true},
                                     LinkCase{"users_link_to_own_directory", kUploader, kUploader, true, true},
                                     LinkCase{"users_link_to_another_users_directory", kUploader, kOtherUser, true,
                                              false},
                                     LinkCase{"users_link_to_roots_directory", kUploader, 0, true, false},
                                     LinkCase{"users_link_to_a_missing_archive", kUploader, 0, false, false}),
                     kBothFormats),
    case_and_format<LinkCase>);

TEST_F(Safety, LinksOnTheWayAreJudgedOneByOne) {
    // The site's link leads to a user's link, which leads into another user's directory.
    fs::create_directories(box.path("private"));
    ASSERT_EQ(chown(box.path("private").c_str(), kOtherUser, kOtherUser), 0);
    fs::copy_file(archive, box.path("private/backup.zip"));
    const std::string before = read_all(box.path("private/backup.zip"));
    fs::create_directory_symlink("../private", box.path("ftp/users"));
    ASSERT_EQ(lchown(box.path("ftp/users").c_str(), kUploader, kUploader), 0);
    fs::create_directory_symlink("ftp/users", box.path("site-link"));
    const RunResult run = zipadd({"a", box.path("site-link/backup.zip"), comment});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("\"users\""), std::string::npos) << run.err;
    EXPECT_EQ(read_all(box.path("private/backup.zip")), before);
}

// ---- Within an upload tree (ZIPADD_TREE, set by an upload hook): no link
// at all below the tree's own directory, whoever owns it, and no path out.

// Sets an environment variable for zipadd while it lives.
class Setting {
public:
    Setting(const char* name, const std::string& value) : name_(name) { EXPECT_EQ(setenv(name, value.c_str(), 1), 0); }
    ~Setting() { (void)unsetenv(name_); }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    const char* name_;
};

struct TreeCase {
    const char* name;
    int link_owner;       // who owns the link ftp/release -> ../private; -1: none is made
    const char* archive;  // the path given to zipadd, relative to the sandbox
    bool updated;         // whether private/backup (or ftp/Set) is updated
    const char* message;  // part of standard error when it is not
};

void PrintTo(const TreeCase& c, std::ostream* out) {
    *out << c.name;
}

class InATree : public Safety, public testing::WithParamInterface<std::tuple<TreeCase, Format>> {
public:
    InATree() : Safety(std::get<1>(GetParam())) {}
};

TEST_P(InATree, NoLinkBelowItAndNoPathOutOfIt) {
    const TreeCase& c = std::get<0>(GetParam());
    fs::create_directory(box.path("private"));
    ASSERT_EQ(chown(box.path("private").c_str(), kUploader, kUploader), 0);
    const std::string backup = named("private/backup");
    fs::copy_file(archive, backup);
    const std::string before = read_all(backup);
    const std::string set_before = read_all(archive);
    if (c.link_owner >= 0) {
        fs::create_directory_symlink("../private", box.path("ftp/release"));
        ASSERT_EQ(lchown(box.path("ftp/release").c_str(), c.link_owner, c.link_owner), 0);
    }
    const Setting tree("ZIPADD_TREE", box.path("ftp") + "/");
    const std::string given = c.archive[0] == '/' ? named(c.archive + 1) : c.archive + extension(format);
    const RunResult run = zipadd({"a", given, comment});
    const bool into_private = std::string(c.archive).find("backup") != std::string::npos;
    if (c.updated) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(entries(into_private ? backup : archive), (Names{"comment.txt", "readme.txt"}));
        return;
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(read_all(backup), before);
    EXPECT_EQ(read_all(archive), set_before);
}

INSTANTIATE_TEST_SUITE_P(
    Zipadd, InATree,
    testing::Combine(testing::Values(TreeCase{"archive_in_the_tree", -1, "/ftp/Set", true, ""},
                                     TreeCase{"users_link_to_own_directory", kUploader, "/ftp/release/backup", false,
                                              "lies in the tree that ZIPADD_TREE names: not followed"},
                                     TreeCase{"even_roots_link", 0, "/ftp/release/backup", false,
                                              "lies in the tree that ZIPADD_TREE names: not followed"},
                                     TreeCase{"path_outside_the_tree", -1, "/private/backup", false,
                                              "lies outside the directory that ZIPADD_TREE names"},
                                     TreeCase{"path_out_through_dot_dot", -1, "/ftp/../private/backup", false,
                                              "leaves the directory that ZIPADD_TREE names"},
                                     TreeCase{"relative_path", -1, "ftp/Set", false,
                                              "lies outside the directory that ZIPADD_TREE names"}),
                     kBothFormats),
    case_and_format<TreeCase>);

// ---- Newer content wins: changes made while zipadd works are never lost.

enum class Change { OverwriteInPlace, OverwriteSameSize, RenameOver, Delete, KeepChanging, Kill, MoveDirectory };

struct RaceCase {
    const char* name;
    Change change;
    int status;
};

void PrintTo(const RaceCase& c, std::ostream* out) {
    *out << c.name;
}

class Race : public Safety, public testing::WithParamInterface<std::tuple<RaceCase, Format>> {
public:
    Race() : Safety(std::get<1>(GetParam())) {}

protected:
    // Starts an upload over the archive in place (opening it for writing,
    // cutting it, writing `source`'s bytes) and waits until it is held up in
    // that open: zipadd's lease on the archive holds writers off while it works.
    Process held_up_upload(const std::string& source) {
        Process writer = box.start("/bin/cp", {.args = {source, archive}});
        EXPECT_TRUE(eventually([&] { return waits_for_a_lease(writer.pid); })) << "the upload was not held up";
        return writer;
    }
};

TEST_P(Race, ChangeWhileZipaddWorks) {
    const RaceCase& c = std::get<0>(GetParam());
    const std::string newer = upload("newer.txt");
    // Two uploads of different sizes, so that every change shows even within one clock tick.
    const std::string rounds[] = {upload("a.txt"), upload("bb.txt")};
    box.write_file("scratch/round0.zip", rounds[0]);
    box.write_file("scratch/round1.zip", rounds[1]);
    box.write_file("scratch/renamed.zip", newer);
    box.write_file("scratch/newer.zip", newer);
    // The same size as the archive, and the same modification time: only the bytes differ.
    box.write_file("scratch/readme.txt", "THE RELEASE\n");
    fs::last_write_time(box.path("scratch/readme.txt"), fs::last_write_time(box.path("site/readme.txt")));
    ASSERT_EQ(zipadd({"a", named("scratch/same"), box.path("scratch/readme.txt")}).status, 0);
    const std::string same_size = read_all(named("scratch/same"));
    ASSERT_EQ(same_size.size(), read_all(archive).size());
    ASSERT_NE(same_size, read_all(archive));

    ReadGate gate(comment);
    if (!gate.unavailable().empty()) GTEST_SKIP() << "no fanotify permission events here: " << gate.unavailable();
    const Process process = start_zipadd({"a", archive, comment});
    // It has locked and read the archive and is now reading the file to add.
    ASSERT_EQ(gate.wait(), process.pid);
    std::string ftp = box.path("ftp");
    std::string last_upload;
    std::vector<Process> writers;
    switch (c.change) {
        case Change::OverwriteInPlace:
            writers.push_back(held_up_upload(box.path("scratch/newer.zip")));
            break;
        case Change::OverwriteSameSize:
            writers.push_back(held_up_upload(named("scratch/same")));
            break;
        case Change::RenameOver:
            fs::rename(box.path("scratch/renamed.zip"), archive);
            break;
        case Change::Delete:
            fs::remove(archive);
            break;
        case Change::Kill:
            kill(process.pid, SIGKILL);
            break;
        case Change::MoveDirectory:
            ftp = box.path("ftp-moved");
            fs::rename(box.path("ftp"), ftp);
            break;
        case Change::KeepChanging:
            // A new upload at every read, until zipadd gives up.
            for (int round = 0;; ++round) {
                last_upload = rounds[round % 2];
                writers.push_back(held_up_upload(box.path("scratch/round" + std::to_string(round % 2) + ".zip")));
                gate.let_go();
                const int reader = gate.wait([&] { return ended(process.pid); });
                if (reader < 0) break;
                ASSERT_EQ(reader, process.pid);
                ASSERT_LT(round, 100) << "zipadd does not give up";
            }
            break;
    }
    gate.open();
    const RunResult run = box.finish(process);
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const Process& writer : writers) EXPECT_EQ(box.finish(writer).status, 0);
    const std::string path = ftp + "/Set" + extension(format);
    switch (c.change) {
        case Change::OverwriteInPlace:
        case Change::RenameOver:
            EXPECT_EQ(entries(path), (Names{"comment.txt", "newer.txt"}));
            break;
        case Change::OverwriteSameSize:
            EXPECT_EQ(entries(path), (Names{"comment.txt", "readme.txt"}));
            EXPECT_EQ(content(path, "readme.txt"), "THE RELEASE\n");
            break;
        case Change::Delete:
            EXPECT_FALSE(fs::exists(path)) << "a deleted archive came back";
            break;
        case Change::Kill:
            EXPECT_EQ(entries(path), Names{"readme.txt"});
            // What the killed run left (for RAR, its working directory) goes with the next run.
            EXPECT_EQ(zipadd({"a", path, comment}).status, 0);
            EXPECT_EQ(entries(path), (Names{"comment.txt", "readme.txt"}));
            break;
        case Change::MoveDirectory:
            EXPECT_EQ(entries(path), (Names{"comment.txt", "readme.txt"}));
            break;
        case Change::KeepChanging:
            EXPECT_EQ(read_all(path), last_upload) << "not as the uploader left it";
            break;
    }
    EXPECT_EQ(listing(ftp), c.change == Change::Delete ? Names{} : Names{"Set" + extension(format)}) << "left behind";
}

INSTANTIATE_TEST_SUITE_P(Zipadd, Race,
                         testing::Combine(testing::Values(RaceCase{"overwritten_in_place", Change::OverwriteInPlace, 0},
                                                          RaceCase{"overwritten_in_place_same_size",
                                                                   Change::OverwriteSameSize, 0},
                                                          RaceCase{"renamed_over", Change::RenameOver, 0},
                                                          RaceCase{"deleted", Change::Delete, 2},
                                                          RaceCase{"keeps_changing", Change::KeepChanging, 2},
                                                          RaceCase{"killed", Change::Kill, 128 + SIGKILL},
                                                          RaceCase{"directory_renamed", Change::MoveDirectory, 0}),
                                          kBothFormats),
                         case_and_format<RaceCase>);

// The cases below that hold for both formats alike.
class EachFormat : public ForEachFormat<Safety> {};

// Where the kernel grants no lease (here: root without the capability to take
// one on another user's file), an upload that cuts and rewrites the archive
// while zipadd reads it makes zipadd's read fail or see nonsense: that is a
// change, and the addition starts over on the new content.
TEST_P(EachFormat, ArchiveRewrittenWhileReadIsTakenUpAgain) {
    ASSERT_EQ(chown(archive.c_str(), kUploader, kUploader), 0);
    const std::string newer = upload("newer.txt");
    ReadGate gate(archive);
    if (!gate.unavailable().empty()) GTEST_SKIP() << "no fanotify permission events here: " << gate.unavailable();
    const Process process =
        box.start("/usr/bin/setpriv",
                  {.args = {"--bounding-set", "-lease", "--inh-caps", "-lease", box.zipadd(), "a", archive, comment}});
    ASSERT_EQ(gate.wait(), process.pid);            // its first read of the archive
    replace_content(archive, newer.substr(0, 40));  // cut short, then written in full
    replace_content(archive, newer);
    gate.open();
    const RunResult run = box.finish(process);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(entries(archive), (Names{"comment.txt", "newer.txt"}));
}

// A writer that had the archive open before zipadd came (a resumed upload)
// may write at any time: zipadd waits until it has closed the archive, and
// gives up, leaving the archive to it, when that takes too long.
TEST_P(EachFormat, WriterThatHasTheArchiveOpenIsWaitedFor) {
    const std::string newer = upload("newer.txt");
    box.write_file("scratch/newer.zip", newer);
    const std::string before = read_all(archive);
    // Opens the archive for writing, and on SIGUSR1 writes the newer upload through that descriptor.
    const char* const kWriter =
        "import os, signal, sys\n"
        "signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])\n"
        "fd = os.open(sys.argv[1], os.O_WRONLY)\n"
        "signal.sigwait([signal.SIGUSR1])\n"
        "data = open(sys.argv[2], 'rb').read()\n"
        "os.ftruncate(fd, 0)\n"
        "os.pwrite(fd, data, 0)\n"
        "os.close(fd)\n";
    const Process writer = box.start(PELNOK_PYTHON, {.args = {"-c", kWriter, archive, box.path("scratch/newer.zip")}});
    ASSERT_TRUE(eventually([&] { return has_open(writer.pid, archive); }));

    ASSERT_EQ(setenv("ZIPADD_LOCK_WAIT", "1", 1), 0);
    const RunResult impatient = zipadd({"a", archive, comment});
    ASSERT_EQ(unsetenv("ZIPADD_LOCK_WAIT"), 0);
    EXPECT_EQ(impatient.status, 2);
    EXPECT_NE(impatient.err.find("another program has kept it open for writing for 1 s"), std::string::npos)
        << impatient.err;
    EXPECT_EQ(read_all(archive), before);

    const Process waiting = start_zipadd({"a", archive, comment});
    ASSERT_TRUE(eventually([&] { return blocked_in(waiting.pid) == SYS_clock_nanosleep; }));
    EXPECT_EQ(read_all(archive), before) << "updated while a writer had it open";
    kill(writer.pid, SIGUSR1);
    EXPECT_EQ(box.finish(writer).status, 0);
    const RunResult run = box.finish(waiting);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(entries(archive), (Names{"comment.txt", "newer.txt"}));
}

// A lock that somebody never releases (any reader may take a shared one) is
// waited for only so long.
TEST_P(EachFormat, LockHeldForEverIsWaitedForOnlySoLong) {
    const std::string before = read_all(archive);
    const int held = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_SH), 0);
    ASSERT_EQ(setenv("ZIPADD_LOCK_WAIT", "1", 1), 0);
    const RunResult run = zipadd({"a", archive, comment});
    ASSERT_EQ(unsetenv("ZIPADD_LOCK_WAIT"), 0);
    close(held);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("another program has held its lock for 1 s; left as it is"), std::string::npos) << run.err;
    EXPECT_EQ(read_all(archive), before);
    EXPECT_EQ(listing(box.path("ftp")), Names{"Set" + extension(format)});
}

TEST_P(EachFormat, ArchiveDeletedWhileWaitingForTheLockIsNotCreatedAgain) {
    const int held = open(archive.c_str(), O_RDONLY | O_CLOEXEC);  // zipadd must not inherit the lock
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const Process process = start_zipadd({"a", archive, comment});
    ASSERT_TRUE(eventually([&] { return has_open(process.pid, archive) && blocked_in(process.pid) == SYS_flock; }));
    fs::remove(archive);
    close(held);
    const RunResult run = box.finish(process);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("deleted"), std::string::npos) << run.err;
    EXPECT_EQ(listing(box.path("ftp")), Names{});
}

TEST_P(EachFormat, WithCreateNoAMissingArchiveIsNotMade) {
    const std::string gone = named("ftp/Renamed.Away");
    const Setting create("ZIPADD_CREATE", "no");
    const RunResult run = zipadd({"a", gone, comment});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("it does not exist (ZIPADD_CREATE=no)"), std::string::npos) << run.err;
    EXPECT_EQ(listing(box.path("ftp")), Names{"Set" + extension(format)});
}

TEST_P(EachFormat, TwoCreatorsOfOneNewArchiveBothArrive) {
    const std::string fresh = named("ftp/New");
    box.write_file("site/first.txt", "first\n");
    box.write_file("site/second.txt", "second\n");
    ReadGate gate(box.path("site/first.txt"));
    if (!gate.unavailable().empty()) GTEST_SKIP() << "no fanotify permission events here: " << gate.unavailable();
    const Process first = start_zipadd({"a", fresh, box.path("site/first.txt")});
    ASSERT_EQ(gate.wait(), first.pid);  // it found no archive and is writing a new one
    const RunResult second = zipadd({"a", fresh, box.path("site/second.txt")});
    EXPECT_EQ(second.status, 0) << second.err;
    gate.open();
    const RunResult run = box.finish(first);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(entries(fresh), (Names{"first.txt", "second.txt"}));
    EXPECT_EQ(listing(box.path("ftp")), (Names{"New" + extension(format), "Set" + extension(format)}));
}

// ---- The new file: named only when complete, with the old one's attributes.

TEST_P(EachFormat, OwnerModeAclAndExtendedAttributesAreKept) {
    ASSERT_EQ(chown(archive.c_str(), kUploader, kUploader + 1), 0);
    ASSERT_EQ(chmod(archive.c_str(), 06640), 0);
    const auto [set, set_ok] =
        shell("setfacl -m u:1003:rw " + shell_word(archive) + " && setfattr -n user.site -v upload " +
              shell_word(archive) + " && setfattr -n trusted.site -v root-only " + shell_word(archive) + " 2>&1");
    ASSERT_TRUE(set_ok) << set;
    const std::string describe = "stat -c '%u:%g:%A' " + shell_word(archive) + "; getfacl -cp " + shell_word(archive) +
                                 "; getfattr -d -m - " + shell_word(archive) + "";
    const std::string before = shell(describe + " 2>&1").first;
    ASSERT_NE(before.find("user:1003:rw-"), std::string::npos) << before;
    ASSERT_NE(before.find("1001:1002:-rwS"), std::string::npos) << before;
    ASSERT_NE(before.find("trusted.site"), std::string::npos) << before;

    const RunResult run = zipadd({"a", archive, comment});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(entries(archive), (Names{"comment.txt", "readme.txt"}));
    EXPECT_EQ(shell(describe + " 2>&1").first, before);
}

TEST_P(EachFormat, DirectoryDefaultAclIsNotAddedToTheArchive) {
    const std::string describe = "getfattr -d -m - " + shell_word(archive) + "";
    const std::string before = shell(describe + " 2>&1").first;
    const auto [set, ok] = shell("setfacl -d -m u:1003:rwx " + shell_word(box.path("ftp")) + " 2>&1");
    ASSERT_TRUE(ok) << set;
    EXPECT_EQ(zipadd({"a", archive, comment}).status, 0);
    EXPECT_EQ(shell(describe + " 2>&1").first, before);
}

TEST_P(EachFormat, NamesUpToTheSystemLimitWork) {
    const std::string longest = named("ftp/" + std::string(251, 'n'));
    EXPECT_EQ(zipadd({"a", longest, comment}).status, 0);
    EXPECT_EQ(zipadd({"a", longest, box.path("site/readme.txt")}).status, 0);
    EXPECT_EQ(entries(longest), (Names{"comment.txt", "readme.txt"}));
}

TEST_P(EachFormat, NewArchiveIsFlushedBeforeItIsNamedAndTheDirectoryAfter) {
    // LeakSanitizer cannot work under a tracer; the sanitizer build's zipadd runs without it here.
    const auto [calls, ok] =
        shell("ASAN_OPTIONS=detect_leaks=0 strace -qq -e trace=fsync,linkat,renameat,renameat2 -o /dev/stdout " +
              shell_word(box.zipadd()) + " a " + shell_word(archive) + " " + shell_word(comment) + " 2>&1");
    ASSERT_TRUE(ok) << calls;
    // The file gets its first name by a link (an unnamed file, for ZIP) or
    // by a rename out of zipadd's working directory (for RAR); the last
    // rename puts it in the archive's place.
    const std::size_t flush = calls.find("fsync(");
    const std::size_t named = std::min(calls.find("linkat("), calls.find("renameat("));
    const std::size_t rename = calls.rfind("renameat(");
    ASSERT_NE(rename, std::string::npos) << calls;
    EXPECT_LT(flush, named) << calls;
    EXPECT_NE(calls.find("fsync(", rename), std::string::npos) << "directory not flushed: " << calls;
    EXPECT_EQ(entries(archive), (Names{"comment.txt", "readme.txt"}));
}

// ---- What the archive holds: nothing multiplied, nothing dropped.

TEST_F(Safety, ArchivesThatWouldInflateAreRefusedUntouched) {
    struct Case {
        const char* kind;
        const char* message;
    };
    for (const Case& c : {Case{"shared-data", "overlap"}, Case{"shared-headers", "runs into the next one"}}) {
        SCOPED_TRACE(c.kind);
        const std::string crafted = box.path(std::string("ftp/") + c.kind + ".zip");
        fixture(c.kind, crafted);
        const std::string before = read_all(crafted);
        // comment.txt is the crafted archive's first entry: replacing it rewrites every other.
        const RunResult run = zipadd({"a", crafted, comment});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(read_all(crafted), before);
        fs::remove(crafted);
        EXPECT_EQ(listing(box.path("ftp")), Names{"Set.zip"});
    }
}

TEST_F(Safety, HeadersThatClaimTheirNeighboursAreCopiedNotMultiplied) {
    const std::string crafted = box.path("ftp/shared-headers.zip");
    fixture("shared-headers", crafted);
    const std::string before = read_all(crafted);
    box.write_file("site/other.txt", "another file\n");
    const RunResult run = zipadd({"a", crafted, box.path("site/other.txt")});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string after = read_all(crafted);
    EXPECT_EQ(after.substr(0, before.find("PK\x01\x02")), before.substr(0, before.find("PK\x01\x02")));
    EXPECT_LT(after.size(), before.size() + 1024);
}

TEST_F(Safety, DataBeforeTheFirstEntryIsKeptByteForByte) {
    const std::string stub = "#!/bin/sh\necho a self-extracting stub\nexit 0\n";
    const std::string sfx = box.path("ftp/Setup.zip");
    fixture("self-extracting", sfx);
    ASSERT_EQ(read_all(sfx).substr(0, stub.size()), stub);
    box.write_file("site/readme.txt", "a newer readme\n");
    // Appended after the last entry, and replacing the first one.
    for (const std::string& file : {comment, box.path("site/readme.txt")}) {
        const RunResult run = zipadd({"-o+", "a", sfx, file});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_all(sfx).substr(0, stub.size()), stub);
    }
    EXPECT_EQ(zipfile_names(sfx), "['comment.txt', 'readme.txt']\n");
    EXPECT_EQ(content(sfx, "readme.txt"), "a newer readme\n");
    EXPECT_TRUE(intact(sfx));
}

TEST_F(Safety, DataAfterTheEndRecordIsRefusedUntouched) {
    const std::string trailing = box.path("ftp/Trailing.zip");
    fixture("trailing-data", trailing);
    const std::string before = read_all(trailing);
    const RunResult run = zipadd({"a", trailing, comment});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("data after its end"), std::string::npos) << run.err;
    EXPECT_EQ(read_all(trailing), before);
}

TEST_F(Safety, EveryEntryOfTheNameIsReplacedOrKept) {
    const std::string doubled = box.path("ftp/Doubled.zip");
    fixture("duplicate-names", doubled);
    const std::string before = read_all(doubled);
    EXPECT_EQ(zipadd({"-o-", "a", doubled, box.path("site/readme.txt")}).status, 0);
    EXPECT_EQ(read_all(doubled), before) << "-o- keeps them all";
    box.write_file("site/readme.txt", "the site's readme\n");
    EXPECT_EQ(zipadd({"-o+", "a", doubled, box.path("site/readme.txt")}).status, 0);
    EXPECT_EQ(zipfile_names(doubled), "['other.txt', 'readme.txt']\n");
    EXPECT_EQ(content(doubled, "readme.txt"), "the site's readme\n");
}

// ---- The files to add: never blocked on, never stored torn.

TEST_P(EachFormat, FileToAddThatIsNoRegularFileIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo(box.path("site/pipe").c_str(), 0666), 0);
    const std::string before = read_all(archive);
    for (const std::string& file : {box.path("site/pipe"), std::string("/dev/null")}) {
        const RunResult run = zipadd({"a", archive, file});
        EXPECT_FALSE(run.timed_out) << file;
        EXPECT_EQ(run.status, 6) << file;
        EXPECT_EQ(read_all(archive), before);
    }
}

TEST_P(EachFormat, FileToAddThatChangesWhileReadIsRefused) {
    for (const std::string& changed : {std::string("uploaded to our site, and then some\n"), std::string("short\n"),
                                       std::string("UPLOADED TO OUR SITE\n")}) {
        SCOPED_TRACE(changed);
        box.write_file("site/comment.txt", "uploaded to our site\n");
        // Older than any clock tick, so that the rewrite below changes the time.
        fs::last_write_time(comment, fs::last_write_time(comment) - std::chrono::hours(1));
        const std::string before = read_all(archive);
        ReadGate gate(comment);
        if (!gate.unavailable().empty()) GTEST_SKIP() << "no fanotify permission events here: " << gate.unavailable();
        const Process process = start_zipadd({"a", archive, comment});
        ASSERT_EQ(gate.wait(), process.pid);
        replace_content(comment, changed);  // a write is no read: the gate lets it by
        gate.open();
        const RunResult run = box.finish(process);
        EXPECT_EQ(run.status, 6);
        EXPECT_NE(run.err.find("changed while it was read"), std::string::npos) << run.err;
        EXPECT_EQ(read_all(archive), before);
        EXPECT_EQ(listing(box.path("ftp")), Names{"Set" + extension(format)});
    }
}

INSTANTIATE_TEST_SUITE_P(Zipadd, EachFormat, kBothFormats, format_test_name);

}  // namespace
