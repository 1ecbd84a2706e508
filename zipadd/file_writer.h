// Writes a file from its start on: appended bytes gathered into large writes,
// stretches of another file copied inside the kernel (or sharing its blocks
// where the file system can), and bytes written again at a place already
// written. Every call returns what went wrong (problem.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "problem.h"

class FileWriter {
public:
    // Writes into the file open as `fd`, which must be empty; it is not closed here.
    explicit FileWriter(int fd) : fd_(fd) {}

    std::uint64_t position() const { return position_; }

    Problem append(std::string_view bytes);
    // Appends `length` bytes of the file open as `from`, from `offset` on.
    Problem append_copy(int from, std::uint64_t offset, std::uint64_t length);
    // Writes `bytes` again at `at`, where bytes were written already.
    Problem rewrite(std::uint64_t at, std::string_view bytes);
    // Cuts the file at `at`, which becomes the position.
    Problem cut(std::uint64_t at);
    // Writes out what is gathered.
    Problem flush();

private:
    Problem copy_through_buffer(int from, std::uint64_t offset, std::uint64_t length);

    int fd_;
    std::uint64_t position_ = 0;
    std::string buffer_;  // bytes for position_ - buffer_.size() onwards, not yet written
};
