#include "rar_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "file_writer.h"
#include "io.h"
#include "private_directory.h"
#include "program_run.h"
#include "rar_program.h"
#include "rar_traits.h"

namespace {

// How much of the start of an archive is searched for its signature (a
// self-extracting stub comes first).
constexpr std::uint64_t kSignatureSearch = 1024 * 1024UL;
// The archive's name in the private directory.
constexpr char kCopyName[] = "archive.rar";

// RAR archiver exit statuses.
constexpr int kRarWarning = 1;
constexpr int kRarChecksumError = 3;
constexpr int kRarLockedOrVolume = 4;
constexpr int kRarWriteError = 5;
constexpr int kRarNothingToDo = 10;
constexpr int kRarWrongPassword = 11;
constexpr int kRarStopped = 255;

Outcome fatal(const std::string& problem) {
    return {kFatalError, problem};
}

// Why an archive with these traits is left as it is; empty when the RAR
// archiver may update it.
std::string refusal(const RarTraits& traits) {
    switch (traits.format) {
        case RarTraits::Format::None:
            return "it is not a RAR archive";
        case RarTraits::Format::Rar4:
            return "it is in the format of RAR 4 and older, which the RAR archiver no longer writes correctly";
        case RarTraits::Format::Rar5:
            break;
    }
    if (traits.encrypted_headers) return "its headers are encrypted: without the password it cannot be read";
    if (traits.volume) return "it is one part of a multi-volume archive, which cannot be changed";
    if (traits.locked) return "it is locked against changes";
    return {};
}

// What the RAR archiver's exit `status` says went wrong.
std::string failure(int status) {
    switch (status) {
        case kRarWarning:
        case kRarChecksumError:
            return "the RAR archiver found it damaged";
        case kRarLockedOrVolume:
            return "the RAR archiver found it locked against changes";
        case kRarWriteError:
            return "the RAR archiver could not write the new archive";
        case kRarWrongPassword:
        case kRarStopped:
            return "the RAR archiver needs a password or an answer to update it";
        default:
            return "the RAR archiver failed on it (exit status " + std::to_string(status) + ")";
    }
}

// Copies the archive open as `from`, `length` bytes, into the private
// directory open as `directory`; `copy` is then the copy's status.
Outcome copy_archive_in(int from, std::uint64_t length, int directory, struct stat& copy) {
    const Fd made(openat(directory, kCopyName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made.valid()) return fatal(system_error("cannot copy it for the RAR archiver"));
    FileWriter writer(made.get());
    std::string problem = writer.append_copy(from, 0, length);
    if (problem.empty()) problem = writer.flush();
    if (!problem.empty()) return fatal(problem);
    if (fstat(made.get(), &copy) != 0) return fatal(system_error("cannot copy it for the RAR archiver"));
    return {};
}

// Copies the file to add into a folder of its own, `folder`, under its entry name.
Outcome copy_file_in(const FileToAdd& file, int directory, const std::string& folder) {
    if (mkdirat(directory, folder.c_str(), 0700) != 0) return fatal(system_error("cannot copy the files to add"));
    const Fd inner(openat(directory, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const Fd copy(inner.valid() ? openat(inner.get(), file.name.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                                : -1);
    if (!copy.valid()) return fatal(system_error("cannot copy the files to add"));
    FileWriter writer(copy.get());
    // Read as the ZIP format reads it, so that it is never taken torn.
    if (Outcome read = read_whole(file,
                                  [&](std::string_view piece) -> Outcome {
                                      if (std::string problem = writer.append(piece); !problem.empty())
                                          return fatal(problem);
                                      return {};
                                  });
        read.status != 0) {
        return read;
    }
    if (std::string problem = writer.flush(); !problem.empty()) return fatal(problem);
    const timespec times[2] = {{0, UTIME_OMIT}, file.status.st_mtim};
    if (fchmod(copy.get(), file.status.st_mode & 07777) != 0 || futimens(copy.get(), times) != 0) {
        return fatal(system_error("cannot copy the files to add"));
    }
    return {};
}

}  // namespace

Outcome write_rar(const OldArchive& old, const std::vector<FileToAdd>& files, bool replace, NewFile& out, bool& wrote) {
    wrote = false;
    const char* named = std::getenv("ZIPADD_RAR");
    const char* search_path = std::getenv("PATH");
    const std::string program =
        find_rar_program(rar_candidates(named != nullptr ? named : "", search_path != nullptr ? search_path : ""));
    if (program.empty()) return fatal(rar_missing_message(named != nullptr ? named : ""));

    // -ep: names without their folders; -o+/-o-: replace or keep an entry of
    // the same name; -cfg-: no settings or switches from the environment;
    // -c-: no comment shown; -r-: no recursion. Not -p-, which would encrypt
    // the added files with an empty password. A question (a password) finds
    // no terminal and an empty input, and the archiver gives up.
    std::vector<std::string> arguments = {"a", "-ep", replace ? "-o+" : "-o-", "-cfg-", "-c-", "-r-", "-idq"};
    if (old.fd >= 0) {
        std::string start;
        const std::uint64_t size = static_cast<std::uint64_t>(old.status.st_size);
        if (std::string problem = read_exactly(old.fd, 0, std::min(size, kSignatureSearch), start); !problem.empty()) {
            return fatal(problem);
        }
        const RarTraits traits = rar_traits(start);
        if (std::string refused = refusal(traits); !refused.empty()) return fatal(refused);
        // The archiver drops a recovery record unless asked to make one again.
        if (traits.recovery_record) arguments.emplace_back("-rr");
    }

    PrivateDirectory work(old.directory);
    if (std::string problem = work.create(); !problem.empty()) return fatal(problem);
    struct stat copy {};
    if (old.fd >= 0) {
        if (Outcome copied =
                copy_archive_in(old.fd, static_cast<std::uint64_t>(old.status.st_size), work.descriptor(), copy);
            copied.status != 0) {
            return copied;
        }
    }
    arguments.emplace_back("--");
    arguments.emplace_back(kCopyName);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string folder = std::to_string(i + 1);
        if (Outcome copied = copy_file_in(files[i], work.descriptor(), folder); copied.status != 0) return copied;
        arguments.push_back(folder + "/" + files[i].name);
    }

    std::string problem;
    const int status = run_program(program, arguments, work.descriptor(), work.descriptor(), problem);
    if (status < 0) return fatal(problem);
    if (status == kRarNothingToDo && !replace) return {};  // every name is there already, and stays
    if (status != 0) return fatal(failure(status));

    // The archiver writes a new file in the copy's place; a program that ends
    // well without doing so did not add anything.
    struct stat result {};
    if (fstatat(work.descriptor(), kCopyName, &result, AT_SYMLINK_NOFOLLOW) != 0 ||
        (old.fd >= 0 && result.st_ino == copy.st_ino && result.st_dev == copy.st_dev)) {
        return fatal(program + " ended well but wrote no new archive: is it the RAR archiver?");
    }
    // The archiver's result, in the private directory on the archive's file
    // system, becomes the new archive as it is: no copy.
    if (std::string taken = out.adopt(std::move(work), kCopyName); !taken.empty()) return fatal(taken);
    wrote = true;
    return {};
}
