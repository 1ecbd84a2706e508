#include "zip_layout.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "zip_bytes.h"

namespace {

// Where the ZIP64 extra field of a central record (its extra field `extra`,
// which begins at `extra_at` in the directory) puts the values whose 32-bit
// fields say 0xFFFFFFFF; false when they are not all there.
bool read_zip64_extra(std::string_view extra, std::uint64_t extra_at, Entry& entry, bool need_size,
                      bool need_compressed, bool need_offset) {
    bool complete = false;
    (void)walk_extra_field(extra, [&](std::uint64_t id, std::uint64_t next, std::uint64_t length) {
        if (id != kZip64ExtraId) return false;
        // The values that are present come in this order: size, compressed size, offset.
        const std::uint64_t end = next + length;
        if (need_size) {
            if (next + 8 > end) return true;
            entry.size = le_number(extra, next, 8);
            next += 8;
        }
        if (need_compressed) {
            if (next + 8 > end) return true;
            entry.compressed = le_number(extra, next, 8);
            next += 8;
        }
        if (need_offset) {
            if (next + 8 > end) return true;
            entry.offset = le_number(extra, next, 8);
            entry.offset_field = extra_at + next;
            entry.offset_width = 8;
        }
        entry.zip64_sizes = need_size || need_compressed;
        complete = true;
        return true;
    });
    return complete;
}

// Whether a classic end record's field of `width` bytes, holding `classic`,
// agrees with its ZIP64 twin `wide`: it says "see the ZIP64 record" (all
// bits set), or the same. Readers that take the one and readers that take
// the other then see the same archive.
bool agrees(std::uint64_t classic, int width, std::uint64_t wide) {
    const std::uint64_t saturated = width == 2 ? 0xFFFF : kUse64;
    return classic == saturated || classic == wide;
}

// Fills `end` from the ZIP64 record that the locator at `locator` (in `tail`,
// which begins at file offset `tail_start`) points to; the classic end
// record's fields, already in `end`, must agree with it.
std::string read_zip64_end(std::string_view tail, std::uint64_t tail_start, std::uint64_t locator, EndRecords& end) {
    if (le_number(tail, locator + 4, 4) != 0 || le_number(tail, locator + 16, 4) > 1) return "spans several disks";
    // Some readers pass over a locator that counts no disk, others follow it.
    if (le_number(tail, locator + 16, 4) == 0) {
        return "its ZIP64 locator counts no disk: readers differ on whether it counts";
    }
    const std::uint64_t record = le_number(tail, locator + 8, 8);
    // Compared without sums, which a huge offset would make wrap around.
    if (record < tail_start || locator < kZip64EndLength || record - tail_start > locator - kZip64EndLength) {
        return "its ZIP64 end record is not where its locator says";
    }
    const std::uint64_t at = record - tail_start;
    if (tail.substr(at, 4) != kZip64EndSignature) return "its ZIP64 end record is not where its locator says";
    if (le_number(tail, at + 4, 8) != locator - at - 12) return "data between its ZIP64 end records";
    if (le_number(tail, at + 16, 4) != 0 || le_number(tail, at + 20, 4) != 0) return "spans several disks";
    const std::uint64_t entries = le_number(tail, at + 32, 8);
    if (le_number(tail, at + 24, 8) != entries) return "its ZIP64 end record's entry counts disagree";
    const std::uint64_t directory_size = le_number(tail, at + 40, 8);
    const std::uint64_t directory_offset = le_number(tail, at + 48, 8);
    if (!agrees(end.entries, 2, entries) || !agrees(end.directory_size, 4, directory_size) ||
        !agrees(end.directory_offset, 4, directory_offset)) {
        return "its end record and its ZIP64 end record name different central directories: readers differ on "
               "which is the archive";
    }
    end.entries = entries;
    end.directory_size = directory_size;
    end.directory_offset = directory_offset;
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
        if (tail.substr(at, 4) == kEndSignature && at + kEndLength + le_number(tail, at + 20, 2) == tail.size()) break;
        if (at == 0 || tail.size() - kEndLength - at == 0xFFFF) {
            return "no end record at the end of the file: not a ZIP archive, or data after its end";
        }
    }
    if (le_number(tail, at + 4, 2) != 0 || le_number(tail, at + 6, 2) != 0) return "spans several disks";
    // A reader that looks back from the end for the signature would take a
    // later one, in the record's fields or its comment, for the end record.
    if (tail.find(kEndSignature, at + 1) != std::string_view::npos) {
        return "its comment holds another end record: readers differ on which is the archive's";
    }
    if (le_number(tail, at + 8, 2) != le_number(tail, at + 10, 2)) return "its end record's entry counts disagree";
    end.comment = std::string(tail.substr(at + kEndLength));
    end.entries = le_number(tail, at + 10, 2);
    end.directory_size = le_number(tail, at + 12, 4);
    end.directory_offset = le_number(tail, at + 16, 4);
    end.start = tail_start + at;
    if (at >= kLocatorLength && tail.substr(at - kLocatorLength, 4) == kZip64LocatorSignature) {
        if (std::string problem = read_zip64_end(tail, tail_start, at - kLocatorLength, end); !problem.empty()) {
            return problem;
        }
    }
    if (end.directory_offset > end.start || end.start - end.directory_offset != end.directory_size) {
        return end.directory_offset > end.start || end.start - end.directory_offset < end.directory_size
                   ? "its central directory overlaps its end record"
                   : "its central directory is not where its end record says: data between the two, or a "
                     "self-extracting archive whose offsets were not adjusted";
    }
    return {};
}

