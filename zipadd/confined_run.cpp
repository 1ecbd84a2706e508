#include "confined_run.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "ascii.h"
#include "io.h"
#include "landlock.h"
#include "seccomp_filter.h"

namespace {

// Where the lent descriptor goes in the program.
constexpr int kLentDescriptor = 3;
// Above the standard descriptors and the lent one, for the moves to them.
constexpr int kAboveLent = 10;

// The steps of confining the child, named in the message when one fails.
enum class Step : int {
    Session,
    Streams,
    Directory,
    Limits,
    Namespaces,
    Identity,
    ParentDeath,
    NoNewPrivileges,
    Landlock,
    Seccomp,
    Start,
};

const char* step_name(Step step) {
    switch (step) {
        case Step::Session:
            return "a session of its own";
        case Step::Streams:
            return "its standard streams";
        case Step::Directory:
            return "its working directory";
        case Step::Limits:
            return "its resource limits";
        case Step::Namespaces:
            return "network and IPC namespaces";
        case Step::Identity:
            return "its user";
        case Step::ParentDeath:
            return "its end with zipadd";
        case Step::NoNewPrivileges:
            return "no new privileges";
        case Step::Landlock:
            return "Landlock";
        case Step::Seccomp:
            return "seccomp";
        case Step::Start:
            break;
    }
    return "starting it";
}

// What the child tells zipadd of a step: that it failed (and the child
// ended), or that it went on without it; with errno.
struct ChildReport {
    Step step;
    int error;
    bool fatal;
};

// Tells zipadd through `report` that `step` failed, and ends.
[[noreturn]] void fail(int report, Step step) {
    const ChildReport told{step, errno, true};
    (void)!write(report, &told, sizeof told);
    _exit(127);
}

// Tells zipadd through `report` that `step` could not be taken, and goes on.
void go_on_without(int report, Step step) {
    const ChildReport told{step, errno, false};
    (void)!write(report, &told, sizeof told);
}

bool set_limit(int resource, std::uint64_t soft, std::uint64_t hard) {
    const rlimit limit{soft, hard};
    return setrlimit(resource, &limit) == 0;
}

// What the child needs, all of it made by the parent before the fork: the
// child allocates nothing (another thread of zipadd may have held the
// allocator's lock at the fork), so every word, rule and filter is ready.
struct ChildStart {
    const ConfinedProgram& run;
    const KernelFacts& facts;
    int ruleset;   // Landlock's, or -1
    int report;    // the pipe that tells zipadd of a failed step
    int output;    // the pipe for the archiver's output
    pid_t zipadd;  // the parent, which must still be there
    char* const* argv;
    char* const* envp;
};

// In the child: becomes the confined archiver, or tells why not and ends.
// The steps, in this order, each where it must be:
//   1. Its descriptors above the standard ones, which zipadd may have been
//      started without, so that putting the streams in place (4) never
//      overwrites them.
//   2. A session of its own: no terminal to ask on, and a process group that
//      a time-out kills whole.
//   3. Every signal's default, none blocked: zipadd ignores some, and that
//      would carry over.
//   4. Input from /dev/null (a question finds nobody), output and error to
//      zipadd's pipe, the lent descriptor at its number.
//   5. The working directory, its private folder, by descriptor.
//   6. No network, not even the machine's own, and no shared memory with
//      others (new network and IPC namespaces): while still root, who alone
//      may. A container may forbid it; then seccomp (11) alone keeps it off
//      the network, and zipadd says so.
//   7. Its own user and group, no others: after 6, which takes root; before
//      8, which a change of user clears.
//   8. Killed when zipadd ends; then zipadd must still be its parent, or it
//      ended before 8 took hold.
//   9. No new privileges: Landlock and seccomp (10, 11) take it, and no
//      set-user-ID program may give back what 7 took.
//  10. Landlock: only its folder and the program may be reached (after 9,
//      which it takes; 5 reached the folder by descriptor already).
//  11. seccomp: after 6, whose unshare the filter forbids; the filter is a
//      constant, its own process ID put in on the stack.
//  12. Resource limits: last but for the start, as nothing after them
//      allocates (the address space's limit would fail it). The soft CPU
//      limit sends SIGXCPU; the hard one, a few seconds on, kills.
//  13. Nothing of zipadd's open but 0 to 3, and the start, from the
//      program's descriptor: its path need not be reachable for its user.
[[noreturn]] void become_archiver(const ChildStart& child) {
    const ConfinedProgram& run = child.run;
    const int report = fcntl(child.report, F_DUPFD_CLOEXEC, kAboveLent);  // 1
    const int output = fcntl(child.output, F_DUPFD_CLOEXEC, kAboveLent);
    if (report < 0) _exit(127);
    if (output < 0) fail(report, Step::Streams);
    if (setsid() < 0) fail(report, Step::Session);                    // 2
    for (int sig = 1; sig < NSIG; ++sig) (void)signal(sig, SIG_DFL);  // 3
    sigset_t none;
    (void)sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);  // 4
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
        dup2(output, STDERR_FILENO) < 0) {
        fail(report, Step::Streams);
    }
    const int lent = fcntl(run.lent, F_DUPFD_CLOEXEC, kAboveLent);
    if (lent < 0 || dup2(lent, kLentDescriptor) < 0) fail(report, Step::Streams);
    if (fchdir(run.directory) != 0) fail(report, Step::Directory);  // 5
    if (run.identity) {
        if (child.facts.namespaces && unshare(CLONE_NEWNET | CLONE_NEWIPC) != 0) {  // 6
            go_on_without(report, Step::Namespaces);
        }
        if (setgroups(0, nullptr) != 0 || setresgid(run.identity->gid, run.identity->gid, run.identity->gid) != 0 ||
            setresuid(run.identity->uid, run.identity->uid, run.identity->uid) != 0) {  // 7
            fail(report, Step::Identity);
        }
    }
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(report, Step::ParentDeath);  // 8
    if (getppid() != child.zipadd) _exit(127);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail(report, Step::NoNewPrivileges);      // 9
    if (child.ruleset >= 0 && !landlock_enforce(child.ruleset)) fail(report, Step::Landlock);  // 10
    if (child.facts.seccomp && !seccomp_confine(getpid())) fail(report, Step::Seccomp);        // 11
    const ArchiverLimits& limits = run.limits;
    if (!set_limit(RLIMIT_CPU, limits.cpu_seconds, limits.cpu_seconds + 5) ||  // 12
        !set_limit(RLIMIT_AS, limits.address_space, limits.address_space) ||
        !set_limit(RLIMIT_FSIZE, limits.file_size, limits.file_size) ||
        !set_limit(RLIMIT_NOFILE, limits.open_files, limits.open_files) || !set_limit(RLIMIT_CORE, 0, 0)) {
        fail(report, Step::Limits);
    }
    if (syscall(SYS_close_range, kLentDescriptor + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail(report, Step::Start);  // 13
    fexecve(run.program, child.argv, child.envp);
    fail(report, Step::Start);
}

// C strings of `words`, ended by a null pointer; they point into `words`.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> result;
    result.reserve(words.size() + 1);
    for (std::string& word : words) result.push_back(word.data());
    result.push_back(nullptr);
    return result;
}

