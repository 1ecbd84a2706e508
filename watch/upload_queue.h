// Which uploads pelnok-watch hands to the upload hook, and when. A plain
// class over paths, owners and times, which the caller reads from the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// An upload whose end was seen waits a quiet spell: each further end of the
// same path (a client that closes and reopens, a resumed upload) starts the
// spell again, so that one upload runs the hook once. A path's addition runs
// one at a time; an end seen while it runs waits for it. At most
// `most_at_once` additions run together, and at most `most_per_owner` of one
// owner's uploads: a user whose additions hang (her archives locked, or kept
// open) holds back only her own. The owners take turns, each with its
// earliest due upload, so that one user's flood delays only that user.
class UploadQueue {
public:
    using Owner = std::uint32_t;

    UploadQueue(std::int64_t quiet_ms, std::size_t most_at_once, std::size_t most_per_owner);

    // An upload of `path`, owned by `owner`, ended at `now` (milliseconds on
    // a steady clock).
    void ended(const std::string& path, Owner owner, std::int64_t now);

    // The paths whose addition starts at `now`; they count as running from here.
    std::vector<std::string> start(std::int64_t now);

    // The directory `from` was renamed to `to`: waiting paths below it move along.
    void renamed(const std::string& from, const std::string& to);

    // The file or directory `path` went away (deleted, renamed, moved out):
    // what waits there, or below it, is no upload any more. The empty path
    // (of a watch no longer known) names nothing.
    void gone(const std::string& path);

    // The addition for `path` has ended.
    void finished(const std::string& path);

    // Milliseconds from `now` until a waiting path is due; -1 when none waits
    // or when none could start (all busy, or only running paths wait).
    std::int64_t wait(std::int64_t now) const;

    // How long, at `now`, the upload that has waited longest since its end
    // was seen has waited; none when none waits.
    std::optional<std::int64_t> longest_wait(std::int64_t now) const;

private:
    struct Waiting {
        std::int64_t due;
        Owner owner;
    };
    bool can_start(const std::string& path, Owner owner) const;
    // The owner whose turn it is at `now`, with its earliest due path.
    std::optional<std::pair<Owner, std::string>> next(std::int64_t now) const;

    std::int64_t quiet_ms_;
    std::size_t most_at_once_;
    std::size_t most_per_owner_;
    std::map<std::string, Waiting> waiting_;
    std::map<std::string, Owner> running_;
    std::map<Owner, std::size_t> running_by_owner_;
    std::optional<Owner> last_turn_;  // whose upload started last
};
