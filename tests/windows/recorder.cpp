// A stand-in archiver for Windows that writes down how it was started, then
// waits.
//
// It writes %PELNOK_TEST_RECORD%\record.<pid> (atomically, through a rename)
// with its raw command line and working directory in hex, and its start-up
// show state (-1 when none was given). It then waits until
// %PELNOK_TEST_RECORD%\release exists (at most 300 seconds) and writes
// done.<pid> before it ends, so a test can tell it was still running.

#include <windows.h>

#include <string>

#include "../common/hex.h"

namespace {

bool write_file(const std::string& path, const std::string& content) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == content.size();
}

// %PELNOK_TEST_RECORD% in the ANSI code page. Read as UTF-16 and converted
// here: Wine's GetEnvironmentVariableA cuts values that hold double-byte
// characters short.
std::string record_directory() {
    wchar_t wide[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"PELNOK_TEST_RECORD", wide, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    char ansi[MAX_PATH * 2];
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(length), ansi, sizeof ansi, nullptr, nullptr);
    return bytes <= 0 ? std::string{} : std::string(ansi, static_cast<std::size_t>(bytes));
}

}  // namespace

int main() {
    const std::string dir = record_directory();
    if (dir.empty()) return 2;
    const std::string base = dir + "\\";
    const std::string pid = std::to_string(GetCurrentProcessId());

    char cwd[MAX_PATH];
    const DWORD cwd_length = GetCurrentDirectoryA(MAX_PATH, cwd);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : -1;

    const std::string record = "cmdline " + hex(GetCommandLineA()) + "\n" + "cwd " + hex(std::string(cwd, cwd_length)) +
                               "\n" + "show " + std::to_string(show) + "\n" + "pid " + pid + "\n";
    const std::string temporary = base + "tmp." + pid;
    if (!write_file(temporary, record)) return 3;
    if (!MoveFileA(temporary.c_str(), (base + "record." + pid).c_str())) return 3;

    const std::string release = base + "release";
    for (int i = 0; i < 30000 && GetFileAttributesA(release.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    write_file(base + "done." + pid, "done\n");
    return 0;
}
