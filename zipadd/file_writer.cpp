/*
 * Keeps a write position and a buffer of appended bytes, and writes at explicit offsets, so the
 * descriptor's own file offset plays no part. The position already counts the buffered bytes,
 * which is how flush knows where they belong. Rewriting, cutting and copying flush first, so they
 * work on a file that is complete up to the position. Nothing is written on destruction: the last
 * append needs a flush after it.
 */
#include "file_writer.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "io.h"

namespace {

// Appended bytes reach the file in pieces of this size.
constexpr std::size_t kBufferSize = 256 * 1024UL;
// The piece size when the kernel cannot copy by itself.
constexpr std::size_t kCopySize = 1024 * 1024UL;

}  // namespace

Problem FileWriter::flush() {
    if (buffer_.empty()) return {};
    // With the position at 1000 and 200 bytes gathered, they go to offset 800. If the write fails,
    // the buffer and position stay as they were.
    if (!write_at(fd_, buffer_.data(), buffer_.size(), position_ - buffer_.size())) {
        return system_error("cannot write the new archive");
    }
    buffer_.clear();
    return {};
}

Problem FileWriter::append(std::string_view bytes) {
    // With 200 KiB gathered, another 100 KiB would pass 256 KiB, so the 200 go out first and the
    // 100 start a new buffer.
    if (buffer_.size() + bytes.size() > kBufferSize) {
        if (Problem problem = flush()) return problem;
    }
    // The buffer is empty here, as anything in it plus a piece this large would have been flushed
    // above; writing directly therefore keeps the order.
    if (bytes.size() >= kBufferSize) {
        if (!write_at(fd_, bytes.data(), bytes.size(), position_)) return system_error("cannot write the new archive");
    } else {
        buffer_.append(bytes);
    }
    position_ += bytes.size();
    return {};
}

Problem FileWriter::rewrite(std::uint64_t at, std::string_view bytes) {
    // The place may still be in the buffer, and a later flush would then put the old bytes back
    // over the new ones. The position does not move, so appending goes on at the end.
    if (Problem problem = flush()) return problem;
    if (!write_at(fd_, bytes.data(), bytes.size(), at)) return system_error("cannot write the new archive");
    return {};
}

Problem FileWriter::cut(std::uint64_t at) {
    // Must come before the position changes, because the buffer's offset is worked out from it.
    if (Problem problem = flush()) return problem;
    if (ftruncate(fd_, static_cast<off_t>(at)) != 0) return system_error("cannot write the new archive");
    position_ = at;
    return {};
}

Problem FileWriter::append_copy(int from, std::uint64_t offset, std::uint64_t length) {
    if (Problem problem = flush()) return problem;
    // At the start, the whole file's blocks are shared where the file system
    // can (the same cost whatever its size); cutting the copy frees nothing of
    // the original.
    if (position_ == 0 && offset == 0 && ioctl(fd_, FICLONE, from) == 0) {
        struct stat cloned {};
        if (fstat(fd_, &cloned) != 0) return system_error("cannot write the new archive");
        if (static_cast<std::uint64_t>(cloned.st_size) < length) return "it ended early while it was read";
        if (ftruncate(fd_, static_cast<off_t>(length)) != 0) return system_error("cannot write the new archive");
        position_ = length;
        return {};
    }
    auto in = static_cast<loff_t>(offset);
    auto out = static_cast<loff_t>(position_);
    const std::uint64_t end = offset + length;
    while (static_cast<std::uint64_t>(in) < end) {
        // The call moves `in` and `out` on by what it copied, which may be less than asked, so the
        // loop goes on until `in` reaches the end.
        const ssize_t n = copy_file_range(from, &in, fd_, &out, end - static_cast<std::uint64_t>(in), 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return "it ended early while it was read";
        // Falling back is right only while nothing has been copied, since the buffered copy starts
        // again from `offset`; the same error later on is reported.
        if (static_cast<std::uint64_t>(in) == offset &&
            (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            return copy_through_buffer(from, offset, length);
        }
        return system_error("cannot copy the archive");
    }
    position_ += length;
    return {};
}

Problem FileWriter::copy_through_buffer(int from, std::uint64_t offset, std::uint64_t length) {
    std::vector<char> piece(std::min<std::uint64_t>(kCopySize, length));
    for (std::uint64_t done = 0; done < length;) {
        const std::uint64_t want = std::min<std::uint64_t>(piece.size(), length - done);
        const std::int64_t got = read_at(from, piece.data(), want, offset + done);
        if (got < 0) return system_error("cannot read it");
        // read_at comes back short only at the end of the file, so a short piece means the source
        // holds less than `length`.
        if (static_cast<std::uint64_t>(got) != want) return "it ended early while it was read";
        if (!write_at(fd_, piece.data(), want, position_)) return system_error("cannot write the new archive");
        position_ += want;
        done += want;
    }
    return {};
}
