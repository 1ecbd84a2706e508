// What an addition came to, and zipadd's exit status for it.
#pragma once

#include <string>

#include "problem.h"

// [[nodiscard]]: an outcome dropped unread is a failure nobody hears of.
struct [[nodiscard]] Outcome {
    int status = 0;       // the exit status: 0, or one of the codes below
    std::string message;  // what went wrong with the archive (which it does not name)
};

inline constexpr int kNotDurable = 1;        // the new archive is in place, but not known to be on disk
inline constexpr int kFatalError = 2;        // the archive cannot be written, or is no archive zipadd can update
inline constexpr int kOpenError = 6;         // a file to add cannot be read
inline constexpr int kCommandLineError = 7;  // see kUsage

// The archive cannot be written, for the reason `problem`.
inline Outcome fatal(const Problem& problem) {
    return {kFatalError, problem.reason()};
}
