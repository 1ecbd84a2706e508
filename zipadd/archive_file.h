// The archive being updated. It is opened once: by its name in a directory
// opened beforehand, without following a symbolic link, and for writing, so
// that its own permissions decide whether it may be changed. Then it is
// locked (additions to one archive wait for each other; no lock file, no
// read permission on the directory needed) and checked to be still the file
// that its name names, since a finished addition puts a new file in its place.
#pragma once

#include <sys/stat.h>

#include <string>

class ArchiveFile {
public:
    enum class State {
        Locked,    // open, locked, and named by its name
        Missing,   // no file had the name
        Deleted,   // the file was deleted after it was opened
        Replaced,  // the name now names another file, or this one changed
        Refused,   // it must not be updated: problem() says why
    };

    // Opens and locks `name` in the directory open as `directory`; waits for
    // the lock as long as another addition holds it.
    ArchiveFile(int directory, const std::string& name);
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    State state() const { return state_; }
    const std::string& problem() const { return problem_; }
    int descriptor() const { return fd_; }
    // The file as it was once locked.
    const struct stat& status() const { return status_; }

    // Whether the name still names this file, unchanged since it was locked:
    // Locked when it does.
    State recheck() const;

private:
    int directory_;
    std::string name_;
    int fd_ = -1;
    State state_ = State::Refused;
    std::string problem_;
    struct stat status_ {};
};
