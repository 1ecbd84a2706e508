#include "attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "io.h"

namespace {

// The names of the extended attributes of `fd` that this user may see, as one
// string of NUL-terminated names; empty when the file system has none.
bool attribute_names(int fd, std::string& names) {
    for (;;) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) {
            names.clear();
            return errno == ENOTSUP;
        }
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;  // ERANGE: it grew meanwhile, ask again
    }
}

// The value of attribute `name` of `fd`; false when it has none.
bool attribute_value(int fd, const char* name, std::string& value) {
    for (;;) {
        const ssize_t size = fgetxattr(fd, name, nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

// Calls `visit` with every name in a list that flistxattr returned.
template <typename Visit>
bool each_name(const std::string& names, Visit visit) {
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        if (!visit(name)) return false;
        at += std::strlen(name) + 1;
    }
    return true;
}

}  // namespace

Problem copy_attributes(int from, const struct stat& status, int to) {
    // The owner first: changing it clears the set-ID bits, which the mode then sets again.
    if (fchown(to, status.st_uid, status.st_gid) != 0) {
        return system_error("cannot give the new archive the owner and group of the old one");
    }
    if (fchmod(to, status.st_mode & 07777) != 0) return system_error("cannot give the new archive the old one's mode");

    std::string old_names;
    std::string new_names;
    if (!attribute_names(from, old_names)) return system_error("cannot list the archive's extended attributes");
    if (!attribute_names(to, new_names)) return system_error("cannot list the new archive's extended attributes");
    std::string value;
    // What the directory gave the new file (a default access control list) and the old one lacks goes.
    const bool removed = each_name(new_names, [&](const char* name) {
        return attribute_value(from, name, value) || errno != ENODATA || fremovexattr(to, name) == 0;
    });
    if (!removed) return system_error("cannot remove an extended attribute from the new archive");
    std::string present;
    Problem problem;
    each_name(old_names, [&](const char* name) {
        if (!attribute_value(from, name, value)) {
            if (errno == ENODATA) return true;  // removed meanwhile
            problem = system_error(std::string("cannot read extended attribute ") + name);
            return false;
        }
        if (fsetxattr(to, name, value.data(), value.size(), 0) == 0) return true;
        const int failed = errno;  // the look below sets its own
        // Some attributes the system sets by itself; what matters is the value.
        if (attribute_value(to, name, present) && present == value) return true;
        errno = failed;
        problem = system_error(std::string("cannot copy extended attribute ") + name);
        return false;
    });
    if (problem) return problem;
    // The kernel clears a set-group-ID bit in silence where the caller lacks
    // CAP_FSETID and the file's group is none of its own (a confined
    // service, a container): a mode not kept is an error, as an owner is.
    struct stat now {};
    if (fstat(to, &now) != 0) return system_error("cannot read the new archive's mode");
    if ((now.st_mode & 07777) != (status.st_mode & 07777)) {
        char modes[64];
        (void)std::snprintf(modes, sizeof modes, "%04o became %04o", status.st_mode & 07777U, now.st_mode & 07777U);
        return std::string("cannot give the new archive the old one's mode (") + modes +
               ": the system cleared a set-ID bit, which takes CAP_FSETID)";
    }
    return {};
}

Problem remove_owner_attributes(int fd) {
    std::string names;
    if (!attribute_names(fd, names)) return system_error("cannot list the new archive's extended attributes");
    const bool removed = each_name(names, [&](const char* name) {
        const std::string_view text(name);
        const bool owners = text.rfind("user.", 0) == 0 || text == "system.posix_acl_access";
        return !owners || fremovexattr(fd, name) == 0 || errno == ENODATA;
    });
    if (!removed) return system_error("cannot remove an extended attribute from the new archive");
    return {};
}
