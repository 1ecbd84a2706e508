#include "command_line_split.h"

namespace {

// Blanks and control characters separate words; NUL ends the line.
bool is_separator(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
    line = line.substr(0, line.find('\0'));
    std::vector<std::string> words;
    std::size_t i = 0;
    for (;;) {
        // Skip separators and any "" pairs that open a word.
        for (;;) {
            while (i < line.size() && is_separator(line[i])) ++i;
            if (line.substr(i, 2) != "\"\"") break;
            i += 2;
        }
        std::string word;
        while (i < line.size() && !is_separator(line[i])) {
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            const std::size_t close = line.find('"', i + 1);
            const std::size_t end = close == std::string_view::npos ? line.size() : close;
            word.append(line, i + 1, end - i - 1);
            i = close == std::string_view::npos ? end : close + 1;
        }
        // Only the end of the line yields an empty word.
        if (word.empty()) return words;
        words.push_back(std::move(word));
    }
}
