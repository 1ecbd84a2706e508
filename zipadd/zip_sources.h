// The two kinds of data libzip works on here, given to it as sources that
// this tool controls: the archive (read from the original, written into a
// NewFile) and the files to add (read through descriptors that were checked
// when they were opened).
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>

#include "new_file.h"

class ArchiveSource {
public:
    // `original` is the archive open for reading, with status `status`, or -1
    // when it is new. The new archive is made in `directory`; it keeps the
    // original's first `kept_prefix` bytes and may grow to `size_limit` bytes.
    ArchiveSource(int original, const struct stat& status, int directory, std::uint64_t kept_prefix,
                  std::uint64_t size_limit);

    // `bytes` are the original's from `offset` on, read already: libzip's
    // reads there (its central directory, an entry at a time) are served
    // from memory instead of by a system call each.
    void cache(std::uint64_t offset, std::string bytes);
    // A libzip source over this object, which must outlive it.
    zip_source_t* source(zip_error_t* error);
    // After zip_close: the complete new archive, or nullptr when libzip had nothing to write.
    NewFile* written() const { return committed_ ? new_file_.get() : nullptr; }
    // True when the new archive would have grown beyond the size limit.
    bool too_large() const { return too_large_; }

private:
    static zip_int64_t call(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t read(void* data, zip_uint64_t length);
    zip_int64_t stat(void* data, zip_uint64_t length);
    zip_int64_t begin_write(std::uint64_t kept);
    zip_int64_t write(const void* data, zip_uint64_t length);
    zip_int64_t seek_write(void* data, zip_uint64_t length);
    zip_int64_t failed(int zip_code, int system_code);

    int original_;
    struct stat status_;
    int directory_;
    std::uint64_t kept_prefix_;
    std::uint64_t size_limit_;
    std::uint64_t read_position_ = 0;
    std::uint64_t cached_offset_ = 0;
    std::string cached_;
    std::unique_ptr<NewFile> new_file_;
    bool committed_ = false;
    bool too_large_ = false;
    zip_error_t error_{};
};

class FileSource {
public:
    // `fd` is a regular file with status `status`, open for reading; it stays
    // open for as long as this object lives.
    FileSource(int fd, const struct stat& status) : fd_(fd), status_(status) {}

    zip_source_t* source(zip_error_t* error);
    // True when the file changed while it was read: what was read is torn.
    bool changed() const { return changed_; }

private:
    static zip_int64_t call(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t read(void* data, zip_uint64_t length);
    zip_int64_t changed_underneath();

    int fd_;
    struct stat status_;
    std::uint64_t position_ = 0;
    bool changed_ = false;
    zip_error_t error_{};
};
