/*
 * Keeps a map from inotify watch descriptors to directory paths in step with a changing tree. The
 * walk in add fills it, path_of reads it to turn an event into a path, and renamed, left and
 * forget correct it as directories move or vanish. open must succeed first, since add and left
 * work on its inotify instance.
 */
#include "tree_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "watch_rules.h"

namespace {

// What a watch reports: an upload's end (a close after writing), and the
// creation and renames that change the tree.
constexpr std::uint32_t kEvents =
    IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

bool TreeWatch::open(std::string* err) {
    inotify_ = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_.valid()) *err = system_error("cannot watch for uploads");
    return inotify_.valid();
}

bool TreeWatch::add(const std::string& path, const FoundFile& found, std::string* err) {
    bool all = true;
    // Each failure overwrites err, so the caller gets the last one, while a single failure is
    // enough to make the result false.
    const auto failed = [&](const std::string& where) {
        *err = system_error("cannot watch " + where);
        all = false;
    };
    // Each directory is opened from its parent's descriptor, held until it is watched.
    std::vector<std::pair<int, std::string>> directories;
    const int top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        failed(path);
        return false;
    }
    directories.emplace_back(top, path);
    while (!directories.empty()) {
        auto [fd, directory] = std::move(directories.back());
        directories.pop_back();
        // The watch comes before the listing: a file written in between is
        // seen by one or the other.
        const int wd = inotify_add_watch(inotify_.get(), descriptor_path(fd).c_str(), kEvents);
        if (wd < 0) {
            failed(directory);
            close(fd);
            continue;
        }
        // inotify returns the same descriptor for a directory it already watches, so a second
        // walk, as after a queue overflow, refreshes this path and adds no duplicate.
        paths_[wd] = directory;
        // On success the listing owns fd and closedir closes it; on failure fd must still be
        // closed here.
        DIR* listing = fdopendir(fd);
        if (listing == nullptr) {
            failed(directory);
            close(fd);
            continue;
        }
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat status {};
            // An entry that vanished since readdir is skipped without counting as a failure. A
            // symbolic link is examined itself, so it matches neither branch below.
            if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            std::string child = directory;
            child += '/';
            child += name;
            if (S_ISREG(status.st_mode)) {
                found(child, status.st_mtime);
            } else if (S_ISDIR(status.st_mode) && watched_directory_name(name)) {
                const int below =
                    openat(dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (below < 0) {
                    failed(child);
                } else {
                    directories.emplace_back(below, child);
                }
            }
        }
        closedir(listing);
    }
    return all;
}

std::string TreeWatch::path_of(int wd) const {
    const auto found = paths_.find(wd);
    return found == paths_.end() ? std::string() : found->second;
}

void TreeWatch::renamed(const std::string& from, const std::string& to) {
    for (auto& [wd, path] : paths_) {
        // The watch follows the directory itself, so only the text changes: from /up/a to /up/b,
        // /up/a/x becomes /up/b/x.
        if (within(path, from)) path.replace(0, from.size(), to);
    }
}

void TreeWatch::left(const std::string& path) {
    for (auto it = paths_.begin(); it != paths_.end();) {
        if (within(it->second, path)) {
            // The kernel answers with IN_IGNORED, for which forget then finds nothing to erase.
            inotify_rm_watch(inotify_.get(), it->first);
            it = paths_.erase(it);
        } else {
            ++it;
        }
    }
}

void TreeWatch::forget(int wd) {
    paths_.erase(wd);
}
