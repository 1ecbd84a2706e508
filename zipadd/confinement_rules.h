// The rules the RAR archiver runs under, as plain functions over values:
// which protections the running kernel leaves out, the limits of one run,
// the user it runs as, its environment, and what its end says. The system
// side that applies them is confined_run.*.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the running kernel offers for confining a program.
struct KernelFacts {
    int landlock_abi = 0;     // 0: no Landlock
    bool seccomp = false;     // seccomp filters
    bool namespaces = false;  // network and IPC namespaces (used only by root)
};

// The Landlock ABI versions that brought each protection zipadd uses.
inline constexpr int kLandlockFiles = 1;     // reading, writing, making and running files
inline constexpr int kLandlockTruncate = 3;  // cutting files short
inline constexpr int kLandlockNetwork = 4;   // TCP bind and connect
inline constexpr int kLandlockDevices = 5;   // ioctl on devices
inline constexpr int kLandlockScopes = 6;    // signals and abstract sockets of other domains

// The protections that are not in force under `facts`, as one text for the
// system log ("not in force here: ..."); empty when every one is.
// `own_identity`: the archiver runs as a user of its own (zipadd is root),
// where namespaces are used too.
std::string missing_protections(const KernelFacts& facts, bool own_identity);

// The bounds of one run of the archiver.
struct ArchiverLimits {
    std::chrono::seconds wall_clock{};
    std::uint64_t cpu_seconds = 0;    // all its threads together
    std::uint64_t address_space = 0;  // bytes
    std::uint64_t file_size = 0;      // bytes, the largest file it may write
    std::uint64_t open_files = 0;
};

// The default wall-clock limit: more than a multi-gigabyte solid archive
// takes on a slow disk.
inline constexpr std::chrono::seconds kDefaultArchiverTime{3600};
// The address space the archiver may have: enough for the largest
// dictionary it uses by default and a thread for each processor.
inline constexpr std::uint64_t kArchiverAddressSpace = 8ULL << 30;

// The limits for a run on `input_bytes` (the archive and the files to add)
// lasting at most `wall_clock`, on `processors` processors.
ArchiverLimits archiver_limits(std::uint64_t input_bytes, std::chrono::seconds wall_clock, unsigned processors);

// A user and group to run as.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The user the archiver runs as when zipadd is root, unless ZIPADD_RAR_USER
// names another.
inline constexpr char kArchiverUser[] = "_zipadd";

// The identity that `name` stands for: a number is a user ID (with the
// group of the same number), anything else a name looked up in `passwd`,
// the bytes of /etc/passwd. None when it names nobody.
std::optional<Identity> find_identity(std::string_view passwd, std::string_view name);

// The archiver's environment, from zipadd's `inherited` one ("NAME=value"
// each): PATH fixed, the locale and time zone of the site if set, HOME the
// working directory `home`; nothing else.
std::vector<std::string> archiver_environment(const std::vector<std::string>& inherited, const std::string& home);

// How a run of the archiver ended.
struct ArchiverEnd {
    bool timed_out = false;  // stopped by zipadd at the wall-clock limit
    int exit_status = -1;    // when it exited
    int signal = 0;          // when a signal ended it
    double cpu_seconds = 0;  // what it used, all threads together
    std::string output;      // the start of what it wrote (standard output and error)
};

// How much of the archiver's output is kept.
inline constexpr std::size_t kArchiverOutputKept = 4096;

// The archiver's own words on what went wrong: of its output, the first line
// that tells of an error, else the first line with anything on it; without
// the question it would have asked after it ("[R]etry, [A]bort"). Empty
// when it wrote nothing.
std::string archiver_words(std::string_view output);

// What the end says went wrong, in zipadd's words and then the archiver's;
// empty when the archiver exited 0, or with 10 (nothing to add) when `keep`
// (-o-) asked to keep what is there. `available`: the bytes free on the
// archive's file system afterwards, which tell a write error on a full disk.
[[nodiscard]] std::string archiver_failure(const ArchiverEnd& end, const ArchiverLimits& limits, bool keep,
                                           std::uint64_t available);

// zipadd's own confinement: once it has opened the archive's directory, the
// archive, the files to add (and the RAR archiver), it keeps only the
// capabilities the rest of the update needs, as a mask of capability
// numbers (linux/capability.h): to give the new archive the old one's owner
// and group (CAP_CHOWN), mode and attributes on a file it does not own
// (CAP_FOWNER), a set-group-ID bit for a group it is not in (CAP_FSETID);
// to write in a directory it does not own (CAP_DAC_OVERRIDE); to take a
// lease on an archive it does not own (CAP_LEASE); only when the archive
// has trusted.* attributes, to read and copy them (CAP_SYS_ADMIN); and for a
// RAR archive, to start the archiver as a user of its own (CAP_SETUID,
// CAP_SETGID) in namespaces of its own (CAP_SYS_ADMIN), and to stop it at
// its limit (CAP_KILL).
struct UpdateNeeds {
    bool trusted_attributes = false;
    bool rar = false;
};
std::uint64_t kept_capabilities(const UpdateNeeds& needs);

// The protections of zipadd's own confinement that a kernel with Landlock
// ABI `landlock_abi`, and with seccomp filters or not, leaves out, as one
// text for the system log; empty when every one is in force.
std::string missing_update_protections(int landlock_abi, bool seccomp);
