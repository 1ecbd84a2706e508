// The inotify watches over the site's upload directories and every
// directory below them, and the path each watch stands for.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>

#include "posix_kit.h"

// A file that a walk found: its path and when it was last written.
using FoundFile = std::function<void(const std::string& path, std::time_t modified)>;

class TreeWatch {
public:
    // Opens the inotify instance. Returns false with `err` set on failure.
    bool open(std::string* err);
    int descriptor() const { return inotify_.get(); }

    // Watches the directory `path` and every directory below it, opened one
    // at a time from the one above without following a symbolic link, but
    // not zipadd's working directories. Hands each regular file there to
    // `found`. Returns false with `err` set when a directory could not be
    // watched (the walk goes on with the others).
    bool add(const std::string& path, const FoundFile& found, std::string* err);

    // The path that the watch `wd` stands for; empty for none.
    std::string path_of(int wd) const;

    // The watched directory `from` was renamed to `to`, within the watched
    // directories: its watches and those below it now stand for the new path.
    void renamed(const std::string& from, const std::string& to);

    // The watched directory `path` left the watched directories (moved out):
    // its watches and those below it end.
    void left(const std::string& path);

    // The kernel ended the watch `wd` (its directory was removed).
    void forget(int wd);

private:
    Fd inotify_;
    std::unordered_map<int, std::string> paths_;
};
