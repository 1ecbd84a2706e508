#include "config.h"

#include <algorithm>
#include <cstring>

#include "ascii.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

// Bytes 0 to 32 are trimmed from both ends of lines, names and values.
bool is_blank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// `text` without blanks and control characters at either end.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Names of sections and keys compare without regard to ASCII letter case.
bool same_name(std::string_view a, std::string_view b) {
    return same_ignoring_ascii_case(a, b);
}

// The length of the longest run of blanks in `name`.
std::size_t longest_blank_run(std::string_view name) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const char c : name) {
        run = is_blank(c) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Whether `text` holds blanks only.
bool all_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_blank);
}

// Whether only blanks stand between `from` (a line start, or a point after
// only blanks of a line) and `at` on its line: the byte at `at` then begins
// its trimmed line.
bool starts_line(std::string_view text, std::size_t from, std::size_t at) {
    while (at > from && is_blank(text[at - 1]) && !is_line_end(text[at - 1])) --at;
    return at == from || is_line_end(text[at - 1]);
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

}  // namespace

// A blank run one byte longer than any in the names cannot match inside a
// name, and at a name's ends it is trimmed anyway: so no run is kept longer.
// A matching header is '[', a run, the name, a run, ']'.
ConfigLookup::ConfigLookup(std::string_view section, std::string_view key, std::string_view fallback)
    : section_(section),
      key_(key),
      fallback_(fallback),
      value_(fallback),
      run_cap_(std::max(longest_blank_run(section), longest_blank_run(key)) + 1),
      head_cap_(std::max(section.size(), key.size()) + 2 + 2 * run_cap_) {}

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
    end_line();  // the last line, which has no line end
    return value_;
}

// Follows the text through its lines; lines that cannot matter are skipped
// to their end at once.
void ConfigLookup::take(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (line_ == Line::Start && !in_section_) {
            // Outside the wanted section only a header matters: jump to the next '['.
            const void* bracket = std::memchr(text.data() + at, '[', text.size() - at);
            if (bracket == nullptr) {
                // No header starts in the rest; whether the line it ends in can still become one is all that counts.
                std::size_t tail = text.size();
                while (tail > at && !is_line_end(text[tail - 1])) --tail;
                line_ = all_blank(text.substr(tail)) ? Line::Start : Line::Ignored;
                return;
            }
            const auto open = static_cast<std::size_t>(static_cast<const char*>(bracket) - text.data());
            if (!starts_line(text, at, open)) {
                // A '[' inside a line: that line cannot matter.
                const std::size_t end = open + line_end(text.substr(open));
                if (end == text.size()) {
                    line_ = Line::Ignored;
                    return;
                }
                at = end + 1;
                continue;
            }
            at = open;
        }
        if (line_ == Line::Ignored || line_ == Line::Ending) {
            const std::size_t end = at + line_end(text.substr(at));
            if (line_ == Line::Ending) {
                for (std::size_t i = end; i > at; --i) {
                    if (!is_blank(text[i - 1])) {
                        last_ = text[i - 1];
                        break;
                    }
                }
            }
            if (end == text.size()) return;
            end_line();
            at = end + 1;
            continue;
        }
        const char c = text[at++];
        if (is_line_end(c)) {
            end_line();
            continue;
        }
        if (line_ == Line::Start) {
            if (is_blank(c)) continue;
            // A comment never matters; outside the wanted section, only a header does.
            if (c == ';' || (!in_section_ && c != '[')) {
                line_ = Line::Ignored;
                continue;
            }
            // A line that ends within this piece is taken whole, which is
            // faster; only one that goes on into the next is followed byte by byte.
            const std::size_t start = at - 1;
            const std::size_t end = start + line_end(text.substr(start));
            if (end < text.size()) {
                take_line(trim(text.substr(start, end - start)));
                at = end;
                continue;
            }
            line_ = Line::Text;
            first_ = c;
        }
        take_text_byte(c);
    }
}

// A whole trimmed line, not a comment: a section header, or an entry of the
// wanted section.
void ConfigLookup::take_line(std::string_view line) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        // Only the last section of the wanted name counts: start over.
        in_section_ = same_name(trim(line.substr(1, line.size() - 2)), section_);
        if (in_section_) value_ = fallback_;
        return;
    }
    if (!in_section_) return;
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos && same_name(trim(line.substr(0, equals)), key_)) {
        value_.assign(trim(line.substr(equals + 1)));
    }
}

// One byte of a line that may be a header or an entry of the wanted key.
void ConfigLookup::take_text_byte(char c) {
    if (is_blank(c)) {
        if (blanks_.size() < run_cap_) blanks_ += c;
        if (capturing_ && !candidate_.empty()) candidate_blanks_ += c;
        return;
    }
    if (c == '=' && !equals_seen_) {
        // The key is what stands before the first '=', without blanks at its ends.
        equals_seen_ = true;
        capturing_ = in_section_ && !head_full_ && same_name(head_, key_);
    } else if (capturing_) {
        candidate_ += candidate_blanks_;
        candidate_blanks_.clear();
        candidate_ += c;
    }
    last_ = c;
    if (non_blanks_ < 2) ++non_blanks_;
    if (!head_full_) {
        head_full_ = head_.size() + blanks_.size() + 1 > head_cap_;
        if (!head_full_) {
            head_ += blanks_;
            head_ += c;
        }
    }
    blanks_.clear();
    if (first_ != '[') {
        // An entry: done with once its key is known not to be the wanted one.
        if ((equals_seen_ || head_full_) && !capturing_) line_ = Line::Ignored;
    } else if (head_full_ && !capturing_) {
        // Too long for the wanted name; in the section, a header still ends it.
        line_ = in_section_ ? Line::Ending : Line::Ignored;
    }
}

void ConfigLookup::end_line() {
    if (line_ != Line::Start && first_ == '[' && last_ == ']' && non_blanks_ >= 2) {
        // A section header: only the last section of the wanted name counts.
        in_section_ = !head_full_ && same_name(trim(std::string_view(head_).substr(1, head_.size() - 2)), section_);
        if (in_section_) value_ = fallback_;
    } else if (capturing_) {
        value_ = candidate_;
    }
    line_ = Line::Start;
    head_.clear();
    head_full_ = false;
    blanks_.clear();
    first_ = last_ = 0;
    non_blanks_ = 0;
    equals_seen_ = false;
    capturing_ = false;
    candidate_.clear();
    candidate_blanks_.clear();
}

std::string config_value(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view fallback) {
    ConfigLookup lookup(section, key, fallback);
    lookup.feed(text);
    return lookup.finish();
}
