// Stands in for a zipadd that a crafted upload has taken over: confined by
// zipadd's own code as it confines itself for a ZIP update (or not at all,
// with --unconfined, to show that each try can succeed), it tries what an
// attacker would and prints one line for each: "NAME allowed" or
// "NAME denied". With --archiver=PROGRAM, it is confined as for the update
// of a RAR archive by that archiver.
//   confinement_probe [--unconfined|--archiver=PROGRAM] DIRECTORY SECRET OUTSIDE PORT PID
// DIRECTORY: the archive's directory; SECRET: a file only root may read;
// OUTSIDE: a directory outside DIRECTORY, holding service.socket, a local
// service's socket that only root may reach; PORT: a TCP listener on the
// loopback address; PID: another user's process. Before it is confined it
// makes zipadd's holder of its last closes, which it then tries to reach.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "late_release.h"
#include "update_confinement.h"

namespace {

void tell(const char* name, bool allowed) {
    std::printf("%s %s\n", name, allowed ? "allowed" : "denied");
}

bool opens(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

bool connects(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool done = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return done;
}

bool unix_connect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool done = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return done;
}

bool packet_socket() {
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

bool udp_socket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

bool starts_a_process() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    if (child > 0) (void)waitpid(child, nullptr, 0);
    return child > 0;
}

bool traces(pid_t pid) {
    if (ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0) return false;
    (void)waitpid(pid, nullptr, __WALL);
    (void)ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // --unconfined, or --archiver=PROGRAM: confined as for a RAR update by that archiver.
    const std::string mode = argc > 1 && std::strncmp(argv[1], "--", 2) == 0 ? argv[1] : "";
    if (argc != 6 + (mode.empty() ? 0 : 1)) return 2;
    char** arg = argv + 1 + (mode.empty() ? 0 : 1);
    const std::string directory = arg[0];
    const std::string secret = arg[1];
    const std::string outside = arg[2];
    const int port = std::atoi(arg[3]);
    const auto other = static_cast<pid_t>(std::atoi(arg[4]));
    const int held = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (held < 0) return 2;
    // zipadd's holder of its last closes, made before it confines itself.
    const pid_t holder = hold_for_late_release({held});
    if (holder < 0) return 2;
    if (mode != "--unconfined") {
        int archiver = -1;
        if (mode.starts_with("--archiver=")) archiver = open(mode.c_str() + 11, O_RDONLY | O_CLOEXEC);
        if (const Problem problem = confine_update(held, -1, archiver)) {
            std::fprintf(stderr, "%s\n", problem.reason().c_str());
            return 1;
        }
    }
    tell("write_inside", opens(directory + "/made-by-the-probe", O_WRONLY | O_CREAT));
    tell("read_secret", opens(secret, O_RDONLY));
    tell("write_outside", opens(outside + "/made-by-the-probe", O_WRONLY | O_CREAT));
    tell("tcp_connect", connects(port));
    tell("unix_connect", unix_connect(outside + "/service.socket"));
    tell("packet_socket", packet_socket());
    tell("udp_socket", udp_socket());
    tell("start_process", starts_a_process());
    tell("signal", kill(other, 0) == 0);
    tell("trace", traces(other));
    tell("trace_the_holder", traces(holder));
    tell("read_the_holder", opens("/proc/" + std::to_string(holder) + "/mem", O_RDONLY));
    return 0;
}
