#include "watcher.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "ascii.h"
#include "filename.h"
#include "last_run.h"
#include "posix_kit.h"
#include "watch_rules.h"

namespace {

// How long an upload's path waits after its last close for another: one
// upload, closed and reopened, runs the hook once.
constexpr std::int64_t kQuietMs = 1000;
// Additions running at once, at most, in all and of one owner's uploads.
constexpr std::size_t kMostAtOnce = 8;
constexpr std::size_t kMostPerOwner = 2;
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

// The soonest of two waits in milliseconds, -1 standing for none.
std::int64_t soonest(std::int64_t a, std::int64_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

}  // namespace

void watch_log(int priority, const std::string& text) {
    system_log("pelnok-watch", LOG_DAEMON, priority, printable(text));
}

Watcher::Watcher(std::string hook, std::chrono::seconds hook_time_limit, bool renamed_only, std::string state)
    : renamed_only_(renamed_only),
      state_(std::move(state)),
      tree_([this](const std::string& cause, const std::string& line) { report(cause, line); }),
      pairing_(kPairingWaitMs),
      queue_(kQuietMs, kMostAtOnce, kMostPerOwner),
      runs_(std::move(hook), hook_time_limit),
      log_(kSummaryMs),
      rescans_(kRescanGapMs) {}

bool Watcher::start(const std::vector<std::string>& roots, std::string* err) {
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
        watch_log(LOG_INFO, "looking for uploads that ended since it last ran");
        rescans_.missed(*since, now_ms());
    }
    record_running();
    return true;
}

// It records that it ran as of when the upload that waits longest ended,
// the kernel's queue of events was last seen empty, or a walk still to come
// looks from.
void Watcher::record_running() {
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

void Watcher::read_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (int reads = 0; reads < kReadsInATurn; ++reads) {
        const ssize_t got = again_if_interrupted([&] { return read(tree_.descriptor(), buffer, sizeof buffer); });
        if (got <= 0) {
            // Nothing is queued now: an event dropped later happened after this.
            if (got < 0 && errno == EAGAIN) last_empty_ = std::time(nullptr);
            // Nothing came in this turn: a half that has waited its while has no other.
            if (reads == 0) {
                for (const Change& change : pairing_.nothing_came(now_ms())) apply(change);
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
        for (const Change& change : pairing_.end_of_read(now_ms())) apply(change);
    }
}

void Watcher::tend() {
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
    for (const std::string& line : log_.due(now)) watch_log(LOG_WARNING, line);
}

int Watcher::timeout() const {
    const std::int64_t now = now_ms();
    std::int64_t wait = soonest(queue_.wait(now), runs_.wait(now));
    wait = soonest(wait, log_.wait(now));
    wait = soonest(wait, rescans_.wait(now));
    wait = soonest(wait, pairing_.wait(now));
    if (tree_.pending()) wait = soonest(wait, std::max<std::int64_t>(0, retry_at_ - now));
    return static_cast<int>(wait);
}

void Watcher::report(const std::string& cause, const std::string& line) {
    if (const auto logged = log_.line(cause, line, now_ms())) watch_log(LOG_WARNING, *logged);
}

Report Watcher::reporter() {
    return [this](const std::string& cause, const std::string& line) { report(cause, line); };
}

void Watcher::apply(const Change& change) {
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
void Watcher::upload_ended(const std::string& path, const struct stat& status) {
    if (path.empty() || !S_ISREG(status.st_mode) || !upload_name(file_name_part(path, kPosixPathRules))) return;
    queue_.ended(path, status.st_uid, now_ms());
}

// A file closed after writing, or found by a walk: an upload's end,
// unless only renames are.
void Watcher::found_upload(const std::string& path, const struct stat& status) {
    if (!renamed_only_) upload_ended(path, status);
}

// The kernel dropped events: the trees are walked again (rescan_plan.h),
// and every archive written since shortly before the queue was last seen
// empty is handed to the hook (an addition made since is made once more).
void Watcher::overflowed() {
    report("overflow", "the kernel's event queue overflowed: looking through the watched directories");
    rescans_.missed(last_empty_, now_ms());
}

void Watcher::rescan(std::time_t since) {
    tree_.rescan([&](const std::string& path, const struct stat& status) {
        if (written_since(status.st_mtime, since)) found_upload(path, status);
    });
}

// The top directory that `path` lies in.
std::string Watcher::tree_of(const std::string& path) const {
    for (const std::string& root : roots_) {
        if (below(path, root)) return root;
    }
    return {};
}
