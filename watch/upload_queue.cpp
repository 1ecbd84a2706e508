/*
 * Moves upload paths from waiting_, where each has a due time, to running_, where each counts
 * against the limits. ended() enters a path, start() keeps asking next() for one that may run, and
 * the caller must give each started path to finished(), or its place stays taken. A path that ends
 * again during its run stands in both maps until then.
 */
#include "upload_queue.h"

#include <algorithm>
#include <utility>

#include "filename.h"

UploadQueue::UploadQueue(std::int64_t quiet_ms, std::size_t most_at_once, std::size_t most_per_owner)
    : quiet_ms_(quiet_ms), most_at_once_(most_at_once), most_per_owner_(most_per_owner) {}

void UploadQueue::ended(const std::string& path, Owner owner, std::int64_t now) {
    waiting_[path] = {now + quiet_ms_, owner};
}

bool UploadQueue::can_start(const std::string& path, Owner owner) const {
    if (running_.size() >= most_at_once_ || running_.contains(path)) return false;
    const auto busy = running_by_owner_.find(owner);
    return busy == running_by_owner_.end() || busy->second < most_per_owner_;
}

std::optional<std::pair<UploadQueue::Owner, std::string>> UploadQueue::next(std::int64_t now) const {
    // Each owner's earliest due path that may start.
    std::map<Owner, std::pair<std::int64_t, const std::string*>> earliest;
    for (const auto& [path, waiting] : waiting_) {
        if (waiting.due > now || !can_start(path, waiting.owner)) continue;
        const auto [at, added] = earliest.try_emplace(waiting.owner, waiting.due, &path);
        if (!added && waiting.due < at->second.first) at->second = {waiting.due, &path};
    }
    if (earliest.empty()) return std::nullopt;
    // The first owner after the one whose turn it was, round the circle.
    auto turn = last_turn_ ? earliest.upper_bound(*last_turn_) : earliest.begin();
    // With owners 10, 20 and 30 due and 20 served last, 30 is next; after 30 no owner is greater,
    // so the circle begins again at 10.
    if (turn == earliest.end()) turn = earliest.begin();
    return std::make_pair(turn->first, *turn->second.second);
}

std::vector<std::string> UploadQueue::start(std::int64_t now) {
    std::vector<std::string> starting;
    while (const auto chosen = next(now)) {
        const auto& [owner, path] = *chosen;
        waiting_.erase(path);
        // Counted before next() is asked again, so that the limits also hold among the paths of
        // one call.
        running_[path] = owner;
        ++running_by_owner_[owner];
        last_turn_ = owner;
        starting.push_back(path);
    }
    return starting;
}

void UploadQueue::renamed(const std::string& from, const std::string& to) {
    // Gathered apart, so that the loop cannot meet a moved entry again; merge() then leaves a path
    // already waiting under the new name as it is.
    std::map<std::string, Waiting> moved;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (const auto rest = below(it->first, from); rest && !rest->empty()) {
            moved[to + "/" + std::string(*rest)] = it->second;
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    waiting_.merge(moved);
}

void UploadQueue::gone(const std::string& path) {
    if (path.empty()) return;
    std::erase_if(waiting_, [&](const auto& entry) { return below(entry.first, path).has_value(); });
}

void UploadQueue::finished(const std::string& path) {
    const auto found = running_.find(path);
    if (found == running_.end()) return;
    if (--running_by_owner_[found->second] == 0) running_by_owner_.erase(found->second);
    running_.erase(found);
}

std::optional<std::int64_t> UploadQueue::longest_wait(std::int64_t now) const {
    std::optional<std::int64_t> longest;
    for (const auto& [path, waiting] : waiting_) {
        // The due time less the quiet spell is when the last end was seen: a spell of 1000, due at
        // 6000, gives 2500 at 7500.
        const std::int64_t waited = now - (waiting.due - quiet_ms_);
        if (!longest || waited > *longest) longest = waited;
    }
    return longest;
}

std::int64_t UploadQueue::wait(std::int64_t now) const {
    std::int64_t soonest = -1;
    for (const auto& [path, waiting] : waiting_) {
        // An overdue path that is held back would give 0 each time, and the caller would spin
        // until finished() frees a place.
        if (!can_start(path, waiting.owner)) continue;
        const std::int64_t in = std::max<std::int64_t>(0, waiting.due - now);
        if (soonest < 0 || in < soonest) soonest = in;
    }
    return soonest;
}
