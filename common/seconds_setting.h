// A number of seconds from an operator's setting in the environment.
#pragma once

#include <chrono>

// `fallback` when `setting` is unset (null), empty, not a number, or above
// `most`.
std::chrono::seconds seconds_setting(const char* setting, std::chrono::seconds fallback, std::chrono::seconds most);
