// A new version of a file, written where nobody can see it: an unnamed file
// in the directory that is to hold it, so that a kill, a crash or a renamed
// directory leaves nothing behind. It gets its name only when it is complete
// and flushed. Where the file system cannot make unnamed files, it is a file
// with a short, unpredictable name, removed again when not used. A format
// whose writer makes its file elsewhere hands it over instead: a file in a
// private directory beside the archive, which then goes with this object.
// Every call returns what went wrong, or an empty string.
#pragma once

#include <optional>
#include <string>

#include "private_directory.h"

class NewFile {
public:
    // `directory`: a descriptor of the directory that is to hold the file,
    // which lives longer than this object.
    explicit NewFile(int directory) : directory_(directory) {}
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Makes the file.
    std::string create();
    int descriptor() const { return fd_; }
    // Takes the file `name` in `work`, which is on the directory's file
    // system, in place of the one made; `work` goes when this object goes.
    std::string adopt(PrivateDirectory work, const std::string& name);

    // Flushes what was written to the disk.
    std::string sync() const;
    // Gives the file the name `name` in the directory, then flushes the
    // directory. Sets `taken` instead when that name exists already.
    std::string link_as(const std::string& name, bool& taken);
    // Puts the file in place of `name` in one step, then flushes the directory.
    std::string replace(const std::string& name);

private:
    std::string link_name(const std::string& name, bool& taken);  // link_as without flushing the directory
    std::string link_to_temporary_name();
    std::string flush_directory() const;

    int directory_;
    int fd_ = -1;
    std::optional<PrivateDirectory> work_;  // where an adopted file is
    int named_in_ = directory_;             // the directory that holds the file under name_
    std::string name_;                      // the name the file has there, if any
};
