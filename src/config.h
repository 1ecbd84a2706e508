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
// A line is never held whole: one that lies within a piece is looked at
// where it lies, one that goes on into the next piece is followed byte by
// byte. What the lookup holds is bounded by the names' length and the wanted
// value's, whatever the shape of the file.
class ConfigLookup {
public:
    ConfigLookup(std::string_view section, std::string_view key, std::string_view fallback);

    // Takes the next piece of the text; false once the text has ended (a NUL
    // byte), so that the rest need not be read.
    bool feed(std::string_view piece);

    // The value, once the whole text has been fed.
    std::string finish();

private:
    // What the rest of the current line can still change.
    enum class Line {
        Start,    // only blanks so far
        Text,     // a possible section header, or an entry of the wanted section
        Ignored,  // nothing: a comment, or a line that cannot matter here
        Ending,   // only whether its last non-blank byte is ']' (a header, ending the section)
    };

    void take(std::string_view text);
    void take_line(std::string_view line);
    void take_text_byte(char c);
    void end_line();

    std::string section_;
    std::string key_;
    std::string fallback_;
    std::string value_;
    std::size_t run_cap_;       // blank runs longer than this match no name
    std::size_t head_cap_;      // lines whose head is longer match no name
    std::size_t bom_seen_ = 0;  // bytes of a byte-order mark at the start of the text so far
    bool at_text_start_ = true;
    bool ended_ = false;  // a NUL byte has ended the text
    bool in_section_ = false;

    // The current line.
    Line line_ = Line::Start;
    std::string head_;        // its start from the first non-blank byte, blank runs cut to run_cap_
    bool head_full_ = false;  // the head has outgrown head_cap_
    std::string blanks_;      // the blanks after the last non-blank byte, cut to run_cap_
    char first_ = 0;          // its first and last non-blank bytes, and how many (up to 2)
    char last_ = 0;
    int non_blanks_ = 0;
    bool equals_seen_ = false;
    bool capturing_ = false;        // it is an entry of the wanted key: its value is being gathered
    std::string candidate_;         // that value so far
    std::string candidate_blanks_;  // blanks within the value, kept once a non-blank follows
};

// The lookup over a whole text at once.
std::string config_value(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view fallback);
