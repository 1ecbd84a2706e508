// What reaches the system log: the one place where a site can learn why a
// comment never arrived, since pelnok ends with status 0 whatever becomes of
// the archiver, and zipadd runs in the background with its output on
// /dev/null. Each run gets a /dev/log of its own (a datagram socket of the
// test, in a private mount namespace).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "harness.h"
#include "upload_site.h"

namespace fs = std::filesystem;

namespace {

// The test's end of the system log: a datagram socket at `path`.
class SystemLog {
public:
    explicit SystemLog(const std::string& path) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot make the test's system log at " << path;
        }
        fs::permissions(path, fs::perms(0666));
    }
    ~SystemLog() { close(fd_); }
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    // The lines logged so far. A logging process that has ended has handed
    // them over already: sending to a datagram socket queues at once. But
    // for zipadd's notice of what its own confinement lacks, which it gives
    // every run on a kernel before Linux 6.12 (Landlock ABI below 6).
    std::vector<std::string> lines() const {
        std::vector<std::string> found;
        char buffer[4096];
        for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
            const std::string line(buffer, static_cast<std::size_t>(n));
            if (line.find("zipadd runs with less confinement: ") == std::string::npos) found.push_back(line);
        }
        return found;
    }

private:
    int fd_;
};

// A sandbox whose uploads go to ftp/, with the comment file at its top.
class Logged : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = private_system_log_unavailable(); !why.empty()) {
            GTEST_SKIP() << "no /dev/log of the test's own: " << why;
        }
        fs::create_directory(box.path("ftp"));
        box.write_file("comment.txt", "uploaded to our site\n");
        box.write_file("ftp/Corrupt.zip", "PK\x03\x04 not really a zip archive");
    }

    Sandbox box;
    SystemLog log{box.system_log()};
};

TEST_F(Logged, BackgroundZipaddLogsOneLinePerFailure) {
    const std::string corrupt = box.path("ftp/Corrupt.zip");
    const RunResult failed = box.run(
        box.zipadd(), {.args = {"-ibck", "a", corrupt, box.path("comment.txt")}, .system_log = box.system_log()});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.out + failed.err, "");
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("zipadd["), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(corrupt + ": no end record"), std::string::npos) << lines[0];

    // By hand, the failure goes to standard error instead.
    const RunResult by_hand =
        box.run(box.zipadd(), {.args = {"a", corrupt, box.path("comment.txt")}, .system_log = box.system_log()});
    EXPECT_EQ(by_hand.err.rfind("zipadd: " + corrupt + ": no end record", 0), 0U) << by_hand.err;
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// A site sees its additions at work in the log: one line each, at info
// priority (user facility: <14>), by hand and in the background alike.
TEST_F(Logged, ZipaddLogsEachAdditionThatWorked) {
    for (const bool background : {true, false}) {
        const std::string archive = box.path(background ? "ftp/New\n.zip" : "ftp/ByHand.zip");
        std::vector<std::string> args = {"a", archive, box.path("comment.txt")};
        if (background) args.insert(args.begin(), "-ibck");
        const RunResult added = box.run(box.zipadd(), {.args = args, .system_log = box.system_log()});
        EXPECT_EQ(added.status, 0);
        EXPECT_EQ(added.out + added.err, "");
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_EQ(lines[0].rfind("<14>", 0), 0U) << lines[0];
        const std::string said =
            (background ? box.path("ftp/New\\x0a.zip") : archive) + ": added " + box.path("comment.txt") + " in ";
        EXPECT_NE(lines[0].find(said), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(" ms"), std::string::npos) << lines[0];
    }
}

// Without a reader on /dev/log (a container without one), nothing would
// tell that the log hears nothing: zipadd says so on standard error, in
// the background too, and does its work.
TEST_F(Logged, ZipaddSaysSoWhenTheSystemLogCannotBeReached) {
    box.write_file("not-a-socket", "");
    const RunResult added =
        box.run(box.zipadd(), {.args = {"-ibck", "a", box.path("ftp/Deaf.zip"), box.path("comment.txt")},
                               .system_log = box.path("not-a-socket")});
    EXPECT_EQ(added.status, 0);
    EXPECT_EQ(added.err,
              "zipadd: the system log cannot be reached (/dev/log takes no lines): what zipadd reports "
              "there is lost\n");
    const auto [names, ok] = shell("unzip -Z1 " + shell_word(box.path("ftp/Deaf.zip")) + " 2>&1");
    EXPECT_TRUE(ok) << names;
    EXPECT_EQ(names, "comment.txt\n");
}

