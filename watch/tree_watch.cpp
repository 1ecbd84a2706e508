#include "tree_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "watch_rules.h"

namespace {

// What a watch reports: an upload's end (a close after writing), the
// creations, deletions and renames that change the tree.
constexpr std::uint32_t kEvents =
    IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

constexpr int kStep = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kListed = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Failures that say "not now": the watch limit, memory, the file limit.
bool lack_of_room(int error) {
    return error == ENOSPC || error == ENOMEM || error == EMFILE || error == ENFILE;
}

// Failures that say the entry is gone, or is no longer a directory (a link
// put in its place among them): nothing to watch there.
bool nothing_there(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// "<what>: <the text of `error`>", for an error number taken before `what`
// was made.
std::string failure(const std::string& what, int error) {
    errno = error;
    return system_error(what);
}

struct CloseListing {
    void operator()(DIR* listing) const { (void)closedir(listing); }
};
using Listing = std::unique_ptr<DIR, CloseListing>;

// Lists the watched directory open as `directory` at `path`: hands its
// regular files to `found`, and puts the names of the directories to watch
// below it in `below`. The listing it returns keeps the descriptor open, for
// the walk down; none when the directory cannot be listed.
Listing list(Fd directory, std::string& path, std::vector<std::string>* below, const FoundFile& found) {
    const int fd = directory.get();
    Listing listing(fdopendir(fd));
    if (!listing) return listing;
    (void)directory.release();
    const std::size_t size = path.size();
    while (const dirent* entry = readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(status.st_mode)) {
            path.resize(size);
            path += '/';
            path += name;
            found(path, status);
        } else if (S_ISDIR(status.st_mode) && watched_directory_name(name)) {
            below->emplace_back(name);
        }
    }
    path.resize(size);
    return listing;
}

}  // namespace

bool TreeWatch::open(const std::vector<std::string>& roots, std::string* err) {
    inotify_ = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_.valid()) {
        *err = system_error("cannot watch for uploads");
        return false;
    }
    for (const std::string& root : roots) {
        Fd directory(::open(root.empty() ? "/" : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!directory.valid()) {
            const int error = errno;
            *err = failure("cannot open " + shortened(root), error);
            return false;
        }
        roots_.push_back(root);
        root_directories_.push_back(std::move(directory));
    }
    return true;
}

void TreeWatch::add_roots() {
    for (const std::string& root : roots_) {
        walk(open_place({-1, root}), {-1, root}, std::time(nullptr), [](const std::string&, const struct stat&) {});
    }
}

void TreeWatch::add(int wd, const std::string& name, const FoundFile& found) {
    if (!nodes_.contains(wd)) return;
    walk(open_place({wd, name}), {wd, name}, std::time(nullptr), found);
}

std::string TreeWatch::path_of(int wd) const {
    std::vector<const std::string*> names;
    // A chain longer than the watches there are would be a loop.
    for (std::size_t steps = 0; steps <= nodes_.size(); ++steps) {
        const auto node = nodes_.find(wd);
        if (node == nodes_.end()) return {};
        names.push_back(&node->second.name);
        wd = node->second.parent;
        if (wd < 0) break;
    }
    if (wd >= 0) return {};
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty() || name != names.rbegin()) path += '/';
        path += **name;
    }
    return path;
}

std::string TreeWatch::path_of(int wd, const std::string& name) const {
    std::string path = path_of(wd);
    if (path.empty() && !nodes_.contains(wd)) return {};
    return path + "/" + name;
}

std::string TreeWatch::path_of(const Place& where) const {
    return where.first < 0 ? where.second : path_of(where.first, where.second);
}

