#include "confinement_rules.h"

#include <linux/capability.h>
#include <signal.h>

namespace {

// RAR archiver exit statuses.
constexpr int kRarWarning = 1;
constexpr int kRarChecksumError = 3;
constexpr int kRarLockedOrVolume = 4;
constexpr int kRarWriteError = 5;
constexpr int kRarMemoryError = 8;
constexpr int kRarNothingToDo = 10;
constexpr int kRarWrongPassword = 11;
constexpr int kRarStopped = 255;

// Room beyond the input that the result may take: a recovery record (3% by
// default) and the headers of what is added.
constexpr std::uint64_t kResultMarginDivisor = 8;
constexpr std::uint64_t kResultMarginBytes = 1ULL << 20;
// The archiver opens the archive, the files it adds, a temporary file and
// what its run-time library needs.
constexpr std::uint64_t kArchiverOpenFiles = 64;
constexpr std::uint64_t kMiB = 1ULL << 20;

bool starts_with(std::string_view text, std::string_view start) {
    // substr stops at the end of a shorter text, which then compares unequal.
    return text.substr(0, start.size()) == start;
}

// The next ':'-separated field of a passwd line, from `at`.
std::string_view field(std::string_view line, std::size_t& at) {
    const std::size_t colon = line.find(':', at);
    // Without a further colon, npos serves as the length and takes the rest of the line. `at` then
    // rests at line.size(), where substr is still valid, so further calls yield empty fields
    // instead of throwing. In "u:x:990:991" the first call returns "u" and leaves `at` at 2.
    const std::string_view found = line.substr(at, colon == std::string_view::npos ? colon : colon - at);
    at = colon == std::string_view::npos ? line.size() : colon + 1;
    return found;
}

// The number `text` is wholly made of, below 2^32 - 1 (the ID that means "none").
std::optional<std::uint32_t> id_number(std::string_view text) {
    // Ten digits are enough for any 32-bit number and keep the sum far from overflowing 64 bits; a
    // longer, zero-padded number is refused too.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value >= 0xFFFFFFFFULL) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// What of Landlock a kernel with ABI `abi` leaves out; `without`: what is
// lost with no Landlock at all; `devices`: whether device ioctl control is
// asked for.
std::vector<std::string> landlock_gaps(int abi, const char* without, bool devices) {
    if (abi < kLandlockFiles) return {"Landlock (" + std::string(without) + ")"};
    std::vector<std::string> missing;
    if (abi < kLandlockTruncate) missing.emplace_back("Landlock's truncate control");
    if (abi < kLandlockNetwork) missing.emplace_back("Landlock's TCP rules");
    if (devices && abi < kLandlockDevices) missing.emplace_back("Landlock's device ioctl control");
    if (abi < kLandlockScopes) missing.emplace_back("Landlock's signal and abstract socket scopes");
    return missing;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// The archiver's own messages that it may glue to a system error before
// them, without a separator ("No such file or directoryWrite error in …").
constexpr std::string_view kGluedMessages[] = {"Write error", "Read error", "Cannot "};

// `line`, with "; " where one of the archiver's messages was glued to the
// text before it (which then ends in a lower-case letter).
std::string unglued(std::string_view line) {
    std::string text(line);
    for (const std::string_view message : kGluedMessages) {
        const std::size_t at = text.find(message);
        if (at != std::string::npos && at > 0 && text[at - 1] >= 'a' && text[at - 1] <= 'z') text.insert(at, "; ");
    }
    return text;
}

}  // namespace

std::string missing_protections(const KernelFacts& facts, bool own_identity) {
    std::vector<std::string> missing =
        landlock_gaps(facts.landlock_abi, "the archiver can read and write whatever its user may", true);
    if (!facts.seccomp)
        missing.emplace_back("seccomp (the archiver may start processes, open network sockets and signal zipadd)");
    if (own_identity && !facts.namespaces) missing.emplace_back("network and IPC namespaces");
    return missing.empty() ? std::string() : "not in force here: " + joined(missing);
}

ArchiverLimits archiver_limits(std::uint64_t input_bytes, std::chrono::seconds wall_clock, unsigned processors) {
    ArchiverLimits limits;
    limits.wall_clock = wall_clock;
    // What it can use in that time on every processor: a bound for when
    // zipadd is no longer there to stop it.
    limits.cpu_seconds = static_cast<std::uint64_t>(wall_clock.count()) * (processors == 0 ? 1 : processors);
    limits.address_space = kArchiverAddressSpace;
    // The eighth covers what grows with the input, the fixed MiB what a small input needs anyway:
    // 80 MiB may become 80 + 10 + 1 = 91 MiB.
    limits.file_size = input_bytes + input_bytes / kResultMarginDivisor + kResultMarginBytes;
    limits.open_files = kArchiverOpenFiles;
    return limits;
}

std::optional<Identity> find_identity(std::string_view passwd, std::string_view name) {
    // A number wins over a user of that name, and passwd is not consulted: "990" gives user 990
    // and group 990. A number id_number refuses is looked up as a name.
    if (const std::optional<std::uint32_t> id = id_number(name)) return Identity{*id, *id};
    // An empty name would otherwise match a blank line or one that starts with a colon.
    if (name.empty()) return std::nullopt;
    while (!passwd.empty()) {
        const std::size_t end = passwd.find('\n');
        const std::string_view line = passwd.substr(0, end);
        passwd = end == std::string_view::npos ? std::string_view() : passwd.substr(end + 1);
        std::size_t at = 0;
        // The whole field must be equal, so "zip" does not find "zipadd".
        if (field(line, at) != name) continue;
        (void)field(line, at);  // the password
        // Each field() call moves `at` on, so these calls must stay in the order of the passwd
        // fields.
        const std::optional<std::uint32_t> uid = id_number(field(line, at));
        const std::optional<std::uint32_t> gid = id_number(field(line, at));
        if (uid && gid) return Identity{*uid, *gid};  // the first entry counts, as for getpwnam
        return std::nullopt;
    }
    return std::nullopt;
}

// Works as a list of what may pass, so a new variable stays out until it is named here. "LC_" has
// no '=' because it stands for a family such as LC_ALL and LC_CTYPE; "LANG=" has one, which keeps
// LANGUAGE out.
std::vector<std::string> archiver_environment(const std::vector<std::string>& inherited, const std::string& home) {
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + home};
    for (const std::string& variable : inherited) {
        if (starts_with(variable, "LANG=") || starts_with(variable, "LC_") || starts_with(variable, "TZ=")) {
            environment.push_back(variable);
        }
    }
    return environment;
}

std::string archiver_words(std::string_view output) {
    std::string_view first;
    while (!output.empty()) {
        const std::size_t end = output.find_first_of("\r\n");
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (const std::size_t question = line.find(" [R]etry"); question != std::string_view::npos) {
            line = line.substr(0, question);
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty()) continue;
        if (line.find("rror") != std::string_view::npos) return unglued(line);  // "Error", "error", "ERROR"
        if (first.empty()) first = line;
    }
    return unglued(first);
}

// The order of the tests matters: zipadd's own limits come first, because a run stopped at one may
// also carry a signal that would otherwise be reported as a bare number.
std::string archiver_failure(const ArchiverEnd& end, const ArchiverLimits& limits, bool keep, std::uint64_t available) {
    if (end.timed_out) {
        return "the RAR archiver was stopped at its time limit of " + std::to_string(limits.wall_clock.count()) +
               " seconds (ZIPADD_RAR_TIME_LIMIT)";
    }
    if (end.signal == SIGXFSZ) {
        return "the RAR archiver was stopped at its file size limit of " + std::to_string(limits.file_size) +
               " bytes (the archive and the files to add, and room for a recovery record)";
    }
    // The kernel sends SIGXCPU at the soft CPU limit and SIGKILL at the hard one. SIGKILL has
    // other senders, such as the out-of-memory killer, so it counts only when the CPU time was
    // used up.
    if (end.signal == SIGXCPU ||
        (end.signal == SIGKILL && end.cpu_seconds >= static_cast<double>(limits.cpu_seconds))) {
        return "the RAR archiver was stopped at its CPU time limit of " + std::to_string(limits.cpu_seconds) +
               " seconds";
    }
    const std::string words = archiver_words(end.output);
    const auto saying = [&](const std::string& what) {
        return words.empty() ? what : what + " (it said: " + words + ")";
    };
    if (end.signal != 0) return saying("the RAR archiver was ended by signal " + std::to_string(end.signal));
    const bool write_error = end.exit_status == kRarWriteError || words.find("Write error") != std::string::npos;
    // Exit status 0 outweighs the words "Write error" in the output. The free space is compared
    // with the largest permitted result, not the real one: with a limit of 91 MiB and 50 MiB free,
    // the disk is called full.
    if (end.exit_status != 0 && write_error) {
        // A result of the largest size it may have would not fit.
        if (available < limits.file_size) return saying("there is no space left on the disk for the new archive");
        return saying("the RAR archiver could not write the new archive");
    }
    switch (end.exit_status) {
        case 0:
            return {};
        case kRarNothingToDo:
            if (keep) return {};  // every name is there already, and stays
            // Without `keep`, having nothing to add is a failure, reported below with its status
            // 10.
            break;
        case kRarWarning:
        case kRarChecksumError:
            return saying("the RAR archiver found it damaged");
        case kRarLockedOrVolume:
            return saying("the RAR archiver found it locked against changes");
        case kRarMemoryError:
            return saying("the RAR archiver ran out of memory (its limit is " +
                          std::to_string(limits.address_space / kMiB) + " MiB of address space)");
        case kRarWrongPassword:
        case kRarStopped:
            return saying("the RAR archiver needs a password or an answer to update it");
        default:
            break;
    }
    // Also reached with the initial exit status of -1, when neither an exit nor a signal was
    // recorded.
    return saying("the RAR archiver failed on it (exit status " + std::to_string(end.exit_status) + ")");
}

std::uint64_t kept_capabilities(const UpdateNeeds& needs) {
    std::uint64_t kept = 0;
    for (const int capability : {CAP_CHOWN, CAP_FOWNER, CAP_FSETID, CAP_DAC_OVERRIDE, CAP_LEASE}) {
        kept |= 1ULL << capability;
    }
    if (needs.trusted_attributes || needs.rar) kept |= 1ULL << CAP_SYS_ADMIN;
    if (needs.rar) kept |= (1ULL << CAP_SETUID) | (1ULL << CAP_SETGID) | (1ULL << CAP_KILL);
    return kept;
}

std::string missing_update_protections(int landlock_abi, bool seccomp) {
    std::vector<std::string> missing =
        landlock_gaps(landlock_abi, "zipadd can read and write whatever its user may", false);
    if (!seccomp) missing.emplace_back("seccomp (zipadd may start processes and open network sockets)");
    return missing.empty() ? std::string() : "not in force here: " + joined(missing);
}
