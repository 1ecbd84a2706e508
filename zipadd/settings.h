// What an operator sets for zipadd: read from its environment here, and
// nowhere else.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// How long to wait for the archive's lock: ZIPADD_LOCK_WAIT seconds, if set
// to a number, else the default.
std::chrono::seconds lock_wait_setting();

// Where and how the RAR archiver runs.
struct RarSettings {
    std::string named;                     // ZIPADD_RAR: the program, if the operator names it
    std::string search_path;               // PATH, where it is looked for otherwise
    std::string user;                      // ZIPADD_RAR_USER: whom it runs as when zipadd is root
    std::chrono::seconds time_limit{};     // ZIPADD_RAR_TIME_LIMIT
    std::vector<std::string> environment;  // zipadd's whole environment, "NAME=value" each
};
RarSettings rar_settings();

// A number of seconds from an operator's setting: `fallback` when it is
// unset, empty, not a number, or above `most`.
std::chrono::seconds seconds_setting(const char* setting, std::chrono::seconds fallback, std::chrono::seconds most);
