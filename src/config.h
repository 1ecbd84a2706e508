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
// Every line, whether it lies within a piece or goes on into the next, takes
// one path: it is followed only while it may still be the wanted header or an
// entry of the wanted key (which most lines cease to be at their first byte),
// the bytes that go on matching a name compared as a run, and the rest of it
// is skipped (outside the wanted section, together with any further lines up
// to the next '[' that begins a line) or taken in one jump to its end. The
// wanted value is copied once, from the piece where its line ends; only the
// part of it in earlier pieces is gathered on the way.
// What the lookup holds is the names and the wanted value, whatever the shape
// of the file.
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
        Head,     // followed in take_head: it may still be the wanted header or key
        Value,    // an entry of the wanted key: its value, and whether it ends in ']'
        Ending,   // only whether its last non-blank byte is ']' (a header, ending the section)
        Ignored,  // nothing: a comment, or a line that cannot matter here
    };

    void take(std::string_view text);
    std::size_t take_head(std::string_view text, std::size_t at);
    void note_last(std::string_view part);
    void gather(std::string_view part);
    void end_line(std::string_view value_rest);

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
    Line line_ = Line::Start;
    bool header_ = false;             // it begins with '['
    char last_ = 0;                   // its last non-blank byte so far, where it may be a header
    std::size_t header_matched_ = 0;  // how far it is the wanted header (header_step), while it may be
    std::size_t key_matched_ = 0;     // how far it is an entry of the wanted key (key_step), while it may be
    bool capturing_ = false;          // it is an entry of the wanted key, whose value is wanted
    std::size_t value_from_ = 0;      // where that value begins in the piece being taken (0 after its first)
    std::string candidate_;           // that value's bytes in earlier pieces, from its first non-blank byte
    std::size_t candidate_end_ = 0;   // the length of candidate_ without the blanks at its end
};

// The lookup over a whole text at once.
std::string config_value(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view fallback);
