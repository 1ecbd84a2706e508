// Adding files to a ZIP archive by copying what it keeps: every kept entry,
// the archive comment, and any bytes before, between and after the entries
// go into the new archive as they are; only offsets that must move change.
// The added files follow the kept entries, then the central directory (the
// kept records, then the new ones) and new end records.
#pragma once

#include <vector>

#include "archive_format.h"

// The ZIP format's WriteArchive.
[[nodiscard]] Outcome write_zip(const OldArchive& old, const std::vector<FileToAdd>& files, bool replace,
                                const UpdateSettings& /*settings*/, NewFile& out);
