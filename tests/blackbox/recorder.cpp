// A stand-in archiver that writes down how it was started, then waits.
//
// It writes the file $PELNOK_TEST_RECORD/record.<pid> (atomically, through a
// rename) with one line per fact: its argument words in hex, working
// directory, process, session and process group, where descriptors 0 to 2
// point, which descriptors it holds, and its blocked and ignored signals.
// It then waits until $PELNOK_TEST_RECORD/release exists (at most 300
// seconds) and writes done.<pid> before it ends, so a test can tell it was
// still running.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../common/hex.h"

namespace {

std::string link_target(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? "-" : std::string(buffer, static_cast<std::size_t>(n));
}

std::string open_descriptors() {
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return "?";
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::strtol(entry->d_name, nullptr, 10) == own) continue;
        list += ' ';
        list += entry->d_name;
    }
    closedir(dir);
    return list;
}

// The SigBlk and SigIgn lines of /proc/self/status.
std::string signal_state() {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::string lines;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) lines += line + "\n";
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir = std::getenv("PELNOK_TEST_RECORD");
    if (dir == nullptr) return 2;
    const std::string base = std::string(dir) + "/";
    const std::string pid = std::to_string(getpid());

    std::ostringstream record;
    for (int i = 0; i < argc; ++i) record << "arg " << hex(argv[i]) << "\n";
    char cwd[4096];
    record << "cwd " << (getcwd(cwd, sizeof cwd) ? cwd : "-") << "\n";
    record << "pid " << pid << "\n";
    record << "sid " << getsid(0) << "\n";
    record << "pgid " << getpgid(0) << "\n";
    for (int fd = 0; fd < 3; ++fd)
        record << "fd" << fd << " " << link_target("/proc/self/fd/" + std::to_string(fd)) << "\n";
    record << "fds" << open_descriptors() << "\n";
    record << signal_state();

    const std::string temporary = base + "tmp." + pid;
    {
        std::ofstream out(temporary, std::ios::binary);
        out << record.str();
        if (!out.flush()) return 3;
    }
    if (std::rename(temporary.c_str(), (base + "record." + pid).c_str()) != 0) return 3;

    for (int i = 0; i < 30000 && access((base + "release").c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ofstream(base + "done." + pid) << "done\n";
    return 0;
}
