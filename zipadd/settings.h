// What an operator sets for zipadd: read from its environment here
// (settings.cpp, part of the program's system layer), and nowhere else.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// How long an addition waits, at most, for the archive's lock and for other
// programs to close it for writing.
inline constexpr std::chrono::seconds kDefaultLockWait{600};

// Where and how the RAR archiver runs.
struct RarSettings {
    std::string named;                     // ZIPADD_RAR: the program, if the operator names it
    std::string search_path;               // PATH, where it is looked for otherwise
    std::string user;                      // ZIPADD_RAR_USER: whom it runs as when zipadd is root
    std::chrono::seconds time_limit{};     // ZIPADD_RAR_TIME_LIMIT
    std::vector<std::string> environment;  // zipadd's whole environment, "NAME=value" each
};

// How an update goes, and where it may act.
struct UpdateSettings {
    // ZIPADD_LOCK_WAIT: how long to wait for the archive's lock, if set to a
    // number of seconds.
    std::chrono::seconds lock_wait{};
    // ZIPADD_TREE: the directory the archive must lie in, or below, written
    // without a '/' at its end (the root directory as ""); no symbolic link
    // is followed below it. An upload hook sets it to the upload tree, so
    // that a link a user puts in the tree cannot lead the addition out of it.
    std::optional<std::string> tree;
    // ZIPADD_CREATE=no: a missing archive is an error, not made. An upload
    // hook sets it: an upload gone before its addition runs leaves nothing.
    bool create = true;
    // For a RAR archive.
    RarSettings rar;
};
// All of them, from the environment: main() reads them once and hands them down.
UpdateSettings update_settings();
