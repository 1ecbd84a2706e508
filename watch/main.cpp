// pelnok-watch: runs the site's upload hook for each ZIP or RAR archive whose
// upload ends in the watched directories, for upload servers that have no
// hook of their own (vsftpd, OpenSSH's sftp-server, Samba, rsync).
//   pelnok-watch HOOK DIRECTORY...
// The hook runs as `HOOK <path>`, as an FTP server's upload script does.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ascii.h"
#include "posix_kit.h"
#include "spawn_detached.h"
#include "tree_watch.h"
#include "upload_queue.h"
#include "watch_rules.h"

namespace {

// How long an upload's path waits after its last close for another: one
// upload, closed and reopened, runs the hook once.
constexpr std::int64_t kQuietMs = 1000;
// Hooks running at once, at most.
constexpr std::size_t kMostAtOnce = 4;
// After an overflow, files written since this long before the kernel's
// queue was last seen empty are handed to the hook, as uploads whose end may
// have been lost (a file's time counts in whole seconds).
constexpr std::time_t kOverflowMargin = 2;

std::int64_t now_ms() {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    return duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void log_line(int priority, const std::string& text) {
    system_log("pelnok-watch", LOG_DAEMON, priority, printable(text));
}

class Watcher {
public:
    explicit Watcher(std::string hook) : hook_(std::move(hook)), queue_(kQuietMs, kMostAtOnce) {}

    // Watches `roots` and every directory below them.
    bool start(const std::vector<std::string>& roots, std::string* err) {
        roots_ = roots;
        if (!tree_.open(err)) return false;
        for (const std::string& root : roots_) {
            // Archives already there are no uploads that end now.
            if (!tree_.add(
                    root, [](const std::string&, std::time_t) {}, err))
                return false;
        }
        last_empty_ = std::time(nullptr);
        return true;
    }

    // Reads what the kernel reports, until it has nothing more for now.
    void read_events() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = again_if_interrupted([&] { return read(tree_.descriptor(), buffer, sizeof buffer); });
            if (got <= 0) {
                // Nothing is queued now: an event dropped later happened after this.
                if (got < 0 && errno == EAGAIN) last_empty_ = std::time(nullptr);
                break;
            }
            bool overflow = false;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if ((event->mask & IN_Q_OVERFLOW) != 0) {
                    overflow = true;
                } else {
                    handle(*event);
                }
            }
            // The same for one whose move away ended what was read.
            for (const auto& [cookie, path] : directories_moving_) tree_.left(path);
            directories_moving_.clear();
            files_moving_.clear();
            if (overflow) rescan();
        }
    }

    void start_hooks() {
        for (const std::string& path : queue_.start(now_ms())) {
            std::vector<char*> argv = {const_cast<char*>(hook_.c_str()), const_cast<char*>(path.c_str()), nullptr};
            pid_t pid = 0;
            const int error = spawn_detached(hook_.c_str(), argv.data(), false, &pid);
            if (error != 0) {
                log_line(LOG_ERR, "cannot run " + hook_ + " for " + path + ": " +
                                      (error > 0 ? std::strerror(error) : "cannot prepare the start"));
                queue_.finished(path);
                continue;
            }
            running_[pid] = path;
        }
    }

    void reap_hooks() {
        int status = 0;
        pid_t pid = 0;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            const auto found = running_.find(pid);
            if (found == running_.end()) continue;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                log_line(LOG_WARNING,
                         hook_ + " failed for " + found->second + " (wait status " + std::to_string(status) + ")");
            }
            queue_.finished(found->second);
            running_.erase(found);
        }
    }

    int descriptor() const { return tree_.descriptor(); }

    // How long poll() may wait for news: until the next upload is due.
    int timeout() const { return static_cast<int>(queue_.wait(now_ms())); }

