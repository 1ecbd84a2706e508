// The few system calls every part of zipadd needs, done in full and again
// when a signal interrupts them, with one way of telling what failed.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <string>

// A descriptor that is closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Calls `call` again while it fails with EINTR (a signal came first, and the
// call did nothing); its result, with errno as the call left it.
template <class Call>
auto again_if_interrupted(Call call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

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
// Returns what went wrong (the archive ended early, or the system's reason),
// or an empty string.
std::string read_exactly(int fd, std::uint64_t offset, std::uint64_t length, std::string& bytes);

// Writes all `length` bytes at `offset`: false, with errno set, when it cannot.
bool write_at(int fd, const void* data, std::uint64_t length, std::uint64_t offset);

// The /proc path that names the file open as `fd`: a way to reach it by
// path (to link, to ask about, to read its name) without its own name.
std::string descriptor_path(int fd);

// "<what>: <the text of errno>".
std::string system_error(const std::string& what);

// `prefix` and twelve random letters: a name nobody can guess, for a file or
// directory that exists only for a moment or only for zipadd.
std::string unguessable_name(const std::string& prefix);
