/*
 * Answers libzip's source commands for two kinds of data: an archive being updated and a file
 * being added to it. libzip gets a callback and an object pointer; the static `call` turns the
 * pointer back into its object and acts on the command. For an archive, reads come from cached
 * bytes or the original's descriptor, while writes go to a separate NewFile that a begin-write
 * command creates and that the caller can get only after a commit. A failure returns -1 and leaves
 * its cause in the object's error_, which libzip fetches with ZIP_SOURCE_ERROR.
 */
#include "zip_sources.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// pread, again when a signal interrupts it.
ssize_t read_at(int fd, void* data, std::uint64_t length, std::uint64_t at) {
    ssize_t n = 0;
    do {
        // The offset is passed in and the descriptor's own position stays unused, so each object
        // must keep its read position itself.
        n = pread(fd, data, length, static_cast<off_t>(at));
    } while (n < 0 && errno == EINTR);
    return n;
}

// The stat that libzip asks for: size and modification time.
zip_int64_t give_stat(const struct stat& status, void* data, zip_uint64_t length, zip_error_t* error) {
    // Gives null, with `error` set, when libzip's buffer is too small for the structure.
    zip_stat_t* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, error);
    if (stat == nullptr) return -1;
    zip_stat_init(stat);
    stat->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    stat->size = static_cast<zip_uint64_t>(status.st_size);
    stat->mtime = status.st_mtime;
    // libzip expects the size of the structure as the result, not 0.
    return sizeof *stat;
}

}  // namespace

ArchiveSource::ArchiveSource(int original, const struct stat& status, int directory, std::uint64_t kept_prefix,
                             std::uint64_t size_limit)
    : original_(original), status_(status), directory_(directory), kept_prefix_(kept_prefix), size_limit_(size_limit) {
    zip_error_init(&error_);
}

// One range is held at a time: a second call replaces the first. The bytes are served without
// comparing them to the file.
void ArchiveSource::cache(std::uint64_t offset, std::string bytes) {
    cached_offset_ = offset;
    cached_ = std::move(bytes);
}

zip_source_t* ArchiveSource::source(zip_error_t* error) {
    return zip_source_function_create(call, this, error);
}

// What `data` and `length` mean depends on the command: a buffer for reads and writes, a structure
// to fill for STAT, packed arguments for the seeks, and for cloning a length alone.
zip_int64_t ArchiveSource::call(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& archive = *static_cast<ArchiveSource*>(self);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            archive.read_position_ = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return archive.read(data, length);
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:  // this object belongs to the caller
            return 0;
        case ZIP_SOURCE_STAT:
            return archive.stat(data, length);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&archive.error_, data, length);
        case ZIP_SOURCE_SEEK: {
            // Resolves SEEK_SET, SEEK_CUR or SEEK_END and refuses a result outside the archive. In
            // one of 1000 bytes, at position 200, an offset of -50 from the current position gives
            // 150.
            const zip_int64_t position = zip_source_seek_compute_offset(
                archive.read_position_, static_cast<zip_uint64_t>(archive.status_.st_size), data, length,
                &archive.error_);
            if (position < 0) return -1;
            archive.read_position_ = static_cast<std::uint64_t>(position);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(archive.read_position_);
        case ZIP_SOURCE_SUPPORTS:
            // Writing needs REMOVE among the commands, although an update never removes the archive.
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE,
                ZIP_SOURCE_BEGIN_WRITE_CLONING, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, -1);
        case ZIP_SOURCE_BEGIN_WRITE:
            // Starting afresh keeps no bytes, so begin_write refuses it when there is a prefix to
            // keep.
            return archive.begin_write(0);
        case ZIP_SOURCE_BEGIN_WRITE_CLONING:
            return archive.begin_write(length);  // the length is how much to keep
        case ZIP_SOURCE_WRITE:
            return archive.write(data, length);
        case ZIP_SOURCE_SEEK_WRITE:
            return archive.seek_write(data, length);
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(archive.new_file_->position());
        case ZIP_SOURCE_COMMIT_WRITE:
            // Naming the new archive is the caller's, after its checks.
            if (!archive.new_file_->flush(false)) return archive.failed(ZIP_ER_WRITE, errno);
            // Until this is set, written() returns nullptr even though new_file_ exists.
            archive.committed_ = true;
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            archive.new_file_.reset();
            archive.committed_ = false;
            return 0;
        default:
            return archive.failed(ZIP_ER_OPNOTSUPP, 0);
    }
}

zip_int64_t ArchiveSource::failed(int zip_code, int system_code) {
    zip_error_set(&error_, zip_code, system_code);
    return -1;
}

