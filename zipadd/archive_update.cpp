#include "archive_update.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// How often an archive that an upload keeps changing is updated again.
constexpr int kChangedTries = 5;
// How often the lock is taken again after other additions put new files in place.
constexpr int kReplacedTries = 10000;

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
    if (std::string problem = written.flush_directory(); !problem.empty()) return {kNotDurable, problem};
    return {};
}

// What one pass came to: finished, with the outcome of the addition; or the
// archive must be taken up again, because another run replaced it or
// somebody changed it.
struct Pass {
    enum class End { Finished, Replaced, Changed } end = End::Finished;
    Outcome outcome;  // when Finished
};

Pass finished(Outcome outcome) {
    return {Pass::End::Finished, std::move(outcome)};
}

Pass again(Pass::End why) {
    return {why, {}};
}

// Writes the new archive, from the locked one or (with none) from nothing,
// and puts it in place: as `name` when there was none, which a rival creator
// may have made meanwhile (then the pass ends Replaced, to add to its
// archive); else in place of the locked one, if that is still there unchanged.
Pass attempt(WriteArchive write, ArchiveFile* locked, int directory, const std::string& name, const Request& request,
             const std::vector<FileToAdd>& files, const UpdateSettings& settings) {
    NewFile written(directory);
    if (std::string problem = written.create(); !problem.empty()) return finished({kFatalError, problem});
    const OldArchive old = locked != nullptr ? OldArchive{locked->descriptor(), locked->status(), directory}
                                             : OldArchive{-1, {}, directory};
    Outcome outcome = write(old, files, request.replace, settings, written);
    // What was read of an archive that changed meanwhile says nothing: take the new content up.
    if (outcome.status == kFatalError && locked != nullptr && locked->changed_since_locked()) {
        return again(Pass::End::Changed);
    }
    if (outcome.status != 0 || !written.complete()) return finished(outcome);  // failed, or nothing to change
    std::string problem;
    if (locked == nullptr) {
        if (fchmod(written.descriptor(), new_file_mode()) != 0) problem = system_error("cannot set its mode");
    } else {
        problem = copy_attributes(locked->descriptor(), locked->status(), written.descriptor());
    }
    if (problem.empty()) problem = written.sync();
    if (!problem.empty()) return finished({kFatalError, problem});
    const DeferTermination defer;
    if (locked == nullptr) {
        bool taken = false;  // a rival creator named its archive first
        if (std::string failed = written.link_as(name, taken); !failed.empty()) return finished({kFatalError, failed});
        if (taken) return again(Pass::End::Replaced);
        return finished(flushed(written));
    }
    // The last look: from here to the rename is the one moment in which a
    // change by somebody who does not take the lock could still be lost.
    switch (locked->recheck()) {
        case ArchiveFile::Recheck::Unchanged:
            break;
        case ArchiveFile::Recheck::Deleted:
            return finished({kFatalError, "it was deleted meanwhile"});
        case ArchiveFile::Recheck::Changed:
            return again(Pass::End::Changed);
    }
    if (std::string failed = written.replace(name); !failed.empty()) return finished({kFatalError, failed});
    return finished(flushed(written));
}

}  // namespace

Outcome add_files(const Request& request, const UpdateSettings& settings) {
    const WriteArchive write = is_rar_name(request.archive) ? write_rar : write_zip;
    std::vector<FileToAdd> files;
    if (Outcome opened = open_files(request.files, files); opened.status != 0) return opened;
    const std::string name(file_name_part(request.archive, kPosixPathRules));
    Fd directory;
    if (std::string problem =
            open_directory(std::string(directory_part(request.archive, kPosixPathRules)), settings.tree, directory);
        !problem.empty()) {
        return {kFatalError, problem};
    }
    if (name.empty() || name == "." || name == "..") return {kFatalError, "is not a file name"};

    const ArchiveFile::Deadline deadline = std::chrono::steady_clock::now() + settings.lock_wait;
    // Only an archive that does not exist at the start is created.
    bool may_create = settings.create;
    int changed = 0;
    for (int replaced = 0; replaced < kReplacedTries; ++replaced) {
        ArchiveFile archive(directory.get(), name, deadline);
        // A ZIP archive is parsed here: zipadd confines itself before it
        // reads a byte of it (for a RAR archive, write_rar does, once it
        // holds the archiver).
        if (write == write_zip &&
            (archive.state() == ArchiveFile::State::Locked || archive.state() == ArchiveFile::State::Missing)) {
            if (std::string problem = confine_update(directory.get(), archive.descriptor(), -1); !problem.empty()) {
                return {kFatalError, problem};
            }
        }
        Pass pass;
        switch (archive.state()) {
            case ArchiveFile::State::Missing:
                if (replaced == 0 && !may_create) return {kFatalError, "it does not exist (ZIPADD_CREATE=no)"};
                if (!may_create) return {kFatalError, "it was deleted meanwhile"};
                pass = attempt(write, nullptr, directory.get(), name, request, files, settings);
                break;
            case ArchiveFile::State::Deleted:
                return {kFatalError, "it was deleted meanwhile"};
            case ArchiveFile::State::Refused:
                return {kFatalError, archive.problem()};
            case ArchiveFile::State::Replaced:
                pass = again(Pass::End::Replaced);
                break;
            case ArchiveFile::State::Locked:
                pass = attempt(write, &archive, directory.get(), name, request, files, settings);
                break;
        }
        may_create = false;
        if (pass.end == Pass::End::Finished) return pass.outcome;
        if (pass.end == Pass::End::Changed && ++changed == kChangedTries) {
            return {kFatalError, "it kept changing while it was updated; left as it is"};
        }
        if (pass.end == Pass::End::Changed) archive.yield_to_writer(deadline);
    }
    return {kFatalError, "other additions kept replacing it"};
}
