#include "posix_kit.h"

#include <paths.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

Fd::~Fd() {
    if (fd_ >= 0) (void)close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) (void)close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = again_if_interrupted([&] { return write(fd, bytes.data(), bytes.size()); });
        if (written < 0) return false;
        // A write that takes nothing sets no errno, and repeating it could loop forever.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

void open_system_log(const char* program, int facility) {
    openlog(program, LOG_PID | LOG_NDELAY, facility);
}

bool system_log_reachable() {
    const Fd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) return false;
    sockaddr_un log{};
    log.sun_family = AF_UNIX;
    std::memcpy(log.sun_path, _PATH_LOG, sizeof _PATH_LOG);
    return connect(probe.get(), reinterpret_cast<const sockaddr*>(&log), sizeof log) == 0;
}

void system_log(const char* program, int facility, int priority, const std::string& line) {
    openlog(program, LOG_PID, facility);  // a connection already made stays
    syslog(priority, "%s", line.c_str());
}