zip_int64_t ArchiveSource::read(void* data, zip_uint64_t length) {
    // The first test keeps the unsigned subtraction from wrapping. The request must lie wholly in
    // the cache: with 100 bytes cached from 1000 on, 46 bytes at 1040 are served (40 + 46 = 86),
    // but 46 at 1060 (106) all come from the descriptor.
    if (read_position_ >= cached_offset_ && read_position_ - cached_offset_ + length <= cached_.size()) {
        std::memcpy(data, cached_.data() + (read_position_ - cached_offset_), length);
        read_position_ += length;
        return static_cast<zip_int64_t>(length);
    }
    const ssize_t n = read_at(original_, data, length, read_position_);
    if (n < 0) return failed(ZIP_ER_READ, errno);
    // The count may be less than asked for, and is 0 at the end, so the position moves by what
    // arrived.
    read_position_ += static_cast<std::uint64_t>(n);
    return n;
}

zip_int64_t ArchiveSource::stat(void* data, zip_uint64_t length) {
    // A new archive does not exist yet, which libzip learns from this error.
    if (original_ < 0) return failed(ZIP_ER_READ, ENOENT);
    return give_stat(status_, data, length, &error_);
}

zip_int64_t ArchiveSource::begin_write(std::uint64_t kept) {
    // Whatever comes before the first entry (a self-extracting program) is
    // kept as it is, or the update does not happen.
    if (kept < kept_prefix_) return failed(ZIP_ER_OPNOTSUPP, 0);
    new_file_ = std::make_unique<NewFile>(directory_);
    if (!new_file_->error().empty()) return failed(ZIP_ER_TMPOPEN, errno);
    // With nothing to keep the original is not touched, which a new archive needs, its descriptor
    // being -1.
    if (kept > 0 && !new_file_->copy_prefix(original_, kept)) return failed(ZIP_ER_WRITE, errno);
    return 0;
}

zip_int64_t ArchiveSource::write(const void* data, zip_uint64_t length) {
    // Tested before any byte is written. With a limit of 1000 and the position at 990, 10 bytes
    // pass and 11 are refused; too_large_ then tells this apart from other write failures.
    if (new_file_->position() + length > size_limit_) {
        too_large_ = true;
        return failed(ZIP_ER_WRITE, EFBIG);
    }
    if (!new_file_->write(data, length)) return failed(ZIP_ER_WRITE, errno);
    return static_cast<zip_int64_t>(length);
}

// Works on the new file's position and size, which are separate from the read position in the
// original.
zip_int64_t ArchiveSource::seek_write(void* data, zip_uint64_t length) {
    const zip_int64_t position =
        zip_source_seek_compute_offset(new_file_->position(), new_file_->size(), data, length, &error_);
    if (position < 0) return -1;
    if (!new_file_->seek(static_cast<std::uint64_t>(position))) return failed(ZIP_ER_SEEK, errno);
    return 0;
}

zip_source_t* FileSource::source(zip_error_t* error) {
    zip_error_init(&error_);
    return zip_source_function_create(call, this, error);
}

// Neither SEEK nor TELL is offered, so libzip must read the file from start to end; opening it
// again starts over.
zip_int64_t FileSource::call(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& file = *static_cast<FileSource*>(self);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            file.position_ = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return file.read(data, length);
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:  // this object belongs to the caller
            return 0;
        case ZIP_SOURCE_STAT:
            return give_stat(file.status_, data, length, &file.error_);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&file.error_, data, length);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&file.error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// Nothing resets changed_, so the caller can still ask for it after libzip has given up.
zip_int64_t FileSource::changed_underneath() {
    changed_ = true;
    zip_error_set(&error_, ZIP_ER_CHANGED, 0);
    return -1;
}

zip_int64_t FileSource::read(void* data, zip_uint64_t length) {
    const auto size = static_cast<std::uint64_t>(status_.st_size);
    // One byte more than the file should still hold shows that it grew.
    const ssize_t n = read_at(fd_, data, std::min<std::uint64_t>(length, size - position_ + 1), position_);
    if (n < 0) {
        zip_error_set(&error_, ZIP_ER_READ, errno);
        return -1;
    }
    position_ += static_cast<std::uint64_t>(n);
    if (position_ > size) return changed_underneath();
    if (n == 0) {
        // The end: it must be where it was, in a file not written since it was opened.
        struct stat now {};
        // A position short of the size means the file shrank. The modification time, compared to
        // the nanosecond, shows rewrites that kept the size, and a failing fstat counts as a
        // change too.
        if (position_ != size || fstat(fd_, &now) != 0 || now.st_size != status_.st_size ||
            now.st_mtim.tv_sec != status_.st_mtim.tv_sec || now.st_mtim.tv_nsec != status_.st_mtim.tv_nsec) {
            return changed_underneath();
        }
    }
    return n;
}
