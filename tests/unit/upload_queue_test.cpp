/*
 * Drives a queue of ended uploads by hand, with made-up times in place of a clock. ended() files a
 * path under its owner, start() takes out the paths that are due, a path taken counts as running
 * until finished(), and wait() tells how long nothing can become due, or -1 when the passing of
 * time alone changes nothing. The constructor takes the quiet spell, then how many may run at
 * once, then how many of those one owner may have.
 */
#include "upload_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::string>;

constexpr UploadQueue::Owner kAlice = 1001;
constexpr UploadQueue::Owner kBob = 1002;
constexpr UploadQueue::Owner kCarol = 1003;

TEST(UploadQueue, AnUploadWaitsAQuietSpellAfterItsLastEnd) {
    UploadQueue queue(1000, 4, 4);
    queue.ended("/up/a.zip", kAlice, 0);
    EXPECT_EQ(queue.wait(0), 1000);
    queue.ended("/up/a.zip", kAlice, 600);  // closed again: the spell starts over
    EXPECT_EQ(queue.start(1000), Paths{});
    // The second end at 600 moved the due time from 1000 to 1600, so at 1000 another 600 remain.
    EXPECT_EQ(queue.wait(1000), 600);
    EXPECT_EQ(queue.start(1600), Paths{"/up/a.zip"});
    EXPECT_EQ(queue.start(5000), Paths{});  // once
    EXPECT_EQ(queue.wait(5000), -1);
}

TEST(UploadQueue, AnEndWhileItsHookRunsWaitsForTheHook) {
    UploadQueue queue(10, 4, 4);
    queue.ended("/up/a.zip", kAlice, 0);
    ASSERT_EQ(queue.start(10), Paths{"/up/a.zip"});
    queue.ended("/up/a.zip", kAlice, 20);
    // The quiet spell of 10 after the end at 20 was over at 30; only the run of the same path
    // still holds it back.
    EXPECT_EQ(queue.start(100), Paths{});
    EXPECT_EQ(queue.wait(100), -1);  // the hook's end wakes the caller
    queue.finished("/up/a.zip");
    EXPECT_EQ(queue.wait(100), 0);
    EXPECT_EQ(queue.start(100), Paths{"/up/a.zip"});
}

TEST(UploadQueue, AtMostSoManyRunAtOnceTheEarliestFirst) {
    UploadQueue queue(0, 2, 2);
    // Handed in out of order on purpose: the times 1, 2, 3 decide, not the order of the calls.
    queue.ended("/up/c.zip", kAlice, 3);
    queue.ended("/up/a.zip", kAlice, 1);
    queue.ended("/up/b.zip", kAlice, 2);
    EXPECT_EQ(queue.start(10), (Paths{"/up/a.zip", "/up/b.zip"}));
    EXPECT_EQ(queue.wait(10), -1);
    queue.finished("/up/b.zip");
    EXPECT_EQ(queue.start(10), Paths{"/up/c.zip"});
}

TEST(UploadQueue, WaitingPathsMoveWithARenamedDirectory) {
    UploadQueue queue(0, 4, 4);
    queue.ended("/up/new/deep/a.zip", kAlice, 0);
    queue.ended("/up/newer/b.zip", kAlice, 0);
    queue.renamed("/up/new", "/up/renamed");
    // "/up/newer" begins with the letters of "/up/new" but does not lie below it, so only whole
    // path components may match.
    EXPECT_EQ(queue.start(0), (Paths{"/up/newer/b.zip", "/up/renamed/deep/a.zip"}));
}

TEST(UploadQueue, OwnersTakeTurnsSoThatAFloodDelaysOnlyItsOwner) {
    UploadQueue queue(0, 1, 1);
    for (int i = 0; i < 100; ++i) queue.ended("/up/alice/" + std::to_string(i) + ".zip", kAlice, 0);
    queue.ended("/up/bob/b.zip", kBob, 50);
    queue.ended("/up/carol/c.zip", kCarol, 60);
    ASSERT_EQ(queue.start(100), Paths{"/up/alice/0.zip"});
    queue.finished("/up/alice/0.zip");
    // By time alone Alice's paths from 0 would all come before Bob's from 50; the turn passes
    // between owners first, and time counts only within one.
    EXPECT_EQ(queue.start(100), Paths{"/up/bob/b.zip"});  // Alice's 99 others wait
    queue.finished("/up/bob/b.zip");
    EXPECT_EQ(queue.start(100), Paths{"/up/carol/c.zip"});
    queue.finished("/up/carol/c.zip");
    EXPECT_EQ(queue.start(100), Paths{"/up/alice/1.zip"});
}

TEST(UploadQueue, OneOwnersHangingAdditionsLeaveRoomForOthers) {
    UploadQueue queue(0, 4, 2);
    for (const char* path : {"/up/a1.zip", "/up/a2.zip", "/up/a3.zip"}) queue.ended(path, kAlice, 0);
    EXPECT_EQ(queue.start(0), (Paths{"/up/a1.zip", "/up/a2.zip"}));  // her share of the four
    // a3 is due and two of the four places are free, but its owner has both of hers in use, so
    // only a finished() can help.
    EXPECT_EQ(queue.wait(0), -1);
    queue.ended("/up/b.zip", kBob, 0);
    EXPECT_EQ(queue.wait(0), 0);
    EXPECT_EQ(queue.start(0), Paths{"/up/b.zip"});
    queue.finished("/up/a1.zip");
    EXPECT_EQ(queue.start(0), Paths{"/up/a3.zip"});
}

TEST(UploadQueue, TheLongestWaitCountsFromTheLastEndOfWhatStillWaits) {
    UploadQueue queue(1000, 4, 1);
    EXPECT_EQ(queue.longest_wait(0), std::nullopt);
    queue.ended("/up/a1.zip", kAlice, 0);
    queue.ended("/up/a2.zip", kAlice, 500);
    queue.ended("/up/a3.zip", kAlice, 700);
    EXPECT_EQ(queue.longest_wait(800), 800);
    EXPECT_EQ(queue.start(1000), Paths{"/up/a1.zip"});  // runs: it waits no more
    EXPECT_EQ(queue.longest_wait(9000), 8500);          // a2 waits its owner's turn
    queue.ended("/up/a2.zip", kAlice, 8000);            // ended again
    // With a2 now counted from 8000, a3 from 700 is the oldest: 9000 - 700 = 8300.
    EXPECT_EQ(queue.longest_wait(9000), 8300);
    queue.gone("/up/a3.zip");
    EXPECT_EQ(queue.longest_wait(9000), 1000);
}

TEST(UploadQueue, WhatWentAwayIsNoUpload) {
    UploadQueue queue(0, 4, 4);
    queue.ended("/up/r1.zip", kAlice, 0);
    queue.ended("/up/sub/q.zip", kAlice, 0);
    queue.ended("/up/subway.zip", kAlice, 0);
    queue.gone("/up/r1.zip");  // renamed or deleted in the quiet spell
    queue.gone("/up/sub");     // its directory moved out of the tree
    queue.gone("");            // in a directory no longer known
    EXPECT_EQ(queue.start(0), Paths{"/up/subway.zip"});
}

}  // namespace
