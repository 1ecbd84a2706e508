// The upload hook's runs, and the additions they start. A run of the hook
// for one upload lasts until the hook has ended and so has every addition
// it started: pelnok starts zipadd detached and ends at once, so bounding
// the hooks alone would bound nothing. The watcher is made the reaper of
// every process its hooks leave behind (PR_SET_CHILD_SUBREAPER); when a hook
// ends, the processes it left are the watcher's children, and each is
// counted to the run whose upload its command line names (zipadd's does).
// A hook that runs past its time limit is ended with its process group.
//
// The calling sequence: become_reaper() once, before the first start();
// then start() for each upload, reap() when a child has ended, and
// end_overdue() when wait() says so.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tree_watch.h"

class HookRuns {
public:
    HookRuns(std::string hook, std::chrono::seconds time_limit);

    // Makes this process the reaper of what its hooks leave behind. Returns
    // false with `err` set on failure.
    static bool become_reaper(std::string* err);

    // Starts the hook for `path`, which lies in the upload tree `tree`, at
    // `now` (milliseconds on a steady clock). Returns false with `err` set
    // when it cannot be started.
    bool start(const std::string& path, const std::string& tree, std::int64_t now, std::string* err);

    // Reaps what has ended; tells of a failed hook. The paths whose run is over.
    std::vector<std::string> reap(const Report& report);

    // Ends the hooks that have run past the time limit at `now`.
    void end_overdue(std::int64_t now, const Report& report);

    // Milliseconds from `now` until a hook runs past its limit; -1 for none.
    std::int64_t wait(std::int64_t now) const;

private:
    struct Run {
        std::string path;
        pid_t hook = 0;  // 0 once it has ended
        std::int64_t deadline = 0;
        bool ended_by_us = false;
        std::set<pid_t> additions;  // what it left behind, still running
    };
    // Counts the children that a hook left behind to the runs they belong to.
    void adopt();

    std::string hook_;
    std::int64_t time_limit_ms_;
    std::map<pid_t, Run*> by_process_;  // hooks and the additions they started
    std::map<std::string, Run> runs_;   // by path
    std::set<pid_t> strangers_;         // children left behind that name no upload
};
