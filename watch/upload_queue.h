// Which uploads pelnok-watch hands to the upload hook, and when. A plain
// class over paths and times, which the caller reads from the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// An upload whose end was seen waits a quiet spell: each further end of the
// same path (a client that closes and reopens, a resumed upload) starts the
// spell again, so that one upload runs the hook once. A path's hook runs
// one at a time; an end seen while it runs waits for it. At most
// `most_at_once` hooks run together; the others wait their turn, the
// earliest due first.
class UploadQueue {
public:
    UploadQueue(std::int64_t quiet_ms, std::size_t most_at_once);

    // An upload of `path` ended at `now` (milliseconds on a steady clock).
    void ended(const std::string& path, std::int64_t now);

    // The paths whose hook starts at `now`; they count as running from here.
    std::vector<std::string> start(std::int64_t now);

    // The directory `from` was renamed to `to`: waiting paths below it move along.
    void renamed(const std::string& from, const std::string& to);

    // The hook for `path` has ended.
    void finished(const std::string& path);

    // Milliseconds from `now` until a waiting path is due; -1 when none waits
    // or when none could start (all hooks busy, or only running paths wait).
    std::int64_t wait(std::int64_t now) const;

private:
    bool can_start(const std::string& path) const;

    std::int64_t quiet_ms_;
    std::size_t most_at_once_;
    std::map<std::string, std::int64_t> waiting_;  // path -> when it is due
    std::set<std::string> running_;
};
