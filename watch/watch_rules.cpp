/*
 * String tests on names and paths, with uploads judged by what choose_action picks for the name.
 */
#include "watch_rules.h"

#include <string>
#include <vector>

#include "run_action.h"
#include "work_directory.h"

bool upload_name(std::string_view name) {
    return choose_action({std::string(name)}, no_lead_bytes) == Action::LaunchArchiver;
}

bool watched_directory_name(std::string_view name) {
    return name.rfind(kPrivateDirectoryPrefix, 0) != 0;
}

bool within(std::string_view path, std::string_view top) {
    // The slash keeps /a/bc out of /a; a path shorter than top already fails the comparison, so
    // the index stays in range.
    return path.substr(0, top.size()) == top && (path.size() == top.size() || path[top.size()] == '/');
}
