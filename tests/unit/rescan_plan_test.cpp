#include "rescan_plan.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(RescanPlan, AWalkComesAtOnceAndHandsOnSinceTheMoment) {
    RescanPlan plan(5000);
    EXPECT_EQ(plan.wait(0), -1);
    EXPECT_EQ(plan.begin(0), std::nullopt);
    plan.missed(1000, 100);  // a start after a stop, say
    EXPECT_EQ(plan.wait(100), 0);
    EXPECT_EQ(plan.pending(), 1000);  // a record of the run must not pass it yet
    EXPECT_EQ(plan.begin(100), 1000);
    EXPECT_EQ(plan.pending(), std::nullopt);
    EXPECT_EQ(plan.wait(100), -1);
    EXPECT_EQ(plan.begin(200), std::nullopt);  // once
}

TEST(RescanPlan, OverflowsSoonAfterAWalkWaitForTheGapAndTheEarliestCounts) {
    RescanPlan plan(5000);
    plan.missed(1000, 0);
    ASSERT_EQ(plan.begin(0), 1000);
    plan.missed(1004, 1000);  // another overflow, a second after the walk
    plan.missed(1002, 2000);  // and another, the queue last empty earlier
    plan.missed(1006, 3000);
    EXPECT_EQ(plan.wait(3000), 2000);
    EXPECT_EQ(plan.begin(4999), std::nullopt);
    EXPECT_EQ(plan.begin(5000), 1002);  // one walk for the three, from the earliest
}

TEST(RescanPlan, AMissLongAfterTheLastWalkIsWalkedAtOnce) {
    RescanPlan plan(5000);
    plan.missed(1000, 0);
    ASSERT_EQ(plan.begin(0), 1000);
    plan.missed(1100, 60000);
    EXPECT_EQ(plan.wait(60000), 0);
    EXPECT_EQ(plan.begin(60000), 1100);
}

}  // namespace
