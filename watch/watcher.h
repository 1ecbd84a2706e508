// The watcher: carries out what the kernel's events mean (watch_events)
// on the watched trees (tree_watch) and the uploads waiting their turn
// (upload_queue), starts the hook's runs (hook_runs), walks the trees again
// when events were lost (rescan_plan), and records when it ran (last_run).
// The decisions are those rooms'; this one holds them together over time.
//
// The calling sequence: start() once; then, each time poll() returns (on
// the inotify descriptor(), or after timeout()), read_events() and tend();
// record_running() when it stops.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "hook_runs.h"
#include "log_summary.h"
#include "rescan_plan.h"
#include "tree_watch.h"
#include "upload_queue.h"
#include "watch_events.h"

// A line of pelnok-watch's in the system log, made printable.
void watch_log(int priority, const std::string& text);

class Watcher {
public:
    // With `renamed_only`, only a rename ends an upload: the server's own
    // hook runs after each write. `state` is the directory where it records
    // when it ran, if any.
    Watcher(std::string hook, std::chrono::seconds hook_time_limit, bool renamed_only, std::string state);

    // Watches `roots` and every directory below them. Returns false with
    // `err` set on failure.
    bool start(const std::vector<std::string>& roots, std::string* err);

    // Records that it runs now (it is stopping, or a while has passed).
    void record_running();

    // Reads what the kernel reports, until it has nothing more for now, or
    // for so many reads: a storm of events must leave room for the rest.
    void read_events();

    // What is due now: a rescan, a retry, the additions, the log's summaries.
    void tend();

    int descriptor() const { return tree_.descriptor(); }

    // How long poll() may wait for news: until the next thing is due.
    int timeout() const;

private:
    void report(const std::string& cause, const std::string& line);
    Report reporter();
    void apply(const Change& change);
    void upload_ended(const std::string& path, const struct stat& status);
    void found_upload(const std::string& path, const struct stat& status);
    void overflowed();
    void rescan(std::time_t since);
    std::string tree_of(const std::string& path) const;

    const bool renamed_only_;
    const std::string state_;
    std::int64_t recorded_at_ = 0;
    std::vector<std::string> roots_;
    TreeWatch tree_;
    EventPairing pairing_;
    UploadQueue queue_;
    HookRuns runs_;
    LogSummary log_;
    RescanPlan rescans_;
    std::time_t last_empty_ = 0;  // when the kernel's queue was last seen empty
    std::int64_t retry_at_ = 0;
};
