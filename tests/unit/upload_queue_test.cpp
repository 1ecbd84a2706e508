/*
 * Checks the queue that holds an upload back until it has been quiet for a while and limits how
 * many hooks run at once. The caller reports ends, takes due paths with start, asks wait how long
 * to sleep, and reports each hook's end with finished. Times are plain arguments, so no test
 * sleeps.
 */
#include "upload_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::string>;

TEST(UploadQueue, AnUploadWaitsAQuietSpellAfterItsLastEnd) {
    UploadQueue queue(1000, 4);
    queue.ended("/up/a.zip", 0);
    EXPECT_EQ(queue.wait(0), 1000);
    queue.ended("/up/a.zip", 600);  // closed again: the spell starts over
    EXPECT_EQ(queue.start(1000), Paths{});
    // The last end was at 600, so the path is due at 1600, 600 from now.
    EXPECT_EQ(queue.wait(1000), 600);
    EXPECT_EQ(queue.start(1600), Paths{"/up/a.zip"});
    EXPECT_EQ(queue.start(5000), Paths{});  // once
    EXPECT_EQ(queue.wait(5000), -1);
}

TEST(UploadQueue, AnEndWhileItsHookRunsWaitsForTheHook) {
    UploadQueue queue(10, 4);
    queue.ended("/up/a.zip", 0);
    ASSERT_EQ(queue.start(10), Paths{"/up/a.zip"});
    queue.ended("/up/a.zip", 20);
    EXPECT_EQ(queue.start(100), Paths{});
    EXPECT_EQ(queue.wait(100), -1);  // the hook's end wakes the caller
    queue.finished("/up/a.zip");
    // Due since 20 + 10 = 30; an overdue path gives 0, not a negative wait.
    EXPECT_EQ(queue.wait(100), 0);
    EXPECT_EQ(queue.start(100), Paths{"/up/a.zip"});
}

TEST(UploadQueue, AtMostSoManyRunAtOnceTheEarliestFirst) {
    UploadQueue queue(0, 2);
    queue.ended("/up/c.zip", 3);
    queue.ended("/up/a.zip", 1);
    queue.ended("/up/b.zip", 2);
    EXPECT_EQ(queue.start(10), (Paths{"/up/a.zip", "/up/b.zip"}));
    EXPECT_EQ(queue.wait(10), -1);
    queue.finished("/up/b.zip");
    EXPECT_EQ(queue.start(10), Paths{"/up/c.zip"});
}

TEST(UploadQueue, WaitingPathsMoveWithARenamedDirectory) {
    UploadQueue queue(0, 4);
    queue.ended("/up/new/deep/a.zip", 0);
    queue.ended("/up/newer/b.zip", 0);
    queue.renamed("/up/new", "/up/renamed");
    EXPECT_EQ(queue.start(0), (Paths{"/up/newer/b.zip", "/up/renamed/deep/a.zip"}));
}

}  // namespace
