// Runs pelnok.exe under Windows (here: Wine) with an exact raw command line,
// and collects what it and the recording stand-in archiver did.
#pragma once

#include <map>
#include <string>

// What the stand-in wrote down about one start.
struct Record {
    std::string command_line;
    std::string cwd;
    int show = -2;
};

enum class Stdout { File, Invalid, BrokenPipe };

struct RunOptions {
    std::string tail{};               // the raw command line after the program's name
    std::string cwd = "C:\\windows";  // where it is started from
    Stdout out = Stdout::File;
    std::string program{};  // the executable to start; empty: the sandbox's pelnok.exe
};

struct RunResult {
    unsigned long status = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// A private directory with a non-ASCII name holding copies of pelnok.exe
// and the stand-in, removed at the end after the stand-ins are released.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "\\" + name; }
    std::string tool() const { return path("pelnok.exe"); }
    std::string recorder() const { return path("recorder.exe"); }

    void write_file(const std::string& name, const std::string& content) const;
    void configure(const std::string& archiver) const;

    RunResult run(const RunOptions& options) const;

    // The one record of a start, waiting up to 20 seconds for it; whether
    // the stand-in that wrote it has finished.
    Record record() const;
    bool any_done() const;

private:
    std::string dir_;
};

// How many stand-in processes run right now.
int running_recorders();
