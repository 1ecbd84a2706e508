#include "config.h"

#include "ascii.h"

namespace {

constexpr std::size_t kNoMatch = std::string_view::npos;

// Bytes 0 to 32 are trimmed from both ends of lines, names and values.
bool is_blank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// Whether a name can match at all. Names in the text are trimmed, so one
// with a blank at either end matches nothing; nor does one that holds a byte
// of `never_within`, which a name in the text cannot hold.
bool may_match(std::string_view name, std::string_view never_within) {
    if (name.find_first_of(never_within) != std::string_view::npos) return false;
    return name.empty() || (!is_blank(name.front()) && !is_blank(name.back()));
}

// Names of sections and keys compare without regard to ASCII letter case:
// the wanted names are held in lower case, and a byte of the text is folded
// to compare with them.
std::string lower_name(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = lower_ascii(c);
    return lower;
}

// How far a line's bytes so far go in being the header of section `name` (in
// lower case):
// '[', blanks, the name, blanks, ']', blanks. 0 is nothing yet; 1 + k is the
// '[' and k bytes of the name; name.size() + 2 the ']' as well.
std::size_t header_step(std::size_t matched, char c, std::string_view name) {
    const std::size_t size = name.size();
    if (matched == 0) return c == '[' ? 1 : kNoMatch;
    if (is_blank(c) && (matched == 1 || matched >= size + 1)) return matched;
    if (matched - 1 < size) return lower_ascii(c) == name[matched - 1] ? matched + 1 : kNoMatch;
    return matched == size + 1 && c == ']' ? size + 2 : kNoMatch;
}

// How far a line's bytes so far go in being the key `name` (in lower case) of
// an entry, up to its '=': the name, then blanks. name.size() is the whole name.
std::size_t key_step(std::size_t matched, char c, std::string_view name) {
    if (matched < name.size()) return lower_ascii(c) == name[matched] ? matched + 1 : kNoMatch;
    return matched == name.size() && is_blank(c) ? matched : kNoMatch;
}

}  // namespace

LineRules::LineRules(std::string_view section, std::string_view key, std::string_view fallback)
    : section_(lower_name(section)),
      key_(lower_name(key)),
      fallback_(fallback),
      value_(fallback),
      section_may_match_(may_match(section, "\r\n")),  // a header ends with its line
      key_may_match_(may_match(key, "\r\n=")) {}       // a key ends at its line's first '=' too

// Follows the part of the current line, byte by byte, while anything in it
// may still matter.
void LineRules::take(std::string_view part) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (!started_) {
            if (is_blank(c)) continue;
            start_line(c);
        }
        if (!followed_) return;
        if (capturing_ && !header_) {
            // The rest of an entry's line is its value, taken whole.
            add_to_value(part.substr(i));
            return;
        }
        if (header_ && !is_blank(c)) last_ = c;
        if (header_matched_ != kNoMatch) header_matched_ = header_step(header_matched_, c, section_);
        if (capturing_) {
            add_to_value(part.substr(i, 1));
        } else if (key_matched_ != kNoMatch) {
            // The key of an entry is what stands before its first '='.
            capturing_ = c == '=' && key_matched_ == key_.size();
            key_matched_ = c == '=' ? kNoMatch : key_step(key_matched_, c, key_);
        }
        // In the wanted section, a line that begins with '[' may still prove
        // a header whatever follows, by its last byte, and end the section.
        followed_ = (header_ && (in_section_ || header_matched_ != kNoMatch)) || capturing_ || key_matched_ != kNoMatch;
    }
}

// Adds a part of the wanted value, from its first non-blank byte.
void LineRules::add_to_value(std::string_view part) {
    if (candidate_.empty()) {
        while (!part.empty() && is_blank(part.front())) part.remove_prefix(1);
    }
    candidate_.append(part);
}

// The first non-blank byte of a line decides what may follow it.
void LineRules::start_line(char first) {
    started_ = true;
    header_ = first == '[';
    header_matched_ = header_ && section_may_match_ ? 0 : kNoMatch;
    key_matched_ = in_section_ && key_may_match_ ? 0 : kNoMatch;
    // Outside the wanted section only a header matters; a comment never does.
    followed_ = first != ';' && (header_ || key_matched_ != kNoMatch);
}

void LineRules::end_line() {
    if (header_ && last_ == ']') {
        // A section header: only the last section of the wanted name counts.
        in_section_ = header_matched_ == section_.size() + 2;
        if (in_section_) value_ = fallback_;
    } else if (capturing_) {
        while (!candidate_.empty() && is_blank(candidate_.back())) candidate_.pop_back();
        value_.swap(candidate_);  // not copied: a value may be as long as the file
    }
    started_ = false;
    followed_ = false;
    header_ = false;
    last_ = 0;
    capturing_ = false;
    candidate_.clear();
}

std::string config_value(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view fallback) {
    ConfigLookup lookup(section, key, fallback);
    lookup.feed(text);
    return lookup.finish();
}
