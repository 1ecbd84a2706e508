/*
 * Holds readers of one file inside the kernel through a fanotify permission group and lets them go
 * one at a time. wait() polls the group and moves pending events into two queues that run in step,
 * let_go() answers the oldest, and open() answers all that are queued before it closes the group.
 * A constructor that fails leaves the group at -1, so wait() then returns -1 at once.
 */
#include "read_gate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kHangBoundMs = 60000;
constexpr int kStepMs = 5;

}  // namespace

ReadGate::ReadGate(const std::string& path) {
    group_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (group_ < 0) {
        unavailable_ = std::string("fanotify_init: ") + std::strerror(errno);
        return;
    }
    if (fanotify_mark(group_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0) {
        unavailable_ = std::string("fanotify_mark: ") + std::strerror(errno);
        open();
    }
}

ReadGate::~ReadGate() {
    open();
}

int ReadGate::wait(const std::function<bool()>& stop) {
    for (int waited = 0; held_.empty() && group_ >= 0; waited += kStepMs) {
        pollfd ready{group_, POLLIN, 0};
        const int polled = poll(&ready, 1, kStepMs);
        // A pending read wins over stop, which is asked only after a step without events.
        if (polled < 0 || waited >= kHangBoundMs || (polled == 0 && stop())) return -1;
        if (polled == 0) continue;
        alignas(fanotify_event_metadata) char buffer[4096];
        const ssize_t got = read(group_, buffer, sizeof buffer);
        if (got <= 0) return -1;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (event->fd < 0) continue;
            held_.push_back(event->fd);
            readers_.push_back(event->pid);
        }
    }
    return held_.empty() ? -1 : readers_.front();
}

void ReadGate::let_go() {
    if (held_.empty()) return;
    // The kernel matches an answer to its read by the event's descriptor, so the answer goes out
    // before the close.
    const fanotify_response response{held_.front(), FAN_ALLOW};
    (void)write(group_, &response, sizeof response);
    close(held_.front());
    held_.pop_front();
    readers_.pop_front();
}

void ReadGate::open() {
    while (!held_.empty()) let_go();
    if (group_ >= 0) close(group_);  // what is still held goes on
    group_ = -1;
}
