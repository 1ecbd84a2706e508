#include "config.h"

#include <algorithm>
#include <cstring>

#include "ascii.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kNoMatch = std::string_view::npos;

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

// Bytes 0 to 32 are trimmed from both ends of lines, names and values.
bool is_blank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// Whether a name can match at all. Names in the text are trimmed, so one
// with a blank at either end matches nothing; nor does one that holds a byte
// of `never_within`, which a name in the text cannot hold. (The runs that
// take_head compares rely on the latter.)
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

// Whether `text` holds blanks only.
bool all_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_blank);
}

// Whether the byte at `at` begins its trimmed line: only blanks stand between
// it and a line end after `from`, or `from` itself when `from_line_start`
// (`from` is a line start, or a point after only blanks of a line).
bool starts_line(std::string_view text, std::size_t from, std::size_t at, bool from_line_start) {
    while (at > from && is_blank(text[at - 1]) && !is_line_end(text[at - 1])) --at;
    return at == from ? from_line_start : is_line_end(text[at - 1]);
}

// The index of the first line end in `text`, or its size.
std::size_t line_end(std::string_view text) {
    std::size_t length = text.size();
    if (const void* lf = std::memchr(text.data(), '\n', length))
        length = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
    if (const void* cr = std::memchr(text.data(), '\r', length))
        length = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
    return length;
}

// How many bytes at the start of `text` are those of `name` (in lower case),
// ignoring ASCII case: a run of a name is compared at once.
std::size_t matching_run(std::string_view text, std::string_view name) {
    const std::size_t most = std::min(text.size(), name.size());
    std::size_t matched = 0;
    while (matched < most && lower_ascii(text[matched]) == name[matched]) ++matched;
    return matched;
}

// The length of `text` without the blanks at its end.
std::size_t trimmed_length(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && is_blank(text[end - 1])) --end;
    return end;
}

// `text` without blanks at either end.
std::string_view trim(std::string_view text) {
    text = text.substr(0, trimmed_length(text));
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

}  // namespace

ConfigLookup::ConfigLookup(std::string_view section, std::string_view key, std::string_view fallback)
    : section_(lower_name(section)),
      key_(lower_name(key)),
      fallback_(fallback),
      value_(fallback),
      section_may_match_(may_match(section, "\r\n")),  // a header ends with its line
      key_may_match_(may_match(key, "\r\n=")) {}       // a key ends at its line's first '=' too

bool ConfigLookup::feed(std::string_view piece) {
    if (ended_) return false;
    if (const void* nul = std::memchr(piece.data(), '\0', piece.size())) {
        piece = piece.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - piece.data()));
        ended_ = true;
    }
    // A byte-order mark counts only at the very start of the text, and may
    // arrive split over pieces; bytes that only began like one are text.
    while (at_text_start_ && !piece.empty()) {
        if (piece.front() != kByteOrderMark[bom_seen_]) {
            at_text_start_ = false;
            take(kByteOrderMark.substr(0, bom_seen_));
        } else {
            piece.remove_prefix(1);
            at_text_start_ = ++bom_seen_ < kByteOrderMark.size();
        }
    }
    take(piece);
    return !ended_;
}

std::string ConfigLookup::finish() {
    if (at_text_start_) take(kByteOrderMark.substr(0, bom_seen_));
    at_text_start_ = false;
    end_line({});  // the last line, which has no line end: its value, if wanted, is gathered
    return value_;
}

// Follows the text through its lines: the start of a line in take_head, the
// rest of it, once only its end or nothing can matter, in one jump.
void ConfigLookup::take(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (!in_section_ && (line_ == Line::Start || line_ == Line::Ignored)) {
            // Outside the wanted section only a header matters: jump to the
            // next '[' that begins a line, over any lines that cannot matter.
            const void* bracket = std::memchr(text.data() + at, '[', text.size() - at);
            if (bracket == nullptr) {
                // No header starts in the rest; whether the line it ends in can still become one is all that counts.
                std::size_t tail = text.size();
                while (tail > at && !is_line_end(text[tail - 1])) --tail;
                if (tail > at && line_ == Line::Ignored) end_line({});
                if (!all_blank(text.substr(tail))) line_ = Line::Ignored;
                return;
            }
            const auto open = static_cast<std::size_t>(static_cast<const char*>(bracket) - text.data());
            if (!starts_line(text, at, open, line_ == Line::Start)) {
                // A '[' inside a line: that line cannot matter.
                line_ = Line::Ignored;
                at = open + 1;
                continue;
            }
            if (line_ == Line::Ignored) end_line({});
            at = open;
        }
        if (line_ == Line::Value || line_ == Line::Ending || line_ == Line::Ignored) {
            const std::size_t end = at + line_end(text.substr(at));
            if (header_ && line_ != Line::Ignored) note_last(text.substr(at, end - at));
            if (end == text.size()) break;
            end_line(capturing_ ? text.substr(value_from_, end - value_from_) : std::string_view());
            at = end + 1;
            continue;
        }
        if (line_ == Line::Head) {
            at = take_head(text, at);
            continue;
        }
        const char c = text[at];
        if (is_line_end(c)) {
            end_line({});
        } else if (c == ';') {
            line_ = Line::Ignored;  // a comment never matters
        } else if (!is_blank(c)) {
            // The line's first byte: outside the wanted section, the '[' the jump above found.
            line_ = Line::Head;
            header_ = c == '[';
            header_matched_ = section_may_match_ ? 0 : kNoMatch;
            key_matched_ = in_section_ && key_may_match_ ? 0 : kNoMatch;
            at = take_head(text, at);
            continue;
        }
        ++at;
    }
    if (capturing_) {
        // The value goes on into the next piece, at its start.
        gather(text.substr(value_from_));
        value_from_ = 0;
    }
}

