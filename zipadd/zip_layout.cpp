#include "zip_layout.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kEndSignature("PK\x05\x06", 4);
constexpr std::string_view kZip64LocatorSignature("PK\x06\x07", 4);
constexpr std::string_view kZip64EndSignature("PK\x06\x06", 4);
constexpr std::string_view kDirectorySignature("PK\x01\x02", 4);
constexpr std::uint64_t kEndLength = 22;
constexpr std::uint64_t kLocatorLength = 20;
constexpr std::uint64_t kZip64EndLength = 56;
constexpr std::uint64_t kDirectoryEntryLength = 46;
constexpr std::uint64_t kLocalHeaderLength = 30;  // without name and extra field
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kUse64 = 0xFFFFFFFF;

// The little-endian number of `width` bytes at `at`.
std::uint64_t number(std::string_view bytes, std::uint64_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Fills in the ZIP64 values of an entry whose 32-bit fields say 0xFFFFFFFF,
// from the ZIP64 extra field in `extra`. False when they are not there.
bool read_zip64_extra(std::string_view extra, bool need_size, bool need_compressed, bool need_offset,
                      std::uint64_t& compressed, std::uint64_t& offset) {
    for (std::uint64_t at = 0; at + 4 <= extra.size();) {
        const std::uint64_t id = number(extra, at, 2);
        const std::uint64_t length = number(extra, at + 2, 2);
        if (at + 4 + length > extra.size()) return false;
        if (id == kZip64ExtraId) {
            const std::string_view field = extra.substr(at + 4, length);
            std::uint64_t next = 0;
            // The values that are present come in this order: size, compressed size, offset.
            for (const auto& [needed, target] :
                 {std::pair{need_size, static_cast<std::uint64_t*>(nullptr)}, std::pair{need_compressed, &compressed},
                  std::pair{need_offset, &offset}}) {
                if (!needed) continue;
                if (next + 8 > field.size()) return false;
                if (target != nullptr) *target = number(field, next, 8);
                next += 8;
            }
            return true;
        }
        at += 4 + length;
    }
    return false;
}

// Fills `end` from the ZIP64 record that the locator at `locator` (in `tail`,
// which begins at file offset `tail_start`) points to.
std::string read_zip64_end(std::string_view tail, std::uint64_t tail_start, std::uint64_t locator, EndRecords& end) {
    if (number(tail, locator + 4, 4) != 0 || number(tail, locator + 16, 4) > 1) return "spans several disks";
    const std::uint64_t record = number(tail, locator + 8, 8);
    if (record < tail_start || record - tail_start + kZip64EndLength > locator) {
        return "its ZIP64 end record is not where its locator says";
    }
    const std::uint64_t at = record - tail_start;
    if (tail.substr(at, 4) != kZip64EndSignature) return "its ZIP64 end record is not where its locator says";
    if (at + 12 + number(tail, at + 4, 8) != locator) return "data between its ZIP64 end records";
    if (number(tail, at + 16, 4) != 0 || number(tail, at + 20, 4) != 0) return "spans several disks";
    end.entries = number(tail, at + 32, 8);
    end.directory_size = number(tail, at + 40, 8);
    end.directory_offset = number(tail, at + 48, 8);
    end.start = record;
    return {};
}

}  // namespace

std::string read_end_records(std::string_view tail, std::uint64_t size, EndRecords& end) {
    if (tail.size() < kEndLength || tail.size() > size) return "not a ZIP archive (too short)";
    const std::uint64_t tail_start = size - tail.size();
    // The end record nearest the end of the file whose comment reaches exactly to the end.
    std::uint64_t at = tail.size() - kEndLength;
    for (;; --at) {
        if (tail.substr(at, 4) == kEndSignature && at + kEndLength + number(tail, at + 20, 2) == tail.size()) break;
        if (at == 0 || tail.size() - kEndLength - at == 0xFFFF) {
            return "no end record at the end of the file: not a ZIP archive, or data after its end";
        }
    }
    if (number(tail, at + 4, 2) != 0 || number(tail, at + 6, 2) != 0) return "spans several disks";
    end.comment = std::string(tail.substr(at + kEndLength));
    end.entries = number(tail, at + 10, 2);
    end.directory_size = number(tail, at + 12, 4);
    end.directory_offset = number(tail, at + 16, 4);
    end.start = tail_start + at;
    if (at >= kLocatorLength && tail.substr(at - kLocatorLength, 4) == kZip64LocatorSignature) {
        if (std::string problem = read_zip64_end(tail, tail_start, at - kLocatorLength, end); !problem.empty()) {
            return problem;
        }
    }
    if (end.directory_offset > end.start || end.start - end.directory_offset != end.directory_size) {
        return end.directory_offset > end.start || end.start - end.directory_offset < end.directory_size
                   ? "its central directory overlaps its end record"
                   : "data between its central directory and its end record";
    }
    return {};
}

std::string check_entries(std::string_view directory, const EndRecords& end, std::uint64_t& first_entry) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // where each entry begins and ends, at least
    spans.reserve(std::min<std::uint64_t>(end.entries, directory.size() / kDirectoryEntryLength));
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < end.entries; ++i) {
        if (directory.size() - at < kDirectoryEntryLength || directory.substr(at, 4) != kDirectorySignature) {
            return "its central directory holds fewer entries than its end record says";
        }
        std::uint64_t compressed = number(directory, at + 20, 4);
        const std::uint64_t size = number(directory, at + 24, 4);
        const std::uint64_t name_length = number(directory, at + 28, 2);
        const std::uint64_t extra_length = number(directory, at + 30, 2);
        const std::uint64_t comment_length = number(directory, at + 32, 2);
        std::uint64_t offset = number(directory, at + 42, 4);
        const std::uint64_t length = kDirectoryEntryLength + name_length + extra_length + comment_length;
        if (directory.size() - at < length) return "an entry runs past the end of its central directory";
        if ((size == kUse64 || compressed == kUse64 || offset == kUse64) &&
            !read_zip64_extra(directory.substr(at + kDirectoryEntryLength + name_length, extra_length), size == kUse64,
                              compressed == kUse64, offset == kUse64, compressed, offset)) {
            return "an entry lacks its ZIP64 sizes";
        }
        // An entry is at least its local header and its data.
        if (compressed > end.directory_offset || offset > end.directory_offset - compressed ||
            end.directory_offset - compressed - offset < kLocalHeaderLength) {
            return "an entry's data overlaps the central directory";
        }
        spans.emplace_back(offset, offset + kLocalHeaderLength + compressed);
        at += length;
    }
    if (at != directory.size()) return "its central directory holds more than its end record says";
    if (!std::is_sorted(spans.begin(), spans.end())) std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) return "its entries overlap each other";
    }
    first_entry = spans.empty() ? end.directory_offset : spans.front().first;
    return {};
}
