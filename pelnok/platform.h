// Everything the tool asks of the operating system. One implementation per
// platform, chosen by the build: platform-posix.cpp, platform-win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "filename.h"

namespace platform {

// How paths are split into directory and file name; its lead-byte rule also
// decides where the archive's extension starts.
extern const PathRules kProgramPathRules;

// The tool's arguments, without the program's own name.
std::vector<std::string> arguments(int argc, char** argv);

// The full path of the running executable; empty when it cannot be told.
std::string executable_path();

// Makes `directory` the working directory; a failure is ignored on purpose.
void change_directory(const std::string& directory);

// How much read_file() reads at a time: a small buffer used over and over
// costs less than memory for the whole file, whose every new page is a fault.
inline constexpr std::size_t kReadBufferSize = std::size_t{64} * 1024;

// Hands the content of the regular file `name` to `consume` piece by piece,
// until the file ends or `consume` returns false. Does nothing when there is
// no such file or it is not a regular file. Raises EFOpenError when it
// exists but cannot be read.
void read_file(const char* name, const std::function<bool(std::string_view)>& consume);

// Writes all of `text` to standard output; raises EInOutError on failure.
void write_stdout(std::string_view text);

// Writes `text` to standard error, as far as it goes.
void write_stderr(std::string_view text);

// Starts the archiver `archiver_path` in the background, hidden, in the
// working directory, to add `addition` to `archive`; returns at once. A
// failure to start it changes nothing of the run; on Linux it is written to
// the system log. A bare program name is looked for in
// `program_dir` first, then along the search path: the order in which the
// Windows shell looks, the tool's directory being the working directory
// there. The Windows layer leaves that to the shell and does not use
// `program_dir`; the POSIX layer, which starts programs by path, tries
// archiver_candidates() in order.
void launch(std::string_view archiver_path, const std::string& program_dir, std::string_view archive,
            std::string_view addition);

// The offset of `address` from the executable's load address.
std::uintptr_t code_offset(const void* address);

}  // namespace platform
