/*
 * Resolves a directory path name by name, holding an O_PATH descriptor on each directory reached.
 * Without a tree, open_directory leaves it all to walk, which calls step for each name; step calls
 * walk again when the name is a link, so the two recurse into each other and share one count of
 * links. With a tree, walk resolves only the tree's own path, and a separate loop goes through the
 * names below it without that recursion. The caller's descriptor is set only once the whole walk
 * has succeeded.
 */
#include "directory_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "filename.h"

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

// O_PATH with O_NOFOLLOW opens a symbolic link itself instead of failing on it, so fstat can tell
// a link from a directory on the very object that was opened.
constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Opens `path` from the directory `start` (for an absolute path, from "/"),
// following links as the rule above allows; `links` counts those followed,
// which bounds the recursion through step().
Problem walk(int start, std::string_view path, int& links, Fd& reached);  // NOLINT(misc-no-recursion)

// The target of the link open as `link`, whose status is `status`.
Problem link_target(const Fd& link, const struct stat& status, std::string& target) {
    // One byte more than the link's stated size: a 5-byte target gets a 6-byte buffer, so a read
    // that fills all 6 shows that the target may have been cut off. A link that states size 0 gets
    // PATH_MAX + 1 bytes.
    target.resize(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
    // The empty name reads the link that the descriptor holds, whatever its name in the directory
    // stands for by now.
    const ssize_t length = readlinkat(link.get(), "", target.data(), target.size());
    if (length < 0) return system_error("cannot read a symbolic link on the way to it");
    if (static_cast<std::size_t>(length) == target.size())
        return "a symbolic link on the way to it changed as it was read";
    target.resize(static_cast<std::size_t>(length));
    return {};
}

// Takes the step from the directory `from` to its entry `name`.
Problem step(const Fd& from, const std::string& name, int& links, Fd& reached) {  // NOLINT(misc-no-recursion)
    Fd next(open_at(from.get(), name.c_str(), kStepFlags));
    if (!next.valid()) return system_error("cannot open its directory");
    struct stat status {};
    if (fstat(next.get(), &status) != 0) return system_error("cannot open its directory");
    if (S_ISDIR(status.st_mode)) {
        reached = std::move(next);
        return {};
    }
    if (!S_ISLNK(status.st_mode)) return "its directory part names something that is not a directory";
    // Counted before the target is walked, so links that lead in a circle come to an end: the 40th
    // is still followed, the 41st refused.
    if (++links > kMostLinks) return "too many symbolic links on the way to it";
    std::string target;
    if (Problem problem = link_target(next, status, target)) return problem;
    Fd led_to;
    // A relative target is resolved from the directory that holds the link, an absolute one from
    // "/".
    if (Problem problem = walk(from.get(), target, links, led_to)) return problem;
    struct stat directory {};
    if (fstat(led_to.get(), &directory) != 0) return system_error("cannot open its directory");
    // The owner can be compared only after the target is resolved, since it is the final directory
    // that counts. A link of user 1000 to a directory of user 1000 passes; the same link to a
    // directory of root is refused.
    if (status.st_uid != 0 && status.st_uid != directory.st_uid) {
        return "the symbolic link \"" + name +
               "\" on the way to it belongs to neither root nor the owner of the "
               "directory it leads to: not followed";
    }
    reached = std::move(led_to);
    return {};
}

Problem walk(int start, std::string_view path, int& links, Fd& reached) {  // NOLINT(misc-no-recursion)
    // An empty path opens `start` itself and skips the loop.
    Fd current(path.substr(0, 1) == "/" ? open("/", kStepFlags | O_DIRECTORY)
                                        : open_at(start, ".", kStepFlags | O_DIRECTORY));
    if (!current.valid()) return system_error("cannot open its directory");
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string name(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        // Doubled and trailing slashes give empty names, so "a//b/" takes the steps a and b. A
        // ".." is not skipped: step opens it as the parent of the directory reached, which after a
        // link is the parent of the link's destination.
        if (name.empty() || name == ".") continue;
        Fd next;
        if (Problem problem = step(current, name, links, next)) return problem;
        current = std::move(next);
    }
    reached = std::move(current);
    return {};
}

}  // namespace

Problem open_directory(const std::string& path, const std::optional<std::string>& tree, Fd& directory) {
    int links = 0;
    if (!tree) return walk(AT_FDCWD, path, links, directory);
    // A trailing '/' of the directory part.
    const std::string_view trimmed(path.data(), path.size() > 1 && path.back() == '/' ? path.size() - 1 : path.size());
    const std::optional<std::string_view> rest = below(trimmed, *tree);
    if (!rest) return "it lies outside the directory that ZIPADD_TREE names";
    Fd current;
    // An empty tree must become "/" here, because walk would take an empty path for the working
    // directory.
    if (Problem problem = walk(AT_FDCWD, tree->empty() ? "/" : *tree, links, current)) {
        return problem;
    }
    // When the path is the tree itself, nothing is left to walk and the tree's own descriptor is
    // the result.
    for (std::string_view left = *rest; !left.empty();) {
        const std::size_t slash = left.find('/');
        const std::string name(left.substr(0, slash));
        left = slash == std::string_view::npos ? std::string_view() : left.substr(slash + 1);
        if (name.empty() || name == ".") continue;
        if (name == "..") return "its path leaves the directory that ZIPADD_TREE names";
        Fd next(open_at(current.get(), name.c_str(), kStepFlags));
        struct stat status {};
        if (!next.valid() || fstat(next.get(), &status) != 0) return system_error("cannot open its directory");
        // Tested before the directory check, which would also refuse a link but with a less
        // telling message.
        if (S_ISLNK(status.st_mode)) {
            return "the symbolic link \"" + name +
                   "\" on the way to it lies in the tree that ZIPADD_TREE names: not followed";
        }
        if (!S_ISDIR(status.st_mode)) return "its directory part names something that is not a directory";
        current = std::move(next);
    }
    directory = std::move(current);
    return {};
}
