#include "zip_records.h"

#include <algorithm>

#include "ascii.h"
#include "zip_layout.h"

namespace {

constexpr std::uint16_t kUtf8Name = 1U << 11;
constexpr std::uint8_t kUnixHost = 3;
constexpr std::uint16_t kNeedsDeflate = 20;
constexpr std::uint16_t kNeedsZip64 = 45;
constexpr std::uint16_t kNeedsNothing = 10;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kTimestampExtraId = 0x5455;  // "UT": the modification time in UTC
constexpr std::uint64_t kUse64 = 0xFFFFFFFF;
constexpr std::size_t kLocatorLength = 20;
// The end of the central directory that reading the end records back may look at.
constexpr std::size_t kTailOfDirectory = 76;

// Appends `value` as `width` little-endian bytes.
void add(std::string& bytes, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
}

std::uint16_t flags(const NewEntry& entry) {
    const bool utf8 = entry.decoding ? entry.decoding->utf8 : needs_utf8_flag(entry.name);
    return utf8 ? kUtf8Name : 0;
}

std::uint16_t version_needed(const NewEntry& entry) {
    if (entry.zip64 || entry.offset >= kUse64) return kNeedsZip64;
    return entry.method == kDeflated ? kNeedsDeflate : kNeedsNothing;
}

// The "UT" field with the modification time, when it fits in its four bytes
// and the name's decoding allows an extra field.
std::string timestamp_extra(const NewEntry& entry) {
    std::string field;
    if (entry.mtime < 0 || entry.mtime > 0x7FFFFFFF || (entry.decoding && !entry.decoding->extra_field)) return field;
    add(field, kTimestampExtraId, 2);
    add(field, 5, 2);
    add(field, 1, 1);  // the modification time only
    add(field, static_cast<std::uint64_t>(entry.mtime), 4);
    return field;
}

// The fixed fields shared by the local header (from its version needed on)
// and the central record (from its version needed on) up to the sizes.
void add_common(std::string& bytes, const NewEntry& entry) {
    add(bytes, version_needed(entry), 2);
    add(bytes, flags(entry), 2);
    add(bytes, entry.method, 2);
    add(bytes, entry.dos_time, 2);
    add(bytes, entry.dos_date, 2);
    add(bytes, entry.crc, 4);
}

}  // namespace

void set_dos_time(NewEntry& entry, const std::tm& local) {
    const int year = local.tm_year + 1900;
    if (year < 1980) {
        entry.dos_date = (1 << 5) | 1;  // 1980-01-01 00:00:00
        entry.dos_time = 0;
        return;
    }
    if (year > 2107) {
        entry.dos_date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);  // 2107-12-31 23:59:58
        entry.dos_time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    entry.dos_date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // A leap second (60) is not a DOS time: it counts as 58.
    entry.dos_time =
        static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (std::min(local.tm_sec, 59) / 2));
}

bool needs_utf8_flag(std::string_view name) {
    bool ascii = true;
    for (std::size_t i = 0; i < name.size();) {
        if (static_cast<unsigned char>(name[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t character = 0;
        const std::size_t length = utf8_sequence(name.substr(i), character);
        if (length == 0) return false;
        ascii = false;
        i += length;
    }
    return !ascii;
}

std::string local_header(const NewEntry& entry) {
    std::string extra;
    if (entry.zip64) {
        // In a local header the ZIP64 field holds both sizes.
        add(extra, kZip64ExtraId, 2);
        add(extra, 16, 2);
        add(extra, entry.size, 8);
        add(extra, entry.compressed, 8);
    }
    extra += timestamp_extra(entry);
    std::string header("PK\x03\x04", 4);
    add_common(header, entry);
    add(header, entry.zip64 ? kUse64 : entry.compressed, 4);
    add(header, entry.zip64 ? kUse64 : entry.size, 4);
    add(header, entry.name.size(), 2);
    add(header, extra.size(), 2);
    return header + entry.name + extra;
}

std::string central_record(const NewEntry& entry) {
    // In a central record the ZIP64 field holds just the values that need it, in this order.
    std::string wide;
    if (entry.size >= kUse64) add(wide, entry.size, 8);
    if (entry.compressed >= kUse64) add(wide, entry.compressed, 8);
    if (entry.offset >= kUse64) add(wide, entry.offset, 8);
    std::string extra;
    if (!wide.empty()) {
        add(extra, kZip64ExtraId, 2);
        add(extra, wide.size(), 2);
        extra += wide;
    }
    extra += timestamp_extra(entry);
    std::string record("PK\x01\x02", 4);
    add(record, (entry.decoding ? entry.decoding->host : kUnixHost) << 8U | version_needed(entry), 2);
    add_common(record, entry);
    add(record, std::min(entry.compressed, kUse64), 4);
    add(record, std::min(entry.size, kUse64), 4);
    add(record, entry.name.size(), 2);
    add(record, extra.size(), 2);
    add(record, 0, 2);  // comment length
    add(record, 0, 2);  // disk
    add(record, 0, 2);  // internal attributes
    add(record, static_cast<std::uint64_t>(entry.mode & 0xFFFF) << 16, 4);
    add(record, std::min(entry.offset, kUse64), 4);
    return record + entry.name + extra;
}

std::string end_records(std::uint64_t entries, std::uint64_t directory_offset, std::string_view directory,
                        std::string_view comment) {
    const std::uint64_t directory_size = directory.size();
    std::string records;
    const bool looks_like_locator =
        directory.size() >= kLocatorLength && directory.substr(directory.size() - kLocatorLength, 4) == "PK\x06\x07";
    const bool zip64 =
        entries >= 0xFFFF || directory_size >= kUse64 || directory_offset >= kUse64 || looks_like_locator;
    if (zip64) {
        const std::uint64_t record = directory_offset + directory_size;
        records.append("PK\x06\x06", 4);
        add(records, 44, 8);  // the size of the rest of this record
        add(records, kUnixHost << 8U | kNeedsZip64, 2);
        add(records, kNeedsZip64, 2);
        add(records, 0, 4);  // this disk
        add(records, 0, 4);  // the disk with the central directory
        add(records, entries, 8);
        add(records, entries, 8);
        add(records, directory_size, 8);
        add(records, directory_offset, 8);
        records.append("PK\x06\x07", 4);
        add(records, 0, 4);  // the disk with the ZIP64 end record
        add(records, record, 8);
        add(records, 1, 4);  // disks in all
    }
    records.append("PK\x05\x06", 4);
    add(records, 0, 2);
    add(records, 0, 2);
    add(records, std::min<std::uint64_t>(entries, 0xFFFF), 2);
    add(records, std::min<std::uint64_t>(entries, 0xFFFF), 2);
    add(records, std::min(directory_size, kUse64), 4);
    add(records, std::min(directory_offset, kUse64), 4);
    add(records, comment.size(), 2);
    records += comment;

    // Read back as a reader finds them: from the end of the file.
    const std::string tail =
        std::string(directory.substr(directory.size() - std::min(directory.size(), kTailOfDirectory))) + records;
    EndRecords end;
    const std::uint64_t size = directory_offset + directory_size + records.size();
    if (!read_end_records(tail, size, end).empty() || end.entries != entries ||
        end.directory_offset != directory_offset || end.directory_size != directory_size || end.comment != comment) {
        return {};
    }
    return records;
}
