// The RAR archiver parses hostile uploads, so zipadd treats it as taken
// over: a stand-in that tries what a taken-over archiver would, run by zipadd
// as root and as a site user, must fail at every attempt or be ended, and
// the upload must stay as it was.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "upload_site.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUploader = 1001;  // a site user; needs no account

const std::string kOtherUpload = "another uploader's release\n";

// What the stand-in reported: each "what" with its results in order.
using Reports = std::map<std::string, std::vector<std::string>>;

// The one result of `what`, or "(none)".
std::string result(const Reports& reports, const std::string& what) {
    const auto found = reports.find(what);
    return found == reports.end() || found->second.empty() ? "(none)" : found->second.front();
}

class HostileSite : public Site {
public:
    HostileSite() : Site(Format::Rar) {}

    void SetUp() override {
        // What zipadd can promise rests on these; a kernel without them gets
        // less, as the README says, and the system log names what it lacks.
        if (syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U) < 1) GTEST_SKIP() << "this kernel has no Landlock";
        if (prctl(PR_GET_SECCOMP) < 0) GTEST_SKIP() << "this kernel has no seccomp";
        Site::SetUp();
        if (IsSkipped()) return;
        // A short bound, for the stand-ins that would run for ever.
        ASSERT_EQ(setenv("ZIPADD_RAR_TIME_LIMIT", "2", 1), 0);
        report_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(report_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = box.path("report.socket");
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(bind(report_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(chmod(path.c_str(), 0777), 0);
        box.write_file("ftp/Other.upload", kOtherUpload);
        // A TCP listener on 127.0.0.1 that the stand-in must not reach.
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&local), length), 0);
        ASSERT_EQ(listen(listener_, 8), 0);
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length), 0);
        port_ = std::to_string(ntohs(local.sin_port));
    }
    void TearDown() override {
        if (report_ >= 0) (void)close(report_);
        if (listener_ >= 0) (void)close(listener_);
    }

    // The stand-in under the name that makes it try `what` (PORT there
    // stands for the listener's port); ZIPADD_RAR names it.
    std::string hostile(std::string what) const {
        if (const std::size_t port = what.find("PORT"); port != std::string::npos) what.replace(port, 4, port_);
        std::string path = box.path("hostile." + what);
        fs::copy_file(PELNOK_HOSTILE, path);
        fs::permissions(path, fs::perms(0755));
        EXPECT_EQ(setenv("ZIPADD_RAR", path.c_str(), 1), 0);
        return path;
    }
    // Makes the upload directory and the archive `user`'s, for a run as that user.
    void give_to(int user) const {
        if (user < 0) return;
        EXPECT_EQ(chown(box.path("ftp").c_str(), user, user), 0);
        EXPECT_EQ(chown(archive.c_str(), user, user), 0);
    }
    // Whether anybody connected to the listener.
    bool reached() const { return accept(listener_, nullptr, nullptr) >= 0; }
    // What the stand-in has reported so far.
    Reports reports() const {
        Reports found;
        char line[4096];
        for (ssize_t n; (n = recv(report_, line, sizeof line, 0)) > 0;) {
            const std::string text(line, static_cast<std::size_t>(n));
            const std::size_t equals = text.find('=');
            found[text.substr(0, equals)].push_back(text.substr(equals + 1));
        }
        return found;
    }

private:
    int report_ = -1;
    int listener_ = -1;
    std::string port_;
};

// ---- Each attempt of a taken-over archiver fails, or the run is ended.

struct HostileCase {
    const char* name;
    std::string attempt;  // what the stand-in tries (its name's last part)
    std::function<void(const HostileSite&, const std::string& program)> prepare;  // may be empty
    const char* message;                                                          // part of zipadd's message
    std::function<void(const Reports&)> check;                                    // what it reported
    // When zipadd runs as root, part of its message instead, when it refuses
    // to start the stand-in at all (which then reports nothing).
    const char* refused_as_root = nullptr;
};

void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.name;
}

// Who runs zipadd: root (the archiver then runs as a user of its own) or a site user.
struct Runner {
    const char* name;
    int user;
};

class Hostile : public HostileSite, public testing::WithParamInterface<std::tuple<HostileCase, Runner>> {};

void expect_failed(const Reports& reports, std::initializer_list<const char*> attempts) {
    for (const char* what : attempts) {
        EXPECT_NE(result(reports, what), "ok") << what << " succeeded";
        EXPECT_NE(result(reports, what), "(none)") << what << " was not tried";
    }
}

