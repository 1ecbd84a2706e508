/*
 * Runs a program in a throwaway directory and gathers its output and what the recorder wrote. The
 * Sandbox constructor copies both programs in and names the records directory in an environment
 * variable, which children inherit; run() starts one process and waits for it, and record() then
 * polls for the recorder's file. The destructor releases the recorders, waits for them and deletes
 * the directory. The variable belongs to the whole process and recorders are counted across the
 * system, so use one sandbox at a time.
 */
#include "harness.h"

#include <windows.h>

#include "../common/hex.h"
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <stdexcept>

namespace {

// Bounds each wait for a process, a record or the recorders' end. The polling loops add up their
// sleeps, so they can take somewhat longer.
constexpr DWORD kTimeoutMs = 20000;

// The Windows path of a file of the Linux build tree, through Wine's Z: drive.
std::string from_build_tree(std::string path) {
    // Expects an absolute path: /build/pelnok.exe becomes Z:\build\pelnok.exe.
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return "Z:" + path;
}

// Shares deletion too: the stand-in's MoveFile may still hold a record that is
// already visible under its final name, and without the flag the open fails.
std::string read_file(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened reads as empty, which record() relies on when it has found
    // none.
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string content;
    char chunk[4096];
    // At the end of the file ReadFile succeeds with 0 bytes, so the count, not only the result,
    // must end the loop.
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) content.append(chunk, got);
    CloseHandle(file);
    return content;
}

// The first file in `dir` matching `pattern`, or empty.
std::string find_first(const std::string& dir, const char* pattern) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((dir + "\\" + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return {};
    FindClose(search);
    return dir + "\\" + found.cFileName;
}

void remove_tree(const std::string& dir) {  // NOLINT(misc-no-recursion): as deep as a sandbox, which the tests make
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            // Following these two would recurse into the same directory for ever or climb out of
            // the sandbox.
            if (name == "." || name == "..") continue;
            const std::string path = dir + "\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                remove_tree(path);
            } else {
                // DeleteFileA refuses read-only files, so the attribute is cleared first.
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(search, &found));
        // Closed before the removal below, since an open search can keep the directory in use.
        FindClose(search);
    }
    // A process that has just ended may hold the directory (its working
    // directory) a little longer.
    for (int i = 0; i < 200 && !RemoveDirectoryA(dir.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND; ++i) {
        // At most 200 rounds of 10 ms, about two seconds; after that the directory is left behind.
        Sleep(10);
    }
}

// Writes `content` to the file at `path`, replacing it; false when it cannot.
bool put_file(const std::string& path, const std::string& content) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool whole =
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != FALSE &&
        written == content.size();
    CloseHandle(file);
    return whole;
}

HANDLE inheritable_file(const std::string& path) {
    // TRUE marks the handle as inheritable, without which the child could not use it as its
    // output.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS, 0,
                       nullptr);
}

}  // namespace

