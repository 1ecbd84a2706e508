// Adding files to a ZIP archive by copying what it keeps: every kept entry,
// the archive comment, and any bytes before, between and after the entries
// go into the new archive as they are; only offsets that must move change.
// The added files follow the kept entries, then the central directory (the
// kept records, then the new ones) and new end records.
#pragma once

#include <sys/stat.h>

#include <vector>

#include "files_to_add.h"
#include "outcome.h"

// The archive to add to: open for reading, with its status as locked; or
// none (fd -1) when a new archive is made.
struct OldArchive {
    int fd = -1;
    struct stat status {};
};

// Writes into the empty file open as `out` the archive `old` with `files`
// added: with `replace`, every entry of a file's name gives way to it;
// without, such an entry stays and the file is left out. `wrote` tells whether
// there was anything to write; when there was not, `out` is of no use.
Outcome write_zip(const OldArchive& old, const std::vector<FileToAdd>& files, bool replace, int out, bool& wrote);
