/*
 * Builds the texts that tell of a failure and throws those that end the run. The raise functions
 * pack a class, a message and their caller's address into a Failure; failure_report later turns
 * that, with an offset the caller supplies, into the final report. system_text prepares the
 * system's wording before it enters a message, while launch_failure_line serves a failure that
 * throws nothing.
 */
#include "report.h"

#include "ascii.h"

namespace {

constexpr std::size_t kReportLimit = 1024;
constexpr std::size_t kSystemTextLimit = 255;

// Upper-case hexadecimal digits, at least eight (more when the value needs them).
std::string hex_of_eight_or_more_digits(std::uintptr_t value) {
    std::string digits;
    do {
        // Digits come lowest first, so each goes in front; zeros pad to eight: 0x1A2B gives
        // 00001A2B.
        digits.insert(digits.begin(), "0123456789ABCDEF"[value & 15U]);
        value >>= 4U;
    } while (value != 0 || digits.size() < 8);
    return digits;
}

}  // namespace

// Not inlined, so that the return address is the raising code's own.
[[noreturn]] __attribute__((noinline)) void raise_open_error(std::string_view path, std::string_view system_text) {
    std::string message = "Cannot open file \"";
    message += path;
    message += "\". ";
    message += system_text;
    throw Failure{std::string(kOpenErrorClass), std::move(message),
                  __builtin_extract_return_addr(__builtin_return_address(0))};
}

[[noreturn]] __attribute__((noinline)) void raise_io_error(int code) {
    throw Failure{std::string(kIoErrorClass), "I/O error " + std::to_string(code),
                  __builtin_extract_return_addr(__builtin_return_address(0))};
}

std::string_view system_text(std::string_view text) {
    if (text.size() > kSystemTextLimit) return {};
    // Without the cast, bytes above 127 would be negative where char is signed, and be cut as
    // blanks.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string launch_failure_line(std::string_view archiver, std::string_view reason) {
    return "cannot start the archiver \"" + printable(archiver) + "\": " + printable(reason);
}

std::string failure_report(const Failure& failure, std::string_view module_name, std::uintptr_t offset) {
    std::string report = "Exception ";
    report += failure.class_name;
    report += " in module ";
    report += module_name;
    report += " at ";
    report += hex_of_eight_or_more_digits(offset);
    report += ".\r\n";
    report += failure.message;
    if (!failure.message.empty() && failure.message.back() != '.') report += '.';
    report += "\r\n\r\n";
    // The cut comes last, so an overlong message loses its own end and the closing line ends.
    if (report.size() > kReportLimit) report.resize(kReportLimit);
    return report;
}
