#include "watch_events.h"

#include <sys/inotify.h>

#include <algorithm>
#include <utility>

#include "watch_rules.h"

namespace {

using Kind = Change::Kind;

Change change(Kind kind, int wd = -1, std::string name = {}, int to_wd = -1, std::string to_name = {}) {
    return {kind, wd, std::move(name), to_wd, std::move(to_name)};
}

bool is_directory(const Event& event) {
    return (event.mask & IN_ISDIR) != 0;
}

// A move away whose other half never came: the entry left the tree.
std::vector<Change> gone(const Event& from) {
    if (!is_directory(from)) return {change(Kind::FileGone, from.wd, from.name)};
    if (!watched_directory_name(from.name)) return {};
    return {change(Kind::DirectoryLeft, from.wd, from.name)};
}

// A rename within the tree, from `from` to `to`.
std::vector<Change> renamed(const Event& from, const Event& to) {
    if (!is_directory(to)) {
        std::vector<Change> changes = {change(Kind::FileGone, from.wd, from.name)};
        if (upload_name(to.name)) changes.push_back(change(Kind::UploadRenamed, to.wd, to.name));
        return changes;
    }
    // zipadd's working directories are not watched: a rename to or from
    // such a name leaves or enters the watched part of the tree.
    const bool was_watched = watched_directory_name(from.name);
    const bool is_watched = watched_directory_name(to.name);
    if (was_watched && is_watched) return {change(Kind::DirectoryRenamed, from.wd, from.name, to.wd, to.name)};
    if (was_watched) return {change(Kind::DirectoryLeft, from.wd, from.name)};
    if (is_watched) return {change(Kind::DirectoryMovedIn, to.wd, to.name)};
    return {};
}

// An event that is not the second half of a rename.
std::vector<Change> alone(const Event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) return {change(Kind::Overflow)};
    if ((event.mask & IN_IGNORED) != 0) return {change(Kind::WatchEnded, event.wd)};
    if (event.name.empty()) return {};  // about the watched directory itself
    if (is_directory(event)) {
        if (!watched_directory_name(event.name)) return {};
        if ((event.mask & IN_CREATE) != 0) return {change(Kind::DirectoryCreated, event.wd, event.name)};
        if ((event.mask & IN_MOVED_TO) != 0) return {change(Kind::DirectoryMovedIn, event.wd, event.name)};
        return {};
    }
    if ((event.mask & IN_DELETE) != 0) return {change(Kind::FileGone, event.wd, event.name)};
    // A file moved in from outside (zipadd's new archive, from its working
    // directory, among them) is no upload.
    if ((event.mask & IN_CLOSE_WRITE) != 0 && upload_name(event.name)) {
        return {change(Kind::UploadEnded, event.wd, event.name)};
    }
    return {};
}

}  // namespace

std::vector<Change> EventPairing::take(const Event& event) {
    std::vector<Change> changes;
    if (linking_) {
        const Event made = *linking_;
        linking_.reset();
        linking_carried_ = false;
        if ((event.mask & IN_DELETE) != 0 && !is_directory(event) && event.wd == made.wd && event.name != made.name) {
            return {change(Kind::FileGone, event.wd, event.name), change(Kind::UploadRenamed, made.wd, made.name)};
        }
    }
    if (moving_) {
        if ((event.mask & IN_MOVED_TO) != 0 && event.cookie == moving_->cookie) {
            changes = renamed(*moving_, event);
            moving_.reset();
            moving_carried_ = false;
            return changes;
        }
        changes = moved_away();
    }
    if ((event.mask & IN_MOVED_FROM) != 0 && !event.name.empty()) {
        moving_ = event;
        return changes;
    }
    if ((event.mask & IN_CREATE) != 0 && !is_directory(event) && upload_name(event.name)) {
        linking_ = event;
        return changes;
    }
    for (Change& change : alone(event)) changes.push_back(std::move(change));
    return changes;
}

std::vector<Change> EventPairing::end_of_read(std::int64_t now) {
    std::vector<Change> changes = end();
    // What waits now came in this read: its first event settled what waited before.
    waits_since_ = waiting() ? now : -1;
    return changes;
}

std::vector<Change> EventPairing::nothing_came(std::int64_t now) {
    if (!waiting() || now - waits_since_ < wait_ms_) return {};
    return end();
}

std::int64_t EventPairing::wait(std::int64_t now) const {
    return waiting() ? std::max<std::int64_t>(0, waits_since_ + wait_ms_ - now) : -1;
}

// The end of what was read, or of a while in which nothing came.
std::vector<Change> EventPairing::end() {
    // A file made and not yet closed: its close tells, or an unlink in the next read.
    if (linking_ && linking_carried_) linking_.reset();
    linking_carried_ = linking_.has_value();
    if (!moving_) return {};
    // Its other half may come first in the next read.
    if (!moving_carried_) {
        moving_carried_ = true;
        return {};
    }
    return moved_away();
}

// The move away waiting for its other half left the tree.
std::vector<Change> EventPairing::moved_away() {
    std::vector<Change> changes = gone(*moving_);
    moving_.reset();
    moving_carried_ = false;
    return changes;
}
