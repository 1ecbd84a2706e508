// pelnok-watch: runs the site's upload hook for each ZIP or RAR archive whose
// upload ends in the watched directories, for upload servers that have no
// hook of their own (vsftpd, OpenSSH's sftp-server, Samba, rsync).
//   pelnok-watch HOOK DIRECTORY...
// The hook runs as `HOOK <path>`, as an FTP server's upload script does.

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ascii.h"
#include "posix_kit.h"
#include "seconds_setting.h"
#include "watch_rules.h"
#include "watcher.h"

namespace {

// How long a hook may run, unless PELNOK_WATCH_HOOK_TIME_LIMIT says otherwise.
constexpr std::chrono::seconds kHookTimeLimit{900};

// The watched directories, absolute (as the hook expects its path), from
// the command line. Returns false with `err` set when one does not resolve.
bool watched_roots(int argc, char** argv, std::vector<std::string>* roots, std::string* err) {
    for (int i = 2; i < argc; ++i) {
        char* root = realpath(argv[i], nullptr);
        if (root == nullptr) {
            *err = system_error(argv[i]);
            return false;
        }
        roots->emplace_back(root);
        std::free(root);
        // Under the package's unit, the system is read-only but for the
        // directories its generator read from /etc/default/pelnok-watch.
        if (access(roots->back().c_str(), W_OK) != 0 && errno == EROFS) {
            *err = system_error("cannot write in " + roots->back()) +
                   " (a directory newly named in /etc/default/pelnok-watch is writable for the service after "
                   "systemctl daemon-reload)";
            return false;
        }
    }
    return true;
}

// A descriptor that reports the signals that matter here, which no longer
// interrupt: a child's end, and the requests to stop. -1 with `err` set on
// failure.
int signal_descriptor(std::string* err) {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
    const int fd =
        sigprocmask(SIG_BLOCK, &signals, nullptr) == 0 ? signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK) : -1;
    if (fd < 0) *err = system_error("cannot take signals");
    return fd;
}

// Whether a signal other than a child's end came in on `fd`.
bool stop_requested(int fd) {
    signalfd_siginfo signal{};
    bool stop = false;
    while (read(fd, &signal, sizeof signal) == static_cast<ssize_t>(sizeof signal)) {
        stop = stop || signal.ssi_signo != SIGCHLD;
    }
    return stop;
}

// The walk down a tree holds a descriptor for each directory on the way:
// the soft limit on open files is raised to the hard one.
void raise_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    const char* const usage = "Usage: pelnok-watch HOOK DIRECTORY...\n       pelnok-watch --help | --version\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        (void)std::fputs(std::strcmp(argv[1], "--help") == 0 ? usage : "pelnok-watch " PELNOK_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (argc < 3) {
        (void)std::fputs(usage, stderr);
        return 2;
    }
    raise_file_limit();
    std::vector<std::string> roots;
    std::string err;
    const int signals = signal_descriptor(&err);
    bool renamed_only = false;
    if (!uploads_setting(std::getenv("PELNOK_WATCH_UPLOADS"), &renamed_only)) {
        err = "PELNOK_WATCH_UPLOADS must be all or renamed";
    }
    Watcher watcher(
        argv[1],
        seconds_setting(std::getenv("PELNOK_WATCH_HOOK_TIME_LIMIT"), kHookTimeLimit, std::chrono::hours(24 * 7)),
        renamed_only, state_directory(std::getenv("STATE_DIRECTORY")));
    if (signals < 0 || !err.empty() || !watched_roots(argc, argv, &roots, &err) || !watcher.start(roots, &err)) {
        (void)std::fprintf(stderr, "pelnok-watch: %s\n", printable(err).c_str());
        watch_log(LOG_ERR, err);
        return 1;
    }
    watch_log(LOG_INFO, "watching " + std::to_string(roots.size()) + " directories for uploads");
    for (;;) {
        pollfd ready[] = {{signals, POLLIN, 0}, {watcher.descriptor(), POLLIN, 0}};
        if (poll(ready, 2, watcher.timeout()) < 0 && errno != EINTR) {
            watch_log(LOG_ERR, system_error("cannot wait for uploads"));
            return 1;
        }
        if (stop_requested(signals)) {
            watcher.record_running();
            watch_log(LOG_INFO, "stopped by a signal");
            return 0;
        }
        watcher.read_events();
        watcher.tend();
    }
}
