// The configuration file: where it lies, where the archiver's path stands in
// it, and the lookup of one value in its text.
#pragma once

#include <string>
#include <string_view>

inline constexpr const char* kConfigFileName = "pelnok.ini";
inline constexpr std::string_view kArchiverSection = "ThereIsNoCowLevel";
inline constexpr std::string_view kArchiverKey = "RARInfo";

// The value of `key` in the last section named `section` of the INI text
// `text` (names compared ignoring ASCII case; the last occurrence of the key
// wins), or `fallback` when there is no such section or key. A leading UTF-8
// byte-order mark is skipped; a NUL byte ends the text.
std::string config_value(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view fallback);
