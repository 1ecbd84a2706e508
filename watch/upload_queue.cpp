/*
 * Holds each path in a waiting map with its due time, then in a running set while its hook runs.
 * ended fills the first, start moves due paths to the second, and finished must follow for each,
 * or its slot stays taken.
 */
#include "upload_queue.h"

#include <algorithm>
#include <utility>

#include "watch_rules.h"

UploadQueue::UploadQueue(std::int64_t quiet_ms, std::size_t most_at_once)
    : quiet_ms_(quiet_ms), most_at_once_(most_at_once) {}

void UploadQueue::ended(const std::string& path, std::int64_t now) {
    // With a quiet spell of 1000, ends at 5000 and 5400 leave one entry, due at 6400.
    waiting_[path] = now + quiet_ms_;
}

bool UploadQueue::can_start(const std::string& path) const {
    return running_.size() < most_at_once_ && !running_.contains(path);
}

std::vector<std::string> UploadQueue::start(std::int64_t now) {
    std::vector<std::pair<std::int64_t, std::string>> due;
    for (const auto& [path, when] : waiting_) {
        if (when <= now && !running_.contains(path)) due.emplace_back(when, path);
    }
    std::sort(due.begin(), due.end());
    std::vector<std::string> starting;
    for (auto& [when, path] : due) {
        if (running_.size() >= most_at_once_) break;
        waiting_.erase(path);
        running_.insert(path);
        starting.push_back(std::move(path));
    }
    return starting;
}

void UploadQueue::renamed(const std::string& from, const std::string& to) {
    // Renamed entries are gathered apart so that the loop cannot meet them again. Running paths
    // keep their old name, which finished will be given.
    std::map<std::string, std::int64_t> moved;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (within(it->first, from)) {
            moved[to + it->first.substr(from.size())] = it->second;
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    waiting_.merge(moved);
}

void UploadQueue::finished(const std::string& path) {
    running_.erase(path);
}

std::int64_t UploadQueue::wait(std::int64_t now) const {
    std::int64_t soonest = -1;
    for (const auto& [path, when] : waiting_) {
        if (!can_start(path)) continue;
        // An overdue path gives 0, never a negative number that would read as no wait.
        const std::int64_t in = std::max<std::int64_t>(0, when - now);
        if (soonest < 0 || in < soonest) soonest = in;
    }
    return soonest;
}
