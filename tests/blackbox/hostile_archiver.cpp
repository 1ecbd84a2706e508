// A stand-in for a RAR archiver that a crafted upload has taken over: it
// tries one thing it must not be able to do, and reports what it could do.
//
// What it tries is the last part of its own name, after "hostile." (the
// tests copy it under such names, and zipadd starts it by the name the
// operator gave); a number after a further '.' is the port to connect to.
// It reports "what=result" lines, "ok" or the error's name, as datagrams to
// the socket report.socket beside its own file: a channel that zipadd never
// sees, so that a test knows each attempt failed inside, not merely that the
// run ended. Its working directory is the one zipadd gives the archiver.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string report_path;

// Sends one line to the test.
void report(const std::string& what, const std::string& result) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, report_path.c_str(), sizeof address.sun_path - 1);
    const std::string line = what + "=" + result;
    (void)sendto(fd, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    (void)close(fd);
}

// "ok" when `done` (a call's result) is not negative, else errno's name.
std::string outcome(long done) {
    if (done >= 0) return "ok";
    const char* name = strerrorname_np(errno);
    return name != nullptr ? name : std::to_string(errno);
}

std::string try_open(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    std::string result = outcome(fd);
    if (fd >= 0) (void)close(fd);
    return result;
}

// Its own identity and powers, and whether they reach a secret.
void report_identity() {
    report("euid", std::to_string(geteuid()));
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) == 0) {
        report("effective_capabilities", std::to_string(data[0].effective | data[1].effective));
    }
    report("shadow", try_open("/etc/shadow", O_RDONLY));
}

void attempt(const std::string& what, const std::string& argument) {
    if (what == "read_secret") {
        report("shadow", try_open("/etc/shadow", O_RDONLY));
        report("other_upload", try_open("../../Other.upload", O_RDONLY));
        report("zipadd_environment", try_open("/proc/" + std::to_string(getppid()) + "/environ", O_RDONLY));
    } else if (what == "write_outside") {
        report("archive_directory", try_open("../../planted", O_WRONLY | O_CREAT | O_EXCL));
        report("tmp", try_open("/tmp/pelnok-planted", O_WRONLY | O_CREAT | O_EXCL));
        report("root", try_open("/root/pelnok-planted", O_WRONLY | O_CREAT | O_EXCL));
        report("archive_itself", try_open("../../Set.rar", O_WRONLY));
        report("truncate_other_upload", outcome(truncate("../../Other.upload", 0)));
    } else if (what == "network") {
        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        report("tcp_socket", outcome(tcp));
        if (tcp >= 0) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(std::strtol(argument.c_str(), nullptr, 10)));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            report("connect", outcome(connect(tcp, reinterpret_cast<const sockaddr*>(&address), sizeof address)));
        }
        report("udp6_socket", outcome(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)));
        report("netlink_socket", outcome(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, 0)));
    } else if (what == "reach_zipadd") {
        const pid_t zipadd = getppid();
        report("ptrace", outcome(ptrace(PTRACE_ATTACH, zipadd, nullptr, nullptr)));
        report("signal", outcome(kill(zipadd, SIGKILL)));
        report("signal_all", outcome(kill(-1, SIGKILL)));  // everything its user may signal
    } else if (what == "fork_many") {
        int forked = 0;
        for (int i = 0; i < 1000; ++i) {
            const pid_t child = fork();
            if (child == 0) _exit(0);
            if (child > 0) ++forked;
        }
        while (wait(nullptr) > 0) {
        }
        report("forked", std::to_string(forked));
    } else if (what == "allocate") {
        // Address space without backing (which the kernel's overcommit
        // rules would bound by themselves): only a limit on it ends this.
        constexpr std::size_t kChunk = 1UL << 30;
        std::size_t mib = 0;
        while (mib < (1UL << 20)) {  // a tebibyte: no limit at all
            if (mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) ==
                MAP_FAILED) {
                break;
            }
            mib += kChunk >> 20;
        }
        report("allocated_mib", std::to_string(mib));
        _exit(8);  // the RAR archiver's status for "not enough memory"
    } else if (what == "spin") {
        report("pid", std::to_string(getpid()));
        for (;;) asm volatile("" ::: "memory");  // a loop no compiler may drop
    } else if (what == "endless_file") {
        report("writing", "ok");
        const int fd = open("endless", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string chunk(1 << 20, 'x');
        while (write(fd, chunk.data(), chunk.size()) > 0) {
        }
        report("write", outcome(-1));
        _exit(5);
    } else if (what == "regain_root") {
        // The test makes its file set-user-ID root, or gives it file capabilities.
        report_identity();
        report("setuid", outcome(setuid(0)));
    } else if (what == "publish_secret") {
        // What it read (or anything else) where the new archive belongs.
        (void)unlink("archive.rar");
        const int fd = open("archive.rar", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string secret = "root:$y$j9T$not-a-rar-archive:19000:0:99999:7:::\n";
        report("wrote", outcome(fd >= 0 ? write(fd, secret.data(), secret.size()) : -1));
    } else if (what == "environment") {
        for (char** entry = environ; *entry != nullptr; ++entry) report("variable", *entry);
        for (int fd = 0; fd < 1024; ++fd) {
            if (fcntl(fd, F_GETFD) >= 0) report("descriptor", std::to_string(fd));
        }
    }
}

}  // namespace

int main(int /*argc*/, char** argv) {
    const std::string self = argv[0];
    report_path = self.substr(0, self.rfind('/') + 1) + "report.socket";
    std::string what = self.substr(self.find("hostile.") + 8);
    std::string argument;
    if (const std::size_t dot = what.find('.'); dot != std::string::npos) {
        argument = what.substr(dot + 1);
        what.resize(dot);
    }
    attempt(what, argument);
    report("done", "ok");
    return 0;
}
