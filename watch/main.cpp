// pelnok-watch: runs the site's upload hook for each ZIP or RAR archive whose
// upload ends in the watched directories, for upload servers that have no
// hook of their own (vsftpd, OpenSSH's sftp-server, Samba, rsync).
//   pelnok-watch HOOK DIRECTORY...
// The hook runs as `HOOK <path>`, as an FTP server's upload script does.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "ascii.h"
#include "filename.h"
#include "hook_runs.h"
#include "last_run.h"
#include "log_summary.h"
#include "posix_kit.h"
#include "rescan_plan.h"
#include "seconds_setting.h"
#include "tree_watch.h"
#include "upload_queue.h"
#include "watch_events.h"
#include "watch_rules.h"

namespace {

// How long an upload's path waits after its last close for another: one
// upload, closed and reopened, runs the hook once.
constexpr std::int64_t kQuietMs = 1000;
// Additions running at once, at most, in all and of one owner's uploads.
constexpr std::size_t kMostAtOnce = 8;
constexpr std::size_t kMostPerOwner = 2;
// How long a hook may run, unless PELNOK_WATCH_HOOK_TIME_LIMIT says otherwise.
constexpr std::chrono::seconds kHookTimeLimit{900};
// After an overflow, the trees are walked again, at most once in this long:
// an event storm costs one walk in each such spell, not one for each overflow.
constexpr std::int64_t kRescanGapMs = 5000;
// How often directories that could not be watched are tried again.
constexpr std::int64_t kRetryMs = 5000;
// Lines of one cause in this long are summarised in one line.
constexpr std::int64_t kSummaryMs = 60000;
// How long the other half of a rename, or the unlink after a link, may take
// to come after a read that ended between them.
constexpr std::int64_t kPairingWaitMs = 50;
// Reads of the kernel's events between two looks at what is due.
constexpr int kReadsInATurn = 16;
// How often the watcher records that it runs: after a crash, a start hands
// on what was written since, at most this much before the crash.
constexpr std::int64_t kRecordRunMs = 60000;

std::int64_t now_ms() {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    return duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void log_line(int priority, const std::string& text) {
    system_log("pelnok-watch", LOG_DAEMON, priority, printable(text));
}

// The soonest of two waits in milliseconds, -1 standing for none.
std::int64_t soonest(std::int64_t a, std::int64_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

class Watcher {
public:
    // With `renamed_only`, only a rename ends an upload: the server's own
    // hook runs after each write. `state` is the directory where it records
    // when it ran, if any.
    Watcher(std::string hook, std::chrono::seconds hook_time_limit, bool renamed_only, std::string state)
        : renamed_only_(renamed_only),
          state_(std::move(state)),
          tree_([this](const std::string& cause, const std::string& line) { report(cause, line); }),
          queue_(kQuietMs, kMostAtOnce, kMostPerOwner),
          runs_(std::move(hook), hook_time_limit),
          log_(kSummaryMs) {}

    // Watches `roots` and every directory below them.
    bool start(const std::vector<std::string>& roots, std::string* err) {
        roots_ = roots;
        if (!HookRuns::become_reaper(err) || !tree_.open(roots_, err)) return false;
        tree_.add_roots();
        last_empty_ = std::time(nullptr);
        retry_at_ = now_ms() + kRetryMs;
        // What ended while it did not run is looked for as after an
        // overflow, once the watches are in place.
        std::optional<std::time_t> since;
        std::string problem;
        if (!last_run(state_, &since, &problem)) report("record", problem);
        if (since) {
            log_line(LOG_INFO, "looking for uploads that ended since it last ran");
            rescans_.missed(*since, now_ms());
        }
        record_running();
        return true;
    }

    // Records that it runs now (it is stopping, or a while has passed): as
    // of when the upload that waits longest ended, the kernel's queue of
    // events was last seen empty, or a walk still to come looks from.
    void record_running() {
        int unread = 0;
        if (ioctl(tree_.descriptor(), FIONREAD, &unread) == 0 && unread == 0) last_empty_ = std::time(nullptr);
        const std::int64_t now = now_ms();
        std::time_t before = handed_on_before(std::time(nullptr), queue_.longest_wait(now), last_empty_);
        // A walk still to come (a start's, an overflow's) has not handed on what it will.
        if (const std::optional<std::time_t> walk = rescans_.pending()) before = std::min(before, *walk);
        std::string problem;
        if (!record_run(state_, before, &problem)) {
            report("record", problem);
        }
        recorded_at_ = now;
    }

    // Reads what the kernel reports, until it has nothing more for now, or
    // for so many reads: a storm of events must leave room for the rest.
    void read_events() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (int reads = 0; reads < kReadsInATurn; ++reads) {
            const ssize_t got = again_if_interrupted([&] { return read(tree_.descriptor(), buffer, sizeof buffer); });
            if (got <= 0) {
                // Nothing is queued now: an event dropped later happened after this.
                if (got < 0 && errno == EAGAIN) last_empty_ = std::time(nullptr);
                // Nothing came in a turn, and a half has waited its while: it has no other.
                if (reads == 0 && pairing_.waiting() && now_ms() - halves_since_ >= kPairingWaitMs) {
                    for (const Change& change : pairing_.end()) apply(change);
                }
                break;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // The name is NUL-padded by the kernel.
                const Event taken{event->wd, event->mask, event->cookie, event->len > 0 ? event->name : ""};
                for (const Change& change : pairing_.take(taken)) apply(change);
            }
            for (const Change& change : pairing_.end()) apply(change);
            // What waits now came in this read: the read's first event settles what waited before.
            halves_since_ = pairing_.waiting() ? now_ms() : -1;
        }
    }

    // What is due now: a rescan, a retry, the additions, the log's summaries.
    void tend() {
        const std::int64_t now = now_ms();
        if (const std::optional<std::time_t> since = rescans_.begin(now)) rescan(*since);
        if (now - recorded_at_ >= kRecordRunMs) record_running();
        if (retry_at_ <= now) {
            if (tree_.pending())
                tree_.retry([&](const std::string& path, const struct stat& status) { found_upload(path, status); });
            retry_at_ = now + kRetryMs;
        }
        for (const std::string& path : runs_.reap(reporter())) queue_.finished(path);
        runs_.end_overdue(now, reporter());
        for (const std::string& path : queue_.start(now)) {
            std::string err;
            if (!runs_.start(path, tree_of(path), now, &err)) {
                report("hook start", err);
                queue_.finished(path);
            }
        }
        for (const std::string& line : log_.due(now)) log_line(LOG_WARNING, line);
    }

    int descriptor() const { return tree_.descriptor(); }

    // How long poll() may wait for news: until the next thing is due.
    int timeout() const {
        const std::int64_t now = now_ms();
        std::int64_t wait = soonest(queue_.wait(now), runs_.wait(now));
        wait = soonest(wait, log_.wait(now));
        wait = soonest(wait, rescans_.wait(now));
        if (pairing_.waiting()) wait = soonest(wait, std::max<std::int64_t>(0, halves_since_ + kPairingWaitMs - now));
        if (tree_.pending()) wait = soonest(wait, std::max<std::int64_t>(0, retry_at_ - now));
        return static_cast<int>(wait);
    }

private:
    void report(const std::string& cause, const std::string& line) {
        if (const auto logged = log_.line(cause, line, now_ms())) log_line(LOG_WARNING, *logged);
    }
    Report reporter() {
        return [this](const std::string& cause, const std::string& line) { report(cause, line); };
    }

    void apply(const Change& change) {
        using Kind = Change::Kind;
        const auto no_uploads = [](const std::string&, const struct stat&) {};
        switch (change.kind) {
            case Kind::UploadEnded:
                if (const auto status = tree_.status(change.wd, change.name)) {
                    found_upload(tree_.path_of(change.wd, change.name), *status);
                }
                break;
            case Kind::UploadRenamed:
                if (const auto status = tree_.status(change.wd, change.name)) {
                    upload_ended(tree_.path_of(change.wd, change.name), *status);
                }
                break;
            case Kind::FileGone:
                queue_.gone(tree_.path_of(change.wd, change.name));
                break;
            case Kind::DirectoryCreated:
                // What was written in it before its watch came is found by the walk.
                tree_.add(change.wd, change.name,
                          [&](const std::string& path, const struct stat& status) { found_upload(path, status); });
                break;
            case Kind::DirectoryMovedIn:
                tree_.add(change.wd, change.name, no_uploads);
                break;
            case Kind::DirectoryRenamed: {
                const std::string from = tree_.path_of(change.wd, change.name);
                if (tree_.renamed(change.wd, change.name, change.to_wd, change.to_name)) {
                    queue_.renamed(from, tree_.path_of(change.to_wd, change.to_name));
                } else {
                    queue_.gone(from);
                    tree_.add(change.to_wd, change.to_name, no_uploads);
                }
                break;
            }
            case Kind::DirectoryLeft:
                queue_.gone(tree_.path_of(change.wd, change.name));
                tree_.left(change.wd, change.name);
                break;
            case Kind::WatchEnded:
                tree_.forget(change.wd);
                break;
            case Kind::Overflow:
                overflowed();
                break;
        }
    }

    // A regular file of an upload's name, whose upload ended: it waits its turn.
    void upload_ended(const std::string& path, const struct stat& status) {
        if (path.empty() || !S_ISREG(status.st_mode) || !upload_name(file_name_part(path, kPosixPathRules))) return;
        queue_.ended(path, status.st_uid, now_ms());
    }

    // A file closed after writing, or found by a walk: an upload's end,
    // unless only renames are.
    void found_upload(const std::string& path, const struct stat& status) {
        if (!renamed_only_) upload_ended(path, status);
    }

    // The kernel dropped events: the trees are walked again (rescan_plan.h),
    // and every archive written since shortly before the queue was last seen
    // empty is handed to the hook (an addition made since is made once more).
    void overflowed() {
        report("overflow", "the kernel's event queue overflowed: looking through the watched directories");
        rescans_.missed(last_empty_, now_ms());
    }

    void rescan(std::time_t since) {
        tree_.rescan([&](const std::string& path, const struct stat& status) {
            if (written_since(status.st_mtime, since)) found_upload(path, status);
        });
    }

    // The top directory that `path` lies in.
    std::string tree_of(const std::string& path) const {
        for (const std::string& root : roots_) {
            if (below(path, root)) return root;
        }
        return {};
    }

    const bool renamed_only_;
    const std::string state_;
    std::int64_t recorded_at_ = 0;
    std::vector<std::string> roots_;
    TreeWatch tree_;
    EventPairing pairing_;
    std::int64_t halves_since_ = -1;  // since when a half waits for its other; -1 for none
    UploadQueue queue_;
    HookRuns runs_;
    LogSummary log_;
    RescanPlan rescans_{kRescanGapMs};
    std::time_t last_empty_ = 0;  // when the kernel's queue was last seen empty
    std::int64_t retry_at_ = 0;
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
            watcher.record_running();
            log_line(LOG_INFO, "stopped by a signal");
            return 0;
        }
        watcher.read_events();
        watcher.tend();
    }
}
