/*
 * Checks how raw inotify events turn into changes of the watched tree. A move away or a file made
 * is only half a story, so EventPairing holds it until the next event shows whether the two belong
 * together. take() returns what an event settles, end_of_read() marks where a read stopped,
 * nothing_came() lets a held half run out, and wait() tells when that is due. The table sends
 * whole lists of events through these calls; the tests after it make the calls singly, to pin down
 * at which one a change appears.
 */
#include "watch_events.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <string>
#include <vector>

namespace {

using Kind = Change::Kind;
using Changes = std::vector<Change>;

constexpr int kUp = 1;   // the watch of the top directory
constexpr int kSub = 2;  // the watch of a directory below it
// The kernel sets this bit beside the event's own when the event is about a directory, so the
// table joins the two with |.
constexpr std::uint32_t kDir = IN_ISDIR;
constexpr std::int64_t kWait = 50;  // how long a half waits once nothing comes

// The defaults fit changes with no second place; only a renamed directory fills in to_wd and
// to_name. An overflow belongs to no watch and keeps -1 for wd too.
Change change(Kind kind, int wd = -1, std::string name = {}, int to_wd = -1, std::string to_name = {}) {
    return {kind, wd, std::move(name), to_wd, std::move(to_name)};
}

// What a run of events, read at once and then nothing more for a while, changes.
Changes changes_of(const std::vector<Event>& events) {
    EventPairing pairing(kWait);
    Changes changes;
    for (const Event& event : events) {
        for (Change& c : pairing.take(event)) changes.push_back(std::move(c));
    }
    // One end of a read leaves a half waiting, so a list that ends in one, such as "moved_out",
    // gets its last change only from nothing_came() below.
    for (Change& c : pairing.end_of_read(0)) changes.push_back(std::move(c));
    for (Change& c : pairing.nothing_came(kWait)) changes.push_back(std::move(c));
    // Checked on every run: a half still held here would mean that the returned list is
    // incomplete.
    EXPECT_EQ(pairing.wait(kWait), -1) << "still waits after its while";
    return changes;
}

// An event is written as watch, mask, cookie, name. The cookie is the kernel's number that ties
// the two halves of a rename together; events that are no move carry 0.
struct EventCase {
    const char* name;
    std::vector<Event> events;
    Changes changes;
};

class EventTest : public testing::TestWithParam<EventCase> {};

// The vectors are compared in order, so the order of changes is part of what is tested: the old
// name goes before the new one is reported.
TEST_P(EventTest, Changes) {
    EXPECT_EQ(changes_of(GetParam().events), GetParam().changes);
}

// An upload is reported only under an archive's name, while FileGone comes for other names too,
// such as "x.zip.filepart". A working directory's name counts as outside the tree: a rename to it
// is a departure, a rename from it an arrival. Halves pair by cookie, so 7 followed by 8 are two
// separate moves; a file made and an unlink carry no cookie and pair only within one directory.
INSTANTIATE_TEST_SUITE_P(
    Events, EventTest,
    testing::Values(
        EventCase{
            "closed_after_writing", {{kUp, IN_CLOSE_WRITE, 0, "a.zip"}}, {change(Kind::UploadEnded, kUp, "a.zip")}},
        EventCase{"closed_but_no_archive", {{kUp, IN_CLOSE_WRITE, 0, "notes.txt"}}, {}},
        EventCase{"deleted", {{kUp, IN_DELETE, 0, "d1.zip"}}, {change(Kind::FileGone, kUp, "d1.zip")}},
        EventCase{"renamed_from_a_temporary_name",
                  {{kUp, IN_MOVED_FROM, 7, "x.zip.filepart"}, {kUp, IN_MOVED_TO, 7, "x.zip"}},
                  {change(Kind::FileGone, kUp, "x.zip.filepart"), change(Kind::UploadRenamed, kUp, "x.zip")}},
        // OpenSSH's sftp-server renames by a link and an unlink.
        EventCase{"linked_then_unlinked",
                  {{kUp, IN_CREATE, 0, "y.zip"}, {kUp, IN_DELETE, 0, ".in.y.zip"}},
                  {change(Kind::FileGone, kUp, ".in.y.zip"), change(Kind::UploadRenamed, kUp, "y.zip")}},
        EventCase{"made_then_written",
                  {{kUp, IN_CREATE, 0, "y.zip"}, {kUp, IN_CLOSE_WRITE, 0, "y.zip"}},
                  {change(Kind::UploadEnded, kUp, "y.zip")}},
        EventCase{"made_then_another_deleted_elsewhere",
                  {{kUp, IN_CREATE, 0, "y.zip"}, {kSub, IN_DELETE, 0, "old.zip"}},
                  {change(Kind::FileGone, kSub, "old.zip")}},
        EventCase{"made_and_nothing_after", {{kUp, IN_CREATE, 0, "y.zip"}}, {}},
        EventCase{"made_under_no_archive_name_then_unlinked",
                  {{kUp, IN_CREATE, 0, "y.txt"}, {kUp, IN_DELETE, 0, ".in.y.txt"}},
                  {change(Kind::FileGone, kUp, ".in.y.txt")}},
        EventCase{"renamed_between_directories",
                  {{kUp, IN_MOVED_FROM, 7, "r1.zip"}, {kSub, IN_MOVED_TO, 7, "r2.zip"}},
                  {change(Kind::FileGone, kUp, "r1.zip"), change(Kind::UploadRenamed, kSub, "r2.zip")}},
        EventCase{"renamed_to_no_archive",
                  {{kUp, IN_MOVED_FROM, 7, "x.zip"}, {kUp, IN_MOVED_TO, 7, "x.old"}},
                  {change(Kind::FileGone, kUp, "x.zip")}},
        // zipadd's new archive comes from its working directory, which is not watched.
        EventCase{"moved_in_from_outside", {{kUp, IN_MOVED_TO, 9, "x.zip"}}, {}},
        EventCase{"moved_out", {{kUp, IN_MOVED_FROM, 7, "x.zip"}}, {change(Kind::FileGone, kUp, "x.zip")}},
        EventCase{"moved_out_then_another_event",
                  {{kUp, IN_MOVED_FROM, 7, "x.zip"}, {kUp, IN_CLOSE_WRITE, 0, "y.zip"}},
                  {change(Kind::FileGone, kUp, "x.zip"), change(Kind::UploadEnded, kUp, "y.zip")}},
        EventCase{"moved_out_then_another_move_in",
                  {{kUp, IN_MOVED_FROM, 7, "x.zip"}, {kUp, IN_MOVED_TO, 8, "y.zip"}},
                  {change(Kind::FileGone, kUp, "x.zip")}},
        EventCase{"directory_made", {{kUp, IN_CREATE | kDir, 0, "new"}}, {change(Kind::DirectoryCreated, kUp, "new")}},
        EventCase{"directory_moved_in",
                  {{kUp, IN_MOVED_TO | kDir, 9, "came"}},
                  {change(Kind::DirectoryMovedIn, kUp, "came")}},
        EventCase{"directory_renamed",
                  {{kUp, IN_MOVED_FROM | kDir, 7, "old"}, {kSub, IN_MOVED_TO | kDir, 7, "renamed"}},
                  {change(Kind::DirectoryRenamed, kUp, "old", kSub, "renamed")}},
        EventCase{
            "directory_moved_out", {{kUp, IN_MOVED_FROM | kDir, 7, "sub"}}, {change(Kind::DirectoryLeft, kUp, "sub")}},
        EventCase{"directory_renamed_to_a_working_directory_name",
                  {{kUp, IN_MOVED_FROM | kDir, 7, "sub"}, {kUp, IN_MOVED_TO | kDir, 7, ".zipadd-work-Ab3dEf9hIj0k"}},
                  {change(Kind::DirectoryLeft, kUp, "sub")}},
        EventCase{"working_directory_renamed_to_a_watched_name",
                  {{kUp, IN_MOVED_FROM | kDir, 7, ".zipadd-work-Ab3dEf9hIj0k"}, {kUp, IN_MOVED_TO | kDir, 7, "sub"}},
                  {change(Kind::DirectoryMovedIn, kUp, "sub")}},
        EventCase{"working_directory_made", {{kUp, IN_CREATE | kDir, 0, ".zipadd-work-Ab3dEf9hIj0k"}}, {}},
        EventCase{"working_directory_moved_out", {{kUp, IN_MOVED_FROM | kDir, 7, ".zipadd-work-Ab3dEf9hIj0k"}}, {}},
        EventCase{"watch_ended", {{kSub, IN_IGNORED, 0, ""}}, {change(Kind::WatchEnded, kSub)}},
        EventCase{"overflow", {{-1, IN_Q_OVERFLOW, 0, ""}}, {change(Kind::Overflow)}},
        EventCase{"directory_moved_out_then_overflow",
                  {{kUp, IN_MOVED_FROM | kDir, 7, "sub"}, {-1, IN_Q_OVERFLOW, 0, ""}},
                  {change(Kind::DirectoryLeft, kUp, "sub"), change(Kind::Overflow)}}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST(EventPairing, AMoveAwayWaitsForTheNextEventAcrossOneEndOfARead) {
    // The kernel queues a rename's halves in two steps: a read may end between them.
    EventPairing pairing(kWait);
    // An empty result means the half is held, not that the event was ignored.
    EXPECT_EQ(pairing.take({kUp, IN_MOVED_FROM, 7, "x.zip.filepart"}), Changes{});
    EXPECT_EQ(pairing.end_of_read(1000), Changes{});
    // The while starts at the end of the read, at 1000, not at take(), which is given no time.
    EXPECT_EQ(pairing.wait(1000), kWait);
    EXPECT_EQ(pairing.take({kUp, IN_MOVED_TO, 7, "x.zip"}),
              (Changes{change(Kind::FileGone, kUp, "x.zip.filepart"), change(Kind::UploadRenamed, kUp, "x.zip")}));
    EXPECT_EQ(pairing.end_of_read(1010), Changes{});
    EXPECT_EQ(pairing.wait(1010), -1);
    // Not across two: then it left the tree, and a later other half is a move in from outside.
    EXPECT_EQ(pairing.take({kUp, IN_MOVED_FROM | kDir, 8, "sub"}), Changes{});
    EXPECT_EQ(pairing.end_of_read(2000), Changes{});
    // The second end settles the half at once, though only 1 of its 50 has passed: ends of reads
    // and elapsed time are separate limits.
    EXPECT_EQ(pairing.end_of_read(2001), Changes{change(Kind::DirectoryLeft, kUp, "sub")});
    // The cookie is still 8, but its first half is already settled, so this cannot become a
    // DirectoryRenamed any more.
    EXPECT_EQ(pairing.take({kSub, IN_MOVED_TO | kDir, 8, "sub"}), Changes{change(Kind::DirectoryMovedIn, kSub, "sub")});
}

TEST(EventPairing, AFileMadeWaitsForAnUnlinkAcrossOneEndOfARead) {
    // The link and the unlink are two calls: a read may end between them.
    EventPairing pairing(kWait);
    EXPECT_EQ(pairing.take({kUp, IN_CREATE, 0, "y.zip"}), Changes{});
    EXPECT_EQ(pairing.end_of_read(0), Changes{});
    EXPECT_EQ(pairing.take({kUp, IN_DELETE, 0, ".in.y.zip"}),
              (Changes{change(Kind::FileGone, kUp, ".in.y.zip"), change(Kind::UploadRenamed, kUp, "y.zip")}));
    // Not across two.
    EXPECT_EQ(pairing.take({kUp, IN_CREATE, 0, "z.zip"}), Changes{});
    EXPECT_EQ(pairing.end_of_read(10), Changes{});
    // Unlike a move away, a file made lapses without a change: nothing has left, and if it is
    // being written, its close will report it.
    EXPECT_EQ(pairing.end_of_read(11), Changes{});
    EXPECT_EQ(pairing.wait(11), -1);
    // With the file made forgotten, the unlink stands alone and z.zip is not reported as renamed.
    EXPECT_EQ(pairing.take({kUp, IN_DELETE, 0, ".in.z.zip"}), Changes{change(Kind::FileGone, kUp, ".in.z.zip")});
}

// When nothing more comes, a half waits its while from the read it came in,
// and no longer: then the watcher may look again, and the move is settled.
TEST(EventPairing, WhenNothingComesAHalfWaitsItsWhile) {
    EventPairing pairing(kWait);
    EXPECT_EQ(pairing.wait(0), -1);
    EXPECT_EQ(pairing.take({kUp, IN_MOVED_FROM, 7, "x.zip"}), Changes{});
    EXPECT_EQ(pairing.end_of_read(100), Changes{});
    // The read ended at 100, so the half is due at 150; at 149 it is still held, with 1 left to
    // wait.
    EXPECT_EQ(pairing.nothing_came(100 + kWait - 1), Changes{});
    EXPECT_EQ(pairing.wait(100 + kWait - 1), 1);
    EXPECT_EQ(pairing.nothing_came(100 + kWait), Changes{change(Kind::FileGone, kUp, "x.zip")});
    EXPECT_EQ(pairing.wait(100 + kWait), -1);
    // Its while counts from the read that brought it, not from one before
    // whose half its first event settled.
    EXPECT_EQ(pairing.take({kUp, IN_MOVED_FROM, 8, "a.zip"}), Changes{});
    EXPECT_EQ(pairing.end_of_read(200), Changes{});
    // One event does two things here: it settles a.zip, which has no partner, and becomes the held
    // half itself.
    EXPECT_EQ(pairing.take({kUp, IN_CREATE, 0, "y.zip"}), Changes{change(Kind::FileGone, kUp, "a.zip")});
    EXPECT_EQ(pairing.end_of_read(240), Changes{});
    EXPECT_EQ(pairing.nothing_came(200 + kWait), Changes{});
    // The y.zip half came with the read that ended at 240 and is due at 290. At 250 that leaves
    // 40; counted from 200 it would already be due.
    EXPECT_EQ(pairing.wait(200 + kWait), 240 - 200);
    // At 400 the half is 110 overdue. The answer must stop at 0, since a negative one would be
    // mistaken for -1, which means that nothing is held.
    EXPECT_EQ(pairing.wait(400), 0) << "overdue, it asks to be looked at now";
    EXPECT_EQ(pairing.nothing_came(400), Changes{});  // a file made: its close tells
    EXPECT_EQ(pairing.wait(400), -1);
}

}  // namespace
