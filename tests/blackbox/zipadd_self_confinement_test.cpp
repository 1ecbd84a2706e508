// zipadd parses ZIP uploads itself, as root on most sites, so it confines
// itself before it reads a byte of one: held up at its first read of the
// upload, it has given up what the update does not need; and a stand-in for
// a zipadd taken over at that point, confined by the same code, reaches no
// file outside the archive's directory, no TCP, no other process.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "read_gate.h"
#include "upload_site.h"

namespace fs = std::filesystem;

namespace {

constexpr int kOtherUser = 1001;  // a site user; needs no account

// The Landlock ABIs that brought TCP rules, and signal scopes.
constexpr long kLandlockTcp = 4;
constexpr long kLandlockScopes = 6;

#ifdef PELNOK_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Capability masks, as /proc shows them: what zipadd keeps (CAP_CHOWN,
// CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_FSETID, CAP_LEASE), and CAP_SYS_ADMIN
// beside them for an archive with trusted.* attributes.
constexpr char kKept[] = "000000001000001b";
constexpr char kKeptWithTrusted[] = "000000001020001b";

// The fields of /proc/PID/status, by name.
std::map<std::string, std::string> status_of(int pid) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(read_all("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::size_t value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

class SelfConfinement : public Site {
public:
    explicit SelfConfinement(Format format = Format::Zip) : Site(format) {}

protected:
    // zipadd's status when it first reads the archive, and how it ended.
    std::map<std::string, std::string> status_at_first_read() {
        ReadGate gate(archive);
        if (!gate.unavailable().empty()) {
            ADD_FAILURE() << "no fanotify permission events here: " << gate.unavailable();
            return {};
        }
        const Process process = start_zipadd({"a", archive, comment});
        EXPECT_EQ(gate.wait(), process.pid);
        std::map<std::string, std::string> status = status_of(process.pid);
        gate.open();
        const RunResult run = box.finish(process);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(entries(archive), (Names{"comment.txt", "readme.txt"}));
        return status;
    }
};

TEST_F(SelfConfinement, AtItsFirstReadOfTheUploadRootKeepsOnlyWhatTheUpdateNeeds) {
    ASSERT_EQ(geteuid(), 0U) << "the tests run as root";
    const auto status = status_at_first_read();
    EXPECT_EQ(status.at("CapEff"), kKept);
    EXPECT_EQ(status.at("CapPrm"), kKept);
    EXPECT_EQ(status.at("CapBnd"), kKept);
    EXPECT_EQ(status.at("CapInh"), "0000000000000000");
    EXPECT_EQ(status.at("CapAmb"), "0000000000000000");
    EXPECT_EQ(status.at("NoNewPrivs"), "1");
    EXPECT_EQ(status.at("Seccomp"), kSanitized ? "0" : "2");  // a filter, but in the sanitizers' builds
}

TEST_F(SelfConfinement, TrustedAttributesKeepWhatCopiesThem) {
    const auto [set, ok] = shell("setfattr -n trusted.site -v root-only " + shell_word(archive) + " 2>&1");
    if (!ok) GTEST_SKIP() << "no trusted.* attributes on this file system: " << set;
    const auto status = status_at_first_read();
    EXPECT_EQ(status.at("CapEff"), kKeptWithTrusted);
    EXPECT_NE(shell("getfattr -n trusted.site --only-values " + shell_word(archive)).first.find("root-only"),
              std::string::npos)
        << "the attribute was not kept";
}

// For a RAR upload zipadd keeps, beside those, what starting the archiver
// as a user of its own in namespaces of its own takes, and stopping it:
// CAP_SETUID, CAP_SETGID, CAP_KILL, CAP_SYS_ADMIN.
constexpr char kKeptForRar[] = "00000000102000fb";

class SelfConfinementRar : public SelfConfinement {
public:
    SelfConfinementRar() : SelfConfinement(Format::Rar) {}
};

TEST_F(SelfConfinementRar, AtItsFirstReadOfARarUploadRootKeepsWhatTheArchiverNeedsToo) {
    const auto status = status_at_first_read();
    EXPECT_EQ(status.at("CapEff"), kKeptForRar);
    EXPECT_EQ(status.at("CapBnd"), kKeptForRar);
    EXPECT_EQ(status.at("NoNewPrivs"), "1");
    EXPECT_EQ(status.at("Seccomp"), kSanitized ? "0" : "2");
}

// A TCP listener on the loopback address, and its port.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no listener";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The probe's lines, "NAME allowed" or "NAME denied", by name.
std::map<std::string, std::string> tries(const std::string& output) {
    std::map<std::string, std::string> found;
    std::istringstream lines(output);
    for (std::string name, result; lines >> name >> result;) found[name] = result;
    return found;
}

// Runs the stand-in unconfined and confined as `mode` says ("" for a ZIP
// update, or --archiver=PROGRAM for a RAR update), in a place holding a
// root-only file, another directory with a local service's socket that
// only root may reach, a TCP listener and another user's process; checks
// that each try in `denied` succeeds unconfined and fails confined.
void expect_denied(const Sandbox& box, const std::string& mode, const std::vector<std::string>& denied) {
    const std::string secret_dir = box.path("root-only");
    fs::create_directory(secret_dir);
    fs::permissions(secret_dir, fs::perms::owner_all);
    box.write_file("root-only/secret", "root's\n", 0600);
    fs::create_directory(box.path("elsewhere"));
    const Listener listener;
    // A local service that listens as root (as systemd's own, or a container engine's, does).
    const int service = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    box.path("elsewhere/service.socket").copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(service, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(service, 8), 0);
    fs::permissions(box.path("elsewhere/service.socket"), fs::perms::owner_read | fs::perms::owner_write);
    // Another user's process, to signal and to trace.
    const Process other = box.start("/usr/bin/sleep", {.args = {"60"}, .user = kOtherUser});
    ASSERT_TRUE(eventually([&] { return status_of(other.pid)["Uid"].starts_with(std::to_string(kOtherUser)); }));
    const std::vector<std::string> where = {box.path("ftp"), box.path("root-only/secret"), box.path("elsewhere"),
                                            std::to_string(listener.port()), std::to_string(other.pid)};
    std::vector<std::string> unconfined_args = {"--unconfined"};
    unconfined_args.insert(unconfined_args.end(), where.begin(), where.end());
    std::vector<std::string> confined_args = where;
    if (!mode.empty()) confined_args.insert(confined_args.begin(), mode);
    const RunResult free_run = box.run(PELNOK_PROBE, {.args = unconfined_args});
    const RunResult confined_run = box.run(PELNOK_PROBE, {.args = confined_args});
    (void)kill(other.pid, SIGKILL);
    (void)box.finish(other);
    close(service);
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    ASSERT_EQ(confined_run.status, 0) << confined_run.err;
    const auto unconfined = tries(free_run.out);
    const auto confined = tries(confined_run.out);
    EXPECT_EQ(confined.at("write_inside"), "allowed");
    for (const std::string& attempt : denied) {
        // Each try succeeds without the confinement, so that its refusal says something.
        if (unconfined.at(attempt) != "allowed") {
            ADD_FAILURE() << attempt << " fails here even unconfined: the row shows nothing";
            continue;
        }
        EXPECT_EQ(confined.at(attempt), "denied") << attempt;
    }
}

// The Landlock ABI of the running kernel.
long landlock_abi() {
    return syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
}

TEST_F(SelfConfinement, ATakenOverZipaddReachesNothingBeyondTheArchivesDirectory) {
    std::vector<std::string> denied = {"read_secret", "write_outside",    "packet_socket",  "signal",
                                       "trace",       "trace_the_holder", "read_the_holder"};
    // What the sanitizers' builds, which go without the seccomp filter, leave to Landlock.
    for (const char* filtered : {"udp_socket", "unix_connect", "start_process"}) {
        if (kSanitized) {
            std::cout << "not checked: " << filtered << " (the sanitizers' builds go without the seccomp filter)\n";
        } else {
            denied.emplace_back(filtered);
        }
    }
    if (!kSanitized || landlock_abi() >= kLandlockTcp) denied.emplace_back("tcp_connect");
    expect_denied(box, "", denied);
}

TEST_F(SelfConfinement, ATakenOverZipaddUpdatingARarArchiveReachesLittleMore) {
    // It may start the archiver, and so signal what it starts: Landlock's
    // scopes keep it from any other process.
    std::vector<std::string> denied = {"read_secret", "write_outside",    "packet_socket",
                                       "trace",       "trace_the_holder", "read_the_holder"};
    if (landlock_abi() >= kLandlockScopes) denied.emplace_back("signal");
    for (const char* filtered : {"udp_socket", "unix_connect"}) {
        if (!kSanitized) denied.emplace_back(filtered);
    }
    if (!kSanitized || landlock_abi() >= kLandlockTcp) denied.emplace_back("tcp_connect");
    expect_denied(box, "--archiver=/usr/bin/true", denied);
}

}  // namespace
