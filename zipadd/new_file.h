// A new version of a file, written where nobody can see it: an unnamed file
// in the directory that is to hold it, so that a kill, a crash or a renamed
// directory leaves nothing behind. It gets its name only when it is complete
// and flushed. Where it needs a name of its own first (for the rename, or on
// a file system that cannot make unnamed files), it has it in a private
// directory beside the archive, which a later run removes should this one be
// killed. A format whose writer makes its file elsewhere hands it over
// instead: a file in such a private directory, which then goes with this
// object. Every call returns what went wrong (problem.h).
//
// The calling sequence:
//   1. create()                      the unnamed file (or a named one in a private directory)
//   2. write through descriptor(),   or adopt() a file the format's writer made elsewhere
//   3. set_complete()                only when it is the whole new archive; else stop here
//   4. sync()                        its data on the disk
//   5. link_as(name, taken)          where there was no archive (taken: a rival named it first)
//      or replace(name)              in place of the archive, in one rename
//   6. flush_directory()             so that the name lasts
// On any error, or when the object goes before step 5 succeeded, nothing
// is left: an unnamed file goes with its descriptor, and a private
// directory with the object (or, after a kill, with the next run).
#pragma once

#include <optional>
#include <string>

#include "private_directory.h"
#include "problem.h"

class NewFile {
public:
    // `directory`: a descriptor of the directory that is to hold the file,
    // which lives longer than this object.
    explicit NewFile(int directory) : directory_(directory) {}
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Makes the file.
    Problem create();
    int descriptor() const { return fd_; }
    // Takes the file `name` in `work`, which is on the directory's file
    // system, in place of the one made; `work` goes when this object goes.
    Problem adopt(PrivateDirectory work, const std::string& name);

    // Marks the file, as written or adopted, as the whole new archive; until
    // then it is of no use (a writer that finds nothing to change never
    // marks it).
    void set_complete() { complete_ = true; }
    bool complete() const { return complete_; }

    // Flushes what was written to the disk.
    Problem sync() const;
    // Gives the file the name `name` in the directory. Sets `taken` instead
    // when that name exists already.
    Problem link_as(const std::string& name, bool& taken);
    // Puts the file in place of `name` in one step.
    Problem replace(const std::string& name);
    // Flushes the directory, after link_as or replace, so that the name lasts.
    Problem flush_directory() const;

private:
    Problem make_private_directory();
    // Links the unnamed file as `name` in `directory`: 0, or -1 with errno set.
    int link_unnamed(int directory, const std::string& name) const;

    int directory_;
    int fd_ = -1;
    std::optional<PrivateDirectory> work_;  // where a named or adopted file is
    int named_in_ = directory_;             // the directory that holds the file under name_
    std::string name_;                      // the name the file has there, if any
    bool complete_ = false;
};
