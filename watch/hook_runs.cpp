/*
 * Starts one hook process per upload and follows it, and what it leaves behind, until all of it
 * has ended. start() files a run under its path and its hook's pid; reap() collects ended
 * children, lets adopt() assign the orphans to runs, and returns the paths with nothing left
 * running. by_process_ points into runs_, so a run's pids must be out of it before the run is
 * erased. end_overdue() only kills: the hook stays in its run until reap() collects it.
 */
#include "hook_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "posix_kit.h"
#include "spawn_detached.h"
#include "watch_rules.h"

namespace {

// The whole of a small file in /proc; empty when it cannot be read.
std::string proc_file(const std::string& path) {
    const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!fd.valid()) return text;
    char buffer[4096];
    ssize_t got = 0;
    // Files in /proc report no useful size, so the text is read until read() returns 0; an error
    // ends the loop too and keeps what came before it.
    while ((got = again_if_interrupted([&] { return read(fd.get(), buffer, sizeof buffer); })) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The hook's environment: the watcher's, with the settings that keep the
// addition in the upload's tree and keep it from making a missing archive.
std::vector<std::string> hook_environment(const std::string& tree) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable = *entry;
        // Inherited values are dropped first: with two entries of one name, the program started
        // might take the older one.
        if (variable.starts_with("ZIPADD_TREE=") || variable.starts_with("ZIPADD_CREATE=")) continue;
        environment.emplace_back(variable);
    }
    environment.push_back("ZIPADD_TREE=" + tree);
    environment.emplace_back("ZIPADD_CREATE=no");
    return environment;
}

}  // namespace

HookRuns::HookRuns(std::string hook, std::chrono::seconds time_limit)
    : hook_(std::move(hook)), time_limit_ms_(std::chrono::milliseconds(time_limit).count()) {}

bool HookRuns::become_reaper(std::string* err) {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) return true;
    *err = system_error("cannot become the reaper of the additions");
    return false;
}

bool HookRuns::start(const std::string& path, const std::string& tree, std::int64_t now, std::string* err) {
    std::vector<std::string> environment = hook_environment(tree);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    // envp borrows the strings' own buffers, so `environment` must neither change nor go away
    // before the spawn below.
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<char*> argv = {const_cast<char*>(hook_.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int error = spawn_detached(hook_.c_str(), argv.data(), envp.data(), false, &pid);
    if (error != 0) {
        *err = "cannot run " + hook_ + " for " + shortened(path) + ": " +
               (error > 0 ? std::strerror(error) : "cannot prepare the start");
        return false;
    }
    Run& run = runs_[path];
    run = Run{path, pid, now + time_limit_ms_, false, {}};
    // A std::map never moves its elements, so this pointer holds while other runs come and go.
    by_process_[pid] = &run;
    return true;
}

std::vector<std::string> HookRuns::reap(const Report& report) {
    std::vector<std::string> over;
    int status = 0;
    pid_t pid = 0;
    bool hook_ended = false;
    // One SIGCHLD may stand for several ended children, so this collects until none is left;
    // WNOHANG keeps it from blocking on those still running.
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        // The kernel may reuse a pid once it is reaped; left here, it would make adopt() skip a
        // later addition.
        strangers_.erase(pid);
        const auto found = by_process_.find(pid);
        if (found == by_process_.end()) continue;
        Run& run = *found->second;
        by_process_.erase(found);
        if (run.hook == pid) {
            run.hook = 0;
            hook_ended = true;
            // A hook killed by end_overdue() was reported there already. The status told is the
            // raw one: exit code 1 shows as 256.
            if (!run.ended_by_us && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
                report("hook failed",
                       hook_ + " failed for " + shortened(run.path) + " (wait status " + std::to_string(status) + ")");
            }
        } else {
            run.additions.erase(pid);
        }
    }
    // What an ended hook left behind is this process's child by now.
    if (hook_ended) adopt();
    for (auto it = runs_.begin(); it != runs_.end();) {
        if (it->second.hook == 0 && it->second.additions.empty()) {
            over.push_back(it->first);
            it = runs_.erase(it);
        } else {
            ++it;
        }
    }
    return over;
}

void HookRuns::adopt() {
    // The main thread's id equals the pid. The file lists pids parted by spaces: "12 15 " yields
    // 12, then 15, and the loop ends after the last space.
    const std::string children = proc_file("/proc/self/task/" + std::to_string(getpid()) + "/children");
    std::size_t at = 0;
    while (at < children.size()) {
        const std::size_t end = children.find(' ', at);
        const std::string number = children.substr(at, end - at);
        at = end == std::string::npos ? children.size() : end + 1;
        if (number.empty()) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(number));
        // Running hooks are listed here as well; they and the children sorted earlier are passed
        // over.
        if (by_process_.contains(pid) || strangers_.contains(pid)) continue;
        const std::string command_line = proc_file("/proc/" + number + "/cmdline");
        // Its hook has ended, though it may not be reaped yet: another hook
        // that ended after the last reap left this child already.
        Run* owner = nullptr;
        for (auto& [path, run] : runs_) {
            // Where a command line names several uploads, the last in path order gets the child.
            if (has_word(command_line, path)) owner = &run;
        }
        if (owner == nullptr) {
            strangers_.insert(pid);
            continue;
        }
        owner->additions.insert(pid);
        by_process_[pid] = owner;
    }
}

void HookRuns::end_overdue(std::int64_t now, const Report& report) {
    for (auto& [path, run] : runs_) {
        // The test for 0 matters beyond saving work: kill() with 0 would signal the watcher's own
        // process group. Additions have no time limit, as their run's hook is 0 by then.
        if (run.hook == 0 || run.ended_by_us || run.deadline > now) continue;
        // The hook leads a process group of its own (a session, as spawn_detached makes it).
        (void)kill(-run.hook, SIGKILL);
        // Keeps the hook from being killed and reported again before it is reaped, and keeps
        // wait() from returning 0 meanwhile.
        run.ended_by_us = true;
        report("hook time", hook_ + " ran longer than " + std::to_string(time_limit_ms_ / 1000) + " s for " +
                                shortened(path) + ": ended");
    }
}

std::int64_t HookRuns::wait(std::int64_t now) const {
    std::int64_t soonest = -1;
    for (const auto& [path, run] : runs_) {
        if (run.hook == 0 || run.ended_by_us) continue;
        // With a deadline of 900000, `now` at 899400 gives 600; a deadline already past gives 0,
        // never a negative number, which would read as no deadline.
        const std::int64_t in = run.deadline > now ? run.deadline - now : 0;
        if (soonest < 0 || in < soonest) soonest = in;
    }
    return soonest;
}
