// The archive being updated. It is opened once by its name in a directory
// opened beforehand, without following a symbolic link, for reading only
// (which is all an update needs of it), and its own permissions must let the
// user write it. Then it is locked
// (additions to one archive wait for each other, for a bounded time; no lock
// file, no read permission on the directory needed) and checked to be still
// the file that its name names, since a finished addition puts a new file in
// its place. From then on the kernel tells of every change to it: a watch
// sees it written, truncated, renamed or its attributes changed, and a lease
// (where the kernel grants one: to root, and to the file's owner) sees it
// opened for writing, and makes sure nobody has it open for writing to
// begin with.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "io.h"
#include "problem.h"

class ArchiveFile {
public:
    enum class State {
        Locked,    // open, locked, and named by its name
        Missing,   // no file had the name
        Deleted,   // the file was deleted after it was opened
        Replaced,  // the name now names another file
        Refused,   // it must not be updated: problem() says why
    };
    using Deadline = std::chrono::steady_clock::time_point;

    // Opens and locks `name` in the directory open as `directory`; waits for
    // the lock, and for other programs to close it for writing, until `deadline`.
    ArchiveFile(int directory, const std::string& name, Deadline deadline);
    // Gives up the lock and the lease; the descriptors' last close is left
    // to a process of their own (late_release.h).
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    State state() const { return state_; }
    const Problem& problem() const { return problem_; }
    int descriptor() const { return fd_.get(); }
    // The file as it was once locked.
    const struct stat& status() const { return status_; }

    // Whether anybody changed the file since it was locked: wrote it, cut it,
    // renamed it, changed its attributes, or opened it for writing. Takes in
    // what the watch and the lease have seen so far.
    [[nodiscard]] bool changed_since_locked();

    // After a pass that a writer cut short by opening the file: gives the
    // file up to it and waits, until `deadline` at most, until it has closed
    // it again, so that the next pass takes up what it wrote.
    void yield_to_writer(Deadline deadline);

    // Whether the name still names this file, unchanged since it was locked.
    [[nodiscard]] bool unchanged();

private:
    void open_and_lock(Deadline deadline);
    [[nodiscard]] bool open_by_name();
    [[nodiscard]] bool may_be_written();
    [[nodiscard]] bool lease(Deadline deadline, std::chrono::steady_clock::time_point began);
    void watch(const std::string& self);  // `self`: the file's /proc entry
    void take_events();                   // notes what the watch saw

    int directory_;
    std::string name_;
    Fd fd_;
    Fd watch_;            // inotify, watching the file; none where that cannot be had
    bool lease_ = false;  // a read lease is held on fd_
    bool seen_change_ = false;
    bool seen_closed_ = false;   // a writer closed the file
    bool lease_broken_ = false;  // somebody is opening the file for writing
    State state_ = State::Refused;
    Problem problem_;
    struct stat status_ {};
};
