// The configuration file: where it lies, where the archiver's path stands in
// it, and the lookup of one value in its text.
#pragma once

#include <string>
#include <string_view>

#include "config_lines.h"

inline constexpr const char* kConfigFileName = "pelnok.ini";
inline constexpr std::string_view kArchiverSection = "ThereIsNoCowLevel";
inline constexpr std::string_view kArchiverKey = "RARInfo";

// What one line of INI text is, for the lookup of one key: the header of a
// section, an entry "key = value", a comment (';'), or anything else. The
// rules, as plainly as they can be said, are the fuzzer's literal model,
// tests/fuzz/ini_reference.cpp, which this must always agree with:
//   - names and values are trimmed of bytes 0 to 32 at both ends;
//   - section and key names compare ignoring ASCII letter case;
//   - a header is a line that begins with '[' and ends with ']';
//   - an entry's key is what stands before its line's first '=', its value
//     the rest of the line;
//   - the value is that of the key's last entry in the last section of the
//     name; the fallback where there is no such section or entry.
// A line arrives in parts (config_lines.h cuts the text), and is decided at
// its first non-blank byte and followed only while it may still matter: what
// is held of a line is a few counters and, for an entry of the wanted key,
// its value, so memory stays small on lines of any length.
class LineRules {
public:
    LineRules(std::string_view section, std::string_view key, std::string_view fallback);

    // The next part of the current line (no line end in it).
    void take(std::string_view part);
    // The current line has ended.
    void end_line();
    // The current line has had a non-blank byte.
    bool started() const { return started_; }
    // Outside the wanted section, and with nothing of the current line
    // followed, only a line that begins with '[' can matter.
    bool only_a_header_matters() const { return !in_section_ && !followed_; }
    // The value, once the text has ended.
    const std::string& value() const { return value_; }

private:
    void start_line(char first);
    void add_to_value(std::string_view part);

    std::string section_;  // the wanted names, in lower case
    std::string key_;
    std::string fallback_;
    std::string value_;
    bool section_may_match_;  // it can match at all: see may_match
    bool key_may_match_;
    bool in_section_ = false;

    // The current line.
    bool started_ = false;            // it has had a non-blank byte
    bool followed_ = false;           // something in the rest of it may still matter
    bool header_ = false;             // its first non-blank byte is '['
    char last_ = 0;                   // its last non-blank byte so far, where it may be a header
    std::size_t header_matched_ = 0;  // how far it is the wanted header (header_step), while it may be
    std::size_t key_matched_ = 0;     // how far it is an entry of the wanted key (key_step), while it may be
    bool capturing_ = false;          // past the '=' of an entry of the wanted key
    std::string candidate_;           // that entry's value so far, from its first non-blank byte
};

// Looks up the value of one key in INI text handed over piece by piece, so
// that a file of any size is read through a small buffer: the text cut into
// lines (config_lines.h) and each line decided (LineRules). A leading UTF-8
// byte-order mark is skipped; a NUL byte ends the text.
class ConfigLookup {
public:
    ConfigLookup(std::string_view section, std::string_view key, std::string_view fallback)
        : rules_(section, key, fallback), lines_(rules_) {}
    ConfigLookup(const ConfigLookup&) = delete;
    ConfigLookup& operator=(const ConfigLookup&) = delete;

    // Takes the next piece of the text; false once the text has ended (a NUL
    // byte), so that the rest need not be read.
    bool feed(std::string_view piece) { return lines_.feed(piece); }

    // The value, once the whole text has been fed.
    std::string finish() {
        lines_.finish();
        return rules_.value();
    }

private:
    LineRules rules_;
    LineSource<LineRules> lines_;
};

// The lookup over a whole text at once.
std::string config_value(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view fallback);
