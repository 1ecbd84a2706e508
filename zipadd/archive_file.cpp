#include "archive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

ArchiveFile::ArchiveFile(int directory, const std::string& name) : directory_(directory), name_(name) {
    // Non-blocking: a FIFO in its place must not hold the update up.
    fd_ = openat(directory, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        if (errno == ENOENT) {
            state_ = State::Missing;
        } else if (errno == ELOOP) {
            problem_ = "is a symbolic link";
        } else if (errno == EISDIR) {
            problem_ = "is not a regular file";
        } else {
            problem_ = std::string("cannot be opened for writing: ") + std::strerror(errno);
        }
        return;
    }
    if (fstat(fd_, &status_) != 0 || !S_ISREG(status_.st_mode)) {
        problem_ = "is not a regular file";
        return;
    }
    int locked = 0;
    while ((locked = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        problem_ = std::string("cannot be locked: ") + std::strerror(errno);
        return;
    }
    if (fstat(fd_, &status_) != 0) {
        problem_ = std::string("cannot be read: ") + std::strerror(errno);
        return;
    }
    struct stat named {};
    if (fstatat(directory_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        state_ = errno == ENOENT ? State::Deleted : State::Refused;
        problem_ = std::string("cannot be found again: ") + std::strerror(errno);
        return;
    }
    state_ = same_file(named, status_) ? State::Locked : State::Replaced;
}

ArchiveFile::~ArchiveFile() {
    if (fd_ >= 0) (void)close(fd_);  // releases the lock
}

ArchiveFile::State ArchiveFile::recheck() const {
    struct stat named {};
    if (fstatat(directory_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? State::Deleted : State::Replaced;
    }
    const bool unchanged = same_file(named, status_) && named.st_size == status_.st_size &&
                           same_time(named.st_mtim, status_.st_mtim) && same_time(named.st_ctim, status_.st_ctim);
    return unchanged ? State::Locked : State::Replaced;
}
