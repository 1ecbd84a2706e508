// A new version of a file, written where nobody can see it: an unnamed file
// in the directory that is to hold it, so that a kill, a crash or a renamed
// directory leaves nothing behind. It gets its name only when it is complete
// and flushed. Where the file system cannot make unnamed files, it is a file
// with a short, unpredictable name, removed again when not used.
#pragma once

#include <sys/types.h>

#include <cstdint>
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

    // Makes the first `length` bytes those of the file open as `from`:
    // sharing its blocks where the file system can, else copied inside the
    // kernel. The write position is then `length`.
    bool copy_prefix(int from, std::uint64_t length);
    bool write(const void* data, std::uint64_t length);
    bool seek(std::uint64_t position);
    std::uint64_t position() const { return position_; }
    std::uint64_t size() const;  // the size written so far

    // Writes out what is buffered; flushes it to the disk too when `durable`.
    bool flush(bool durable);
    int descriptor() const { return fd_; }

    // Gives the file the name `name` in the directory, which must not exist
    // yet: false with errno EEXIST when it does.
    bool link_as(const std::string& name);
    // Puts the file in place of `name` in one step, then flushes the directory.
    bool replace(const std::string& name);

private:
    bool fail(const std::string& what);
    bool write_out(const char* data, std::uint64_t length, std::uint64_t at);
    bool link_name(const std::string& name);  // link_as without flushing the directory
    bool link_to_temporary_name();
    void flush_directory();

    int directory_;
    int fd_ = -1;
    std::string name_;  // the name the file has in the directory, if any
    std::string error_;
    std::uint64_t position_ = 0;
    std::uint64_t written_end_ = 0;  // the end of what has reached the file
    std::string buffer_;             // bytes for buffer_start_ onwards, not yet written
    std::uint64_t buffer_start_ = 0;
};
