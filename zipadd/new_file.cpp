#include "new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io.h"

namespace {

// The new file's name in a private directory.
constexpr char kNewName[] = "new";

}  // namespace

Problem NewFile::create() {
    fd_ = open_at(directory_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return {};
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return system_error("cannot create the new archive");
    // Where the file system cannot make unnamed files, the file has a name
    // from the start, in a private directory that a later run recognises and
    // removes should this one be killed.
    if (Problem problem = make_private_directory()) return problem;
    fd_ = open_at(named_in_, kNewName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return system_error("cannot create the new archive");
    name_ = kNewName;
    return {};
}

NewFile::~NewFile() {
    if (fd_ >= 0) (void)close(fd_);  // unnamed: the file is gone with it
    if (!name_.empty()) (void)unlinkat(named_in_, name_.c_str(), 0);
}

Problem NewFile::make_private_directory() {
    if (work_) return {};
    work_.emplace(directory_);
    if (Problem problem = work_->create()) {
        work_.reset();
        return problem;
    }
    named_in_ = work_->descriptor();
    return {};
}

Problem NewFile::adopt(PrivateDirectory work, const std::string& name) {
    const int adopted = open_at(work.descriptor(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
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

Problem NewFile::sync() const {
    if (again_if_interrupted([&] { return fsync(fd_); }) != 0)
        return system_error("cannot flush the new archive to disk");
    return {};
}

Problem NewFile::link_as(const std::string& name, bool& taken) {
    taken = false;
    int linked = -1;
    if (name_.empty()) {
        linked = link_unnamed(directory_, name);
    } else {
        linked = again_if_interrupted(
            [&] { return renameat2(named_in_, name_.c_str(), directory_, name.c_str(), RENAME_NOREPLACE); });
        if (linked == 0) name_.clear();
    }
    if (linked == 0) return {};
    if (errno == EEXIST) {
        taken = true;
        return {};
    }
    return system_error("cannot name the new archive");
}

int NewFile::link_unnamed(int directory, const std::string& name) const {
    // Through its /proc entry; linking it through the descriptor itself needs a privilege.
    const std::string self = descriptor_path(fd_);
    const int linked = again_if_interrupted(
        [&] { return linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW); });
    if (linked == 0 || errno != ENOENT) return linked;
    return again_if_interrupted([&] { return linkat(fd_, "", directory, name.c_str(), AT_EMPTY_PATH); });
}

Problem NewFile::replace(const std::string& name) {
    if (name_.empty()) {
        // A rename needs a name to move; it is made in a private directory,
        // so that a kill before the rename leaves nothing another run would
        // not recognise and remove.
        if (Problem problem = make_private_directory()) return problem;
        if (link_unnamed(named_in_, kNewName) != 0) return system_error("cannot name the new archive");
        name_ = kNewName;
    }
    if (again_if_interrupted([&] { return renameat(named_in_, name_.c_str(), directory_, name.c_str()); }) != 0) {
        return system_error("cannot put the new archive in place");
    }
    name_.clear();
    return {};
}

Problem NewFile::flush_directory() const {
    // Flushing a directory needs a descriptor that may read it; a write-only
    // drop box gives none, and then the whole file system is flushed instead.
    const Fd readable(open_at(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.valid()) {
        if (again_if_interrupted([&] { return fsync(readable.get()); }) != 0) {
            return system_error("the new archive is in place, but the directory cannot be flushed to disk");
        }
    } else if (again_if_interrupted([&] { return syncfs(fd_); }) != 0) {
        return system_error("the new archive is in place, but cannot be flushed to disk");
    }
    return {};
}