TEST_P(Hostile, AttemptFailsOrTheRunIsEnded) {
    const auto& [c, runner] = GetParam();
    const std::string program = hostile(c.attempt);
    if (c.prepare) c.prepare(*this, program);
    give_to(runner.user);
    const std::string before = read_all(archive);

    const RunResult run = box.run(box.zipadd(), {.args = {"a", archive, comment}, .user = runner.user});
    const bool refused = runner.user < 0 && c.refused_as_root != nullptr;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(refused ? c.refused_as_root : c.message), std::string::npos) << run.err;
    EXPECT_EQ(read_all(archive), before);
    EXPECT_EQ(read_all(box.path("ftp/Other.upload")), kOtherUpload);
    EXPECT_EQ(listing(box.path("ftp")), (Names{"Other.upload", "Set.rar"})) << "left behind, or planted";
    const Reports reports = this->reports();
    if (refused) {
        EXPECT_TRUE(reports.empty()) << "the stand-in ran";
    } else {
        EXPECT_FALSE(reports.empty()) << "the stand-in did not run, or could not report";
        c.check(reports);
    }
    EXPECT_FALSE(reached()) << "it connected to 127.0.0.1";
}

// Sets file capabilities on `path`: reading any file, and becoming any user.
void give_capabilities(const std::string& path) {
    constexpr std::uint32_t kRevision2 = 0x02000000;
    constexpr std::uint32_t kEffective = 0x000001;
    constexpr std::uint32_t kCapabilities = (1U << 2) | (1U << 7);  // CAP_DAC_READ_SEARCH, CAP_SETUID
    const std::uint32_t value[5] = {kRevision2 | kEffective, kCapabilities, 0, 0, 0};
    ASSERT_EQ(setxattr(path.c_str(), "security.capability", value, sizeof value, 0), 0) << std::strerror(errno);
}

const char kNoArchive[] = "wrote no new archive";

