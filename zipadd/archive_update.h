// Adding files to an archive so that nothing is lost, exposed or
// multiplied. The new archive is written where nobody sees it, gets the old
// one's owner, mode and attributes, is flushed, and takes the old one's place
// in one rename, and only if the old one is still there unchanged: an archive
// that an upload replaced meanwhile is updated again from the new content.
// Additions to one archive wait for each other.
#pragma once

#include <chrono>
#include <string>

#include "command_line.h"
#include "outcome.h"

// How long an addition waits, at most, for the archive's lock and for other
// programs to close it for writing.
inline constexpr std::chrono::seconds kDefaultLockWait{600};

// Adds the request's files to its archive, creating the archive when it
// does not exist, waiting `lock_wait` at most. On any error the archive is
// left exactly as it was.
Outcome add_files(const Request& request, std::chrono::seconds lock_wait);
