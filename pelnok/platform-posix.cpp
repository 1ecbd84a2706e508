// The platform layer on Linux (the executable's path comes from /proc).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "archiver_command.h"
#include "config.h"
#include "platform.h"
#include "posix_kit.h"
#include "report.h"
#include "spawn_detached.h"

// Set by the linker: where the executable is loaded.
extern "C" const char __executable_start;  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace platform {

namespace {

// Raises the open error for `name`, named by its full path.
[[noreturn]] void fail_to_open(const char* name, int error) {
    std::string path;
    if (char* cwd = getcwd(nullptr, 0)) {
        path = cwd;
        std::free(cwd);
        if (path.back() != '/') path += '/';
    }
    path += name;
    raise_open_error(path, system_text(std::strerror(error)));
}

// Tells the system log that the archiver could not be started: the tool's
// own output and exit status say nothing of it, so this is where a site
// finds out why the comment never arrives.
void log_launch_failure(std::string_view archiver, std::string_view reason) {
    system_log("pelnok", LOG_USER, LOG_ERR, launch_failure_line(archiver, reason));
}

}  // namespace

const PathRules kProgramPathRules = kPosixPathRules;

std::vector<std::string> arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::string executable_path() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

void change_directory(const std::string& directory) {
    // When the directory cannot be entered, the configuration is looked up
    // and the archiver started in the inherited working directory.
    [[maybe_unused]] const int entered = chdir(directory.c_str());
}

void read_file(const char* name, const std::function<bool(std::string_view)>& consume) {
    struct stat status {};
    if (stat(name, &status) != 0 || !S_ISREG(status.st_mode)) return;
    // Without blocking: a FIFO put in the file's place must not hold the tool.
    const Fd fd(open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) fail_to_open(name, errno);
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    char buffer[kReadBufferSize];
    for (;;) {
        const ssize_t got = again_if_interrupted([&] { return read(fd.get(), buffer, sizeof buffer); });
        if (got < 0) fail_to_open(name, errno);
        if (got == 0 || !consume(std::string_view(buffer, static_cast<std::size_t>(got)))) break;
    }
}

void write_stdout(std::string_view text) {
    // A reader that went away is an error to report, not a reason to die.
    (void)signal(SIGPIPE, SIG_IGN);  // cannot fail for SIGPIPE
    if (fcntl(STDOUT_FILENO, F_GETFL) < 0) raise_io_error(kFileNotOpen);
    if (!write_all(STDOUT_FILENO, text)) raise_io_error(errno);
}

void write_stderr(std::string_view text) {
    (void)write_all(STDERR_FILENO, text);  // nowhere left to tell of a failure
}

void launch(std::string_view archiver_path, const std::string& program_dir, std::string_view archive,
            std::string_view addition) {
    const std::string program(unquoted_program(archiver_path));
    if (program.empty()) {
        log_launch_failure(program, "no archiver is named in " + program_dir + kConfigFileName);
        return;
    }
    std::vector<std::string> words = archiver_arguments(archive, addition);
    std::vector<char*> argv;
    argv.reserve(words.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int error = 0;
    for (const ArchiverCandidate& candidate : archiver_candidates(program, program_dir)) {
        pid_t pid = 0;
        error = spawn_detached(candidate.path.c_str(), argv.data(), environ,
                               candidate.lookup == Lookup::AlongSearchPath, &pid);
        if (error == 0) break;
    }
    if (error != 0) log_launch_failure(program, error > 0 ? std::strerror(error) : "cannot prepare the start");
}

std::uintptr_t code_offset(const void* address) {
    return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(&__executable_start);
}

}  // namespace platform
