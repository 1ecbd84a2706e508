/*
 * Feeds a log limiter with made-up millisecond times and checks what it lets out. The first line
 * of a cause passes, later ones are only counted, and due() hands out one summary for a cause when
 * its interval ends.
 */
#include "log_summary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(LogSummary, AStormOfOneCauseIsOneLineAnIntervalAndOtherCausesGetThrough) {
    LogSummary log(60000);
    EXPECT_EQ(log.line("watch", "cannot watch /up/d0", 0), "cannot watch /up/d0");
    for (int i = 1; i <= 45000; ++i) {
        EXPECT_EQ(log.line("watch", "cannot watch /up/d" + std::to_string(i), i % 6000), std::nullopt);
    }
    EXPECT_EQ(log.line("hook failed", "hook failed for /up/b.zip", 6000), "hook failed for /up/b.zip");
    EXPECT_EQ(log.due(59999), Lines{});
    EXPECT_EQ(log.wait(59999), 1);
    EXPECT_EQ(log.due(60000), Lines{"45000 more like this in 60 s, the last: cannot watch /up/d45000"});
    EXPECT_EQ(log.line("watch", "cannot watch /up/e", 60001), std::nullopt);  // a new interval, counted
    // Its interval began at 6000, so it ends at 66000, independently of the one for watch.
    EXPECT_EQ(log.due(66000), Lines{});                                       // the hook's cause had no more
    EXPECT_EQ(log.due(120000), Lines{"1 more like this in 60 s, the last: cannot watch /up/e"});
}

TEST(LogSummary, AfterAQuietIntervalTheNextLineIsLoggedAtOnce) {
    LogSummary log(1000);
    EXPECT_TRUE(log.line("overflow", "overflowed", 0));
    EXPECT_EQ(log.due(1000), Lines{});
    // The interval ended with nothing counted, so there is no time left to wait for.
    EXPECT_EQ(log.wait(1000), -1);
    EXPECT_TRUE(log.line("overflow", "overflowed", 1500));
}

}  // namespace
