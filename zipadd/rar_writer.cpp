#include "rar_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "attributes.h"
#include "confined_run.h"
#include "file_writer.h"
#include "io.h"
#include "private_directory.h"
#include "rar_check.h"
#include "rar_listing.h"
#include "rar_program.h"
#include "settings.h"
#include "update_confinement.h"

namespace {

// The folder in the private directory that the archiver works in, and the
// archive's name there.
constexpr char kWorkFolder[] = "work";
constexpr char kCopyName[] = "archive.rar";
constexpr char kResultPath[] = "work/archive.rar";

// Why an archive with this listing is left as it is; none when the RAR
// archiver may update it.
Problem refusal(const RarListing& listing) {
    if (listing.encrypted_headers) return "its headers are encrypted: without the password it cannot be read";
    if (listing.volume) return "it is one part of a multi-volume archive, which cannot be changed";
    if (listing.locked) return "it is locked against changes";
    return {};
}

// The listing of the RAR archive open as `fd`, `size` bytes long.
Problem read_listing(int fd, std::uint64_t size, RarListing& listing) {
    const ReadAt read = [fd](std::uint64_t offset, std::size_t length, std::string& bytes) -> std::string {
        bytes.resize(length);
        const std::int64_t got = read_at(fd, bytes.data(), length, offset);
        if (got < 0) return system_error("cannot read it");
        bytes.resize(static_cast<std::size_t>(got));
        return {};
    };
    return read_rar_listing(read, size, listing);
}

// Gives the file or directory open as `fd` to `owner`, if there is one.
Problem hand_over(int fd, const std::optional<Identity>& owner) {
    if (owner && fchown(fd, owner->uid, owner->gid) != 0) {
        return system_error("cannot hand the working directory to the RAR archiver's user");
    }
    return {};
}

// Whom the archiver runs as: a user of its own when zipadd is root (never
// root itself), else zipadd's own user (none).
Problem archiver_identity(const RarSettings& settings, std::optional<Identity>& identity) {
    identity.reset();
    if (geteuid() != 0) return {};
    std::string passwd;
    const Fd file(open("/etc/passwd", O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (file.valid() && fstat(file.get(), &status) == 0) {
        (void)read_exactly(file.get(), 0, static_cast<std::uint64_t>(status.st_size), passwd);
    }
    identity = find_identity(passwd, settings.user);
    if (!identity) {
        return "the RAR archiver runs as the user " + settings.user +
               ", which does not exist here (create it: adduser --system --group --no-create-home " + settings.user +
               "; or name another in ZIPADD_RAR_USER)";
    }
    if (identity->uid == 0 || identity->gid == 0) {
        return "ZIPADD_RAR_USER names root, which the RAR archiver never runs as";
    }
    return {};
}

// The path of the directory open as `fd`, for the archiver's HOME; "." when
// the system cannot tell.
std::string path_of(int fd) {
    std::string path(4096, '\0');
    const ssize_t length = readlink(descriptor_path(fd).c_str(), path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return ".";
    path.resize(static_cast<std::size_t>(length));
    return path;
}

// Copies the archive open as `from`, `length` bytes, into the working
// folder open as `directory`, for `owner`; `copy` is then the copy's status,
// and `made` holds it open, so that no other file can have its number while
// the archiver runs.
Problem copy_archive_in(int from, std::uint64_t length, int directory, const std::optional<Identity>& owner, Fd& made,
                        struct stat& copy) {
    made = Fd(open_at(directory, kCopyName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made.valid()) return system_error("cannot copy it for the RAR archiver");
    FileWriter writer(made.get());
    if (Problem problem = writer.append_copy(from, 0, length)) return problem;
    if (Problem problem = writer.flush()) return problem;
    if (Problem problem = hand_over(made.get(), owner)) return problem;
    if (fstat(made.get(), &copy) != 0) return system_error("cannot copy it for the RAR archiver");
    return {};
}

// Copies the file to add into a folder of its own, `folder`, under its entry
// name, for `owner`; `copied` then says what the archiver was handed. An
// Outcome, as a file to add that cannot be read is one of its own.
Outcome copy_file_in(const FileToAdd& file, int directory, const std::string& folder,
                     const std::optional<Identity>& owner, AddedFile& copied) {
    if (again_if_interrupted([&] { return mkdirat(directory, folder.c_str(), 0700); }) != 0)
        return fatal(system_error("cannot copy the files to add"));
    const Fd inner(open_at(directory, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const Fd copy(inner.valid() ? open_at(inner.get(), file.name.c_str(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                                : -1);
    if (!copy.valid()) return fatal(system_error("cannot copy the files to add"));
    if (Problem problem = hand_over(inner.get(), owner)) return fatal(problem);
    if (Problem problem = hand_over(copy.get(), owner)) return fatal(problem);
    FileWriter writer(copy.get());
    copied = AddedFile{file.name, 0, 0};
    uLong crc = crc32(0, nullptr, 0);
    // Read as the ZIP format reads it, so that it is never taken torn.
    if (Outcome read = read_whole(file,
                                  [&](std::string_view piece) {
                                      crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()),
                                                  static_cast<uInt>(piece.size()));
                                      copied.size += piece.size();
                                      return writer.append(piece);
                                  });
        read.status != 0) {
        return read;
    }
    if (Problem problem = writer.flush()) return fatal(problem);
    copied.crc = static_cast<std::uint32_t>(crc);
    const timespec times[2] = {{0, UTIME_OMIT}, file.status.st_mtim};
    if (fchmod(copy.get(), file.status.st_mode & 07777) != 0 || futimens(copy.get(), times) != 0) {
        return fatal(system_error("cannot copy the files to add"));
    }
    return {};
}

// Checks the archiver's result in the working folder open as `directory`
// before it may become the new archive, and takes it back from the
// archiver's user: a regular file, not the copy it was given (`copy`, if
// any), no larger than the archiver's file size limit, and entry by entry
// the archive that went in (`before`, if there was one) with `added` added.
// Then it is zipadd's user's, and holds none of the attributes its owner
// could set.
Problem take_result(int directory, const struct stat* copy, const RarListing* before,
                    const std::vector<AddedFile>& added, bool replace, const ArchiverLimits& limits,
                    const std::string& program) {
    const Fd result(open_at(directory, kCopyName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!result.valid() || fstat(result.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (copy != nullptr && status.st_ino == copy->st_ino && status.st_dev == copy->st_dev)) {
        return program + " ended well but wrote no new archive: is it the RAR archiver?";
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > limits.file_size) return "the RAR archiver's result is larger than the archive could become";
    RarListing after;
    if (Problem problem = read_listing(result.get(), size, after)) {
        return "the RAR archiver's result cannot be checked: " + problem.reason();
    }
    if (Problem difference = first_difference(before, after, added, replace)) return difference;
    if (fchown(result.get(), geteuid(), getegid()) != 0 || fchmod(result.get(), 0600) != 0) {
        return system_error("cannot take the new archive back from the RAR archiver's user");
    }
    return remove_owner_attributes(result.get());
}

// The RAR archiver to run: its path, its file open to be started from, and
// whom it runs as.
struct Archiver {
    std::string program;
    Fd file;
    std::optional<Identity> identity;
};

// The first candidate that is a regular file the user may execute; none
// when there is none.
std::optional<std::string> find_rar_program(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        struct stat status {};
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

Problem find_archiver(const RarSettings& settings, Archiver& archiver) {
    const std::optional<std::string> program = find_rar_program(rar_candidates(settings.named, settings.search_path));
    if (!program) return rar_missing_message(settings.named);
    archiver.program = *program;
    if (Problem problem = archiver_identity(settings, archiver.identity)) return problem;
    archiver.file = Fd(open(program->c_str(), O_RDONLY | O_CLOEXEC));
    if (!archiver.file.valid()) return system_error("cannot open the RAR archiver " + *program);
    char start[2] = {};
    const std::int64_t got = read_at(archiver.file.get(), start, sizeof start, 0);
    return not_startable(*program, std::string_view(start, got > 0 ? static_cast<std::size_t>(got) : 0));
}

// The archiver's words: add `names` (the files as it finds them in its
// folder) to the copy. -ep: names without their folders; -o+/-o-: replace or
// keep an entry of the same name; -cfg-: no settings or switches from the
// environment; -c-: no comment shown; -r-: no recursion; -ts: every time of
// every entry kept (the archiver writes the entries that stay anew, and
// would drop their creation and access times); -rr: a recovery record
// again, where the archive had one, which the archiver drops unless asked.
// Not -p-, which would encrypt the added files with an empty
// password. A question (a password) finds no terminal and an empty input,
// and the archiver gives up.
std::vector<std::string> rar_update_arguments(bool replace, bool recovery_record,
                                              const std::vector<std::string>& names) {
    std::vector<std::string> arguments = {"a", "-ep", replace ? "-o+" : "-o-", "-cfg-", "-c-", "-r-", "-idq", "-ts"};
    if (recovery_record) arguments.emplace_back("-rr");
    arguments.emplace_back("--");
    arguments.emplace_back(kCopyName);
    arguments.insert(arguments.end(), names.begin(), names.end());
    return arguments;
}

// Makes the folder the archiver works in, `folder`, inside the private
// directory `work`, which stays zipadd's (its lock and mark with it): only
// the folder is handed to the archiver's user.
Problem make_work_folder(PrivateDirectory& work, const std::optional<Identity>& identity, Fd& folder) {
    if (Problem problem = work.create()) return problem;
    if (again_if_interrupted([&] { return mkdirat(work.descriptor(), kWorkFolder, 0700); }) != 0) {
        return system_error("cannot make a working directory beside it");
    }
    folder = Fd(open_at(work.descriptor(), kWorkFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return system_error("cannot make a working directory beside it");
    return hand_over(folder.get(), identity);
}

// Runs the archiver, confined, and tells how it ended: a failure, or its
// exit status in `end` (not 0 under -o- when every name is there already).
Problem run_archiver(const ConfinedProgram& run, bool replace, ArchiverEnd& end) {
    if (Problem problem = run_confined(run, end)) return problem;
    struct statvfs space {};
    const std::uint64_t available = fstatvfs(run.directory, &space) == 0
                                        ? static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize
                                        : std::numeric_limits<std::uint64_t>::max();
    return archiver_failure(end, run.limits, !replace, available);
}

}  // namespace

Outcome write_rar(const OldArchive& old, const std::vector<FileToAdd>& files, bool replace,
                  const UpdateSettings& settings, NewFile& out) {
    Archiver archiver;
    if (Problem problem = find_archiver(settings.rar, archiver)) return fatal(problem);
    // Before a byte of the archive is read.
    if (Problem problem = confine_update(old.directory, old.fd, archiver.file.get())) return fatal(problem);
    const auto old_size = static_cast<std::uint64_t>(old.fd >= 0 ? old.status.st_size : 0);
    RarListing before;
    if (old.fd >= 0) {
        if (Problem problem = read_listing(old.fd, old_size, before)) return fatal(problem);
        if (Problem refused = refusal(before)) return fatal(refused);
    }

    PrivateDirectory work(old.directory);
    Fd folder;
    if (Problem problem = make_work_folder(work, archiver.identity, folder)) return fatal(problem);
    Fd copied_archive;
    struct stat copy {};
    if (old.fd >= 0) {
        if (Problem problem =
                copy_archive_in(old.fd, old_size, folder.get(), archiver.identity, copied_archive, copy)) {
            return fatal(problem);
        }
    }
    std::vector<std::string> names;
    std::vector<AddedFile> added(files.size());
    std::uint64_t input = old_size;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = std::to_string(i + 1);
        if (Outcome copied = copy_file_in(files[i], folder.get(), name, archiver.identity, added[i]);
            copied.status != 0) {
            return copied;
        }
        names.push_back(name + "/" + files[i].name);
        input += static_cast<std::uint64_t>(files[i].status.st_size);
    }

    const unsigned processors = static_cast<unsigned>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    const ConfinedProgram run{archiver.file.get(),
                              archiver.program,
                              rar_update_arguments(replace, before.recovery_record, names),
                              archiver_environment(settings.rar.environment, path_of(folder.get())),
                              folder.get(),
                              work.descriptor(),
                              archiver.identity,
                              archiver_limits(input, settings.rar.time_limit, processors)};
    ArchiverEnd end;
    if (Problem problem = run_archiver(run, replace, end)) return fatal(problem);
    if (end.exit_status != 0) return {};  // -o- and every name is there already: nothing to change

    if (Problem problem = take_result(folder.get(), old.fd >= 0 ? &copy : nullptr, old.fd >= 0 ? &before : nullptr,
                                      added, replace, run.limits, archiver.program)) {
        return fatal(problem);
    }
    // The archiver's result, in the private directory on the archive's file
    // system, becomes the new archive as it is: no copy.
    if (Problem taken = out.adopt(std::move(work), kResultPath)) return fatal(taken);
    out.set_complete();
    return {};
}
