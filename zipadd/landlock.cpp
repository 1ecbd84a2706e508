#include "landlock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "confinement_rules.h"

namespace {

// The kernel's interface (linux/landlock.h), written out here because the
// headers of an older system lack the newer rights, which zipadd uses when
// the running kernel has them.
struct RulesetAttributes {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;
    std::uint64_t scoped;
};
struct __attribute__((packed)) PathBeneath {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
};
constexpr int kRulePathBeneath = 1;
constexpr unsigned kCreateRulesetVersion = 1U << 0;

constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kRemoveDir = 1ULL << 4;
constexpr std::uint64_t kRemoveFile = 1ULL << 5;
constexpr std::uint64_t kMakeDir = 1ULL << 7;
constexpr std::uint64_t kMakeReg = 1ULL << 8;
constexpr std::uint64_t kAbi1 = (1ULL << 13) - 1;  // every right of ABI 1
constexpr std::uint64_t kRefer = 1ULL << 13;
constexpr std::uint64_t kTruncate = 1ULL << 14;
constexpr std::uint64_t kIoctlDevice = 1ULL << 15;
constexpr std::uint64_t kNetworkTcp = (1ULL << 0) | (1ULL << 1);  // bind, connect
constexpr std::uint64_t kScopes = (1ULL << 0) | (1ULL << 1);      // abstract sockets, signals

// The file-system rights ABI `abi` knows: all of them are handled, so that
// what no rule grants is denied.
std::uint64_t handled_rights(int abi) {
    std::uint64_t rights = kAbi1;
    if (abi >= 2) rights |= kRefer;
    if (abi >= kLandlockTruncate) rights |= kTruncate;
    if (abi >= kLandlockDevices) rights |= kIoctlDevice;
    return rights;
}

// What a program needs to run: the loader, libraries, locale and time zone
// data, all under these (read and run only).
constexpr const char* kSystemTrees[] = {"/usr", "/lib", "/lib64", "/bin"};
// Single files and places it reads.
constexpr const char* kSystemFiles[] = {"/etc/ld.so.cache", "/etc/localtime", "/dev/urandom", "/dev/random",
                                        "/sys/devices/system/cpu"};

// Adds a rule granting `rights` beneath the file open as `fd`.
bool allow(int ruleset, int fd, std::uint64_t rights) {
    const PathBeneath rule{rights, fd};
    return syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0) == 0;
}

// Adds a rule for `path`, if it exists; a directory gets `tree_rights`, a
// file what of `tree_rights` applies to files.
bool allow_path(int ruleset, const char* path, std::uint64_t tree_rights) {
    const Fd fd(open(path, O_PATH | O_CLOEXEC));
    if (!fd.valid()) return true;  // not on this system: nothing to allow
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) return false;
    const std::uint64_t file_rights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDevice;
    return allow(ruleset, fd.get(), S_ISDIR(status.st_mode) ? tree_rights : tree_rights & file_rights);
}

// Grants what a program needs to run: the program open as `program` (read
// and run), the system's programs and libraries, locale and time zone data
// (read and run), a few files it reads, and /dev/null.
bool allow_running(int ruleset, int abi, int program) {
    const std::uint64_t handled = handled_rights(abi);
    const std::uint64_t read_only = kExecute | kReadFile | kReadDir;
    bool made = allow(ruleset, program, (kExecute | kReadFile) & handled);
    for (const char* tree : kSystemTrees) made = made && allow_path(ruleset, tree, read_only);
    for (const char* file : kSystemFiles) made = made && allow_path(ruleset, file, kReadFile | kReadDir);
    return made && allow_path(ruleset, "/dev/null", (kReadFile | kWriteFile | kTruncate) & handled);
}

// A ruleset that handles every right ABI `abi` knows, TCP and the scopes
// too where it has them, so that what no rule grants is denied. False, with
// errno set, when it cannot be made.
bool make_ruleset(int abi, Fd& ruleset) {
    RulesetAttributes attributes{handled_rights(abi), 0, 0};
    std::size_t size = sizeof attributes.handled_access_fs;
    if (abi >= kLandlockNetwork) {
        attributes.handled_access_net = kNetworkTcp;  // no rule grants any: no TCP at all
        size = offsetof(RulesetAttributes, scoped);
    }
    if (abi >= kLandlockScopes) {
        attributes.scoped = kScopes;
        size = sizeof attributes;
    }
    ruleset = Fd(static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, size, 0)));
    return ruleset.valid();
}

}  // namespace

int landlock_abi() {
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

Problem landlock_rules(int abi, int work, int program, Fd& ruleset) {
    const std::uint64_t handled = handled_rights(abi);
    if (!make_ruleset(abi, ruleset)) return system_error("cannot confine the RAR archiver (Landlock)");
    // Its own files: read, written, made and removed (the archiver's update
    // renames within the directory), no folders, links or special files.
    if (!allow_running(ruleset.get(), abi, program) ||
        !allow(ruleset.get(), work,
               (kReadFile | kWriteFile | kReadDir | kRemoveFile | kMakeReg | kTruncate) & handled)) {
        return system_error("cannot confine the RAR archiver (Landlock rules)");
    }
    return {};
}

Problem landlock_update_rules(int abi, int directory, int archiver, Fd& ruleset) {
    const std::uint64_t handled = handled_rights(abi);
    if (!make_ruleset(abi, ruleset)) return system_error("cannot confine itself (Landlock)");
    // The archive's directory: files read, written, made, removed and
    // renamed, and a private directory made and removed there (where the
    // file system cannot make unnamed files, and the RAR archiver's).
    const std::uint64_t rights =
        kReadFile | kWriteFile | kReadDir | kRemoveFile | kRemoveDir | kMakeReg | kMakeDir | kRefer | kTruncate;
    bool made = allow(ruleset.get(), directory, rights & handled);
    // What the RAR archiver, which runs in this domain and one of its own
    // within it, needs to run.
    if (archiver >= 0) made = made && allow_running(ruleset.get(), abi, archiver);
#ifdef PELNOK_SANITIZED
    // The sanitizers' leak check reads the process's threads and maps there
    // at its end: in their builds only.
    made = made && allow_path(ruleset.get(), "/proc", kReadFile | kReadDir);
#endif
    if (!made) return system_error("cannot confine itself (Landlock rules)");
    return {};
}

bool landlock_enforce(int ruleset) {
    return syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
}
