#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io.h"

namespace {

// Where the lent descriptor goes in the program; everything above is closed.
constexpr int kLentDescriptor = 3;
// Above the standard descriptors and the lent one, for the move to it.
constexpr int kAboveLent = 10;

// The actions and attributes of a spawn, released when it goes.
struct Spawn {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    Spawn() {
        (void)posix_spawn_file_actions_init(&actions);
        (void)posix_spawnattr_init(&attributes);
    }
    ~Spawn() {
        (void)posix_spawn_file_actions_destroy(&actions);
        (void)posix_spawnattr_destroy(&attributes);
    }
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;
};

}  // namespace

int run_program(const std::string& program, const std::vector<std::string>& arguments, int directory, int lent,
                std::string& problem) {
    // Moved out of the way first, so that putting it at 3 never overwrites
    // it, nor keeps an unwanted descriptor that happens to be 3.
    const Fd high(fcntl(lent, F_DUPFD_CLOEXEC, kAboveLent));
    if (!high.valid()) {
        problem = system_error("cannot start " + program);
        return -1;
    }
    Spawn spawn;
    sigset_t all;
    sigset_t none;
    (void)sigfillset(&all);
    (void)sigemptyset(&none);
    // Each step can fail only for want of memory, which posix_spawn then reports.
    int failed = posix_spawn_file_actions_addfchdir_np(&spawn.actions, directory);
    failed |= posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    failed |= posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    failed |= posix_spawn_file_actions_adddup2(&spawn.actions, STDOUT_FILENO, STDERR_FILENO);
    failed |= posix_spawn_file_actions_adddup2(&spawn.actions, high.get(), kLentDescriptor);
    failed |= posix_spawn_file_actions_addclosefrom_np(&spawn.actions, kLentDescriptor + 1);
    failed |= posix_spawnattr_setflags(&spawn.attributes,
                                       POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    failed |= posix_spawnattr_setsigdefault(&spawn.attributes, &all);
    failed |= posix_spawnattr_setsigmask(&spawn.attributes, &none);
    if (failed != 0) {
        problem = "cannot start " + program + ": out of memory";
        return -1;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (const int error = posix_spawn(&child, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ);
        error != 0) {
        problem = "cannot start " + program + ": " + std::strerror(error);
        return -1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            problem = system_error("cannot wait for " + program);
            return -1;
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    problem = program + " was ended by signal " + std::to_string(WTERMSIG(status));
    return -1;
}