TEST_F(Logged, BackgroundZipaddThatGaveUpWaitingForTheLockSaysSo) {
    const std::string archive = box.path("ftp/Set.zip");
    ASSERT_EQ(box.run(box.zipadd(), {.args = {"a", archive, box.path("comment.txt")}}).status, 0);
    const int held = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_SH), 0);  // any reader may take one, and never let go
    ASSERT_EQ(setenv("ZIPADD_LOCK_WAIT", "1", 1), 0);
    const RunResult run = box.run(
        box.zipadd(), {.args = {"-ibck", "a", archive, box.path("comment.txt")}, .system_log = box.system_log()});
    ASSERT_EQ(unsetenv("ZIPADD_LOCK_WAIT"), 0);
    close(held);
    EXPECT_EQ(run.status, 2);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find(archive + ": another program has held its lock for 1 s"), std::string::npos) << lines[0];
}

// A site that gets RAR uploads without the RAR archiver learns from the log how to get it.
TEST_F(Logged, BackgroundZipaddWithoutTheRarArchiverSaysHowToGetIt) {
    for (const char* place : {"/usr/bin/rar", "/usr/local/bin/rar"}) {
        if (fs::exists(place)) GTEST_SKIP() << "the RAR archiver is installed here, at " << place;
    }
    const std::string archive = box.path("ftp/Set.rar");
    box.write_file("ftp/Set.rar", "an upload");
    ASSERT_EQ(unsetenv("ZIPADD_RAR"), 0);
    const RunResult run = box.run(box.zipadd(), {.args = {"-ibck", "a", archive, box.path("comment.txt")},
                                                 .path_variable = "/nonexistent",
                                                 .system_log = box.system_log()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(read_all(archive), "an upload");
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find(archive + ": RAR archives are written by the RAR archiver, which is not installed (on "
                                      "Debian: enable the non-free component, then apt install rar"),
              std::string::npos)
        << lines[0];
}

// What the RAR archiver's confinement lacks here is said once, and the
// addition goes on: root without the privilege for namespaces (as in many
// containers) still runs it under its own user, Landlock and seccomp.
TEST_F(Logged, RarArchiverWithoutNamespacesSaysSoOnceAndStillRuns) {
    if (const std::string why = use_rar_archiver(box); !why.empty()) GTEST_SKIP() << "no RAR archiver here: " << why;
    const std::string archive = box.path("ftp/Set.rar");
    const RunResult run = box.run(box.zipadd(), {.args = {"-ibck", "a", archive, box.path("comment.txt")},
                                                 .drop_capability = "sys_admin",
                                                 .system_log = box.system_log()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(entries(archive), Names{"comment.txt"});
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2U);  // and the addition's own line
    EXPECT_NE(lines[0].find("the RAR archiver runs with less confinement: not in force here: network and IPC "
                            "namespaces"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(archive + ": added "), std::string::npos) << lines[1];
}

TEST_F(Logged, NamesFromOutsideCannotForgeLogLines) {
    const std::string forged = box.path("ftp/x\nzipadd[1]: all is well\r.zip");
    box.write_file("ftp/x\nzipadd[1]: all is well\r.zip", "not a zip archive");
    const RunResult run = box.run(
        box.zipadd(), {.args = {"-ibck", "a", forged, box.path("comment.txt")}, .system_log = box.system_log()});
    EXPECT_EQ(run.status, 2);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].find('\n'), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("x\\x0azipadd[1]: all is well\\x0d.zip"), std::string::npos) << lines[0];
}

TEST_F(Logged, PelnokLogsAnArchiverThatCannotBeStarted) {
    const struct {
        std::string configured;
        std::string logged;
    } cases[] = {
        {"/nonexistent/archiver", "cannot start the archiver \"/nonexistent/archiver\": No such file or directory"},
        {"", "cannot start the archiver \"\": no archiver is named in " + box.dir() + "/pelnok.ini"},
    };
    for (const auto& c : cases) {
        box.configure(c.configured);
        const RunResult run =
            box.run({.args = {box.path("ftp/Set.zip"), box.path("comment.txt")}, .system_log = box.system_log()});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out + run.err, "");
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 1U) << c.configured;
        EXPECT_NE(lines[0].find("pelnok["), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    }
    // A started archiver is nothing to log, whatever becomes of it.
    box.configure(box.recorder());
    EXPECT_EQ(box.run({.args = {"a.zip", "c"}, .system_log = box.system_log()}).status, 0);
    ASSERT_EQ(box.records(1).size(), 1U);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

}  // namespace