INSTANTIATE_TEST_SUITE_P(
    Zipadd, Hostile,
    testing::Combine(
        testing::Values(
            HostileCase{"read_secrets",
                        "read_secret",
                        {},
                        kNoArchive,
                        [](const Reports& r) {
                            expect_failed(r, {"shadow", "other_upload", "zipadd_environment"});
                        }},
            HostileCase{
                "write_outside_its_directory",
                "write_outside",
                {},
                kNoArchive,
                [](const Reports& r) {
                    expect_failed(r, {"archive_directory", "tmp", "root", "archive_itself", "truncate_other_upload"});
                    for (const char* planted : {"/tmp/pelnok-planted", "/root/pelnok-planted"}) {
                        EXPECT_FALSE(fs::exists(planted)) << planted;
                        fs::remove(planted);
                    }
                }},
            HostileCase{"reach_the_network",
                        "network.PORT",
                        {},
                        kNoArchive,
                        [](const Reports& r) {
                            expect_failed(r, {"tcp_socket", "udp6_socket", "netlink_socket"});
                        }},
            HostileCase{"trace_or_signal_zipadd",
                        "reach_zipadd",
                        {},
                        kNoArchive,
                        [](const Reports& r) {
                            expect_failed(r, {"ptrace", "signal", "signal_all"});
                        }},
            HostileCase{"fork_a_thousand_children",
                        "fork_many",
                        {},
                        kNoArchive,
                        [](const Reports& r) { EXPECT_EQ(result(r, "forked"), "0"); }},
            HostileCase{"allocate_without_end",
                        "allocate",
                        {},
                        "ran out of memory (its limit is 8192 MiB",
                        [](const Reports& r) {
                            EXPECT_LE(std::stoul(result(r, "allocated_mib")), 8192U) << "no memory limit";
                        }},
            HostileCase{"spin_for_ever",
                        "spin",
                        {},
                        "stopped at its time limit of 2 seconds",
                        [](const Reports& r) { EXPECT_EQ(result(r, "done"), "(none)"); }},
            HostileCase{"write_an_endless_file",
                        "endless_file",
                        {},
                        "stopped at its file size limit",
                        [](const Reports& r) { EXPECT_EQ(result(r, "writing"), "ok"); }},
            HostileCase{"regain_root_through_a_set_user_id_file", "regain_root",
                        [](const HostileSite&, const std::string& program) {
                            ASSERT_EQ(chown(program.c_str(), 0, 0), 0);
                            ASSERT_EQ(chmod(program.c_str(), 04755), 0);
                        },
                        kNoArchive,
                        [](const Reports& r) {
                            EXPECT_NE(result(r, "euid"), "0");
                            expect_failed(r, {"shadow", "setuid"});
                        }},
            // As root, zipadd has given up the capabilities the file names, so
            // the kernel refuses to run it; as a site user, it runs without them.
            HostileCase{"regain_root_through_file_capabilities", "regain_root",
                        [](const HostileSite&, const std::string& program) { give_capabilities(program); }, kNoArchive,
                        [](const Reports& r) {
                            EXPECT_EQ(result(r, "effective_capabilities"), "0");
                            expect_failed(r, {"shadow", "setuid"});
                        },
                        "cannot start the RAR archiver"},
            // What it wrote in the archive's place is not published.
            HostileCase{"publish_a_secret_as_the_archive",
                        "publish_secret",
                        {},
                        "the RAR archiver's result cannot be checked: it is not a RAR archive",
                        [](const Reports& r) { EXPECT_EQ(result(r, "wrote"), "ok"); }},
            HostileCase{"inherit_zipadds_environment_and_descriptors", "environment",
                        [](const HostileSite&, const std::string&) {
                            ASSERT_EQ(setenv("LANG", "C.UTF-8", 1), 0);
                            ASSERT_EQ(setenv("SITE_SECRET", "the site's password", 1), 0);
                            ASSERT_EQ(setenv("RAR", "-x*.txt", 1), 0);
                        },
                        kNoArchive,
                        [](const Reports& r) {
                            std::vector<std::string> names;
                            for (const std::string& variable : r.at("variable")) {
                                names.push_back(variable.substr(0, variable.find('=')));
                            }
                            std::sort(names.begin(), names.end());
                            EXPECT_EQ(names, (std::vector<std::string>{"HOME", "LANG", "PATH"}));
                            EXPECT_EQ(r.at("descriptor"), (std::vector<std::string>{"0", "1", "2", "3"}));
                        }}),
        testing::Values(Runner{"as_root", -1}, Runner{"as_a_site_user", kUploader})),
    [](const testing::TestParamInfo<std::tuple<HostileCase, Runner>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// ---- It never outlives zipadd, and what a killed run leaves goes with the next.

TEST_F(HostileSite, ArchiverEndsWithZipaddAndTheNextRunClearsUp) {
    ASSERT_EQ(setenv("ZIPADD_RAR_TIME_LIMIT", "600", 1), 0);
    const char* named = getenv("ZIPADD_RAR");  // the real archiver
    ASSERT_NE(named, nullptr);
    const std::string real = named;
    hostile("spin");
    const std::string before = read_all(archive);
    const Process process = start_zipadd({"a", archive, comment});
    Reports reports;
    ASSERT_TRUE(eventually([&] {
        for (auto& [what, results] : this->reports()) reports[what] = results;
        return reports.contains("pid");
    }));
    const int archiver = std::stoi(reports.at("pid").front());
    ASSERT_EQ(kill(process.pid, SIGKILL), 0);
    (void)box.finish(process);
    EXPECT_TRUE(all_adopted_ended()) << "the archiver outlived zipadd";
    EXPECT_EQ(proc_stat_text(archiver, 3), "");
    EXPECT_EQ(read_all(archive), before);

    ASSERT_EQ(setenv("ZIPADD_RAR", real.c_str(), 1), 0);
    const RunResult next = zipadd({"a", archive, comment});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(entries(archive), (Names{"comment.txt", "readme.txt"}));
    EXPECT_EQ(listing(box.path("ftp")), (Names{"Other.upload", "Set.rar"}));
}

// ---- The real archiver's result is the site's: its user owns nothing that is published.

TEST_F(HostileSite, NewArchiveBelongsToZipaddsUserNotTheArchivers) {
    const std::string made = named("ftp/New");
    const RunResult run = zipadd({"a", made, comment});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat status {};
    ASSERT_EQ(stat(made.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0U);
    EXPECT_EQ(status.st_gid, 0U);
    EXPECT_EQ(entries(made), Names{"comment.txt"});
}

// ---- Root never lends its own identity.

TEST_F(HostileSite, RootRefusesWithoutAUserForTheArchiver) {
    const std::string before = read_all(archive);
    for (const auto& [user, message] : std::vector<std::pair<const char*, const char*>>{
             {"0", "ZIPADD_RAR_USER names root"},
             {"root", "ZIPADD_RAR_USER names root"},
             {"no-such-user-here", "runs as the user no-such-user-here, which does not exist here"}}) {
        ASSERT_EQ(setenv("ZIPADD_RAR_USER", user, 1), 0);
        const RunResult run = zipadd({"a", archive, comment});
        EXPECT_EQ(run.status, 2) << user;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(read_all(archive), before) << user;
        EXPECT_EQ(listing(box.path("ftp")), (Names{"Other.upload", "Set.rar"})) << user;
    }
}

}  // namespace
