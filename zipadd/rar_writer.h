// Adding files to a RAR archive: the RAR archiver writes the format, on a
// copy of the archive in a private directory beside it (sharing its blocks
// where the file system can); its result, once its headers show it is the
// archive with the files added and nothing else (rar_check.h), becomes the
// new archive. The archiver never sees the archive itself, nor the files to
// add: copies of them, each alone in a folder of its own, so that no name is
// ever taken for a pattern, a list file or a switch.
#pragma once

#include <vector>

#include "archive_format.h"

// The RAR format's WriteArchive.
[[nodiscard]] Outcome write_rar(const OldArchive& old, const std::vector<FileToAdd>& files, bool replace,
                                const UpdateSettings& settings, NewFile& out);
