#include "config.h"

#include <algorithm>

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

char upper_ascii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Names of sections and keys compare without regard to ASCII letter case.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
    }
    return true;
}

// The line of `text` that starts at `pos`; moves `pos` past its CR LF, CR or LF.
std::string_view next_line(std::string_view text, std::size_t& pos) {
    const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    return line;
}

}  // namespace

std::string config_value(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view fallback) {
    text = text.substr(0, text.find('\0'));
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());

    bool in_section = false;            // inside a section named `section`
    std::string_view value = fallback;  // the key's value in the latest such section
    for (std::size_t pos = 0; pos < text.size();) {
        const std::string_view line = trim(next_line(text, pos));
        if (line.empty() || line.front() == ';') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            in_section = same_name(trim(line.substr(1, line.size() - 2)), section);
            // Only the last section of that name counts: start over.
            if (in_section) value = fallback;
            continue;
        }
        if (!in_section) continue;
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos && same_name(trim(line.substr(0, equals)), key)) {
            value = trim(line.substr(equals + 1));
        }
    }
    return std::string(value);
}
