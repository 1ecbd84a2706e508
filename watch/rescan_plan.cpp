/*
 * Merges missed moments into one pending walk, keeping the earliest, until begin() takes it.
 */
#include "rescan_plan.h"

#include <algorithm>

RescanPlan::RescanPlan(std::int64_t gap_ms) : gap_ms_(gap_ms), last_(-gap_ms) {}

void RescanPlan::missed(std::time_t since, std::int64_t now) {
    since_ = since_ ? std::min(*since_, since) : since;
    // With a gap of 60000 and a walk begun at 100000, a miss at 130000 is due at 160000.
    if (due_ < 0) due_ = std::max(now, last_ + gap_ms_);
}

std::int64_t RescanPlan::wait(std::int64_t now) const {
    return due_ < 0 ? -1 : std::max<std::int64_t>(0, due_ - now);
}

std::optional<std::time_t> RescanPlan::begin(std::int64_t now) {
    if (due_ < 0 || due_ > now) return std::nullopt;
    const std::optional<std::time_t> since = since_;
    since_.reset();
    due_ = -1;
    last_ = now;
    return since;
}
