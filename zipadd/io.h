// The file calls zipadd makes at offsets of the archive, done in full and
// again when a signal interrupts them, beside the kit every program shares.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "posix_kit.h"
#include "problem.h"

// openat(2), again after EINTR, and once more after EAGAIN (which a
// non-blocking open returns while a lease on the file is being broken). A
// descriptor, or -1 with errno set.
int open_at(int dir_fd, const char* name, int flags, mode_t mode = 0);

// Reads up to `length` bytes at `offset` into `data` with one read: fewer
// only at the end of a regular file. The count read, or -1 with errno set.
std::int64_t read_once_at(int fd, void* data, std::uint64_t length, std::uint64_t offset);

// Reads up to `length` bytes at `offset` into `data`, reading again after a
// short read; fewer only at the end of the file. The count read, or -1 with
// errno set.
std::int64_t read_at(int fd, void* data, std::uint64_t length, std::uint64_t offset);

// Reads exactly `length` bytes of the archive at `offset` into `bytes`.
// Returns what went wrong: the archive ended early, or the system's reason.
Problem read_exactly(int fd, std::uint64_t offset, std::uint64_t length, std::string& bytes);

// Writes all `length` bytes at `offset`: false, with errno set, when it cannot.
[[nodiscard]] bool write_at(int fd, const void* data, std::uint64_t length, std::uint64_t offset);

// `prefix` and twelve random letters: a name nobody can guess, for a file or
// directory that exists only for a moment or only for zipadd.
std::string unguessable_name(const std::string& prefix);