// Follows a line from `at` while it may still be the wanted header or have
// the wanted key, and ends it if it ends; returns where it stopped. While
// only one of the two is still possible, the bytes that go on matching its
// name are taken as a run; the others one by one. The key of an entry is
// what stands before its first '='; a line that begins with '[' may still
// prove a header whatever follows, so it is followed past the '=' (and its
// value, if the key is the wanted one, is noted as well).
std::size_t ConfigLookup::take_head(std::string_view text, std::size_t at) {
    // Kept in locals while the loop runs, where the compiler can hold them.
    std::size_t header = header_matched_;
    std::size_t key = key_matched_;
    const std::size_t start = at;
    bool line_ended = false;
    while (at < text.size()) {
        std::size_t run = 0;
        if (key == kNoMatch && header >= 1 && header <= section_.size()) {
            run = matching_run(text.substr(at), std::string_view(section_).substr(header - 1));
            header += run;
        } else if (header == kNoMatch && key < key_.size()) {
            run = matching_run(text.substr(at), std::string_view(key_).substr(key));
            key += run;
        }
        at += run;
        if (at == text.size()) break;
        const char c = text[at];
        if (is_line_end(c)) {
            line_ended = true;
            break;
        }
        if (c == '=' && key != kNoMatch) {
            capturing_ = key == key_.size();
            value_from_ = at + 1;
            key = kNoMatch;
        } else if (key != kNoMatch) {
            key = key_step(key, c, key_);
        }
        if (header != kNoMatch) header = header_step(header, c, section_);
        ++at;
        if (header == kNoMatch && key == kNoMatch) {
            // Neither the wanted header nor the wanted key; in the section, a header still ends it.
            if (capturing_) {
                line_ = Line::Value;
            } else {
                line_ = header_ && in_section_ ? Line::Ending : Line::Ignored;
            }
            break;
        }
    }
    header_matched_ = header;
    key_matched_ = key;
    if (header_ && line_ != Line::Ignored) note_last(text.substr(start, at - start));
    if (line_ended) {
        end_line(capturing_ ? text.substr(value_from_, at - value_from_) : std::string_view());
        ++at;
    }
    return at;
}

// The last non-blank byte of a part of a line that may be a header, if it
// has one.
void ConfigLookup::note_last(std::string_view part) {
    if (const std::size_t end = trimmed_length(part); end > 0) last_ = part[end - 1];
}

// Adds a part of the wanted value to what is kept of it, once the value goes
// on past the end of a piece: from the value's first non-blank byte.
void ConfigLookup::gather(std::string_view part) {
    if (candidate_.empty()) {
        while (!part.empty() && is_blank(part.front())) part.remove_prefix(1);
        if (part.empty()) return;
    }
    candidate_.append(part);
    if (const std::size_t end = trimmed_length(part); end > 0) candidate_end_ = candidate_.size() - (part.size() - end);
}

// Ends the current line; `value_rest` is the part of its value, for an entry
// of the wanted key, in the piece where the line ends.
void ConfigLookup::end_line(std::string_view value_rest) {
    if (header_ && last_ == ']') {
        // A section header: only the last section of the wanted name counts.
        in_section_ = header_matched_ == section_.size() + 2;
        if (in_section_) value_ = fallback_;
    } else if (capturing_) {
        if (candidate_.empty()) {
            // The whole value lies in this piece: it is taken from there.
            value_.assign(trim(value_rest));
        } else {
            gather(value_rest);
            candidate_.resize(candidate_end_);
            value_.swap(candidate_);  // not copied: a value may be as long as the file
        }
    }
    line_ = Line::Start;
    header_ = false;
    last_ = 0;
    capturing_ = false;
    candidate_.clear();
    candidate_end_ = 0;
}

std::string config_value(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view fallback) {
    ConfigLookup lookup(section, key, fallback);
    lookup.feed(text);
    return lookup.finish();
}
