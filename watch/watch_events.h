// What the kernel's events mean for the watched tree: plain rules over
// inotify's events, taken in the order the kernel queues them. The caller
// reads the events and carries out the changes (tree_watch, upload_queue).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One inotify event: the watch it came from, what happened, the cookie that
// pairs a rename's two halves, and the name in the watched directory.
struct Event {
    int wd = -1;
    std::uint32_t mask = 0;
    std::uint32_t cookie = 0;
    std::string name;
};

// What one event, or a pair, changes. Names are entries of the directory
// that the watch `wd` stands for.
struct Change {
    enum class Kind {
        UploadEnded,       // name: closed after writing
        UploadRenamed,     // name: renamed to it within the tree (or linked, then the old name unlinked)
        FileGone,          // name: deleted, or renamed away or out of the tree
        DirectoryCreated,  // name: made here; its files are uploads
        DirectoryMovedIn,  // name: came from outside the tree; its files are no uploads
        DirectoryRenamed,  // name, within the tree, to to_name in the directory to_wd
        DirectoryLeft,     // name: moved out of the tree (or to a name that is not watched)
        WatchEnded,        // the watch `wd` ended (its directory was removed)
        Overflow,          // the kernel dropped events
    };
    Kind kind;
    int wd = -1;
    std::string name;
    int to_wd = -1;
    std::string to_name;

    bool operator==(const Change&) const = default;
};

// Pairs a rename's two halves. The kernel queues them one right after the
// other, so a move away that the next event does not complete left the
// tree. A rename may also be a link and an unlink (OpenSSH's sftp-server
// renames so): a file made under an upload's name whose very next event
// deletes another file in the same directory is that file renamed,
// complete; a file made under its name and then written is told by its
// close, as ever. The kernel queues a rename's halves, and a link and an
// unlink, in two steps, so a read may end between them: each waits for the
// next event across one end of what was read, and, when nothing more comes,
// for a short while (`wait_ms`) at most.
//
// Calling sequence, times in milliseconds of a steady clock:
//   take() for each event of a read, then end_of_read();
//   nothing_came() for a turn in which a read found nothing;
//   wait() says by when the caller should look again.
class EventPairing {
public:
    explicit EventPairing(std::int64_t wait_ms) : wait_ms_(wait_ms) {}

    // The changes that `event` makes, after those of the events before it.
    std::vector<Change> take(const Event& event);

    // The changes still open at the end of a read, at `now`.
    std::vector<Change> end_of_read(std::int64_t now);

    // The changes of a half that has waited its while by `now`, in a turn
    // in which nothing came: it has no other.
    std::vector<Change> nothing_came(std::int64_t now);

    // How long from `now` until nothing_came() would end a half; -1 when
    // no half waits.
    std::int64_t wait(std::int64_t now) const;

private:
    std::vector<Change> end();
    std::vector<Change> moved_away();
    bool waiting() const { return moving_.has_value() || linking_.has_value(); }

    const std::int64_t wait_ms_;
    std::int64_t waits_since_ = -1;  // since when what waits has waited
    std::optional<Event> moving_;    // a move away, waiting for its other half
    bool moving_carried_ = false;    // and an end of what was read came between
    std::optional<Event> linking_;   // a file made, waiting to see whether an unlink follows
    bool linking_carried_ = false;   // and an end of what was read came between
};