bool extra_fields_fit(std::string_view extra) {
    return walk_extra_field(extra, [](std::uint64_t, std::uint64_t, std::uint64_t) { return false; });
}

std::string check_directory_size(const EndRecords& end) {
    // Divided, as a count from a ZIP64 record may be as large as 2^64 - 1.
    if (end.entries > end.directory_size / kCentralRecordLength) return kFewerEntries;
    if (end.entries < (end.directory_size + kLongestCentralRecord - 1) / kLongestCentralRecord) return kMoreEntries;
    return {};
}

std::string read_entries(std::string_view directory, const EndRecords& end, std::vector<Entry>& entries) {
    entries.clear();
    entries.reserve(std::min<std::uint64_t>(end.entries, directory.size() / kCentralRecordLength));
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < end.entries; ++i) {
        if (directory.size() - at < kCentralRecordLength || directory.substr(at, 4) != kCentralSignature) {
            return kFewerEntries;
        }
        Entry entry;
        entry.record = at;
        entry.flags = static_cast<std::uint16_t>(le_number(directory, at + 8, 2));
        entry.crc = static_cast<std::uint32_t>(le_number(directory, at + 16, 4));
        entry.compressed = le_number(directory, at + 20, 4);
        entry.size = le_number(directory, at + 24, 4);
        entry.name_length = le_number(directory, at + 28, 2);
        const std::uint64_t extra_length = le_number(directory, at + kExtraLengthAt, 2);
        const std::uint64_t comment_length = le_number(directory, at + 32, 2);
        entry.offset = le_number(directory, at + 42, 4);
        entry.offset_field = at + 42;
        entry.name_at = at + kCentralRecordLength;
        entry.record_length = kCentralRecordLength + entry.name_length + extra_length + comment_length;
        if (directory.size() - at < entry.record_length) return "an entry runs past the end of its central directory";
        if (entry.name_length == 0) return "an entry has no name: readers differ on what to call it";
        const std::uint64_t extra_at = entry.name_at + entry.name_length;
        if (!extra_fields_fit(directory.substr(extra_at, extra_length))) {
            return "an entry's extra field runs past its end: readers differ on it";
        }
        if ((entry.size == kUse64 || entry.compressed == kUse64 || entry.offset == kUse64) &&
            !read_zip64_extra(directory.substr(extra_at, extra_length), extra_at, entry, entry.size == kUse64,
                              entry.compressed == kUse64, entry.offset == kUse64)) {
            return "an entry lacks its ZIP64 sizes";
        }
        // An entry is at least its local header and its data.
        if (entry.compressed > end.directory_offset || entry.offset > end.directory_offset - entry.compressed ||
            end.directory_offset - entry.compressed - entry.offset < kLocalHeaderLength) {
            return "an entry's data overlaps the central directory";
        }
        entries.push_back(entry);
        at += entry.record_length;
    }
    if (at != directory.size()) return kMoreEntries;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // where each entry begins and ends, at least
    spans.reserve(entries.size());
    for (const Entry& entry : entries)
        spans.emplace_back(entry.offset, entry.offset + kLocalHeaderLength + entry.compressed);
    if (!std::is_sorted(spans.begin(), spans.end())) std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) return "its entries overlap each other";
    }
    return {};
}