Sandbox::Sandbox() {
    static int counter = 0;
    char temp[MAX_PATH];
    if (GetTempPathA(MAX_PATH, temp) == 0) throw std::runtime_error("no temporary directory");
    // Not ASCII: an e with an acute accent in code page 1252, and in the
    // double-byte code page 932 a character whose second byte is '\'.
    const std::string name = GetACP() == 932 ? "pelnok-\x95\x5C-" : "pelnok-\xE9-";
    // Goes on to the next number only while the name is taken. After another error the loop ends,
    // and creating "records" below fails and throws.
    do {
        dir_ = std::string(temp) + name + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    } while (!CreateDirectoryA(dir_.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
    if (!CreateDirectoryA(path("records").c_str(), nullptr)) throw std::runtime_error("cannot create " + dir_);
    if (!CopyFileA(from_build_tree(PELNOK_TOOL).c_str(), tool().c_str(), FALSE) ||
        !CopyFileA(from_build_tree(PELNOK_RECORDER).c_str(), recorder().c_str(), FALSE)) {
        throw std::runtime_error("cannot copy the programs");
    }
    SetEnvironmentVariableA("PELNOK_TEST_RECORD", path("records").c_str());
}

Sandbox::~Sandbox() {
    // Throws nothing, as a destructor must: should the release not be written,
    // the wait below still ends, at its time-out.
    (void)put_file(path("records\\release"), "go\n");
    // The recorders' program file cannot be deleted while they run. A count of -1, when no
    // snapshot could be taken, ends the wait too.
    for (DWORD waited = 0; running_recorders() > 0 && waited < kTimeoutMs; waited += 10) Sleep(10);
    remove_tree(dir_);
}

void Sandbox::write_file(const std::string& name, const std::string& content) const {
    if (!put_file(path(name), content)) throw std::runtime_error("cannot write " + name);
}

void Sandbox::configure(const std::string& archiver) const {
    write_file("pelnok.ini", "[ThereIsNoCowLevel]\r\nRARInfo=" + archiver + "\r\n");
}

RunResult Sandbox::run(const RunOptions& options) const {
    const std::string out_path = path("run.out");
    const std::string err_path = path("run.err");
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdError = inheritable_file(err_path);
    HANDLE pipe_read = nullptr;
    HANDLE pipe_write = nullptr;
    switch (options.out) {
        case Stdout::File:
            startup.hStdOutput = inheritable_file(out_path);
            break;
        case Stdout::Invalid:
            startup.hStdOutput = INVALID_HANDLE_VALUE;
            break;
        case Stdout::BrokenPipe: {
            SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
            if (!CreatePipe(&pipe_read, &pipe_write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
            // Closed before the start, since this end is inheritable as well: a copy in the child
            // would keep the pipe whole and its writes would not fail.
            CloseHandle(pipe_read);  // nobody will ever read
            startup.hStdOutput = pipe_write;
            break;
        }
    }
    // The first word is fixed, whatever executable is started; the tail follows with no quoting
    // added.
    std::string command_line = "pelnok " + options.tail;
    PROCESS_INFORMATION process{};
    const std::string program = options.program.empty() ? tool() : options.program;
    const BOOL started = CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        options.cwd.c_str(), &startup, &process);
    // The child has its own copies by now. This also closes the pipe's write end, which is
    // hStdOutput in that case.
    for (HANDLE handle : {startup.hStdError, startup.hStdOutput}) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    if (!started) throw std::runtime_error("CreateProcess failed: " + std::to_string(GetLastError()));
    RunResult result;
    if (WaitForSingleObject(process.hProcess, kTimeoutMs) != WAIT_OBJECT_0) {
        result.timed_out = true;
        TerminateProcess(process.hProcess, 255);
        // TerminateProcess returns before the process is gone, so wait again before asking for the
        // exit code.
        WaitForSingleObject(process.hProcess, kTimeoutMs);
    }
    GetExitCodeProcess(process.hProcess, &result.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

Record Sandbox::record() const {
    std::string file;
    for (DWORD waited = 0; (file = find_first(path("records"), "record.*")).empty() && waited < kTimeoutMs;
         waited += 5) {
        Sleep(5);
    }
    // On a time-out the fields keep their defaults; show is then -2, distinct from the -1 a
    // recorder writes when it was given no show state.
    Record record;
    const std::string text = read_file(file);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        const std::string key = line.substr(0, line.find(' '));
        // For "show 0" this skips the key and one blank. A line without a blank is all key, and
        // the added 1 is left out so that substr does not start past the end and throw.
        const std::string value = line.substr(key.size() + (key.size() < line.size() ? 1 : 0));
        if (key == "cmdline") record.command_line = unhex(value);
        if (key == "cwd") record.cwd = unhex(value);
        if (key == "show") record.show = std::stoi(value);
    }
    return record;
}

bool Sandbox::any_done() const {
    return !find_first(path("records"), "done.*").empty();
}

int running_recorders() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    PROCESSENTRY32 entry{};
    // Process32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (lstrcmpiA(entry.szExeFile, "recorder.exe") == 0) ++count;
    }
    CloseHandle(snapshot);
    return count;
}
