#include "archive_update.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "archive_file.h"
#include "ascii.h"
#include "attributes.h"
#include "zip_layout.h"
#include "zip_sources.h"

namespace {

// How often an archive that an upload keeps changing is updated again.
constexpr int kChangedTries = 5;
// How often the lock is taken again after other additions put new files in place.
constexpr int kReplacedTries = 10000;

// A file to add, opened and checked before the archive is touched.
struct FileToAdd {
    std::string path;
    std::string name;  // the entry name: the file name without its directory
    int fd = -1;
    struct stat status {};
    std::unique_ptr<FileSource> source;
};

// The open files to add, closed at the end.
class FilesToAdd : public std::vector<FileToAdd> {
public:
    FilesToAdd() = default;
    FilesToAdd(const FilesToAdd&) = delete;
    FilesToAdd& operator=(const FilesToAdd&) = delete;
    ~FilesToAdd() {
        for (const FileToAdd& file : *this) {
            if (file.fd >= 0) (void)close(file.fd);
        }
    }
};

// A directory descriptor, closed at the end.
class Directory {
public:
    explicit Directory(const std::string& path) : fd_(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~Directory() {
        if (fd_ >= 0) (void)close(fd_);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// An archive opened by libzip, discarded at the end unless closed.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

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

// The file name after the last '/'.
std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory part, or "." when there is none.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool is_rar_name(const std::string& path) {
    return path.size() >= 4 && same_ignoring_ascii_case(std::string_view(path).substr(path.size() - 4), ".rar");
}

std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Opens a file to add, which must be a regular file: anything else (a FIFO,
// a device) is refused at once instead of read.
Outcome open_file(const std::string& path, FileToAdd& file) {
    file.path = path;
    file.name = base_name(path);
    file.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0) return {kOpenError, system_error("cannot read " + path)};
    if (fstat(file.fd, &file.status) != 0) return {kOpenError, system_error("cannot read " + path)};
    if (!S_ISREG(file.status.st_mode)) return {kOpenError, "cannot read " + path + ": not a regular file"};
    file.source = std::make_unique<FileSource>(file.fd, file.status);
    return {};
}

// Reads `length` bytes at `offset` of the archive.
bool read_exactly(int fd, std::uint64_t offset, std::uint64_t length, std::string& bytes) {
    bytes.resize(length);
    for (std::uint64_t done = 0; done < length;) {
        const ssize_t n = pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

// What the checks found out about an archive.
struct Layout {
    EndRecords end;
    std::uint64_t first_entry = 0;  // where the first entry begins
    std::string directory;          // the central directory's bytes
};

// Checks that the archive can be rewritten without losing or multiplying
// anything (see zip_layout.h). Returns what is wrong, or an empty string with
// `layout` filled in.
std::string check_layout(const ArchiveFile& archive, Layout& layout) {
    const auto size = static_cast<std::uint64_t>(archive.status().st_size);
    if (size == 0) return {};  // an empty file is an empty archive
    std::string bytes;
    const std::uint64_t tail = std::min(size, kEndRecordsSpan);
    if (!read_exactly(archive.descriptor(), size - tail, tail, bytes)) return system_error("cannot read it");
    if (std::string problem = read_end_records(bytes, size, layout.end); !problem.empty()) return problem;
    if (!read_exactly(archive.descriptor(), layout.end.directory_offset, layout.end.directory_size, layout.directory)) {
        return system_error("cannot read it");
    }
    return check_entries(layout.directory, layout.end, layout.first_entry);
}

// The most that the new archive may take: what it holds now and the files to
// add, with room for their headers. Only entries that share their data or
// headers grow beyond it when copied.
std::uint64_t size_limit(std::uint64_t archive_size, std::uint64_t entries, const FilesToAdd& files) {
    std::uint64_t limit = archive_size + 64 * 1024UL + entries * 64;
    for (const FileToAdd& file : files) {
        const auto size = static_cast<std::uint64_t>(file.status.st_size);
        limit += size + size / 8 + 4096 + 2 * file.name.size();
    }
    return limit;
}

// Adds every file under its name. With `replace`, every entry of that name
// gives way to it (an uploaded archive may hold several); without, any entry
// of that name stays and the file is left out.
Outcome add_entries(zip_t* archive, const FilesToAdd& files, bool replace) {
    for (const FileToAdd& file : files) {
        std::vector<zip_uint64_t> same_name;
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
            if (name != nullptr && file.name == name) same_name.push_back(static_cast<zip_uint64_t>(i));
        }
        if (!same_name.empty() && !replace) continue;
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = file.source->source(&error);
        const bool added = source != nullptr &&
                           (same_name.empty() ? zip_file_add(archive, file.name.c_str(), source, ZIP_FL_ENC_GUESS) >= 0
                                              : zip_file_replace(archive, same_name.front(), source, 0) == 0);
        if (!added) {
            const std::string message =
                source == nullptr ? zip_error_strerror(&error) : zip_error_strerror(zip_get_error(archive));
            zip_error_fini(&error);
            if (source != nullptr) zip_source_free(source);
            return {kFatalError, file.path + ": " + message};
        }
        zip_error_fini(&error);
        for (std::size_t i = 1; i < same_name.size(); ++i) {
            if (zip_delete(archive, same_name[i]) != 0) {
                return {kFatalError, file.path + ": " + zip_error_strerror(zip_get_error(archive))};
            }
        }
    }
    return {};
}

// Has libzip open the archive through `output` (with zip_open's `flags`);
// null, with `outcome` saying why, when it cannot.
Zip open_through(ArchiveSource& output, int flags, Outcome& outcome) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = output.source(&error);
    Zip archive(source == nullptr ? nullptr : zip_open_from_source(source, flags, &error));
    if (archive == nullptr) {
        if (source != nullptr) zip_source_free(source);
        outcome = {kFatalError, zip_error_strerror(&error)};
    }
    zip_error_fini(&error);
    return archive;
}

// Has libzip write the new archive through `output`, then explains a failure.
Outcome write_archive(Zip archive, const ArchiveSource& output, const FilesToAdd& files) {
    if (zip_close(archive.get()) == 0) {
        (void)archive.release();  // closed, and freed with it
        return {};
    }
    for (const FileToAdd& file : files) {
        if (file.source->changed()) return {kOpenError, "cannot read " + file.path + ": it changed while it was read"};
    }
    if (output.too_large()) {
        return {kFatalError, "its entries share their data; written out, it would grow far beyond its size"};
    }
    return {kFatalError, zip_error_strerror(zip_get_error(archive.get()))};
}

// What one pass came to: the outcome, or that the archive must be taken up again.
enum class Pass { Finished, Replaced, Changed };

// Creates the archive `name`, which did not exist. A rival creator may win
// the race to the name; then the pass ends Replaced, to add to its archive.
Pass create(int directory, const std::string& name, const Request& request, const FilesToAdd& files, Outcome& outcome) {
    const struct stat none {};
    ArchiveSource output(-1, none, directory, 0, size_limit(0, 0, files));
    Zip archive = open_through(output, ZIP_CREATE, outcome);
    if (archive == nullptr) return Pass::Finished;
    if (outcome = add_entries(archive.get(), files, request.replace); outcome.status != 0) return Pass::Finished;
    if (outcome = write_archive(std::move(archive), output, files); outcome.status != 0) {
        return Pass::Finished;
    }
    NewFile* written = output.written();
    if (written == nullptr) return Pass::Finished;  // nothing was added: no archive to make
    const mode_t mask = umask(0);
    (void)umask(mask);
    if (fchmod(written->descriptor(), 0666 & ~mask) != 0 || !written->flush(true)) {
        outcome = {kFatalError, written->error().empty() ? system_error("cannot set its mode") : written->error()};
        return Pass::Finished;
    }
    const DeferTermination defer;
    if (written->link_as(name)) return Pass::Finished;
    if (errno == EEXIST && written->error().empty()) return Pass::Replaced;
    outcome = {kFatalError, written->error()};
    return Pass::Finished;
}

// Updates the locked archive.
Pass update(const ArchiveFile& locked, int directory, const std::string& name, const Request& request,
            const FilesToAdd& files, Outcome& outcome) {
    Layout layout;
    if (const std::string problem = check_layout(locked, layout); !problem.empty()) {
        outcome = {kFatalError, problem};
        return Pass::Finished;
    }
    const auto size = static_cast<std::uint64_t>(locked.status().st_size);
    const EndRecords& end = layout.end;
    if (end.entries == 0 && end.start > 0) {
        outcome = {kFatalError, "data before the end record of an archive without entries"};
        return Pass::Finished;
    }
    ArchiveSource output(locked.descriptor(), locked.status(), directory, layout.first_entry,
                         size_limit(size, end.entries, files));
    output.cache(end.directory_offset, std::move(layout.directory));
    Zip archive = open_through(output, 0, outcome);
    if (archive == nullptr) return Pass::Finished;
    // libzip must see the archive that was checked.
    int comment_length = 0;
    const char* comment = zip_get_archive_comment(archive.get(), &comment_length, ZIP_FL_ENC_RAW | ZIP_FL_UNCHANGED);
    if (zip_get_num_entries(archive.get(), ZIP_FL_UNCHANGED) != static_cast<zip_int64_t>(end.entries) ||
        std::string(comment == nullptr ? "" : comment, static_cast<std::size_t>(comment_length)) != end.comment) {
        outcome = {kFatalError, "its end records are ambiguous"};
        return Pass::Finished;
    }
    if (outcome = add_entries(archive.get(), files, request.replace); outcome.status != 0) return Pass::Finished;
    if (outcome = write_archive(std::move(archive), output, files); outcome.status != 0) {
        return Pass::Finished;
    }
    NewFile* written = output.written();
    if (written == nullptr) return Pass::Finished;  // nothing to change
    if (const std::string problem = copy_attributes(locked.descriptor(), locked.status(), written->descriptor());
        !problem.empty() || !written->flush(true)) {
        outcome = {kFatalError, (problem.empty() ? written->error() : problem)};
        return Pass::Finished;
    }
    // The last look: from here to the rename is the one moment in which a
    // change by somebody who does not take the lock could still be lost.
    const DeferTermination defer;
    switch (locked.recheck()) {
        case ArchiveFile::State::Locked:
            break;
        case ArchiveFile::State::Deleted:
            outcome = {kFatalError, "it was deleted meanwhile"};
            return Pass::Finished;
        default:
            return Pass::Changed;
    }
    if (!written->replace(name)) outcome = {kFatalError, written->error()};
    return Pass::Finished;
}

}  // namespace

Outcome add_files(const Request& request) {
    if (is_rar_name(request.archive)) {
        return {kFatalError, "RAR archives can only be written by the RAR archiver"};
    }
    FilesToAdd files;
    files.reserve(request.files.size());
    for (const std::string& path : request.files) {
        files.emplace_back();
        if (Outcome opened = open_file(path, files.back()); opened.status != 0) return opened;
    }
    const std::string name = base_name(request.archive);
    const Directory directory(directory_of(request.archive));
    if (directory.fd() < 0) return {kFatalError, system_error("cannot open its directory")};
    if (name.empty() || name == "." || name == "..") return {kFatalError, "is not a file name"};

    bool may_create = true;  // only an archive that does not exist at the start is created
    int changed = 0;
    for (int replaced = 0; replaced < kReplacedTries; ++replaced) {
        Outcome outcome;
        Pass pass = Pass::Finished;
        {
            const ArchiveFile archive(directory.fd(), name);
            switch (archive.state()) {
                case ArchiveFile::State::Missing:
                    if (!may_create) return {kFatalError, "it was deleted meanwhile"};
                    pass = create(directory.fd(), name, request, files, outcome);
                    break;
                case ArchiveFile::State::Deleted:
                    return {kFatalError, "it was deleted meanwhile"};
                case ArchiveFile::State::Refused:
                    return {kFatalError, archive.problem()};
                case ArchiveFile::State::Replaced:
                    pass = Pass::Replaced;
                    break;
                case ArchiveFile::State::Locked:
                    pass = update(archive, directory.fd(), name, request, files, outcome);
                    break;
            }
        }
        may_create = false;
        if (pass == Pass::Finished) return outcome;
        if (pass == Pass::Changed && ++changed == kChangedTries) {
            return {kFatalError, "it kept changing while it was updated; left as it is"};
        }
    }
    return {kFatalError, "other additions kept replacing it"};
}