std::optional<struct stat> TreeWatch::status(int wd, const std::string& name) const {
    const Fd directory = open_watched(wd);
    struct stat status {};
    if (!directory.valid() || fstatat(directory.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return status;
}

bool TreeWatch::renamed(int wd, const std::string& name, int to_wd, const std::string& to_name) {
    const auto child = children_.find({wd, name});
    if (child == children_.end() || !nodes_.contains(to_wd)) return false;
    const int moved = child->second;
    Node& node = nodes_.at(moved);
    children_.erase(child);
    node.parent = to_wd;
    node.name = to_name;
    children_[{to_wd, to_name}] = moved;
    return true;
}

void TreeWatch::left(int wd, const std::string& name) {
    pending_.erase({wd, name});
    const auto child = children_.find({wd, name});
    if (child == children_.end()) return;
    const int gone = child->second;
    end_below(gone);
    (void)inotify_rm_watch(inotify_.get(), gone);
    unplace(gone);
}

void TreeWatch::forget(int wd) {
    end_below(wd);
    unplace(wd);
}

void TreeWatch::rescan(const FoundFile& found) {
    ++pass_;
    for (const std::string& root : roots_) walk(open_place({-1, root}), {-1, root}, std::time(nullptr), found);
    // What no walk reached has left the trees, or is gone.
    std::vector<int> unreached;
    for (const auto& [wd, node] : nodes_) {
        if (node.pass != pass_) unreached.push_back(wd);
    }
    for (const int wd : unreached) {
        (void)inotify_rm_watch(inotify_.get(), wd);
        unplace(wd);
    }
}

void TreeWatch::retry(const FoundFile& found) {
    std::map<Place, std::time_t> waiting;
    waiting.swap(pending_);
    for (const auto& [place, since] : waiting) {
        if (place.first >= 0 && !nodes_.contains(place.first)) continue;  // its parent is gone
        const std::time_t first = since;
        walk(open_place(place), place, since, [&](const std::string& path, const struct stat& status) {
            if (written_since(status.st_mtime, first)) found(path, status);
        });
    }
}

// Depth first, holding one descriptor for each directory on the way down
// (the directory's place in the tree bounds that: kMostDirectoryPath), and
// none once a directory is listed and its subdirectories walked. The watch
// comes before the listing: a file written in between is seen by one or
// the other.
void TreeWatch::walk(Fd top, const Place& where, std::time_t since, const FoundFile& found) {
    if (!top.valid()) {
        const int error = errno;
        if (lack_of_room(error)) {
            pend(where, since, failure("cannot open " + shortened(path_of(where)), error));
        } else if (!nothing_there(error)) {
            report_("open", failure("cannot open " + shortened(path_of(where)), error));
        }
        return;
    }
    struct Frame {
        int wd;
        Listing listing;
        std::size_t path_size;
        std::vector<std::string> below;
        std::size_t next = 0;
    };
    std::vector<Frame> frames;
    std::string path = path_of(where);
    const auto enter = [&](Fd directory, const Place& place) {
        const std::optional<int> wd = watch(directory.get(), place, since);
        if (!wd) return;
        std::vector<std::string> below;
        Listing listing = list(std::move(directory), path, &below, found);
        if (listing) frames.push_back({*wd, std::move(listing), path.size(), std::move(below)});
    };
    enter(std::move(top), where);
    while (!frames.empty()) {
        Frame& frame = frames.back();
        path.resize(frame.path_size);
        if (frame.next == frame.below.size()) {
            frames.pop_back();
            continue;
        }
        const std::string name = frame.below[frame.next++];
        const int listed = dirfd(frame.listing.get());
        if (path.size() + 1 + name.size() > kMostDirectoryPath) {
            std::string line = "not watched, its path is longer than ";
            line += std::to_string(kMostDirectoryPath);
            line += " bytes: ";
            std::string child = path;
            child += '/';
            child += name;
            line += shortened(child);
            report_("long", line);
            continue;
        }
        Fd below(openat(listed, name.c_str(), kListed));
        const Place place{frame.wd, name};
        path += '/';
        path += name;
        if (!below.valid()) {
            const int error = errno;
            if (lack_of_room(error)) {
                pend(place, since, failure("cannot open " + shortened(path), error));
            } else if (!nothing_there(error)) {
                report_("open", failure("cannot open " + shortened(path), error));
            }
            continue;
        }
        enter(std::move(below), place);
    }
}

// Watches the directory open as `fd` at `where`; its watch, or none (the
// directory waits to be tried again when the limit was reached).
std::optional<int> TreeWatch::watch(int fd, const Place& where, std::time_t since) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return std::nullopt;
    const int wd = inotify_add_watch(inotify_.get(), descriptor_path(fd).c_str(), kEvents);
    if (wd < 0) {
        const int error = errno;
        const std::string why = failure("cannot watch " + shortened(path_of(where)), error);
        if (lack_of_room(error)) {
            pend(where, since, why);
        } else {
            report_("watch", why);
        }
        return std::nullopt;
    }
    place(wd, where, status);
    return wd;
}

void TreeWatch::place(int wd, const Place& where, const struct stat& status) {
    unplace(wd);
    Node& node = nodes_[wd];
    node = {where.first, where.second, status.st_dev, status.st_ino, pass_};
    if (where.first >= 0) children_[where] = wd;
}

void TreeWatch::unplace(int wd) {
    const auto node = nodes_.find(wd);
    if (node == nodes_.end()) return;
    const auto child = children_.find({node->second.parent, node->second.name});
    if (child != children_.end() && child->second == wd) children_.erase(child);
    nodes_.erase(node);
}

// Ends the watches of every directory below the watched `wd`.
void TreeWatch::end_below(int wd) {
    std::vector<int> ending = {wd};
    while (!ending.empty()) {
        const int above = ending.back();
        ending.pop_back();
        std::erase_if(pending_, [&](const auto& entry) { return entry.first.first == above; });
        for (auto child = children_.lower_bound({above, std::string()});
             child != children_.end() && child->first.first == above;) {
            const int gone = child->second;
            ++child;  // unplace() erases the entry
            ending.push_back(gone);
            (void)inotify_rm_watch(inotify_.get(), gone);
            unplace(gone);
        }
    }
}

// The watched directory `wd`, opened (O_PATH) from its top directory one
// name at a time without following a link, and checked to be the directory
// that was watched; invalid when it cannot be reached so.
Fd TreeWatch::open_watched(int wd) const {
    std::vector<const std::string*> names;
    int top = wd;
    for (std::size_t steps = 0; steps <= nodes_.size(); ++steps) {
        const auto node = nodes_.find(top);
        if (node == nodes_.end()) return Fd();
        if (node->second.parent < 0) break;
        names.push_back(&node->second.name);
        top = node->second.parent;
    }
    const auto root = nodes_.find(top);
    if (root == nodes_.end() || root->second.parent >= 0) return Fd();
    std::size_t index = 0;
    while (index < roots_.size() && roots_[index] != root->second.name) ++index;
    if (index == roots_.size()) return Fd();
    Fd directory(openat(root_directories_[index].get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (auto name = names.rbegin(); name != names.rend() && directory.valid(); ++name) {
        directory = Fd(openat(directory.get(), (*name)->c_str(), kStep));
    }
    struct stat status {};
    const Node& node = nodes_.at(wd);
    if (!directory.valid() || fstat(directory.get(), &status) != 0 || status.st_dev != node.device ||
        status.st_ino != node.inode) {
        return Fd();
    }
    return directory;
}

// The directory at `where`, opened for listing without following a link.
Fd TreeWatch::open_place(const Place& where) const {
    if (where.first < 0) {
        for (std::size_t i = 0; i < roots_.size(); ++i) {
            if (roots_[i] == where.second) return Fd(openat(root_directories_[i].get(), ".", kListed));
        }
        errno = ENOENT;
        return Fd();
    }
    const Fd above = open_watched(where.first);
    if (!above.valid()) {
        errno = ENOENT;
        return Fd();
    }
    return Fd(openat(above.get(), where.second.c_str(), kListed));
}

void TreeWatch::pend(const Place& where, std::time_t since, const std::string& why) {
    const auto [entry, added] = pending_.try_emplace(where, since);
    if (!added && since < entry->second) entry->second = since;
    report_("room", why + " (tried again later)");
}
