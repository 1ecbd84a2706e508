/*
 * Stateless tests and conversions over names, times and settings, in which a null setting counts
 * as an empty one and malformed text gives false or no value.
 */
#include "watch_rules.h"

#include <algorithm>
#include <vector>

#include "filename.h"
#include "work_directory.h"

namespace {

// The margin of written_since().
constexpr std::time_t kMissedMargin = 2;

// How much of each end of a long path a log line keeps.
constexpr std::size_t kLoggedEnd = 256;

}  // namespace

bool upload_name(std::string_view name) {
    return archive_name(name, kPosixPathRules);
}

bool watched_directory_name(std::string_view name) {
    return name.rfind(kPrivateDirectoryPrefix, 0) != 0;
}

std::string shortened(std::string_view path) {
    // 515 bytes is also the length of a shortened path, so cutting never makes one longer.
    if (path.size() <= 2 * kLoggedEnd + 3) return std::string(path);
    return std::string(path.substr(0, kLoggedEnd)) + "..." + std::string(path.substr(path.size() - kLoggedEnd));
}

bool has_word(std::string_view command_line, std::string_view word) {
    while (!command_line.empty()) {
        const std::size_t end = command_line.find('\0');
        if (command_line.substr(0, end) == word) return true;
        // The last word may lack its NUL; it has been compared by then.
        if (end == std::string_view::npos) break;
        command_line.remove_prefix(end + 1);
    }
    return false;
}

bool written_since(std::time_t modified, std::time_t since) {
    return modified >= since - kMissedMargin;
}

std::time_t handed_on_before(std::time_t now, std::optional<std::int64_t> waited_ms, std::time_t last_empty) {
    // Rounded up to whole seconds, so that the time is never too late: at 100, a wait of 2500 ms
    // gives 97, and a `last_empty` of 98 leaves it at 97.
    const std::time_t waiting_since = waited_ms ? now - static_cast<std::time_t>((*waited_ms + 999) / 1000) : now;
    return std::min(waiting_since, last_empty);
}

bool uploads_setting(const char* value, bool* renamed_only) {
    const std::string_view text = value != nullptr ? value : "";
    *renamed_only = text == "renamed";
    return *renamed_only || text.empty() || text == "all";
}

std::optional<std::time_t> time_from_record(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    // Eighteen digits stay below the limit of a 64-bit time_t, so the sum below cannot overflow
    // there; a sign or a space is refused as no digit.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::time_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string state_directory(const char* value) {
    const std::string_view list = value != nullptr ? value : "";
    return std::string(list.substr(0, list.find(':')));
}