// Keeps what comes from `fd` in `kept`, up to kArchiverOutputKept bytes,
// and drops the rest, so that the writer never waits for room. False at the
// end of the output (or on an error, which ends it too).
bool take_output(int fd, std::string& kept) {
    char piece[4096];
    const ssize_t got = again_if_interrupted([&] { return read(fd, piece, sizeof piece); });
    if (got <= 0) return got < 0 && errno == EAGAIN;
    kept.append(piece, std::min(static_cast<std::size_t>(got), kArchiverOutputKept - kept.size()));
    return true;
}

// Waits until the child `child` ends, for `limit` at most; then kills it.
// Meanwhile keeps the start of its output from `output`. Returns what went
// wrong, or none with `end` filled in.
Problem wait_for(pid_t child, const Fd& handle, const Fd& output, std::chrono::seconds limit, ArchiverEnd& end) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool more = true;  // output may still come
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            end.timed_out = true;
            (void)kill(-child, SIGKILL);  // its process group, which it leads
            (void)kill(child, SIGKILL);
            break;
        }
        pollfd ready[2] = {{handle.get(), POLLIN, 0}, {more ? output.get() : -1, POLLIN, 0}};
        const int waited = poll(ready, 2, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (waited < 0 && errno != EINTR) {
            const int error = errno;  // the calls below may set their own
            (void)kill(child, SIGKILL);
            (void)waitpid(child, nullptr, 0);
            errno = error;
            return system_error("cannot wait for the RAR archiver");
        }
        if (waited > 0 && ready[1].revents != 0) more = take_output(output.get(), end.output);
        if (waited > 0 && ready[0].revents != 0) break;
    }
    int status = 0;
    rusage usage{};
    if (again_if_interrupted([&] { return wait4(child, &status, 0, &usage); }) < 0) {
        return system_error("cannot wait for the RAR archiver");
    }
    // What it wrote before it ended: all of it, unless something it left
    // behind still holds the pipe.
    while (more) {
        errno = 0;
        more = take_output(output.get(), end.output) && errno != EAGAIN;
    }
    end.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return {};
}

