/*
 * Runs external archivers and reads /proc so that tests can judge zipadd from outside. The archive
 * readers build a command line from quoted words, pick unzip or the RAR archiver by the file
 * name's ending, and take output and success from one pipe helper. The fixture's setup comes
 * before these: for RAR it first puts an archiver in the sandbox and names it in the environment,
 * then has zipadd create the one-entry archive that tests start from.
 */
#include "upload_site.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

std::string shell_word(const std::string& word) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'. An empty word still yields '',
    // which keeps its place as an argument.
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::pair<std::string, bool> shell(const std::string& command) {
    // The tests' own commands, with their paths from the sandbox.
    std::FILE* pipe = popen(command.c_str(), "r");  // NOLINT(cert-env33-c)
    if (pipe == nullptr) return {"", false};
    std::string output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // The output is read to its end before pclose waits, so the command cannot stall on a full
    // pipe. Only exit status 0 counts as success.
    return {output, pclose(pipe) == 0};
}

std::string extension(Format format) {
    return format == Format::Rar ? ".rar" : ".zip";
}

std::string format_name(Format format) {
    return extension(format).substr(1);
}

std::string rar_program(std::string& why) {
    const std::string dir = PELNOK_RAR_DIR;
    why = read_all(dir + "/unavailable");
    if (!why.empty()) {
        while (!why.empty() && why.back() == '\n') why.pop_back();
        return {};
    }
    std::string program = dir + "/root/usr/bin/rar";
    if (access(program.c_str(), X_OK) != 0) {
        why = "it was not fetched into " + dir;
        return {};
    }
    return program;
}

namespace {

bool is_rar(const std::string& archive) {
    // The match is case-sensitive and needs a stem: "Set.rar" compares from index 3, while a bare
    // ".rar" is refused by the length test.
    return archive.size() > 4 && archive.compare(archive.size() - 4, 4, ".rar") == 0;
}

// The RAR archiver as a shell command, ignoring settings and switches from the environment.
std::string rar_command() {
    std::string why;
    return shell_word(rar_program(why)) + " -cfg-";
}

}  // namespace

Names entries(const std::string& archive) {
    SCOPED_TRACE("the entries of " + archive);
    const std::string command = is_rar(archive) ? rar_command() + " lb " : std::string("unzip -Z1 ");
    const auto [listing, ok] = shell(command + shell_word(archive) + " 2>&1");
    // A failure is recorded without ending the function; the listing shown with it includes the
    // command's error output.
    EXPECT_TRUE(ok) << listing;
    Names names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    std::sort(names.begin(), names.end());
    return names;
}

std::string content(const std::string& archive, const std::string& name) {
    const std::string command = is_rar(archive) ? rar_command() + " p -inul -- " : std::string("unzip -p ");
    return shell(command + shell_word(archive) + " " + shell_word(name)).first;
}

bool intact(const std::string& archive) {
    // With standard input at /dev/null, a prompt from the archiver meets end of file instead of
    // waiting.
    const std::string command = is_rar(archive) ? rar_command() + " t " : std::string("unzip -tqq ");
    return shell(command + shell_word(archive) + " </dev/null >/dev/null 2>&1").second;
}

std::string incompressible(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps modulo 2^32. The fixed seed gives the same bytes on every run,
        // so a shorter result is a prefix of a longer one.
        state = state * 1664525U + 1013904223U;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

Names listing(const std::string& dir) {
    Names names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool has_open(int pid, const std::string& path) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        // An unreadable link gives an empty path and the search goes on. The comparison is
        // textual, so the path must be spelled as the kernel reports it.
        if (fs::read_symlink(entry.path(), error) == path) return true;
    }
    return false;
}

long blocked_in(int pid) {
    const std::string text = read_all("/proc/" + std::to_string(pid) + "/syscall");
    if (text.empty() || text.rfind("running", 0) == 0) return -1;
    try {
        // The number comes first and stol stops at the space after it: "230 0x0 ..." gives 230.
        return std::stol(text);
    } catch (const std::exception&) {
        return -1;
    }
}

std::string use_rar_archiver(const Sandbox& box) {
    std::string why;
    const std::string program = rar_program(why);
    if (program.empty()) return why;
    // A copy in the sandbox, which every user a test runs zipadd as can
    // reach (the build tree may lie in a directory only root may enter).
    fs::copy_file(program, box.path("rar"));
    // The readers above take their archiver from the build tree, not from this variable, so a test
    // can point zipadd at another program and still inspect archives.
    if (setenv("ZIPADD_RAR", box.path("rar").c_str(), 1) != 0 ||
        setenv("ZIPADD_RAR_USER", std::to_string(kArchiverUser).c_str(), 1) != 0) {
        return "cannot set the environment";
    }
    return {};
}

void Site::SetUp() {
    if (format == Format::Rar) {
        // The skip returns from this function only, so an overriding SetUp has to check
        // IsSkipped() before it continues.
        if (const std::string why = use_rar_archiver(box); !why.empty())
            GTEST_SKIP() << "no RAR archiver here: " << why;
    }
    fs::create_directory(box.path("ftp"));
    fs::create_directory(box.path("site"));
    box.write_file("site/readme.txt", "the release\n");
    box.write_file("site/comment.txt", "uploaded to our site\n");
    const RunResult made = zipadd({"a", archive, box.path("site/readme.txt")});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(entries(archive), Names{"readme.txt"});
}
