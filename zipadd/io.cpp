/*
 * Wraps the system calls for opening, reading and writing so that callers need not handle
 * interruptions. Reads and writes take explicit offsets and leave the descriptor's file offset
 * alone. read_at and write_at carry on after partial transfers, and read_exactly builds on read_at
 * to turn an early end into a problem.
 */
#include "io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

int open_at(int dir_fd, const char* name, int flags, mode_t mode) {
    const auto open = [&] { return openat(dir_fd, name, flags, mode); };
    const int fd = again_if_interrupted(open);
    // Linux gives EAGAIN, for one, when a non-blocking open meets another process's lease. It is
    // tried just once more, and that result stands.
    if (fd >= 0 || errno != EAGAIN) return fd;
    return again_if_interrupted(open);
}

// Makes a single read and hands a short count back, which read_whole takes as the end of the file.
std::int64_t read_once_at(int fd, void* data, std::uint64_t length, std::uint64_t offset) {
    return again_if_interrupted([&] { return pread(fd, data, length, static_cast<off_t>(offset)); });
}

std::int64_t read_at(int fd, void* data, std::uint64_t length, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(data);
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // An error loses the count of bytes already read; a count below `length` always means the
        // end of the file.
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

Problem read_exactly(int fd, std::uint64_t offset, std::uint64_t length, std::string& bytes) {
    // Sized before reading, so after a failure `bytes` has its full length but not the full
    // content.
    bytes.resize(length);
    const std::int64_t got = read_at(fd, bytes.data(), length, offset);
    if (got < 0) return system_error("cannot read it");
    if (static_cast<std::uint64_t>(got) != length) return "it ended early while it was read";
    return {};
}

bool write_at(int fd, const void* data, std::uint64_t length, std::uint64_t offset) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = pwrite(fd, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the caller's message;
            // trying again could loop forever.
            errno = ENOSPC;
            return false;
        }
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
    return true;
}

std::string unguessable_name(const std::string& prefix) {
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz012345";
    unsigned char random[12] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Only the unpredictability suffers; O_EXCL and linkat still refuse to reuse a name.
        const unsigned long mix =
            static_cast<unsigned long>(getpid()) * 2654435761UL ^ static_cast<unsigned long>(time(nullptr));
        for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mix >> (i % 8 * 8));
    }
    std::string name = prefix;
    // 256 is a multiple of 32, so random bytes make each digit equally likely: byte 37 gives index
    // 5, "f".
    for (const unsigned char byte : random) name += kDigits[byte % 32];
    return name;
}
