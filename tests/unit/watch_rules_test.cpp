/*
 * Checks the name rules of the watcher: which files are uploads, which directories are watched,
 * and whether a path lies in a directory.
 */
#include "watch_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(WatchRules, UploadsAreWhatPelnokActsOn) {
    EXPECT_TRUE(upload_name("Some.Release.zip"));
    EXPECT_TRUE(upload_name("b c.RAR"));
    EXPECT_FALSE(upload_name("notes.txt"));
    EXPECT_FALSE(upload_name("Some.Release.zip.part"));  // a client's name while it uploads
    EXPECT_FALSE(upload_name("zip"));
}

TEST(WatchRules, ZipaddsWorkingDirectoriesAreNotWatched) {
    EXPECT_FALSE(watched_directory_name(".zipadd-work-Ab3dEf9hIj0k"));
    EXPECT_TRUE(watched_directory_name("incoming"));
    EXPECT_TRUE(watched_directory_name(".hidden"));
    // The prefix counts only at the start of a name.
    EXPECT_TRUE(watched_directory_name("x.zipadd-work-1"));
}

TEST(WatchRules, WithinADirectoryIsByWholeNames) {
    EXPECT_TRUE(within("/up/new", "/up/new"));
    EXPECT_TRUE(within("/up/new/a.zip", "/up/new"));
    // Both begin with the same letters, so the match must stop at a separator.
    EXPECT_FALSE(within("/up/newer/a.zip", "/up/new"));
    EXPECT_FALSE(within("/up", "/up/new"));
}

}  // namespace
