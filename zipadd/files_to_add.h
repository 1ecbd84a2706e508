// The files to add, opened and checked before the archive is touched, and
// read so that a file that changes meanwhile is never stored torn.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "io.h"
#include "outcome.h"
#include "problem.h"

struct FileToAdd {
    std::string path;
    std::string name;  // the entry name: the file name without its directory
    Fd fd;
    struct stat status {};
};

// Opens every file of `paths`, each of which must be a regular file: anything
// else (a FIFO, a device) is refused at once instead of read.
[[nodiscard]] Outcome open_files(const std::vector<std::string>& paths, std::vector<FileToAdd>& files);

// Reads `file` from its start, handing each piece to `take`. Refuses a file
// that is not, at its end, what it was when it was opened (kOpenError);
// what went wrong in `take` is fatal.
[[nodiscard]] Outcome read_whole(const FileToAdd& file, const std::function<Problem(std::string_view)>& take);
