#include "filename.h"

#include "ascii.h"

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// What a backward search for the last of some bytes stops at.
enum class Stop { AtDelimiter, AtDelimiterOrDot };

// Index of the last byte of `path` that `stop` names, skipping the trail
// byte of every double-byte character; kNone when there is none.
std::size_t last_delimiter(std::string_view path, const PathRules& rules, Stop stop) {
    std::size_t found = kNone;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        if ((stop == Stop::AtDelimiterOrDot && path[i] == '.') || rules.delimiters.find(path[i]) != kNone) {
            found = i;
        } else if (rules.is_lead_byte(byte)) {
            ++i;
        }
    }
    return found;
}

}  // namespace

std::string_view directory_part(std::string_view path, const PathRules& rules) {
    const std::size_t last = last_delimiter(path, rules, Stop::AtDelimiter);
    return last == kNone ? std::string_view{} : path.substr(0, last + 1);
}

std::string_view file_name_part(std::string_view path, const PathRules& rules) {
    return path.substr(directory_part(path, rules).size());
}

std::string_view extension(std::string_view path, const PathRules& rules) {
    const std::size_t last = last_delimiter(path, rules, Stop::AtDelimiterOrDot);
    if (last == kNone || path[last] != '.') return {};
    return path.substr(last);
}

std::optional<std::string_view> below(std::string_view path, std::string_view top) {
    if (path.substr(0, top.size()) != top) return std::nullopt;
    if (path.size() == top.size()) return std::string_view{};
    if (path[top.size()] != '/') return std::nullopt;
    return path.substr(top.size() + 1);
}

bool archive_name(std::string_view path, const PathRules& rules) {
    const std::string_view ext = extension(path, rules);
    return same_ignoring_ascii_case(ext, ".zip") || same_ignoring_ascii_case(ext, ".rar");
}
