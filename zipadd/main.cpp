// zipadd: the project's archiver for Linux. Adds files to a ZIP archive, or
// through the RAR archiver to a RAR archive, with the command line that
// pelnok starts its archiver with.

#include <paths.h>
#include <signal.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>

#include "archive_update.h"
#include "command_line.h"
#include "messages.h"
#include "outcome.h"
#include "posix_kit.h"
#include "settings.h"

namespace {

// How much lower a background run's priority is.
constexpr int kBackgroundNice = 10;

// Tells of a failure: on standard error, or in the background, where nobody
// reads that, in the system log. An archive replaced but not known to be on
// disk is told in the system log either way: somebody must look at the disk.
void tell(const Request& request, const std::string& problem, const char* usage, bool to_the_log) {
    if (request.background || to_the_log) {
        system_log("zipadd", LOG_USER, LOG_ERR, failure_line(request.archive, problem));
    }
    if (request.background) return;
    const std::string text = error_text(request.archive, problem) + usage;
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
    const auto began = std::chrono::steady_clock::now();
    Request request;
    if (const std::string wrong = parse_command_line(std::vector<std::string>(argv + 1, argv + argc), request);
        !wrong.empty()) {
        tell(request, wrong, kUsage, false);
        return kCommandLineError;
    }
    if (request.ask != Request::Ask::Nothing) {
        (void)std::fputs(request.ask == Request::Ask::Help ? kUsage : "zipadd " PELNOK_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : kCommandLineError;
    }
    // Once, and in the background too: whoever runs it by hand, or reads
    // what a service's standard error is kept in, learns why the log is silent.
    if (!system_log_reachable()) {
        (void)std::fputs("zipadd: the system log cannot be reached (" _PATH_LOG
                         " takes no lines): what zipadd reports there is lost\n",
                         stderr);
    }
    if (request.background) {
        errno = 0;
        // A failure leaves the priority as it was, which does no harm.
        if (nice(kBackgroundNice) == -1 && errno != 0) errno = 0;
    }
    // A file size limit fails the write, which is reported, instead of
    // killing the process halfway.
    (void)signal(SIGXFSZ, SIG_IGN);
    // The lease on the archive tells of a writer by this signal, which would
    // end the process; the lease is asked instead.
    (void)signal(SIGIO, SIG_IGN);
    Outcome outcome;
    try {
        outcome = add_files(request, update_settings());
    } catch (const std::bad_alloc&) {
        // A directory or a file name larger than the memory this run may
        // have: the new archive was never put in place, and the archive is
        // as it was.
        outcome = {kFatalError, "not enough memory to update it"};
    }
    if (outcome.status != 0) {
        tell(request, outcome.message, "", outcome.status == kNotDurable);
        return outcome.status;
    }
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto took = duration_cast<milliseconds>(std::chrono::steady_clock::now() - began).count();
    system_log("zipadd", LOG_USER, LOG_INFO, added_line(request.archive, request.files, took));
    return 0;
}
