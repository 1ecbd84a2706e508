// Adding files to a ZIP archive so that nothing is lost: the archive is
// rewritten into a temporary file beside it and renamed over it only when
// complete, and additions to archives of one directory are serialised.
#pragma once

#include <string>

#include "command_line.h"

struct Outcome {
    int status = 0;       // the exit status: 0, or one of the codes below
    std::string message;  // what went wrong
};

inline constexpr int kFatalError = 2;        // the archive cannot be written, or is no ZIP archive
inline constexpr int kOpenError = 6;         // a file to add cannot be read
inline constexpr int kCommandLineError = 7;  // see kUsage

// Adds the request's files to its archive, creating the archive when it
// does not exist. On any error the archive is left exactly as it was.
Outcome add_files(const Request& request);
