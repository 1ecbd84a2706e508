/*
 * Holds an entry per cause in held_, opened by line() and closed by due(). line() never checks
 * whether the interval is over, so the caller must call due() when wait() reaches 0, or lines go
 * on being counted.
 */
#include "log_summary.h"

#include <algorithm>

LogSummary::LogSummary(std::int64_t interval_ms) : interval_ms_(interval_ms) {}

std::optional<std::string> LogSummary::line(const std::string& cause, const std::string& line, std::int64_t now) {
    // try_emplace leaves an existing entry alone, so repeats don't push the interval's end back.
    const auto [held, first] = held_.try_emplace(cause, Held{now + interval_ms_, 0, {}});
    if (first) return line;
    ++held->second.more;
    held->second.last = line;
    return std::nullopt;
}

std::vector<std::string> LogSummary::due(std::int64_t now) {
    std::vector<std::string> lines;
    for (auto it = held_.begin(); it != held_.end();) {
        Held& held = it->second;
        if (held.until > now) {
            ++it;
        } else if (held.more == 0) {
            it = held_.erase(it);  // a quiet interval: the next line is logged at once
        } else {
            lines.push_back(std::to_string(held.more) + " more like this in " + std::to_string(interval_ms_ / 1000) +
                            " s, the last: " + held.last);
            // A summary counts as a logged line, so a new interval starts from `now`.
            held = Held{now + interval_ms_, 0, {}};
            ++it;
        }
    }
    return lines;
}

std::int64_t LogSummary::wait(std::int64_t now) const {
    std::int64_t soonest = -1;
    for (const auto& [cause, held] : held_) {
        const std::int64_t in = std::max<std::int64_t>(0, held.until - now);
        if (soonest < 0 || in < soonest) soonest = in;
    }
    return soonest;
}
