// A new version of a file, written where nobody can see it: an unnamed file
// in the directory that is to hold it, so that a kill, a crash or a renamed
// directory leaves nothing behind. It gets its name only when it is complete
// and flushed. Where the file system cannot make unnamed files, it is a file
// with a short, unpredictable name, removed again when not used.
#pragma once

#include <string>

class NewFile {
public:
    // Makes the file in the directory open as `directory` (a descriptor that
    // lives longer than this object). Check error() afterwards.
    explicit NewFile(int directory);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Not empty: what went wrong first; the file is then useless.
    const std::string& error() const { return error_; }
    int descriptor() const { return fd_; }

    // Flushes what was written to the disk.
    bool sync();
    // Gives the file the name `name` in the directory, which must not exist
    // yet: false with errno EEXIST when it does.
    bool link_as(const std::string& name);
    // Puts the file in place of `name` in one step, then flushes the directory.
    bool replace(const std::string& name);

private:
    bool fail(const std::string& what);
    bool link_name(const std::string& name);  // link_as without flushing the directory
    bool link_to_temporary_name();
    void flush_directory();

    int directory_;
    int fd_ = -1;
    std::string name_;  // the name the file has in the directory, if any
    std::string error_;
};
