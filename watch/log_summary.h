// How the watcher's log stays readable under a storm: the first line of a
// cause goes to the log at once; more of the same cause within an interval
// are counted, and told in one line when the interval ends. A plain class
// over causes, lines and times, which the caller reads from the clock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class LogSummary {
public:
    explicit LogSummary(std::int64_t interval_ms);

    // A line of the cause `cause` at `now` (milliseconds on a steady clock):
    // the line to log now, if any.
    std::optional<std::string> line(const std::string& cause, const std::string& line, std::int64_t now);

    // The summaries whose interval has ended at `now`.
    std::vector<std::string> due(std::int64_t now);

    // Milliseconds from `now` until a summary is due; -1 when none waits.
    std::int64_t wait(std::int64_t now) const;

private:
    struct Held {
        std::int64_t until;    // the end of the interval that began with a logged line
        std::size_t more = 0;  // lines of the cause since then, not logged
        std::string last;      // the last of them
    };
    std::int64_t interval_ms_;
    std::map<std::string, Held> held_;
};