// Says in the system log, once per run of zipadd (in the background or
// not), which protections `facts` leave out.
void tell_missing(const KernelFacts& facts, bool own_identity) {
    static bool told = false;
    const std::string missing = missing_protections(facts, own_identity);
    if (missing.empty() || told) return;
    told = true;
    system_log("zipadd", LOG_USER, LOG_WARNING, printable("the RAR archiver runs with less confinement: " + missing));
}

// Reads what the child reports until it starts the program (which closes
// the pipe `from_child`): a step it went on without is taken out of
// `facts`. Returns what went wrong when a step failed.
Problem read_reports(const Fd& from_child, pid_t child, const std::string& program, KernelFacts& facts) {
    for (;;) {
        ChildReport told{};
        const ssize_t got = again_if_interrupted([&] { return read(from_child.get(), &told, sizeof told); });
        if (got != static_cast<ssize_t>(sizeof told)) return {};  // it runs
        if (!told.fatal) {
            facts.namespaces = false;  // the one step it goes on without
            continue;
        }
        (void)waitpid(child, nullptr, 0);
        errno = told.error;
        if (told.step == Step::Start) return system_error("cannot start the RAR archiver " + program);
        return system_error(std::string("cannot confine the RAR archiver: ") + step_name(told.step));
    }
}

// The kernel's facts, looked up once per run of zipadd.
const KernelFacts& kernel_facts() {
    static const KernelFacts facts = [] {
        KernelFacts found;
        found.landlock_abi = landlock_abi();
        found.seccomp = seccomp_available();
        struct stat status {};
        found.namespaces = stat("/proc/self/ns/net", &status) == 0 && stat("/proc/self/ns/ipc", &status) == 0;
        return found;
    }();
    return facts;
}

}  // namespace

Problem run_confined(const ConfinedProgram& run, ArchiverEnd& end) {
    KernelFacts facts = kernel_facts();
    Fd ruleset;
    if (facts.landlock_abi > 0) {
        if (Problem problem = landlock_rules(facts.landlock_abi, run.directory, run.program, ruleset)) {
            return problem;
        }
    }
    std::vector<std::string> words = {run.name};
    words.insert(words.end(), run.arguments.begin(), run.arguments.end());
    std::vector<std::string> environment = run.environment;
    const std::vector<char*> argv = pointers(words);
    const std::vector<char*> envp = pointers(environment);

    int report[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0) return system_error("cannot start the RAR archiver");
    const Fd from_child(report[0]);
    Fd to_zipadd(report[1]);
    int spoken[2] = {-1, -1};
    if (pipe2(spoken, O_CLOEXEC | O_NONBLOCK) != 0) return system_error("cannot start the RAR archiver");
    const Fd output(spoken[0]);
    Fd its_output(spoken[1]);
    // Blocking for the archiver, which would not expect anything else.
    if (fcntl(its_output.get(), F_SETFL, 0) != 0) return system_error("cannot start the RAR archiver");
    const pid_t zipadd = getpid();
    const pid_t child = fork();
    if (child < 0) return system_error("cannot start the RAR archiver");
    if (child == 0) {
        become_archiver({run, facts, ruleset.get(), report[1], its_output.get(), zipadd, argv.data(), envp.data()});
    }
    to_zipadd = Fd();
    its_output = Fd();
    ruleset = Fd();

    if (Problem problem = read_reports(from_child, child, run.name, facts)) return problem;
    tell_missing(facts, run.identity.has_value());
    const Fd handle(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    if (!handle.valid()) {
        const int error = errno;  // the calls below may set their own
        (void)kill(child, SIGKILL);
        (void)waitpid(child, nullptr, 0);
        errno = error;
        return system_error("cannot watch the RAR archiver");
    }
    return wait_for(child, handle, output, run.limits.wall_clock, end);
}
