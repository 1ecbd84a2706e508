#include "files_to_add.h"

#include <fcntl.h>

#include <vector>

#include "filename.h"
#include "posix_kit.h"

namespace {

constexpr std::size_t kPieceSize = 256 * 1024UL;

}  // namespace

Outcome open_files(const std::vector<std::string>& paths, std::vector<FileToAdd>& files) {
    files.clear();
    files.reserve(paths.size());
    for (const std::string& path : paths) {
        FileToAdd& file = files.emplace_back();
        file.path = path;
        file.name = file_name_part(path, kPosixPathRules);
        file.fd = Fd(open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file.fd.valid() || fstat(file.fd.get(), &file.status) != 0) {
            return {kOpenError, system_error("cannot read " + path)};
        }
        if (!S_ISREG(file.status.st_mode)) return {kOpenError, "cannot read " + path + ": not a regular file"};
    }
    return {};
}

Outcome read_whole(const FileToAdd& file, const std::function<Problem(std::string_view)>& take) {
    const auto size = static_cast<std::uint64_t>(file.status.st_size);
    Outcome changed{kOpenError, "cannot read " + file.path + ": it changed while it was read"};
    std::vector<char> piece(kPieceSize);
    std::uint64_t position = 0;
    for (;;) {
        // One byte more than the file should still hold shows that it grew.
        const std::uint64_t want = std::min<std::uint64_t>(piece.size(), size - position + 1);
        // One read a piece: a short one is the end of the file.
        const std::int64_t got = read_once_at(file.fd.get(), piece.data(), want, position);
        if (got < 0) return {kOpenError, system_error("cannot read " + file.path)};
        position += static_cast<std::uint64_t>(got);
        if (position > size) return changed;
        if (got == 0) break;
        if (Problem problem = take(std::string_view(piece.data(), static_cast<std::size_t>(got))))
            return fatal(problem);
        if (static_cast<std::uint64_t>(got) < want) break;
    }
    // The end: it must be where it was, in a file not written since it was opened.
    struct stat now {};
    if (position != size || fstat(file.fd.get(), &now) != 0 || now.st_size != file.status.st_size ||
        !same_time(now.st_mtim, file.status.st_mtim)) {
        return changed;
    }
    return {};
}
