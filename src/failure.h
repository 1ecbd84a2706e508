// Failures that end a run, and the report that tells of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A failure of the platform that the run does not handle: it ends the run
// with the report below and exit status 1.
struct Failure {
    std::string class_name;  // "EFOpenError", "EInOutError"
    std::string message;
    const void* address;  // the code that raised it
};

// Throws a Failure that records its caller's address.
[[noreturn]] void raise_failure(std::string_view class_name, std::string message);

// "Cannot open file "<path>". <system text>"
std::string open_error_message(std::string_view path, std::string_view system_text);

// "I/O error <code>"
std::string io_error_message(int code);

// The system's text for an error, as it goes into a message: empty when
// longer than 255 bytes, else without trailing blanks, control characters
// and full stops.
std::string_view system_text(std::string_view text);

// "Exception <class> in module <module> at <offset>." CR LF, the message
// with a '.' added unless it is empty or already ends in one, CR LF, CR LF;
// cut at 1024 bytes.
std::string failure_report(const Failure& failure, std::string_view module_name, std::uintptr_t offset);
