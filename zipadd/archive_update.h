// Adding files to an archive so that nothing is lost, exposed or
// multiplied. The new archive is written where nobody sees it, gets the old
// one's owner, mode and attributes, is flushed, and takes the old one's place
// in one rename, and only if the old one is still there unchanged: an archive
// that an upload replaced meanwhile is updated again from the new content.
// Additions to one archive wait for each other.
#pragma once

#include "command_line.h"
#include "outcome.h"
#include "settings.h"

// Adds the request's files to its archive, creating the archive when it
// does not exist (if the settings allow it), waiting their lock wait at most.
// On any error the archive is left exactly as it was. What it does for each
// state of the archive as it finds it (archive_file.h):
//   Locked    write the new archive from it; if it changed meanwhile, give
//             way to its writer and start over (a few times at most)
//   Missing   make it, unless ZIPADD_CREATE=no or it was there at first;
//             if a rival made it meanwhile, add to the rival's instead
//   Replaced  another addition put a new archive there: open that one
//   Deleted   gone since it was opened: an error, nothing made
//   Refused   not to be updated (a link, not a regular file, no lock): an error
[[nodiscard]] Outcome add_files(const Request& request, const UpdateSettings& settings);
