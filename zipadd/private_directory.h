// A directory of zipadd's own beside the archive, on the archive's file
// system (so that copying the archive into it can share its blocks), that
// nobody else can enter: for a program that needs files with names to work
// on. It is removed with what it holds when it goes. A killed run leaves one
// behind; the next run in the same directory removes it, and never a
// directory that a live run (or a program it started) still has open, nor
// one that holds anything without zipadd's mark (an unmarked one goes only
// when empty: a run killed before it could mark it).
#pragma once

#include <string>

#include "io.h"
#include "problem.h"
#include "work_directory.h"

class PrivateDirectory {
public:
    // `parent`: a descriptor of the directory to make it in, which lives
    // longer than this object.
    explicit PrivateDirectory(int parent) : parent_(parent) {}
    ~PrivateDirectory();
    PrivateDirectory(PrivateDirectory&&) = default;  // the moved-from one removes nothing
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(PrivateDirectory&&) = delete;

    // Removes what killed runs left, then makes the directory. Returns what
    // went wrong.
    Problem create();
    // Open for reading and locked while it is in use: a program handed this
    // descriptor keeps it from being taken for a leftover.
    int descriptor() const { return fd_.get(); }

private:
    int parent_;
    Fd fd_;
    std::string name_;
};
