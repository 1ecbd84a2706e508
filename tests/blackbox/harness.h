// Runs the built tool the way a site does and collects what it and the
// recording stand-in archiver did.
#pragma once

#include <map>
#include <string>
#include <vector>

// What the stand-in archiver wrote down about one start.
struct Record {
    std::vector<std::string> argv;
    std::map<std::string, std::string> facts;  // cwd, sid, pid, fd0..fd2, fds, SigBlk, SigIgn
};

inline constexpr int kNobody = 65534;

enum class Stdout { File, Closed, DevFull, BrokenPipe };

struct RunOptions {
    std::vector<std::string> args{};
    std::string cwd = "/";
    Stdout out = Stdout::File;
    int user = -1;                      // a user (and group) ID to drop to first; -1 stays root
    std::string drop_capability{};      // a capability (setpriv's name) root runs without
    bool disturb_signals = false;       // start the tool with signals ignored and blocked
    bool extra_descriptor = false;      // start the tool with descriptor 5 open
    std::string path_variable{};        // PATH for the tool; empty keeps the test's own
    bool through_descriptor = false;    // run the executable as /proc/self/fd/N, not by its path
    unsigned long file_size_limit = 0;  // RLIMIT_FSIZE in bytes; 0 keeps the test's own
    unsigned long memory_limit = 0;     // RLIMIT_AS in bytes; 0 keeps the test's own
    std::string system_log{};           // a datagram socket that is /dev/log for the run and what it starts
};

// A started run, not yet waited for.
struct Process {
    int pid = -1;
    std::string out_path;
    std::string err_path;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    bool timed_out = false;
    std::string out;
    std::string err;
};

// A private directory holding copies of the tool and the stand-ins, removed
// with everything in it at the end; stand-ins still waiting are released and
// reaped first.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string tool() const { return path("pelnok"); }
    std::string recorder() const { return path("recorder"); }
    std::string zipadd() const { return path("zipadd"); }

    void write_file(const std::string& name, const std::string& content, unsigned mode = 0644) const;
    // A pelnok.ini that names `archiver` in its one section.
    void configure(const std::string& archiver) const;

    Process start(const std::string& executable, const RunOptions& options) const;
    RunResult finish(const Process& process) const;
    RunResult run(const std::string& executable, const RunOptions& options) const {
        return finish(start(executable, options));
    }
    RunResult run(const RunOptions& options) const { return run(tool(), options); }

    // A datagram socket in the sandbox to serve as the system log (see RunOptions).
    std::string system_log() const { return path("log.socket"); }
    // The records of `count` starts, waiting for them as long as more keep
    // arriving (up to 15 seconds for each).
    std::vector<Record> records(std::size_t count) const;
    // True when a stand-in has finished (which it only does when released).
    bool any_done() const;

private:
    std::string dir_;
    std::string record_dir_;
    mutable int runs_ = 0;
};

// Empty when a run can be given a /dev/log of its own (RunOptions::system_log
// needs a private mount namespace); else why it cannot, here.
std::string private_system_log_unavailable();

// The whole content of a file; empty when it cannot be read.
std::string read_all(const std::string& path);

// What a run wrote on standard error but for zipadd's notice that the
// system log takes no lines, which it gives on a machine without one: the
// tests of what else it says are not about the machine's log.
std::string apart_from_the_log_notice(const std::string& err);

// True when the tool left no process behind: with the test process as the
// subreaper, an archiver that outlives the tool becomes its child.
bool no_process_left();
// Waits until every adopted process has ended and reaps it (up to 15
// seconds without one ending); false when some are still running.
bool all_adopted_ended();

// Field `field` (counted from 1, as in proc(5)) of /proc/PID/stat as text:
// 3 is the state; empty when the process is gone.
std::string proc_stat_text(int pid, int field);
// A numeric field of /proc/PID/stat: 4 is the parent, 19 the nice value; -1
// when the process is gone.
long proc_stat_field(int pid, int field);