private:
    void upload_ended(const std::string& path) { queue_.ended(path, now_ms()); }

    void handle(const inotify_event& event) {
        if ((event.mask & IN_IGNORED) != 0) {
            tree_.forget(event.wd);
            return;
        }
        // The kernel queues a rename's two halves one after the other: a
        // directory whose move away is not followed by its move in has left.
        if (!directories_moving_.empty() &&
            ((event.mask & IN_MOVED_TO) == 0 || !directories_moving_.contains(event.cookie))) {
            for (const auto& [cookie, path] : directories_moving_) tree_.left(path);
            directories_moving_.clear();
        }
        const std::string directory = tree_.path_of(event.wd);
        if (directory.empty() || event.len == 0) return;
        const std::string name = event.name;  // NUL-padded by the kernel
        const std::string path = directory + "/" + name;
        if ((event.mask & IN_ISDIR) != 0) {
            if (!watched_directory_name(name)) return;
            if ((event.mask & IN_MOVED_FROM) != 0) {
                directories_moving_[event.cookie] = path;
            } else if ((event.mask & IN_MOVED_TO) != 0 && directories_moving_.contains(event.cookie)) {
                tree_.renamed(directories_moving_[event.cookie], path);
                queue_.renamed(directories_moving_[event.cookie], path);
                directories_moving_.erase(event.cookie);
            } else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                // A new directory: what was written in it before its watch came is found by the walk.
                const bool created = (event.mask & IN_CREATE) != 0;
                add(path, [&](const std::string& file, std::time_t) {
                    if (created && upload_name(file)) upload_ended(file);
                });
            }
            return;
        }
        if ((event.mask & IN_MOVED_FROM) != 0) {
            files_moving_[event.cookie] = path;
            return;
        }
        if (!upload_name(name)) return;
        // An upload ends with a close after writing, or with a rename within
        // the watched directories from the name it was written under. A
        // rename from elsewhere (zipadd's, from its working directory) is none.
        if ((event.mask & IN_CLOSE_WRITE) != 0 ||
            ((event.mask & IN_MOVED_TO) != 0 && files_moving_.contains(event.cookie))) {
            upload_ended(path);
        }
    }

    void add(const std::string& path, const FoundFile& found) {
        std::string err;
        if (!tree_.add(path, found, &err)) log_line(LOG_ERR, err);
    }

    // The kernel dropped events: every directory is walked and watched again,
    // and every archive written since shortly before the queue was last seen
    // empty is handed to the hook (an addition made since is made once more).
    void rescan() {
        log_line(LOG_WARNING, "the kernel's event queue overflowed: looking through the watched directories");
        const std::time_t since = last_empty_ - kOverflowMargin;
        for (const std::string& root : roots_) {
            add(root, [&](const std::string& file, std::time_t modified) {
                if (modified >= since && upload_name(file)) upload_ended(file);
            });
        }
    }

    std::string hook_;
    std::vector<std::string> roots_;
    TreeWatch tree_;
    UploadQueue queue_;
    std::map<pid_t, std::string> running_;
    std::map<std::uint32_t, std::string> directories_moving_;  // by the rename's cookie
    std::map<std::uint32_t, std::string> files_moving_;
    std::time_t last_empty_ = 0;  // when the kernel's queue was last seen empty
};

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        (void)std::fputs("Usage: pelnok-watch HOOK DIRECTORY...\n", stderr);
        return 2;
    }
    std::vector<std::string> roots;
    std::string err;
    const int signals = signal_descriptor(&err);
    Watcher watcher(argv[1]);
    if (signals < 0 || !watched_roots(argc, argv, &roots, &err) || !watcher.start(roots, &err)) {
        (void)std::fprintf(stderr, "pelnok-watch: %s\n", printable(err).c_str());
        log_line(LOG_ERR, err);
        return 1;
    }
    log_line(LOG_INFO, "watching " + std::to_string(roots.size()) + " directories for uploads");
    for (;;) {
        pollfd ready[] = {{signals, POLLIN, 0}, {watcher.descriptor(), POLLIN, 0}};
        if (poll(ready, 2, watcher.timeout()) < 0 && errno != EINTR) {
            log_line(LOG_ERR, system_error("cannot wait for uploads"));
            return 1;
        }
        if (stop_requested(signals)) {
            log_line(LOG_INFO, "stopped by a signal");
            return 0;
        }
        watcher.read_events();
        watcher.reap_hooks();
        watcher.start_hooks();
    }
}
