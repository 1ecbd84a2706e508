#include "archive_update.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "archive_file.h"
#include "ascii.h"
#include "attributes.h"
#include "directory_walk.h"
#include "filename.h"
#include "files_to_add.h"
#include "io.h"
#include "new_file.h"
#include "rar_writer.h"
#include "update_confinement.h"
#include "zip_writer.h"

namespace {

// How often an archive that an upload keeps changing is written again: each
// time costs a whole new archive.
constexpr int kChangedTries = 5;
// How many passes at most: each one after the first follows a change, or
// another addition that put its new archive in place first.
constexpr int kMostPasses = 10000;

// Keeps termination signals waiting while it lives, so that naming the new
// archive always ends with the name it is meant to have.
class DeferTermination {
public:
    DeferTermination() {
        sigset_t signals;
        sigemptyset(&signals);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&signals, sig);
        (void)sigprocmask(SIG_BLOCK, &signals, &previous_);
    }
    ~DeferTermination() { (void)sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    DeferTermination(const DeferTermination&) = delete;
    DeferTermination& operator=(const DeferTermination&) = delete;

private:
    sigset_t previous_{};
};

bool is_rar_name(const std::string& path) {
    return same_ignoring_ascii_case(extension(path, kPosixPathRules), ".rar");
}

// The mode a new file gets: what the umask leaves of 0666.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    (void)umask(mask);
    return 0666 & ~mask;
}

// The outcome of an addition whose new archive has its name: done once the
// directory is flushed; when it cannot be, the archive is still the new one,
// which is not "as it was".
Outcome flushed(const NewFile& written) {
    if (Problem problem = written.flush_directory()) return {kNotDurable, problem.reason()};
    return {};
}

// One pass: writes the new archive, from the locked one or (with none)
// from nothing, and puts it in place: as `name` when there was none, unless a
// rival creator made it meanwhile; else in place of the locked one, if that
// is still there unchanged. Returns the outcome of the addition, or none
// when the archive is to be taken up again: it changed, or the rival's is
// there now.
std::optional<Outcome> attempt(WriteArchive write, ArchiveFile* locked, int directory, const std::string& name,
                               const Request& request, const std::vector<FileToAdd>& files,
                               const UpdateSettings& settings) {
    NewFile written(directory);
    if (Problem problem = written.create()) return fatal(problem);
    const OldArchive old = locked != nullptr ? OldArchive{locked->descriptor(), locked->status(), directory}
                                             : OldArchive{-1, {}, directory};
    Outcome outcome = write(old, files, request.replace, settings, written);
    // What was read of an archive that changed meanwhile says nothing: take the new content up.
    if (outcome.status == kFatalError && locked != nullptr && locked->changed_since_locked()) {
        return std::nullopt;
    }
    if (outcome.status != 0 || !written.complete()) return outcome;  // failed, or nothing to change
    Problem problem;
    if (locked == nullptr) {
        if (fchmod(written.descriptor(), new_file_mode()) != 0) problem = system_error("cannot set its mode");
    } else {
        problem = copy_attributes(locked->descriptor(), locked->status(), written.descriptor());
    }
    if (!problem) problem = written.sync();
    if (problem) return fatal(problem);
    const DeferTermination defer;
    if (locked == nullptr) {
        bool taken = false;  // a rival creator named its archive first
        if (Problem failed = written.link_as(name, taken)) return fatal(failed);
        if (taken) return std::nullopt;
        return flushed(written);
    }
    // The last look: from here to the rename is the one moment in which a
    // change by somebody who does not take the lock could still be lost.
    // (Deleted meanwhile, it is found missing by the next pass.)
    if (!locked->unchanged()) return std::nullopt;
    if (Problem failed = written.replace(name)) return fatal(failed);
    return flushed(written);
}

}  // namespace

Outcome add_files(const Request& request, const UpdateSettings& settings) {
    const WriteArchive write = is_rar_name(request.archive) ? write_rar : write_zip;
    std::vector<FileToAdd> files;
    if (Outcome opened = open_files(request.files, files); opened.status != 0) return opened;
    const std::string name(file_name_part(request.archive, kPosixPathRules));
    Fd directory;
    if (Problem problem =
            open_directory(std::string(directory_part(request.archive, kPosixPathRules)), settings.tree, directory)) {
        return fatal(problem);
    }
    if (name.empty() || name == "." || name == "..") return fatal("is not a file name");

    const ArchiveFile::Deadline deadline = std::chrono::steady_clock::now() + settings.lock_wait;
    int changed = 0;  // passes cut short by a change (or by a rival creator, once at most)
    for (int pass = 0; pass < kMostPasses; ++pass) {
        ArchiveFile archive(directory.get(), name, deadline);
        // A ZIP archive is parsed here: zipadd confines itself before it
        // reads a byte of it (for a RAR archive, write_rar does, once it
        // holds the archiver).
        if (write == write_zip &&
            (archive.state() == ArchiveFile::State::Locked || archive.state() == ArchiveFile::State::Missing)) {
            if (Problem problem = confine_update(directory.get(), archive.descriptor(), -1)) {
                return fatal(problem);
            }
        }
        std::optional<Outcome> done;
        switch (archive.state()) {
            case ArchiveFile::State::Missing:
                // Only an archive that did not exist at the start is made.
                if (pass > 0) return fatal("it was deleted meanwhile");
                if (!settings.create) return fatal("it does not exist (ZIPADD_CREATE=no)");
                done = attempt(write, nullptr, directory.get(), name, request, files, settings);
                break;
            case ArchiveFile::State::Deleted:
                return fatal("it was deleted meanwhile");
            case ArchiveFile::State::Refused:
                return fatal(archive.problem());
            case ArchiveFile::State::Replaced:
                continue;  // another addition's new archive: the next pass opens it
            case ArchiveFile::State::Locked:
                if (changed == kChangedTries) return fatal("it kept changing while it was updated; left as it is");
                done = attempt(write, &archive, directory.get(), name, request, files, settings);
                break;
        }
        if (done) return *std::move(done);
        ++changed;
        archive.yield_to_writer(deadline);
    }
    return fatal("other additions kept replacing it");
}
