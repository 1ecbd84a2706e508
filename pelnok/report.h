// What a run tells of a failure: the report of one that ends the run, and
// the system-log line when the archiver cannot be started.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The classes of failure that end a run.
inline constexpr std::string_view kOpenErrorClass = "EFOpenError";  // a file exists but cannot be read
inline constexpr std::string_view kIoErrorClass = "EInOutError";    // standard output cannot be written

// A failure of the platform that the run does not handle: it ends the run
// with the report below and exit status 1.
struct Failure {
    std::string class_name;  // one of the classes above
    std::string message;
    const void* address;  // the code that raised it
};

// Throw a Failure that records the caller's address, of class
// kOpenErrorClass with the message "Cannot open file "<path>". <system text>",
// or of class kIoErrorClass with the message "I/O error <code>".
[[noreturn]] void raise_open_error(std::string_view path, std::string_view system_text);
[[noreturn]] void raise_io_error(int code);

// The EInOutError code for a standard handle that is not open.
inline constexpr int kFileNotOpen = 105;

// The system's text for an error, as it goes into a message: empty when
// longer than 255 bytes, else without trailing blanks, control characters
// and full stops.
std::string_view system_text(std::string_view text);

// The system log's line when the archiver cannot be started:
// "cannot start the archiver "<archiver>": <reason>", control bytes written
// out (the path comes from the configuration, the reason from the system).
std::string launch_failure_line(std::string_view archiver, std::string_view reason);

// "Exception <class> in module <module> at <offset>." CR LF, the message
// with a '.' added unless it is empty or already ends in one, CR LF, CR LF;
// cut at 1024 bytes.
std::string failure_report(const Failure& failure, std::string_view module_name, std::uintptr_t offset);
