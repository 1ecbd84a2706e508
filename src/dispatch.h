// What a run does, decided from its arguments; and the help banner.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filename.h"

enum class End { Banner, Launch, Silent };

// Argument `n` (counted from 1), or empty text when there are fewer.
std::string_view argument(const std::vector<std::string>& args, std::size_t n);

// A help switch or no arguments: the banner. Argument 1 with the extension
// ".zip" or ".rar" in any letter case: the launch. Anything else: a silent end.
End choose_end(const std::vector<std::string>& args, const PathRules& rules);

// The three banner lines, each ended by CR LF.
std::string_view banner();
