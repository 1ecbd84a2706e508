#include "new_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Writes of libzip come in small pieces; they reach the file in pieces of this size.
constexpr std::size_t kBufferSize = 256 * 1024UL;
// The piece size when the kernel cannot copy a prefix by itself.
constexpr std::size_t kCopySize = 1024 * 1024UL;

// A short name that nobody can guess, for the moment before a rename: it does
// not depend on the final name, so names up to the system's limit work.
std::string temporary_name() {
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz012345";
    unsigned char random[12] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Only the unpredictability suffers; O_EXCL and linkat still refuse to reuse a name.
        const unsigned long mix =
            static_cast<unsigned long>(getpid()) * 2654435761UL ^ static_cast<unsigned long>(time(nullptr));
        for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mix >> (i % 8 * 8));
    }
    std::string name = ".zipadd-";
    for (const unsigned char byte : random) name += kDigits[byte % 32];
    return name;
}

}  // namespace

NewFile::NewFile(int directory) : directory_(directory) {
    fd_ = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        fail("cannot create the new archive");
        return;
    }
    for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
        name_ = temporary_name();
        fd_ = openat(directory, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        name_.clear();
        fail("cannot create the new archive");
    }
}

NewFile::~NewFile() {
    if (fd_ >= 0) (void)close(fd_);  // unnamed: the file is gone with it
    if (!name_.empty()) (void)unlinkat(directory_, name_.c_str(), 0);
}

bool NewFile::fail(const std::string& what) {
    if (error_.empty()) error_ = what + ": " + std::strerror(errno);
    return false;
}

std::uint64_t NewFile::size() const {
    return std::max(written_end_, buffer_start_ + buffer_.size());
}

bool NewFile::write_out(const char* data, std::uint64_t length, std::uint64_t at) {
    while (length > 0) {
        const ssize_t n = pwrite(fd_, data, length, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot write the new archive");
        data += n;
        at += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
    written_end_ = std::max(written_end_, at);
    return true;
}

bool NewFile::flush(bool durable) {
    if (!error_.empty()) return false;
    if (!buffer_.empty() && !write_out(buffer_.data(), buffer_.size(), buffer_start_)) return false;
    buffer_.clear();
    if (durable && fsync(fd_) != 0) return fail("cannot flush the new archive to disk");
    return true;
}

bool NewFile::write(const void* data, std::uint64_t length) {
    if (!error_.empty()) return false;
    const char* bytes = static_cast<const char*>(data);
    const bool follows = position_ == buffer_start_ + buffer_.size();
    if (!follows || buffer_.size() + length > kBufferSize) {
        if (!flush(false)) return false;
        buffer_start_ = position_;
    }
    if (length >= kBufferSize) {
        if (!write_out(bytes, length, position_)) return false;
        buffer_start_ = position_ + length;
    } else {
        buffer_.append(bytes, length);
    }
    position_ += length;
    return true;
}

bool NewFile::seek(std::uint64_t position) {
    if (!flush(false)) return false;
    position_ = buffer_start_ = position;
    return true;
}

bool NewFile::copy_prefix(int from, std::uint64_t length) {
    if (!seek(0)) return false;
    // Sharing the blocks of the whole file costs the same whatever its size;
    // cutting the copy to the prefix then frees nothing of the original.
    if (ioctl(fd_, FICLONE, from) == 0) {
        if (ftruncate(fd_, static_cast<off_t>(length)) != 0) return fail("cannot write the new archive");
        written_end_ = length;
        return seek(length);
    }
    loff_t in = 0;
    loff_t out = 0;
    while (static_cast<std::uint64_t>(in) < length) {
        const ssize_t n = copy_file_range(from, &in, fd_, &out, length - static_cast<std::uint64_t>(in), 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            errno = EIO;
            return fail("the archive ended early");
        }
        if (in != 0 || (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)) {
            return fail("cannot copy the archive");
        }
        // Neither shared nor copied by the kernel: through a buffer, in large pieces.
        std::vector<char> piece(kCopySize);
        for (std::uint64_t at = 0; at < length;) {
            const ssize_t got =
                pread(from, piece.data(), std::min<std::uint64_t>(kCopySize, length - at), static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got == 0) errno = EIO;
                return fail("cannot read the archive");
            }
            if (!write_out(piece.data(), static_cast<std::uint64_t>(got), at)) return false;
            at += static_cast<std::uint64_t>(got);
        }
        break;
    }
    written_end_ = std::max(written_end_, length);
    return seek(length);
}

bool NewFile::link_as(const std::string& name) {
    if (!link_name(name)) return false;
    flush_directory();
    return error_.empty();
}

bool NewFile::link_name(const std::string& name) {
    if (!flush(false)) return false;
    int linked = -1;
    if (name_.empty()) {
        // An unnamed file gets a name through its /proc entry; linking it
        // through the descriptor itself needs a privilege.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        linked = linkat(AT_FDCWD, self.c_str(), directory_, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) linked = linkat(fd_, "", directory_, name.c_str(), AT_EMPTY_PATH);
    } else {
        linked = renameat2(directory_, name_.c_str(), directory_, name.c_str(), RENAME_NOREPLACE);
        if (linked == 0) name_.clear();
    }
    if (linked != 0 && errno != EEXIST) fail("cannot name the new archive");
    return linked == 0;
}

bool NewFile::link_to_temporary_name() {
    for (int tries = 0; tries < 100; ++tries) {
        const std::string name = temporary_name();
        if (link_name(name)) {
            name_ = name;
            return true;
        }
        if (errno != EEXIST || !error_.empty()) return false;
    }
    return fail("cannot name the new archive");
}

bool NewFile::replace(const std::string& name) {
    if (name_.empty() && !link_to_temporary_name()) return false;
    if (renameat(directory_, name_.c_str(), directory_, name.c_str()) != 0) {
        return fail("cannot put the new archive in place");
    }
    name_.clear();
    flush_directory();
    return error_.empty();
}

void NewFile::flush_directory() {
    // Flushing a directory needs a descriptor that may read it; a write-only
    // drop box gives none, and then the whole file system is flushed instead.
    const int readable = openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable >= 0) {
        if (fsync(readable) != 0) fail("the new archive is in place, but the directory cannot be flushed to disk");
        (void)close(readable);
    } else if (syncfs(fd_) != 0) {
        fail("the new archive is in place, but cannot be flushed to disk");
    }
}
