// What the tool writes, as the tests expect it byte for byte.
#pragma once

#include <string>

// The help banner.
inline const std::string kBanner =
    "Usage: pelnok <archive.zip|archive.rar> <file to add>\r\n\r\nSEE NFO FILE FOR INFO!\r\n";

// A regular expression for the failure report of `error_class` raised in
// `module` (both as regular expressions) with `message`, a regular
// expression that does not end in a full stop.
inline std::string failure_report_pattern(const std::string& error_class, const std::string& module,
                                          const std::string& message) {
    return "Exception " + error_class + " in module " + module + " at [0-9A-F]{8}\\.\r\n" + message + "\\.\r\n\r\n";
}
