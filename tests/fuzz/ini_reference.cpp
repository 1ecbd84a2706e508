/*
 * Turns the text of a configuration file into sections in file order and answers lookups by
 * walking through them. load cuts the text, splits it into lines, trims them and puts each under
 * the latest header; read_string then searches that list, ignoring ASCII case. The list is all
 * they share, so it can be loaded once and searched repeatedly.
 */
#include "ini_reference.h"

namespace reference {

namespace {

// Strips control characters as well as spaces; the cast keeps bytes from 0x80 up from counting as
// negative and being stripped too.
std::string trim(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && static_cast<unsigned char>(s[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(s[end - 1]) <= 32) --end;
    return std::string(s.substr(begin, end - begin));
}

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return u;
}

// Lines end at CR LF, a lone CR or a lone LF; a last line without an ending counts.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(current);
            current.clear();
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current += text[i];
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

}  // namespace

std::vector<Section> load(std::string_view text) {
    // A NUL byte ends the text; a leading UTF-8 byte-order mark is skipped.
    text = text.substr(0, text.find('\0'));
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text = text.substr(3);

    std::vector<Section> sections;
    for (const std::string& raw : split_lines(text)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            sections.push_back({trim(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        // Lines before the first header belong to no section and are dropped.
        if (sections.empty()) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            sections.back().lines.push_back(line);
        } else {
            // Only the first equals sign divides, so "a = b = c" is stored as "a=b = c".
            sections.back().lines.push_back(trim(line.substr(0, equals)) + "=" + trim(line.substr(equals + 1)));
        }
    }
    return sections;
}

std::string read_string(const std::vector<Section>& sections, std::string_view section, std::string_view key,
                        std::string_view fallback) {
    const Section* found = nullptr;
    for (const Section& s : sections) {
        // The last section of that name wins outright; keys found only in an earlier one yield the
        // fallback.
        if (upper(s.name) == upper(section)) found = &s;
    }
    if (found == nullptr) return std::string(fallback);
    std::string result(fallback);
    for (const std::string& line : found->lines) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && upper(line.substr(0, equals)) == upper(key)) {
            // A later duplicate overwrites, and "key=" gives an empty string, not the fallback.
            result = line.substr(equals + 1);
        }
    }
    return result;
}

}  // namespace reference
