#include "zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <string_view>

#include "file_writer.h"
#include "io.h"
#include "zip_bytes.h"
#include "zip_layout.h"
#include "zip_plan.h"
#include "zip_records.h"

namespace {

// A file to add up to this size is kept in memory while it is compressed, so
// that it need not be read again should it be stored instead.
constexpr std::uint64_t kKeptInMemory = 1024 * 1024UL;
// A new central record's length but for its name: the fixed part, a ZIP64
// field and the time stamp, with room to spare.
constexpr std::size_t kCentralRecordRoom = 128;

// What the checks found out about an archive.
struct Layout {
    EndRecords end;
    std::string directory;  // the central directory's bytes
    std::vector<Entry> entries;
};

// Reads and checks the end records and the central directory (see
// zip_layout.h), which gets `room` to grow by. An empty file is an empty archive.
Problem read_layout(const OldArchive& old, std::size_t room, Layout& layout) {
    const auto size = static_cast<std::uint64_t>(old.status.st_size);
    if (old.fd < 0 || size == 0) return {};
    std::string tail;
    const std::uint64_t tail_length = std::min(size, kEndRecordsSpan);
    if (Problem problem = read_exactly(old.fd, size - tail_length, tail_length, tail)) return problem;
    if (Problem problem = read_end_records(tail, size, layout.end)) return problem;
    // A directory that cannot hold its entries, or does not begin with a
    // central record, is refused before it is read whole.
    if (Problem problem = check_directory_size(layout.end)) return problem;
    std::string first;
    if (Problem problem = read_exactly(old.fd, layout.end.directory_offset,
                                       std::min<std::uint64_t>(layout.end.directory_size, 4), first)) {
        return problem;
    }
    if (layout.end.entries > 0 && first != kCentralSignature) return kFewerEntries;
    layout.directory.reserve(layout.end.directory_size + room);
    if (Problem problem =
            read_exactly(old.fd, layout.end.directory_offset, layout.end.directory_size, layout.directory)) {
        return problem;
    }
    return read_entries(layout.directory, layout.end, layout.entries);
}

// Compresses with raw deflate, as a ZIP entry holds it.
class Deflater {
public:
    Deflater() { ok_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater() { (void)deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses `input` (all that is left when `finish`), handing the output to `out`.
    Problem run(std::string_view input, bool finish, FileWriter& out, std::uint64_t& written) {
        if (!ok_) return "cannot compress: out of memory";
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<uInt>(input.size());
        int result = Z_OK;
        do {
            stream_.next_out = output_;
            stream_.avail_out = sizeof output_;
            result = deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR) return "cannot compress";
            const std::size_t length = sizeof output_ - stream_.avail_out;
            if (Problem problem = out.append(std::string_view(reinterpret_cast<char*>(output_), length))) {
                return problem;
            }
            written += length;
        } while (stream_.avail_out == 0 || (finish && result != Z_STREAM_END));
        return {};
    }

private:
    z_stream stream_{};
    bool ok_ = false;
    Bytef output_[64 * 1024]{};
};

// Appends `file` as an entry: its local header with its sizes, its data
// (deflated, or stored when that is no smaller), no data descriptor.
Outcome append_entry(const FileToAdd& file, FileWriter& out, NewEntry& entry) {
    entry.name = file.name;
    entry.mode = file.status.st_mode;
    entry.mtime = file.status.st_mtime;
    std::tm local{};
    if (localtime_r(&file.status.st_mtime, &local) != nullptr) set_dos_time(entry, local);
    entry.size = static_cast<std::uint64_t>(file.status.st_size);
    entry.zip64 = entry.size >= kUse64;
    entry.offset = out.position();
    entry.method = kDeflated;
    if (Problem problem = out.append(local_header(entry))) return fatal(problem);
    const std::uint64_t data_start = out.position();

    Deflater deflater;
    std::string kept;
    uLong crc = crc32(0, nullptr, 0);
    Outcome read = read_whole(file, [&](std::string_view piece) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
        if (entry.size <= kKeptInMemory) kept.append(piece);
        return deflater.run(piece, false, out, entry.compressed);
    });
    if (read.status != 0) return read;
    if (Problem problem = deflater.run({}, true, out, entry.compressed)) return fatal(problem);
    entry.crc = static_cast<std::uint32_t>(crc);

