// The POSIX plumbing every program here needs: descriptors that close
// themselves, calls done again when a signal interrupts them, writes in
// full, the text of a failed call, the path of an open file, and the line
// in the system log.
//
// How failure is told, one way in each program:
// - A wrapper of one system call (here, zipadd's io.*) answers as the call
//   does, a value or -1 with errno set, so that its caller can tell one
//   error number from another; system_error() turns errno into text.
// - zipadd: every other step of its system layer that can fail returns a
//   Problem (zipadd/problem.h), none when all went well
//   (`if (Problem problem = f(...)) return problem;`); its decisions answer
//   with the reason as text, empty when there is none; one that finds a
//   value returns it as an optional. What decides the exit status returns
//   an Outcome (the status and the message): the update cycle, the
//   archive writers, and the reading of the files to add, which main tells
//   once. The archive, opened in a constructor, keeps how that went as its
//   state, with the Problem where it is refused. The code that runs in the
//   archiver's child between fork and exec allocates nothing and answers
//   false with errno set.
// - pelnok-watch: `bool f(..., std::string* err)`.
// - pelnok: a failure that ends the run is thrown as a Failure and reported
//   once in main.
#pragma once

#include <time.h>

#include <cerrno>
#include <string>
#include <string_view>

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
    // Hands the descriptor to its new keeper (fdopendir(), say), which closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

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

// Whether two times of a file's status are the same, to the nanosecond.
inline bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Writes all of `bytes` to the stream `fd`: false, with errno set, when it
// cannot.
bool write_all(int fd, std::string_view bytes);

// "<what>: <the text of errno>".
std::string system_error(const std::string& what);

// The /proc path that names the file open as `fd`: a way to reach it by
// path (to link, to watch, to ask about) without its own name.
std::string descriptor_path(int fd);

// Puts `line` in the system log as `program` (with its process id). `line`
// must be made of printable() text, so that no name from outside can break
// it in two or forge another. The connection to the log stays open (closed
// on exec) for the next line.
void system_log(const char* program, int facility, int priority, const std::string& line);

// Connects to the system log now, for a process that will then give up
// making sockets (zipadd, confined).
void open_system_log(const char* program, int facility);

// Whether the system log takes lines: /dev/log is a socket that a reader
// listens on. syslog(3) drops a line silently where none does (a container
// without a log), so a program that reports there must ask first.
bool system_log_reachable();
