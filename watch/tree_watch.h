// The inotify watches over the site's upload trees, and where in them each
// watched directory lies.
//
// No user may steer root out of the trees: every directory is opened from
// the one above it, from the site's own top directories down, with
// O_NOFOLLOW, so a directory swapped for a symbolic link is not watched, and
// a file is looked at only through its directory reached that way. No user
// may blind it or stop it: a directory is known by its watch, its parent's
// watch and its name (memory grows with the number of directories, not with
// their depth), no descriptor is held for it, and one that cannot be watched
// now (the watch limit, the file limit) is tried again later, with the files
// written meanwhile handed on then.
//
// The calling sequence: open() once; add_roots(); then, as the events say,
// add(), renamed(), left() and forget(); rescan() after an overflow; retry()
// while pending() says so.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "posix_kit.h"

// A file that a walk found: its path and its status.
using FoundFile = std::function<void(const std::string& path, const struct stat& status)>;
// A problem that does not stop the watcher: its cause (for summaries) and
// the line to log.
using Report = std::function<void(const std::string& cause, const std::string& line)>;

class TreeWatch {
public:
    explicit TreeWatch(Report report) : report_(std::move(report)) {}

    // Opens the inotify instance and the top directories `roots` (absolute,
    // without a '/' at the end). Returns false with `err` set on failure.
    bool open(const std::vector<std::string>& roots, std::string* err);
    int descriptor() const { return inotify_.get(); }

    // Watches each top directory and every directory below it. Files already
    // there are no uploads.
    void add_roots();

    // Watches the directory `name` in the watched directory `wd`, and every
    // directory below it; hands each regular file there to `found`.
    void add(int wd, const std::string& name, const FoundFile& found);

    // The path of the watched directory `wd`, and of the entry `name` in
    // it; empty for a watch it does not know.
    std::string path_of(int wd) const;
    std::string path_of(int wd, const std::string& name) const;

    // The status of the entry `name` in the watched directory `wd`, reached
    // from its top directory without following a link; none when it cannot be.
    std::optional<struct stat> status(int wd, const std::string& name) const;

    // The watched directory `name` in `wd` was renamed to `to_name` in
    // `to_wd`: its watches now stand for the new place. False when it was
    // not watched.
    bool renamed(int wd, const std::string& name, int to_wd, const std::string& to_name);

    // The directory `name` in `wd` left the watched trees: its watches, and
    // those below it, end.
    void left(int wd, const std::string& name);

    // The kernel ended the watch `wd` (its directory was removed).
    void forget(int wd);

    // After an overflow: walks every tree again, watching what is not
    // watched and ending the watches of what is gone; hands every regular
    // file to `found`.
    void rescan(const FoundFile& found);

    // Whether some directories could not be watched and wait to be tried again.
    bool pending() const { return !pending_.empty(); }

    // Tries the waiting directories again; hands to `found` each file in
    // them written since shortly before the first try failed.
    void retry(const FoundFile& found);

private:
    struct Node {
        int parent = -1;   // the watch of the directory above; -1 for a top directory
        std::string name;  // its name there; a top directory's whole path
        dev_t device = 0;  // which directory it is, to check a reopening
        ino_t inode = 0;
        unsigned pass = 0;  // the last rescan that reached it
    };
    // Where a directory lies: the parent's watch (-1: a top directory) and the name.
    using Place = std::pair<int, std::string>;

    std::string path_of(const Place& where) const;
    void walk(Fd top, const Place& where, std::time_t since, const FoundFile& found);
    std::optional<int> watch(int fd, const Place& where, std::time_t since);
    void place(int wd, const Place& where, const struct stat& status);
    void unplace(int wd);
    void end_below(int wd);
    Fd open_watched(int wd) const;
    Fd open_place(const Place& where) const;
    void pend(const Place& where, std::time_t since, const std::string& why);

    Report report_;
    Fd inotify_;
    std::vector<std::string> roots_;
    std::vector<Fd> root_directories_;      // O_PATH, beside roots_
    std::unordered_map<int, Node> nodes_;   // by watch
    std::map<Place, int> children_;         // each directory's watched directories, by name
    std::map<Place, std::time_t> pending_;  // directories to try again, and since when
    unsigned pass_ = 0;
};