    if (entry.compressed >= entry.size) {
        entry.method = kStored;
        entry.compressed = entry.size;
        if (Problem problem = out.cut(data_start)) return fatal(problem);
        if (entry.size <= kKeptInMemory) {
            if (Problem problem = out.append(kept)) return fatal(problem);
        } else {
            uLong again = crc32(0, nullptr, 0);
            read = read_whole(file, [&](std::string_view piece) {
                again = crc32(again, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
                return out.append(piece);
            });
            if (read.status != 0) return read;
            if (again != crc) return {kOpenError, "cannot read " + file.path + ": it changed while it was read"};
        }
    }
    if (Problem problem = out.rewrite(entry.offset, local_header(entry))) return fatal(problem);
    return {};
}

}  // namespace

Outcome write_zip(const OldArchive& old, const std::vector<FileToAdd>& files, bool replace,
                  const UpdateSettings& /*settings*/, NewFile& out) {
    Layout layout;
    // Room beside the directory for the new records (their fixed part, name
    // and extra fields), so that adding them never copies it to a larger buffer.
    std::size_t room = 0;
    for (const FileToAdd& file : files) room += kCentralRecordRoom + file.name.size();
    if (Problem problem = read_layout(old, room, layout)) return fatal(problem);
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const FileToAdd& file : files) names.push_back(file.name);
    const Choice choice = choose_additions(layout.directory, layout.entries, names, replace);
    if (choice.leaving.empty() && std::find(choice.added.begin(), choice.added.end(), true) == choice.added.end()) {
        return {};
    }

    const std::vector<std::uint64_t> next = next_starts(layout.entries, layout.end.directory_offset);
    const ReadAt read = [&](std::uint64_t offset, std::uint64_t length, std::string& bytes) -> std::string {
        return read_exactly(old.fd, offset, length, bytes).reason();
    };
    std::vector<std::pair<std::size_t, Extent>> dropped;
    for (const std::size_t e : choice.leaving) {
        Extent extent;
        if (Problem problem = leaving_extent(read, layout.entries[e], next[e], extent)) {
            return fatal(problem);
        }
        dropped.emplace_back(e, extent);
    }
    if (Problem problem = check_boundaries(read, layout.entries, next, dropped, layout.end.directory_offset)) {
        return fatal(problem);
    }
    Kept kept =
        what_stays(std::move(layout.directory), layout.entries, layout.end.directory_offset, std::move(dropped));

    FileWriter writer(out.descriptor());
    for (const Extent& extent : kept.extents) {
        if (Problem problem = writer.append_copy(old.fd, extent.offset, extent.length)) {
            return fatal(problem);
        }
    }
    std::string directory = std::move(kept.directory);
    std::uint64_t entries = kept.entries;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!choice.added[i]) continue;
        NewEntry entry;
        entry.decoding = choice.decoding[i];
        if (Outcome appended = append_entry(files[i], writer, entry); appended.status != 0) return appended;
        directory += central_record(entry);
        ++entries;
    }
    const std::uint64_t directory_offset = writer.position();
    const std::optional<std::string> records = end_records(entries, directory_offset, directory, layout.end.comment);
    if (!records) return fatal("its archive comment holds what would pass for its end record");
    if (Problem problem = writer.append(directory)) return fatal(problem);
    if (Problem problem = writer.append(*records)) return fatal(problem);
    if (Problem problem = writer.flush()) return fatal(problem);
    out.set_complete();
    return {};
}
