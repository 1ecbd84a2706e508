/*
 * Checks the decisions behind confining the archiver and zipadd itself as plain functions: facts
 * go in as arguments, and a message, a set of limits, an identity, an environment or a capability
 * mask comes back. Because the kernel, the passwd file and the archiver's end are passed in as
 * values, one machine can play an old kernel, a full disk or a run killed at its limit. Larger
 * topics are tables of cases run through a parameterized test, smaller ones single tests. Messages
 * are compared whole, so a change of wording or order in them has to be made here too.
 */
#include "confinement_rules.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>

#include <string>
#include <vector>

namespace {

// ---- What a kernel leaves out, said once in the system log.

struct KernelCase {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // nothing but letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // In order: the Landlock ABI version, 0 for none; whether seccomp is there; whether network
    // and IPC namespaces can be made.
    KernelFacts facts;
    // Decides whether absent namespaces count as missing: with the same facts {7, true, false},
    // true gives a log line and false an empty text.
    bool own_identity;
    std::string missing;  // the log line's text; empty: nothing is missing
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of the type.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const KernelCase& c, std::ostream* out) {
    *out << c.name;
}

class MissingProtections : public testing::TestWithParam<KernelCase> {};

TEST_P(MissingProtections, AreNamedEachOnce) {
    EXPECT_EQ(missing_protections(GetParam().facts, GetParam().own_identity), GetParam().missing);
}

// The ABI version selects the Landlock items: 2 is below truncate (3), TCP rules (4), device ioctl
// (5) and scopes (6), so all four are named, in that order. Version 0 gives one item for Landlock
// as a whole instead of the four. Version 6 already leaves nothing out, and 7 must not be taken
// for an unknown version.
INSTANTIATE_TEST_SUITE_P(
    Confinement, MissingProtections,
    testing::Values(
        KernelCase{"everything", {7, true, true}, true, ""},
        KernelCase{"scopes_are_the_newest", {6, true, true}, true, ""},
        // Debian 12's own kernel, 6.1.
        KernelCase{"debian_12",
                   {2, true, true},
                   true,
                   "not in force here: Landlock's truncate control, Landlock's TCP rules, "
                   "Landlock's device ioctl control, Landlock's signal and abstract socket scopes"},
        KernelCase{"no_landlock",
                   {0, true, true},
                   true,
                   "not in force here: Landlock (the archiver can read and write whatever its "
                   "user may)"},
        KernelCase{"no_seccomp",
                   {7, false, true},
                   false,
                   "not in force here: seccomp (the archiver may start processes, open network "
                   "sockets and signal zipadd)"},
        KernelCase{"no_namespaces_for_root", {7, true, false}, true, "not in force here: network and IPC namespaces"},
        // A site user cannot make them anyway: nothing is missing.
        KernelCase{"no_namespaces_for_a_site_user", {7, true, false}, false, ""}),
    [](const testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// ---- The limits of a run.

TEST(ArchiverLimits, FileSizeHasRoomForARecoveryRecordAndCpuIsTheWallClockOnEveryProcessor) {
    // The arguments are the input's size in bytes, the wall clock limit and the number of
    // processors. CPU time adds up over threads, so 100 seconds on 4 processors allow 400; a limit
    // of 100 would stop a busy archiver with four threads after about 25 seconds.
    const ArchiverLimits limits = archiver_limits(8 << 20, std::chrono::seconds(100), 4);
    EXPECT_EQ(limits.wall_clock, std::chrono::seconds(100));
    EXPECT_EQ(limits.cpu_seconds, 400U);
    EXPECT_EQ(limits.file_size, (8U << 20) + (1U << 20) + (1U << 20));  // an eighth more, and a mebibyte
    // A processor count of 0 is treated as 1, giving 5 * 1 = 5 seconds; multiplying by the 0 would
    // leave no CPU time at all.
    EXPECT_EQ(archiver_limits(0, std::chrono::seconds(5), 0).cpu_seconds, 5U) << "no processor count known";
}

// ---- Whom the archiver runs as.

struct IdentityCase {
    const char* name;
    std::string passwd;
    std::string user;
    // Empty when the user is neither a usable passwd entry nor a usable number.
    std::optional<Identity> identity;
};

void PrintTo(const IdentityCase& c, std::ostream* out) {
    *out << c.name;
}

class FindIdentity : public testing::TestWithParam<IdentityCase> {};

TEST_P(FindIdentity, IsAPasswdEntryOrANumber) {
    const std::optional<Identity> found = find_identity(GetParam().passwd, GetParam().user);
    // An assertion that ends the test, since the lines below dereference the expected identity
    // whenever one was found.
    ASSERT_EQ(found.has_value(), GetParam().identity.has_value());
    if (found) {
        EXPECT_EQ(found->uid, GetParam().identity->uid);
        EXPECT_EQ(found->gid, GetParam().identity->gid);
    }
}

// The odd lines each serve a case: "broken" stops before its group, and the second "_zipadd" at
// the end must lose to the first, so the answer is 998 and 997, not 1 and 1. User and group differ
// there so that swapping them would show.
const std::string kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "_zipadd:x:998:997::/nonexistent:/usr/sbin/nologin\n"
    "_zip:x:5:6::/:/bin/false\n"
    "broken:x:12\n"
    "_zipadd:x:1:1::/:/bin/false";

// "_zi" begins two of the names and must match neither. A number needs no entry and serves as both
// user and group, so "1003" gives 1003 and 1003. 4294967295 is refused because it is -1 as a
// 32-bit user id, which the kernel's calls for changing ids read as "leave unchanged".
INSTANTIATE_TEST_SUITE_P(Confinement, FindIdentity,
                         testing::Values(IdentityCase{"by_name", kPasswd, "_zipadd", Identity{998, 997}},
                                         IdentityCase{"whole_name_only", kPasswd, "_zi", std::nullopt},
                                         IdentityCase{"root_by_name", kPasswd, "root", Identity{0, 0}},
                                         IdentityCase{"missing", kPasswd, "nobody", std::nullopt},
                                         IdentityCase{"broken_entry", kPasswd, "broken", std::nullopt},
                                         IdentityCase{"last_line_without_end", "a:x:1:2::/:/bin/sh\nb:x:3:4::/:/bin/sh",
                                                      "b", Identity{3, 4}},
                                         IdentityCase{"number", "", "1003", Identity{1003, 1003}},
                                         IdentityCase{"number_too_large", "", "4294967295", std::nullopt},
                                         IdentityCase{"empty", kPasswd, "", std::nullopt}),
                         [](const testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

// ---- Its environment: fixed, with the site's locale.

TEST(ArchiverEnvironment, IsPathHomeAndTheLocaleOnly) {
    // PATH and HOME are present to show that inherited values are replaced, and RAR because its
    // value would hand the archiver a switch. LANGUAGE begins with LANG but is a different
    // variable, so matching by prefix would let it through.
    const std::vector<std::string> inherited = {"PATH=.:/home/x/bin", "RAR=-x*.txt", "RARINI=/tmp/ini",
                                                "LANG=de_DE.UTF-8",   "LC_ALL=C",    "TZ=Europe/Berlin",
                                                "HOME=/root",         "SECRET=x",    "LANGUAGE=de"};
    EXPECT_EQ(archiver_environment(inherited, "/srv/ftp/.zipadd-work-x/work"),
              (std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/srv/ftp/.zipadd-work-x/work", "LANG=de_DE.UTF-8",
                                        "LC_ALL=C", "TZ=Europe/Berlin"}));
}

// ---- What its end says: zipadd's words, then the archiver's own.

struct ArchiverEndCase {
    const char* name;
    // In order: whether the wall clock limit was hit, the exit status (-1 after a signal), the
    // signal (0 after an exit), the CPU seconds used, and what the archiver printed.
    ArchiverEnd end;
    // True when existing entries are kept. Exit status 10, nothing to add, is then a success; when
    // replacing, it is a failure.
    bool keep;
    std::uint64_t available;  // bytes free on the disk afterwards
    std::string message;      // empty: success
};

void PrintTo(const ArchiverEndCase& c, std::ostream* out) {
    *out << c.name;
}

class ArchiverFailure : public testing::TestWithParam<ArchiverEndCase> {};

TEST_P(ArchiverFailure, SaysWhatEndedItInBothWords) {
    // These arguments yield the numbers in the expected messages: 0 bytes of input leave the fixed
    // mebibyte, 1048576, and 60 seconds on 2 processors make 120 CPU seconds.
    const ArchiverLimits limits = archiver_limits(0, std::chrono::seconds(60), 2);  // files up to 1 MiB
    EXPECT_EQ(archiver_failure(GetParam().end, limits, GetParam().keep, GetParam().available), GetParam().message);
}

// One tebibyte, so that a case using it cannot be taken for a full disk.
constexpr std::uint64_t kRoom = 1ULL << 40;
// What the archiver (7.01) printed on a full disk, as it printed it: a stale
// system error of its own, glued to its message without a separator.
const std::string kFullDisk = "No such file or directoryWrite error in the file archive.rar [R]etry, [A]bort ";

// A signal or status alone does not settle the message. SIGKILL is the time limit if the wall
// clock flag is set, the CPU limit at 125 of 120 seconds, and otherwise, at 2 seconds, just signal
// 9. Status 255 is a password prompt in one case and a full disk in another. The quoted output is
// tidied: blank lines and outer spaces go, a repeated line is said once, the retry prompt is cut
// off, and the glued system error is split away with a semicolon.
INSTANTIATE_TEST_SUITE_P(
    Confinement, ArchiverFailure,
    testing::Values(
        ArchiverEndCase{"done", {false, 0, 0, 1, ""}, false, kRoom, ""},
        ArchiverEndCase{"nothing_to_add_when_keeping", {false, 10, 0, 1, ""}, true, kRoom, ""},
        ArchiverEndCase{"nothing_to_add_when_replacing",
                        {false, 10, 0, 1, ""},
                        false,
                        kRoom,
                        "the RAR archiver failed on it (exit status 10)"},
        ArchiverEndCase{"wall_clock",
                        {true, -1, SIGKILL, 3, "partial output"},
                        false,
                        kRoom,
                        "the RAR archiver was stopped at its time limit of 60 seconds (ZIPADD_RAR_TIME_LIMIT)"},
        ArchiverEndCase{"cpu_soft",
                        {false, -1, SIGXCPU, 120, ""},
                        false,
                        kRoom,
                        "the RAR archiver was stopped at its CPU time limit of 120 seconds"},
        ArchiverEndCase{"cpu_hard",
                        {false, -1, SIGKILL, 125, ""},
                        false,
                        kRoom,
                        "the RAR archiver was stopped at its CPU time limit of 120 seconds"},
        ArchiverEndCase{
            "killed_by_someone", {false, -1, SIGKILL, 2, ""}, false, kRoom, "the RAR archiver was ended by signal 9"},
        ArchiverEndCase{
            "file_size",
            {false, -1, SIGXFSZ, 1, ""},
            false,
            kRoom,
            "the RAR archiver was stopped at its file size limit of 1048576 bytes (the archive and the files to "
            "add, and room for a recovery record)"},
        ArchiverEndCase{"memory",
                        {false, 8, 0, 1, ""},
                        false,
                        kRoom,
                        "the RAR archiver ran out of memory (its limit is 8192 MiB of address space)"},
        ArchiverEndCase{"damaged",
                        {false, 1, 0, 1, "\nUnexpected end of archive\nUnexpected end of archive"},
                        false,
                        kRoom,
                        "the RAR archiver found it damaged (it said: Unexpected end of archive)"},
        ArchiverEndCase{"locked",
                        {false, 4, 0, 1, "\n\nERROR: Locked archive"},
                        false,
                        kRoom,
                        "the RAR archiver found it locked against changes (it said: ERROR: Locked archive)"},
        ArchiverEndCase{
            "password",
            {false, 255, 0, 1, "\nEnter password (will not be echoed) for c.txt: "},
            false,
            kRoom,
            "the RAR archiver needs a password or an answer to update it (it said: Enter password (will not be "
            "echoed) for c.txt:)"},
        // It asked whether to try the write again, found nobody, and gave up: not a password question.
        ArchiverEndCase{"full_disk",
                        {false, 255, 0, 1, kFullDisk},
                        false,
                        1000,
                        "there is no space left on the disk for the new archive (it said: No such file or directory; "
                        "Write error in the file archive.rar)"},
        ArchiverEndCase{
            "write_error_with_room",
            {false, 5, 0, 1, kFullDisk},
            false,
            kRoom,
            "the RAR archiver could not write the new archive (it said: No such file or directory; Write error in the "
            "file archive.rar)"},
        ArchiverEndCase{"unknown_status",
                        {false, 42, 0, 1, "  \r\n  something odd  \r\n"},
                        false,
                        kRoom,
                        "the RAR archiver failed on it (exit status 42) (it said: something odd)"}),
    [](const testing::TestParamInfo<ArchiverEndCase>& info) { return std::string(info.param.name); });

TEST(UpdateConfinement, RootKeepsWhatAnUpdateNeeds) {
    // The CAP_ constants are bit numbers, not masks, hence the shifts; 1ULL makes the mask 64 bits
    // wide.
    const std::uint64_t plain = (1ULL << CAP_CHOWN) | (1ULL << CAP_DAC_OVERRIDE) | (1ULL << CAP_FOWNER) |
                                (1ULL << CAP_FSETID) | (1ULL << CAP_LEASE);
    // Linux asks for this capability to read or write trusted extended attributes, and also to
    // create network and IPC namespaces.
    const std::uint64_t admin = 1ULL << CAP_SYS_ADMIN;
    // Needed to switch to another user and group, and to signal a process that then runs under a
    // different user.
    const std::uint64_t archiver = (1ULL << CAP_SETUID) | (1ULL << CAP_SETGID) | (1ULL << CAP_KILL);
    EXPECT_EQ(kept_capabilities({}), plain);
    EXPECT_EQ(kept_capabilities({.trusted_attributes = true}), plain | admin);
    // A RAR update brings CAP_SYS_ADMIN with it even when no trusted attributes are asked for, so
    // setting both options gives the same mask.
    EXPECT_EQ(kept_capabilities({.rar = true}), plain | admin | archiver);
    EXPECT_EQ(kept_capabilities({.trusted_attributes = true, .rar = true}), plain | admin | archiver);
    // The exact masks above already exclude these; checking them one by one against the widest set
    // makes a failure print the number of the capability that slipped in.
    for (const int never :
         {CAP_NET_RAW, CAP_NET_ADMIN, CAP_SYS_PTRACE, CAP_SETPCAP, CAP_SYS_MODULE, CAP_DAC_READ_SEARCH}) {
        EXPECT_EQ(kept_capabilities({.trusted_attributes = true, .rar = true}) & (1ULL << never), 0U) << never;
    }
}

TEST(UpdateConfinement, WhatAKernelLeavesOutIsNamed) {
    // Takes the Landlock ABI version and whether seccomp is there. The texts speak of zipadd, not
    // the archiver.
    EXPECT_EQ(missing_update_protections(0, false),
              "not in force here: Landlock (zipadd can read and write whatever its user may), seccomp (zipadd may "
              "start processes and open network sockets)");
    // Unlike the archiver's list for the same version 2, this one has no item for device ioctl
    // control, so three items are expected, not four.
    EXPECT_EQ(missing_update_protections(2, true),
              "not in force here: Landlock's truncate control, Landlock's TCP rules, Landlock's signal and abstract "
              "socket scopes");  // Debian 12's own kernel
    EXPECT_EQ(missing_update_protections(5, true), "not in force here: Landlock's signal and abstract socket scopes");
    EXPECT_EQ(missing_update_protections(6, true), "");
}

}  // namespace
