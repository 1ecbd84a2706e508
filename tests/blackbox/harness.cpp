#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "../common/hex.h"

namespace fs = std::filesystem;

namespace {

// A bound that only a hang reaches, generous enough for a loaded machine and
// the sanitizer build: how long one run may take.
constexpr auto kRunTimeout = std::chrono::seconds(60);
// How long to wait for something that should have happened by now (a
// stand-in's record, an archiver's end) after the last sign of progress: a
// launch that never happens fails in seconds, not minutes.
constexpr auto kArrivalTimeout = std::chrono::seconds(15);

Record parse_record(const std::string& text) {
    Record record;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t blank = line.find_first_of(" \t");
        std::string key = line.substr(0, blank);
        std::string value = blank == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", blank));
        if (!key.empty() && key.back() == ':') key.pop_back();
        if (key == "arg") {
            record.argv.push_back(unhex(value));
        } else {
            record.facts[key] = value;
        }
    }
    return record;
}

// In the child, before exec: descriptor `fd` becomes `target`.
void redirect(int fd, const char* target, int flags) {
    const int opened = open(target, flags, 0644);
    if (opened < 0 || dup2(opened, fd) < 0) _exit(126);
    if (opened != fd) close(opened);
}

// In the child: a mount namespace of its own whose /dev/log is `socket`. /dev
// is a tmpfs there holding only that and the devices the runs use, so that it
// works whether the machine has a /dev/log or not.
void use_system_log(const std::string& socket) {
    const std::string real_dev = socket + ".dev";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(125);
    if ((mkdir(real_dev.c_str(), 0755) != 0 && errno != EEXIST) ||
        mount("/dev", real_dev.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0) {
        _exit(125);
    }
    const std::pair<std::string, std::string> nodes[] = {{real_dev + "/null", "/dev/null"},
                                                         {real_dev + "/zero", "/dev/zero"},
                                                         {real_dev + "/full", "/dev/full"},
                                                         {real_dev + "/urandom", "/dev/urandom"},
                                                         {socket, "/dev/log"}};
    for (const auto& [from, to] : nodes) {
        const int made = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (made < 0 || close(made) != 0 || mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(125);
    }
}

[[noreturn]] void exec_child(const std::string& executable, const RunOptions& options, const std::string& out_path,
                             const std::string& err_path, int pipe_write_end, const std::string& record_dir) {
    if (!options.system_log.empty()) use_system_log(options.system_log);
    redirect(0, "/dev/null", O_RDONLY);
    redirect(2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    switch (options.out) {
        case Stdout::File:
            redirect(1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
            break;
        case Stdout::Closed:
            close(1);
            break;
        case Stdout::DevFull:
            redirect(1, "/dev/full", O_WRONLY);
            break;
        case Stdout::BrokenPipe:
            if (dup2(pipe_write_end, 1) < 0) _exit(126);
            break;
    }
    if (pipe_write_end >= 0) close(pipe_write_end);
    if (options.extra_descriptor) redirect(5, "/dev/zero", O_RDONLY);
    if (options.disturb_signals) {
        (void)signal(SIGHUP, SIG_IGN);
        (void)signal(SIGTERM, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigaddset(&blocked, SIGINT);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
    }
    if (options.file_size_limit != 0) {
        const rlimit limit{options.file_size_limit, options.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.memory_limit != 0) {
        const rlimit limit{options.memory_limit, options.memory_limit};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (chdir(options.cwd.c_str()) != 0) _exit(126);
    setenv("PELNOK_TEST_RECORD", record_dir.c_str(), 1);
    if (!options.path_variable.empty()) setenv("PATH", options.path_variable.c_str(), 1);

    std::string program = executable;
    if (options.through_descriptor) {
        // Needs no search permission on the executable's directory.
        const int fd = open(executable.c_str(), O_RDONLY);
        if (fd < 0) _exit(126);
        program = "/proc/self/fd/" + std::to_string(fd);
    }
    std::vector<std::string> words;
    if (options.user >= 0) {
        const std::string id = std::to_string(options.user);
        words = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    } else if (!options.drop_capability.empty()) {
        // Out of the bounding set, root's program starts without it.
        words = {"/usr/bin/setpriv", "--bounding-set=-" + options.drop_capability};
    }
    words.push_back(program);
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// The test process adopts what the tool leaves running, to see it and reap it
// (this machine's init reaps nothing); set up before any test runs.
class Subreaper : public testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << "cannot become a subreaper"; }
};
// NOLINTNEXTLINE(cert-err58-cpp): registering cannot fail; GoogleTest owns it.
testing::Environment* const subreaper = testing::AddGlobalTestEnvironment(new Subreaper);

}  // namespace

std::string apart_from_the_log_notice(const std::string& err) {
    const std::string notice =
        "zipadd: the system log cannot be reached (/dev/log takes no lines): what zipadd reports there is lost\n";
    return err.rfind(notice, 0) == 0 ? err.substr(notice.size()) : err;
}

std::string private_system_log_unavailable() {
    // Tried in a child, the same way a run does it (in a chroot, / is no mount point and cannot be made private).
    const pid_t child = fork();
    if (child == 0) {
        _exit(unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return "cannot start a process to try it";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return "no private mount namespace here (/ cannot be made a private mount: a chroot?)";
}

Sandbox::Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "pelnok-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    record_dir_ = dir_ + "/records";
    fs::create_directory(record_dir_);
    fs::permissions(dir_, fs::perms(0755));
    fs::permissions(record_dir_, fs::perms(0777));
    fs::copy_file(PELNOK_TOOL, tool());
    fs::copy_file(PELNOK_RECORDER, recorder());
    fs::copy_file(PELNOK_ZIPADD, zipadd());
}

Sandbox::~Sandbox() {
    std::ofstream(record_dir_ + "/release") << "go\n";
    (void)all_adopted_ended();  // the stand-ins that this test's runs started
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

void Sandbox::write_file(const std::string& name, const std::string& content, unsigned mode) const {
    std::ofstream(path(name), std::ios::binary) << content;
    fs::permissions(path(name), fs::perms(mode));
}

void Sandbox::configure(const std::string& archiver) const {
    write_file("pelnok.ini", "[ThereIsNoCowLevel]\r\nRARInfo=" + archiver + "\r\n");
}

Process Sandbox::start(const std::string& executable, const RunOptions& options) const {
    Process process;
    const std::string run_dir = dir_ + "/runs";
    fs::create_directories(run_dir);
    process.out_path = run_dir + "/" + std::to_string(++runs_) + ".out";
    process.err_path = run_dir + "/" + std::to_string(runs_) + ".err";
    int pipe_ends[2] = {-1, -1};
    if (options.out == Stdout::BrokenPipe) {
        if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        close(pipe_ends[0]);  // nobody will ever read
    }
    process.pid = fork();
    if (process.pid < 0) throw std::runtime_error("fork failed");
    if (process.pid == 0) {
        exec_child(executable, options, process.out_path, process.err_path, pipe_ends[1], record_dir_);
    }
    if (pipe_ends[1] >= 0) close(pipe_ends[1]);
    return process;
}

// A member like start(), though it needs nothing of the sandbox, so that tests call both alike.
RunResult Sandbox::finish(const Process& process) const {  // NOLINT(readability-convert-member-functions-to-static)
    RunResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
    for (;;) {
        const pid_t done = waitpid(process.pid, &status, WNOHANG);
        if (done == process.pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            kill(process.pid, SIGKILL);
            waitpid(process.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_all(process.out_path);
    result.err = read_all(process.err_path);
    return result;
}

std::vector<Record> Sandbox::records(std::size_t count) const {
    std::vector<Record> found;
    std::size_t seen = 0;
    auto deadline = std::chrono::steady_clock::now() + kArrivalTimeout;
    for (;;) {
        found.clear();
        for (const auto& entry : fs::directory_iterator(record_dir_)) {
            if (entry.path().filename().string().rfind("record.", 0) == 0) {
                found.push_back(parse_record(read_all(entry.path().string())));
            }
        }
        if (found.size() > seen) {  // progress: many starts at once may take a while in all
            seen = found.size();
            deadline = std::chrono::steady_clock::now() + kArrivalTimeout;
        }
        if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool Sandbox::any_done() const {
    return std::any_of(fs::directory_iterator(record_dir_), fs::directory_iterator(),
                       [](const auto& entry) { return entry.path().filename().string().rfind("done.", 0) == 0; });
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool no_process_left() {
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

bool all_adopted_ended() {
    auto deadline = std::chrono::steady_clock::now() + kArrivalTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid < 0) return errno == ECHILD;
        if (pid == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            deadline = std::chrono::steady_clock::now() + kArrivalTimeout;  // progress
        }
    }
    return false;
}

std::string proc_stat_text(int pid, int field) {
    const std::string text = read_all("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return {};
    // Fields after the command name, which may hold blanks, start with field 3.
    std::istringstream fields(text.substr(name_end + 2));
    std::string value;
    for (int i = 3; i <= field; ++i) {
        if (!(fields >> value)) return {};
    }
    return value;
}

long proc_stat_field(int pid, int field) {
    const std::string value = proc_stat_text(pid, field);
    return value.empty() ? -1 : std::stol(value);
}
