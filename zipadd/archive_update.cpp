#include "archive_update.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { (void)std::fclose(file); }  // read only: nothing to lose
};
using File = std::unique_ptr<std::FILE, FileCloser>;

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
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".rar";
}

// Opens a file to add, which must be a readable regular file.
File open_regular(const std::string& path, std::string& error) {
    File file(std::fopen(path.c_str(), "rbe"));
    struct stat status {};
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
    } else if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "cannot read " + path + ": not a regular file";
        file.reset();
    }
    return file;
}

// Holds an exclusive lock on a directory while it lives: additions to
// archives there wait for each other, and no lock file is ever created.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& dir) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
            }
        }
    }
    ~DirectoryLock() {
        if (fd_ >= 0) close(fd_);  // releases the lock
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

// Keeps termination signals waiting while it lives, so that writing the new
// archive always ends in the rename or the removal of its temporary file.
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

std::string zip_message(zip_error_t* error) {
    return zip_error_strerror(error);
}

}  // namespace

Outcome add_files(const Request& request) {
    if (is_rar_name(request.archive)) {
        return {kFatalError, request.archive + ": RAR archives can only be written by the RAR archiver"};
    }
    // Every file is opened before the archive is touched.
    std::vector<File> files;
    for (const std::string& path : request.files) {
        std::string error;
        files.push_back(open_regular(path, error));
        if (!files.back()) return {kOpenError, error};
    }

    const DirectoryLock lock(directory_of(request.archive));
    if (!lock.held()) {
        return {kFatalError, "cannot lock the directory of " + request.archive + ": " + std::strerror(errno)};
    }
    int code = 0;
    zip_t* archive = zip_open(request.archive.c_str(), ZIP_CREATE, &code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        Outcome outcome{kFatalError, request.archive + ": " + zip_message(&error)};
        zip_error_fini(&error);
        return outcome;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        zip_source_t* source = zip_source_filep(archive, files[i].get(), 0, -1);
        if (source == nullptr) {
            Outcome outcome{kFatalError, request.files[i] + ": " + zip_message(zip_get_error(archive))};
            zip_discard(archive);
            return outcome;
        }
        (void)files[i].release();  // the source closes it now
        const zip_flags_t flags = ZIP_FL_ENC_GUESS | (request.replace ? ZIP_FL_OVERWRITE : 0);
        if (zip_file_add(archive, base_name(request.files[i]).c_str(), source, flags) < 0) {
            zip_source_free(source);
            if (!request.replace && zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_EXISTS) {
                zip_error_clear(archive);  // -o-: the existing entry stays
                continue;
            }
            Outcome outcome{kFatalError, request.files[i] + ": " + zip_message(zip_get_error(archive))};
            zip_discard(archive);
            return outcome;
        }
    }
    const DeferTermination defer;
    if (zip_close(archive) != 0) {
        Outcome outcome{kFatalError, request.archive + ": " + zip_message(zip_get_error(archive))};
        zip_discard(archive);
        return outcome;
    }
    return {};
}
