// When pelnok-watch walks its trees again, and what a walk hands on. A plain
// class over times, which the caller reads from the clocks.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

// Events the kernel dropped (an overflow of its queue), or a start after a
// stop, leave uploads whose ends nobody saw: a walk through the trees hands
// on every archive written since the earliest such moment not yet walked
// through (watch_rules.h's written_since() adds the margin). A walk comes at
// once, but not sooner than `gap_ms` after the one before: a storm of
// overflows costs one walk per gap, not one per overflow.
class RescanPlan {
public:
    explicit RescanPlan(std::int64_t gap_ms);

    // Ends may have been missed since `since` (wall clock, seconds); `now`
    // is in milliseconds on a steady clock.
    void missed(std::time_t since, std::int64_t now);

    // Milliseconds from `now` until the walk is due; -1 when none is.
    std::int64_t wait(std::int64_t now) const;

    // The walk due at `now`, if one is: it begins, and hands on what was
    // written since the time returned.
    std::optional<std::time_t> begin(std::int64_t now);

    // Since when the walk still to come hands on, if one is to come: until
    // it has begun, what ended since then is not handed on yet.
    std::optional<std::time_t> pending() const { return since_; }

private:
    std::int64_t gap_ms_;
    std::optional<std::time_t> since_;  // the earliest moment not yet walked through
    std::int64_t due_ = -1;             // when the next walk is due; -1 for none
    std::int64_t last_;                 // when the last walk began
};
