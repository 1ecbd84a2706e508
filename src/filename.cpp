#include "filename.h"

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Index of the last delimiter of `path` (or '.', when `or_dot`), skipping
// the trail byte of every double-byte character; kNone when there is none.
std::size_t last_delimiter(std::string_view path, const PathRules& rules, bool or_dot) {
    std::size_t found = kNone;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        if ((or_dot && path[i] == '.') || rules.delimiters.find(path[i]) != kNone) {
            found = i;
        } else if (rules.is_lead_byte(byte)) {
            ++i;
        }
    }
    return found;
}

}  // namespace

std::string_view directory_part(std::string_view path, const PathRules& rules) {
    const std::size_t last = last_delimiter(path, rules, false);
    return last == kNone ? std::string_view{} : path.substr(0, last + 1);
}

std::string_view file_name_part(std::string_view path, const PathRules& rules) {
    return path.substr(directory_part(path, rules).size());
}

std::string_view extension(std::string_view path, const PathRules& rules) {
    const std::size_t last = last_delimiter(path, rules, true);
    if (last == kNone || path[last] != '.') return {};
    return path.substr(last);
}
