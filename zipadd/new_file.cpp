#include "new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io.h"

std::string NewFile::create() {
    fd_ = openat(directory_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return {};
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return system_error("cannot create the new archive");
    for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
        name_ = unguessable_name(".zipadd-");
        fd_ = openat(directory_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ >= 0) return {};
    name_.clear();
    return system_error("cannot create the new archive");
}

NewFile::~NewFile() {
    if (fd_ >= 0) (void)close(fd_);  // unnamed: the file is gone with it
    if (!name_.empty()) (void)unlinkat(named_in_, name_.c_str(), 0);
}

std::string NewFile::adopt(PrivateDirectory work, const std::string& name) {
    const int adopted = openat(work.descriptor(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (adopted < 0 || fstat(adopted, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (adopted >= 0) (void)close(adopted);
        return "cannot take the new archive up: not a regular file it can open";
    }
    if (fd_ >= 0) (void)close(fd_);
    if (!name_.empty()) (void)unlinkat(named_in_, name_.c_str(), 0);
    fd_ = adopted;
    work_.emplace(std::move(work));
    named_in_ = work_->descriptor();
    name_ = name;
    return {};
}

std::string NewFile::sync() const {
    if (fsync(fd_) != 0) return system_error("cannot flush the new archive to disk");
    return {};
}

std::string NewFile::link_as(const std::string& name, bool& taken) {
    if (std::string problem = link_name(name, taken); !problem.empty() || taken) return problem;
    return flush_directory();
}

std::string NewFile::link_name(const std::string& name, bool& taken) {
    taken = false;
    int linked = -1;
    if (name_.empty()) {
        // An unnamed file gets a name through its /proc entry; linking it
        // through the descriptor itself needs a privilege.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        linked = linkat(AT_FDCWD, self.c_str(), directory_, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) linked = linkat(fd_, "", directory_, name.c_str(), AT_EMPTY_PATH);
    } else {
        linked = renameat2(named_in_, name_.c_str(), directory_, name.c_str(), RENAME_NOREPLACE);
        if (linked == 0) name_.clear();
    }
    if (linked == 0) return {};
    if (errno == EEXIST) {
        taken = true;
        return {};
    }
    return system_error("cannot name the new archive");
}

std::string NewFile::link_to_temporary_name() {
    for (int tries = 0; tries < 100; ++tries) {
        const std::string name = unguessable_name(".zipadd-");
        bool taken = false;
        if (std::string problem = link_name(name, taken); !problem.empty()) return problem;
        if (!taken) {
            name_ = name;
            return {};
        }
    }
    return "cannot name the new archive: no free name";
}

std::string NewFile::replace(const std::string& name) {
    if (name_.empty()) {
        if (std::string problem = link_to_temporary_name(); !problem.empty()) return problem;
    }
    if (renameat(named_in_, name_.c_str(), directory_, name.c_str()) != 0) {
        return system_error("cannot put the new archive in place");
    }
    name_.clear();
    return flush_directory();
}

std::string NewFile::flush_directory() const {
    // Flushing a directory needs a descriptor that may read it; a write-only
    // drop box gives none, and then the whole file system is flushed instead.
    const Fd readable(openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.valid()) {
        if (fsync(readable.get()) != 0) {
            return system_error("the new archive is in place, but the directory cannot be flushed to disk");
        }
    } else if (syncfs(fd_) != 0) {
        return system_error("the new archive is in place, but cannot be flushed to disk");
    }
    return {};
}
