// The configuration file: where it lies, where the archiver's path stands in
// it, and the lookup of one value in its text.
#pragma once

#include <string>
#include <string_view>

inline constexpr const char* kConfigFileName = "pelnok.ini";
inline constexpr std::string_view kArchiverSection = "ThereIsNoCowLevel";
inline constexpr std::string_view kArchiverKey = "RARInfo";

// Looks up the value of one key in INI text handed over piece by piece, so
// that a file of any size is read through a small buffer. The value is that
// of the key's last line in the last section of the name (names compared
// ignoring ASCII case), or the fallback when there is no such section or
// key. A leading UTF-8 byte-order mark is skipped; a NUL byte ends the text.
class ConfigLookup {
public:
    ConfigLookup(std::string_view section, std::string_view key, std::string_view fallback);

    // Takes the next piece of the text; false once the text has ended (a NUL
    // byte), so that the rest need not be read.
    bool feed(std::string_view piece);

    // The value, once the whole text has been fed.
    std::string finish();

private:
    void begin();
    void feed_lines(std::string_view piece);
    void scan(std::string_view text);
    void entry_or_header(std::string_view line);

    std::string section_;
    std::string key_;
    std::string fallback_;
    std::string value_;
    std::string carry_;     // an unfinished line, or the start of the text
    bool started_ = false;  // past the possible byte-order mark
    bool ended_ = false;    // a NUL byte has ended the text
    bool in_section_ = false;
};

// The lookup over a whole text at once.
std::string config_value(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view fallback);
