// Runs a command as a child subreaper and reaps every process it leaves
// behind, so that a benchmark starting thousands of detached archivers does
// not fill the machine with zombies (this machine's init does not reap).
//   reaper COMMAND ARGS...

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        (void)std::fprintf(stderr, "usage: reaper COMMAND ARGS...\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("reaper: prctl");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("reaper: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[1], argv + 1);
        std::perror("reaper: exec");
        _exit(127);
    }
    int result = 0;
    for (;;) {
        int status = 0;
        const pid_t pid = wait(&status);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;  // ECHILD: nothing left
        }
        if (pid == child) result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return result;
}
