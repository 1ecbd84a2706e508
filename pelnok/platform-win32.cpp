// The platform layer on Windows, for 8-bit (ANSI code page) text.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "archiver_command.h"
#include "command_line_split.h"
#include "platform.h"
#include "report.h"

namespace platform {

namespace {

// Lead bytes of double-byte characters in the system's ANSI code page.
bool ansi_lead_byte(unsigned char byte) {
    return IsDBCSLeadByte(byte) != FALSE;
}

// The system's message text for `error`, as it goes into a failure message.
std::string error_text(DWORD error) {
    char* buffer = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) text = system_text(std::string_view(buffer, length));
    LocalFree(buffer);
    return text;
}

// Raises the open error for `name`, named by its full path.
[[noreturn]] void fail_to_open(const char* name, DWORD error) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(name, MAX_PATH, full, nullptr);
    const std::string path = length != 0 && length < MAX_PATH ? std::string(full, length) : std::string(name);
    raise_open_error(path, error_text(error));
}

// Writes all of `text` to `handle`; the system's error code, or 0.
DWORD write_all(HANDLE handle, std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
            return GetLastError();
        }
        text.remove_prefix(written);
    }
    return 0;
}

}  // namespace

const PathRules kProgramPathRules{"\\:", ansi_lead_byte};

std::vector<std::string> arguments(int /*argc*/, char** /*argv*/) {
    // The C run-time's argv follows other quoting rules: split the raw line.
    std::vector<std::string> words = split_command_line(GetCommandLineA());
    if (!words.empty()) words.erase(words.begin());
    return words;
}

std::string executable_path() {
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH + 1);
    return length == 0 || length > MAX_PATH ? std::string{} : std::string(path, length);
}

void change_directory(const std::string& directory) {
    // When the directory cannot be entered, the configuration is looked up
    // and the archiver started in the inherited working directory.
    (void)SetCurrentDirectoryA(directory.c_str());
}

void read_file(const char* name, const std::function<bool(std::string_view)>& consume) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(name, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FindClose(search);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
    // Others may read the file meanwhile, not change it.
    const HANDLE file =
        CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail_to_open(name, GetLastError());
    char buffer[kReadBufferSize];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            fail_to_open(name, error);
        }
        if (got == 0 || !consume(std::string_view(buffer, got))) break;
    }
    CloseHandle(file);
}

void write_stdout(std::string_view text) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) raise_io_error(kFileNotOpen);
    SetLastError(NO_ERROR);
    if (GetFileType(out) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
        raise_io_error(kFileNotOpen);
    }
    if (const DWORD error = write_all(out, text); error != 0) {
        raise_io_error(static_cast<int>(error));
    }
}

void write_stderr(std::string_view text) {
    std::string oem(text);
    // A console shows the OEM code page.
    if (!oem.empty()) CharToOemBuffA(oem.data(), oem.data(), static_cast<DWORD>(oem.size()));
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) (void)write_all(err, oem);
}

void launch(std::string_view archiver_path, const std::string& /*program_dir*/, std::string_view archive,
            std::string_view addition) {
    // The shell finds a bare name in the working directory, the tool's own,
    // and removes quotes around the file name itself.
    const std::string file(archiver_path);
    const std::string parameters = parameter_string(archive, addition);
    (void)ShellExecuteA(nullptr, nullptr, file.c_str(), parameters.c_str(), nullptr, SW_HIDE);
}

std::uintptr_t code_offset(const void* address) {
    return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr));
}

}  // namespace platform
