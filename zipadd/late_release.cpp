#include "late_release.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

#include "posix_kit.h"

namespace {

// Closes every descriptor but those of `kept` (sorted, each valid).
void close_all_but(const int* kept, std::size_t count) {
    unsigned from = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto fd = static_cast<unsigned>(kept[i]);
        if (fd > from) (void)syscall(SYS_close_range, from, fd - 1, 0U);
        from = fd + 1;
    }
    (void)syscall(SYS_close_range, from, ~0U, 0U);
}

}  // namespace

pid_t hold_for_late_release(std::initializer_list<int> fds) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    const pid_t holder = fork();
    if (holder == 0) {
        // Until zipadd ends, which closes the pipe's other end; then the
        // kernel's bookkeeping for the copies is this process's to wait for.
        std::array<int, 8> kept{};
        std::size_t count = 0;
        kept[count++] = ends[0];
        for (const int fd : fds) {
            if (fd < 0 || count == kept.size()) continue;
            // In order, as they are put in.
            std::size_t at = count++;
            for (; at > 0 && kept[at - 1] > fd; --at) kept[at] = kept[at - 1];
            kept[at] = fd;
        }
        close_all_but(kept.data(), count);
        // Unconfined, it runs no byte of an upload; not even zipadd's own
        // user may read or trace it.
        (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        char byte = 0;
        while (again_if_interrupted([&] { return read(ends[0], &byte, 1); }) > 0) {
        }
        _exit(0);
    }
    (void)close(ends[0]);
    // The other end stays open until zipadd ends (closed on exec: the RAR
    // archiver never holds it).
    if (holder < 0) (void)close(ends[1]);
    return holder;
}
