// A new version of a file, written where nobody can see it: an unnamed file
// in the directory that is to hold it, so that a kill, a crash or a renamed
// directory leaves nothing behind. It gets its name only when it is complete
// and flushed. Where the file system cannot make unnamed files, it is a file
// with a short, unpredictable name, removed again when not used. Every call
// returns what went wrong, or an empty string.
#pragma once

#include <string>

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
    std::string name_;  // the name the file has in the directory, if any
};
