#include "update_confinement.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <vector>

#include "ascii.h"
#include "confinement_rules.h"
#include "io.h"
#include "landlock.h"
#include "seccomp_filter.h"

namespace {

// Whether the file open as `fd` has trusted.* attributes (only root sees them).
bool has_trusted_attributes(int fd) {
    if (fd < 0) return false;
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size <= 0) return false;
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    for (std::size_t at = 0; got > 0 && at < static_cast<std::size_t>(got);) {
        const std::string_view name(names.data() + at);
        if (name.starts_with("trusted.")) return true;
        at += name.size() + 1;
    }
    return false;
}

// Keeps of the process's capabilities only those in `kept` (and had), in
// every set: bounding, permitted, effective, inheritable and ambient.
bool keep_capabilities(std::uint64_t kept) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const std::uint64_t permitted = data[0].permitted | (static_cast<std::uint64_t>(data[1].permitted) << 32);
    // Dropping from the bounding set needs CAP_SETPCAP, which goes last; a
    // number the kernel does not know ends the loop.
    for (int capability = 0; capability < 64; ++capability) {
        if ((kept >> capability & 1) != 0) continue;
        if (prctl(PR_CAPBSET_READ, capability) < 0) break;
        if (prctl(PR_CAPBSET_DROP, capability) != 0 && errno != EPERM) return false;
    }
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) return false;
    const std::uint64_t left = permitted & kept;
    for (int half = 0; half < 2; ++half) {
        const auto bits = static_cast<std::uint32_t>(left >> (32 * half));
        data[half] = {bits, bits, 0};
    }
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

Problem confine_update(int directory, int archive, int archiver) {
    static bool confined = false;
    if (confined) return {};
    const UpdateNeeds needs{has_trusted_attributes(archive), archiver >= 0};
    if (!keep_capabilities(kept_capabilities(needs))) return system_error("cannot give up its capabilities");
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return system_error("cannot give up new privileges");
    // The time zone, read now: the system log's time needs it, and its file
    // lies outside the domain. The log's socket, made now: the filter
    // allows no socket to be made, nor connected (a socket's path could
    // lead to any local service that listens as root).
    tzset();
    open_system_log("zipadd", LOG_USER);
    const int abi = landlock_abi();
    if (abi > 0) {
        Fd ruleset;
        if (Problem problem = landlock_update_rules(abi, directory, archiver, ruleset)) {
            return problem;
        }
        if (!landlock_enforce(ruleset.get())) return system_error("cannot confine itself (Landlock)");
    }
#ifdef PELNOK_SANITIZED
    // The sanitizers' run-time makes calls of its own, which the filter
    // would refuse: their builds go without it, and say nothing of it.
    const bool filtered = true;
#else
    const bool filtered = seccomp_available();
    if (filtered && !seccomp_confine_update(needs.rar)) return system_error("cannot confine itself (seccomp)");
#endif
    if (const std::string missing = missing_update_protections(abi, filtered); !missing.empty()) {
        system_log("zipadd", LOG_USER, LOG_WARNING, printable("zipadd runs with less confinement: " + missing));
    }
    confined = true;
    return {};
}
