/*
 * Checks the small decisions of the watcher, each a function called directly with literal input:
 * which names count, whether a process's command line holds an upload, how a path is shortened,
 * and how times and settings are read. The time rules work in whole seconds and lean towards the
 * earlier one, so that an upload is looked at twice rather than missed.
 */
#include "watch_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(WatchRules, UploadsAreWhatPelnokActsOn) {
    EXPECT_TRUE(upload_name("Some.Release.zip"));
    // The ending is matched without regard to case, and the name may hold blanks.
    EXPECT_TRUE(upload_name("b c.RAR"));
    EXPECT_FALSE(upload_name("notes.txt"));
    EXPECT_FALSE(upload_name("Some.Release.zip.part"));  // a client's name while it uploads
    EXPECT_FALSE(upload_name("zip"));
}

TEST(WatchRules, ZipaddsWorkingDirectoriesAreNotWatched) {
    EXPECT_FALSE(watched_directory_name(".zipadd-work-Ab3dEf9hIj0k"));
    EXPECT_TRUE(watched_directory_name("incoming"));
    EXPECT_TRUE(watched_directory_name(".hidden"));
    // Only a name that begins with the prefix is left out.
    EXPECT_TRUE(watched_directory_name("x.zipadd-work-1"));
}

TEST(WatchRules, AnAdditionIsKnownByItsUploadAmongItsWords) {
    using namespace std::string_literals;
    // Each word ends in a NUL, as in /proc/<pid>/cmdline. The s suffix keeps them all; a plain
    // literal would be cut at the first.
    const std::string zipadd = "/usr/bin/zipadd\0-ibck\0-o+\0a\0/home/a/x.zip\0/srv/site/comment.txt\0"s;
    EXPECT_TRUE(has_word(zipadd, "/home/a/x.zip"));
    EXPECT_FALSE(has_word(zipadd, "/home/a/x"));             // a word's start
    EXPECT_FALSE(has_word(zipadd, "/home/a/x.zip\0/srv"s));  // two words
    EXPECT_FALSE(has_word(zipadd, "/home/a"));
    EXPECT_FALSE(has_word("", "/home/a/x.zip"));                   // a process that has ended
    EXPECT_TRUE(has_word("sh\0/home/a/x.zip"s, "/home/a/x.zip"));  // the last word, without its NUL
}

TEST(WatchRules, ALongPathIsShortenedForTheLog) {
    EXPECT_EQ(shortened("/home/a/x.zip"), "/home/a/x.zip");
    const std::string deep = "/home/" + std::string(100000, 'd') + "/x.zip";
    const std::string line = shortened(deep);
    // The middle is what goes: both ends stay, as they tell whose file it is and which.
    EXPECT_LT(line.size(), 1024U);
    EXPECT_EQ(line.substr(0, 6), "/home/");
    EXPECT_EQ(line.substr(line.size() - 6), "/x.zip");
}

TEST(WatchRules, AMissedUploadIsOneWrittenFromShortlyBefore) {
    EXPECT_TRUE(written_since(1000, 1000));
    // The slack is two seconds: 998 still counts for 1000, 997 does not.
    EXPECT_TRUE(written_since(998, 1000));  // whole seconds, and an event queued a moment late
    EXPECT_FALSE(written_since(997, 1000));
}

TEST(WatchRules, ARecordOfTheRunGoesBackToWhatIsNotHandedOnYet) {
    EXPECT_EQ(handed_on_before(1000, std::nullopt, 1000), 1000);
    EXPECT_EQ(handed_on_before(1000, 0, 1000), 1000);
    EXPECT_EQ(handed_on_before(1000, 1, 1000), 999);  // a part of a second counts whole
    EXPECT_EQ(handed_on_before(1000, 1000, 1000), 999);
    // 90500 milliseconds round up to 91 seconds, and 1000 - 91 = 909.
    EXPECT_EQ(handed_on_before(1000, 90500, 1000), 909);
    // Events queued since the kernel's queue was last seen empty, unread.
    EXPECT_EQ(handed_on_before(1000, std::nullopt, 990), 990);
    EXPECT_EQ(handed_on_before(1000, 5000, 990), 990);
    // The earlier of the two limits wins: a wait of 20 seconds gives 980, before 990, while the 5
    // seconds above give only 995, so 990 stood.
    EXPECT_EQ(handed_on_before(1000, 20000, 990), 980);
}

TEST(WatchRules, EitherEveryEndOfAnUploadRunsTheHookOrOnlyARename) {
    // Starts as true so that the first check proves that an unset value writes false.
    bool renamed_only = true;
    EXPECT_TRUE(uploads_setting(nullptr, &renamed_only));
    EXPECT_FALSE(renamed_only);
    EXPECT_TRUE(uploads_setting("", &renamed_only));
    EXPECT_FALSE(renamed_only);
    EXPECT_TRUE(uploads_setting("all", &renamed_only));
    EXPECT_FALSE(renamed_only);
    EXPECT_TRUE(uploads_setting("renamed", &renamed_only));
    EXPECT_TRUE(renamed_only);
    for (const char* other : {"Renamed", "renamed ", "closed", "no"}) {
        EXPECT_FALSE(uploads_setting(other, &renamed_only)) << other;
    }
}

TEST(WatchRules, TheLastRunIsATimeInItsStateDirectory) {
    EXPECT_EQ(time_from_record("1767400000\n"), std::optional<std::time_t>(1767400000));
    EXPECT_EQ(time_from_record("1767400000"), std::optional<std::time_t>(1767400000));
    // One newline at the end is allowed and no more; a sign, a blank or a number too large for 64
    // signed bits voids the whole record.
    for (const char* other : {"", "\n", "-1\n", "17674 00000\n", "1767400000\n\n", "9999999999999999999\n"}) {
        EXPECT_EQ(time_from_record(other), std::nullopt) << testing::PrintToString(other);
    }
    EXPECT_EQ(state_directory(nullptr), "");
    EXPECT_EQ(state_directory("/var/lib/pelnok-watch"), "/var/lib/pelnok-watch");
    // Several directories come joined by colons, and the first is taken.
    EXPECT_EQ(state_directory("/var/lib/pelnok-watch:/var/lib/other"), "/var/lib/pelnok-watch");
}

}  // namespace
