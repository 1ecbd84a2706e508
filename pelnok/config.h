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
// One plain loop over the lines: each line is followed byte by byte while it
// may still be the wanted header or an entry of the wanted key, and dropped
// at its first byte that rules both out; outside the wanted section, the
// lines up to the next one that begins with '[' are passed over at once. What
// the lookup holds of a line is a few counters and, for an entry of the
// wanted key, its value: memory stays small on lines of any length.
class ConfigLookup {
public:
    ConfigLookup(std::string_view section, std::string_view key, std::string_view fallback);

    // Takes the next piece of the text; false once the text has ended (a NUL
    // byte), so that the rest need not be read.
    bool feed(std::string_view piece);

    // The value, once the whole text has been fed.
    std::string finish();

private:
    void take(std::string_view text);
    std::size_t pass_over(std::string_view text, std::size_t at);
    void take_line_part(std::string_view part);
    void start_line(char first);
    void add_to_value(std::string_view part);
    void end_line();

    std::string section_;  // the wanted names, in lower case
    std::string key_;
    std::string fallback_;
    std::string value_;
    bool section_may_match_;  // it can match at all: see may_match
    bool key_may_match_;
    std::size_t bom_seen_ = 0;  // bytes of a byte-order mark at the start of the text so far
    bool at_text_start_ = true;
    bool ended_ = false;  // a NUL byte has ended the text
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

// The lookup over a whole text at once.
std::string config_value(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view fallback);
