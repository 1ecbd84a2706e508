// What an archive format does in an addition: write the new archive from the
// old one and the files to add. Everything else (opening, locking, watching,
// the new file nobody sees, attributes, flushing, the last check, the rename)
// is the update cycle's, the same for every format.
#pragma once

#include <sys/stat.h>

#include <vector>

#include "files_to_add.h"
#include "new_file.h"
#include "outcome.h"
#include "settings.h"

// The archive to add to: open for reading, with its status as locked; or
// none (fd -1) when a new archive is made. Either way, the directory that
// holds it.
struct OldArchive {
    int fd = -1;
    struct stat status {};
    int directory = -1;
};

// Writes into `out`, the new archive (empty), the archive `old` with `files`
// added: with `replace`, every entry of a file's name gives way to it;
// without, such an entry stays and the file is left out. A writer may write
// into the file `out` made, or hand `out` a file it made elsewhere, and
// marks it complete; when there is nothing to change, it leaves it unmarked.
// `settings` are what the operator set, read once by main() (the RAR writer
// finds its archiver by them).
using WriteArchive = Outcome (*)(const OldArchive& old, const std::vector<FileToAdd>& files, bool replace,
                                 const UpdateSettings& settings, NewFile& out);
