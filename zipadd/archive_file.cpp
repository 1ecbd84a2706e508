#include "archive_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "late_release.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for the lock looks at the clock, and a wait for writers
// looks whether they closed the file.
constexpr auto kLockTick = std::chrono::milliseconds(100);
constexpr auto kWriterTick = std::chrono::milliseconds(20);

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void interrupt(int /*signal*/) {}

// Takes an exclusive lock on `fd`, waiting until `deadline` at most: false
// with errno EWOULDBLOCK when that passes first. A timer interrupts the wait
// at every tick (again and again, so that a tick that comes just before the
// wait begins cannot leave it waiting for ever), and the wait goes on while
// time is left.
bool lock_until(int fd, Clock::time_point deadline) {
    if (again_if_interrupted([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    struct sigaction on_alarm {};
    on_alarm.sa_handler = interrupt;  // without SA_RESTART: the wait ends with EINTR
    sigemptyset(&on_alarm.sa_mask);
    struct sigaction previous {};
    if (sigaction(SIGALRM, &on_alarm, &previous) != 0) return false;
    itimerval tick{};
    tick.it_interval.tv_usec = std::chrono::duration_cast<std::chrono::microseconds>(kLockTick).count();
    tick.it_value = tick.it_interval;
    (void)setitimer(ITIMER_REAL, &tick, nullptr);
    int locked = -1;
    int error = 0;
    while (Clock::now() < deadline) {
        locked = flock(fd, LOCK_EX);
        error = errno;
        if (locked == 0 || error != EINTR) break;
        error = EWOULDBLOCK;
    }
    const itimerval off{};
    (void)setitimer(ITIMER_REAL, &off, nullptr);
    (void)sigaction(SIGALRM, &previous, nullptr);
    errno = locked == 0 ? 0 : (error == 0 ? EWOULDBLOCK : error);
    return locked == 0;
}

// Seconds, for a message.
std::string seconds(Clock::duration span) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
}

}  // namespace

ArchiveFile::ArchiveFile(int directory, const std::string& name, Deadline deadline)
    : directory_(directory), name_(name) {
    open_and_lock(deadline);
}

// The steps each leave state_ and problem_ saying why the file is not
// locked, and return false, when they end the attempt.
void ArchiveFile::open_and_lock(Deadline deadline) {
    const Clock::time_point began = Clock::now();
    if (!open_by_name() || !may_be_written()) return;
    if (!lock_until(fd_.get(), deadline)) {
        problem_ = errno == EWOULDBLOCK
                       ? "another program has held its lock for " + seconds(Clock::now() - began) + "; left as it is"
                       : system_error("cannot be locked");
        return;
    }
    // From here on every change is seen; then it is taken as it is now.
    watch(descriptor_path(fd_.get()));
    if (!lease(deadline, began)) return;
    if (fstat(fd_.get(), &status_) != 0) {
        problem_ = system_error("cannot be read");
        return;
    }
    struct stat named {};
    if (fstatat(directory_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        state_ = errno == ENOENT ? State::Deleted : State::Refused;
        problem_ = system_error("cannot be found again");
        return;
    }
    state_ = same_file(named, status_) ? State::Locked : State::Replaced;
    if (state_ == State::Locked) (void)hold_for_late_release({fd_.get(), watch_.get()});
}

ArchiveFile::~ArchiveFile() {
    // The copies that a late release holds keep neither the lock nor the
    // lease: another pass, or another run, may take them at once.
    if (!fd_.valid()) return;
    if (lease_) (void)fcntl(fd_.get(), F_SETLEASE, F_UNLCK);
    (void)flock(fd_.get(), LOCK_UN);
}

// Opens the file by its name, never through a link. Non-blocking: a FIFO in
// its place must not hold the update up. Read only: a lease is only had on
// a file that nobody has open for writing, and an open for writing would
// break the lease of an addition at work.
bool ArchiveFile::open_by_name() {
    fd_ = Fd(open_at(directory_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd_.valid()) {
        if (errno == ENOENT) {
            state_ = State::Missing;
        } else if (errno == ELOOP) {
            problem_ = "is a symbolic link";
        } else {
            problem_ = system_error("cannot be opened");
        }
        return false;
    }
    if (fstat(fd_.get(), &status_) != 0 || !S_ISREG(status_.st_mode)) {
        problem_ = "is not a regular file";
        return false;
    }
    return true;
}

// Whether its own permissions let the caller change it: asked of the very
// file open here, through its /proc entry.
bool ArchiveFile::may_be_written() {
    int writable = faccessat(AT_FDCWD, descriptor_path(fd_.get()).c_str(), W_OK, AT_EACCESS);
    if (writable != 0 && errno == ENOENT) {
        // No /proc (a chroot): asked by name, then checked to be the file open here.
        struct stat named {};
        writable = faccessat(directory_, name_.c_str(), W_OK, AT_EACCESS);
        if (writable == 0 &&
            (fstatat(directory_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(named, status_))) {
            state_ = State::Replaced;
            return false;
        }
    }
    if (writable != 0) {
        problem_ = system_error("cannot be opened for writing");
        return false;
    }
    return true;
}

// Takes a read lease, which breaks when somebody opens the file for
// writing; while somebody has it open for writing (an upload still going
// on), waits until it is closed, until `deadline`.
bool ArchiveFile::lease(Deadline deadline, Clock::time_point began) {
    for (;;) {
        if (fcntl(fd_.get(), F_SETLEASE, F_RDLCK) == 0) {
            lease_ = true;
            return true;
        }
        if (errno != EAGAIN) return true;  // no lease to be had here: the watch alone sees changes
        if (Clock::now() >= deadline) {
            problem_ = "another program has kept it open for writing for " + seconds(Clock::now() - began) +
                       " (an upload still going on?); left as it is";
            return false;
        }
        std::this_thread::sleep_for(kWriterTick);
    }
}

void ArchiveFile::watch(const std::string& self) {
    watch_ = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch_.valid()) return;
    if (inotify_add_watch(watch_.get(), self.c_str(),
                          IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_CLOSE_WRITE) < 0) {
        watch_ = Fd();
    }
}

void ArchiveFile::take_events() {
    if (!watch_.valid()) return;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t got = again_if_interrupted([&] { return read(watch_.get(), events, sizeof events); });
        if (got <= 0) {
            if (got == 0 || errno != EAGAIN) seen_change_ = true;  // the watch failed: assume the worst
            return;
        }
        seen_change_ = true;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if ((event->mask & IN_CLOSE_WRITE) != 0) seen_closed_ = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void ArchiveFile::yield_to_writer(Deadline deadline) {
    (void)changed_since_locked();
    if (!lease_broken_ || !watch_.valid()) return;
    (void)fcntl(fd_.get(), F_SETLEASE, F_UNLCK);  // the writer's open goes on now
    while (!seen_closed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        pollfd ready{watch_.get(), POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) return;
        take_events();
    }
}

bool ArchiveFile::changed_since_locked() {
    if (seen_change_) return true;
    if (lease_) {
        // Gone: it is being opened for writing, and the writer goes first.
        // Not to be asked about: taken for a change, with no writer to wait for.
        const int lease = fcntl(fd_.get(), F_GETLEASE);
        if (lease != F_RDLCK) {
            seen_change_ = true;
            lease_broken_ = lease >= 0;
        }
    }
    take_events();
    struct stat now {};
    if (fstat(fd_.get(), &now) != 0 || now.st_size != status_.st_size || !same_time(now.st_mtim, status_.st_mtim) ||
        !same_time(now.st_ctim, status_.st_ctim)) {
        seen_change_ = true;
    }
    return seen_change_;
}

bool ArchiveFile::unchanged() {
    struct stat named {};
    return fstatat(directory_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, status_) &&
           !changed_since_locked();
}
