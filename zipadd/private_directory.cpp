#include "private_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The mark on every working directory: an extended attribute, which no FTP
// user can set, so that a directory a user made with a look-alike name is
// never taken for a leftover.
constexpr char kMarkName[] = "user.zipadd";
constexpr char kMark[] = "working directory";

// Whether the directory open as `directory` bears the mark.
bool marked(int directory) {
    char value[sizeof kMark] = {};
    return fgetxattr(directory, kMarkName, value, sizeof value) == static_cast<ssize_t>(sizeof kMark - 1) &&
           std::string_view(value, sizeof kMark - 1) == kMark;
}

// The names in the directory open as `directory` that begin with `prefix`,
// without "." and "..".
std::vector<std::string> names_in(int directory, std::string_view prefix) {
    std::vector<std::string> names;
    const int listing = open_at(directory, ".", kDirectoryFlags);
    if (listing < 0) return names;
    DIR* stream = fdopendir(listing);
    if (stream == nullptr) {
        (void)close(listing);
        return names;
    }
    while (const dirent* entry = readdir(stream)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != ".." && name.substr(0, prefix.size()) == prefix) names.emplace_back(name);
    }
    (void)closedir(stream);
    return names;
}

// The deepest folder zipadd makes in a working directory: work/1/file.
constexpr int kDepth = 3;

// Empties the directory open as `directory`: its files, and its folders down
// to `depth` levels with what they hold (all that zipadd and the RAR
// archiver make there), never following a link. What cannot be removed stays.
// NOLINTNEXTLINE(misc-no-recursion): as deep as `depth`, which zipadd sets
void empty_directory(int directory, int depth = kDepth) {
    for (const std::string& name : names_in(directory, "")) {
        if (unlinkat(directory, name.c_str(), 0) == 0 || errno != EISDIR || depth <= 1) continue;
        const Fd folder(open_at(directory, name.c_str(), kDirectoryFlags));
        if (!folder.valid()) continue;
        empty_directory(folder.get(), depth - 1);
        (void)unlinkat(directory, name.c_str(), AT_REMOVEDIR);
    }
}

// Removes what runs that were killed left in the directory open as `parent`:
// working directories of this user that nobody holds locked. A marked one
// goes with what it holds; an unmarked one (a run killed before it could
// mark it, or a file system without user attributes) only when it is empty,
// so that a look-alike an FTP user made with files in it stays.
void remove_leftovers(int parent) {
    for (const std::string& name : names_in(parent, kPrivateDirectoryPrefix)) {
        const Fd leftover(open_at(parent, name.c_str(), kDirectoryFlags));
        struct stat status {};
        if (!leftover.valid() || fstat(leftover.get(), &status) != 0 || status.st_uid != geteuid() ||
            again_if_interrupted([&] { return flock(leftover.get(), LOCK_EX | LOCK_NB); }) != 0) {
            continue;
        }
        if (marked(leftover.get())) empty_directory(leftover.get());
        (void)unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

Problem PrivateDirectory::create() {
    remove_leftovers(parent_);
    for (int tries = 0; tries < 100; ++tries) {
        const std::string name = unguessable_name(kPrivateDirectoryPrefix);
        if (again_if_interrupted([&] { return mkdirat(parent_, name.c_str(), 0700); }) != 0) {
            if (errno == EEXIST) continue;
            return system_error("cannot make a working directory beside it");
        }
        Fd made(open_at(parent_, name.c_str(), kDirectoryFlags));
        // Another run took it for a leftover (empty, unmarked) and removed it
        // before it could be opened: another one is made.
        if (!made.valid() && errno == ENOENT) continue;
        if (!made.valid()) {
            const int error = errno;
            (void)unlinkat(parent_, name.c_str(), AT_REMOVEDIR);
            errno = error;
            return system_error("cannot make a working directory beside it");
        }
        // Another run may take it for a leftover before it is locked, and
        // remove it: then it has no links, and another one is made.
        struct stat status {};
        if (again_if_interrupted([&] { return flock(made.get(), LOCK_EX | LOCK_NB); }) == 0 &&
            fstat(made.get(), &status) == 0 && status.st_nlink > 0) {
            // Without the mark (a file system without user attributes), a
            // leftover is removed only when empty.
            (void)fsetxattr(made.get(), kMarkName, kMark, sizeof kMark - 1, 0);
            fd_ = std::move(made);
            name_ = name;
            return {};
        }
        (void)unlinkat(parent_, name.c_str(), AT_REMOVEDIR);  // if still there: this run made it
    }
    return "cannot make a working directory beside it";
}

PrivateDirectory::~PrivateDirectory() {
    if (!fd_.valid()) return;
    empty_directory(fd_.get());
    (void)unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
}
