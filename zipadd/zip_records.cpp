#include "zip_records.h"

#include <algorithm>

#include "ascii.h"
#include "zip_bytes.h"
#include "zip_layout.h"

namespace {

constexpr std::uint8_t kUnixHost = 3;
constexpr std::uint16_t kNeedsDeflate = 20;
constexpr std::uint16_t kNeedsZip64 = 45;
constexpr std::uint16_t kNeedsNothing = 10;
// The end of the central directory that reading the end records back may look at.
constexpr std::size_t kTailOfDirectory = kZip64EndLength + kLocatorLength;

std::uint16_t flags(const NewEntry& entry) {
    const bool utf8 = entry.decoding ? entry.decoding->utf8 : needs_utf8_flag(entry.name);
    return utf8 ? kUtf8NameFlag : 0;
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
    append_le(field, kTimestampExtraId, 2);
    append_le(field, 5, 2);
    append_le(field, 1, 1);  // the modification time only
    append_le(field, static_cast<std::uint64_t>(entry.mtime), 4);
    return field;
}

// The fixed fields shared by the local header (from its version needed on)
// and the central record (from its version needed on) up to the sizes.
void add_common(std::string& bytes, const NewEntry& entry) {
    append_le(bytes, version_needed(entry), 2);
    append_le(bytes, flags(entry), 2);
    append_le(bytes, entry.method, 2);
    append_le(bytes, entry.dos_time, 2);
    append_le(bytes, entry.dos_date, 2);
    append_le(bytes, entry.crc, 4);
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
        append_le(extra, kZip64ExtraId, 2);
        append_le(extra, 16, 2);
        append_le(extra, entry.size, 8);
        append_le(extra, entry.compressed, 8);
    }
    extra += timestamp_extra(entry);
    std::string header(kLocalSignature);
    add_common(header, entry);
    append_le(header, entry.zip64 ? kUse64 : entry.compressed, 4);
    append_le(header, entry.zip64 ? kUse64 : entry.size, 4);
    append_le(header, entry.name.size(), 2);
    append_le(header, extra.size(), 2);
    return header + entry.name + extra;
}

std::string central_record(const NewEntry& entry) {
    // In a central record the ZIP64 field holds just the values that need it, in this order.
    std::string wide;
    if (entry.size >= kUse64) append_le(wide, entry.size, 8);
    if (entry.compressed >= kUse64) append_le(wide, entry.compressed, 8);
    if (entry.offset >= kUse64) append_le(wide, entry.offset, 8);
    std::string extra;
    if (!wide.empty()) {
        append_le(extra, kZip64ExtraId, 2);
        append_le(extra, wide.size(), 2);
        extra += wide;
    }
    extra += timestamp_extra(entry);
    std::string record(kCentralSignature);
    append_le(record, (entry.decoding ? entry.decoding->host : kUnixHost) << 8U | version_needed(entry), 2);
    add_common(record, entry);
    append_le(record, std::min(entry.compressed, kUse64), 4);
    append_le(record, std::min(entry.size, kUse64), 4);
    append_le(record, entry.name.size(), 2);
    append_le(record, extra.size(), 2);
    append_le(record, 0, 2);  // comment length
    append_le(record, 0, 2);  // disk
    append_le(record, 0, 2);  // internal attributes
    append_le(record, static_cast<std::uint64_t>(entry.mode & 0xFFFF) << 16, 4);
    append_le(record, std::min(entry.offset, kUse64), 4);
    return record + entry.name + extra;
}

std::optional<std::string> end_records(std::uint64_t entries, std::uint64_t directory_offset,
                                       std::string_view directory, std::string_view comment) {
    const std::uint64_t directory_size = directory.size();
    std::string records;
    const bool looks_like_locator = directory.size() >= kLocatorLength &&
                                    directory.substr(directory.size() - kLocatorLength, 4) == kZip64LocatorSignature;
    const bool zip64 =
        entries >= 0xFFFF || directory_size >= kUse64 || directory_offset >= kUse64 || looks_like_locator;
    if (zip64) {
        const std::uint64_t record = directory_offset + directory_size;
        records.append(kZip64EndSignature);
        append_le(records, 44, 8);  // the size of the rest of this record
        append_le(records, kUnixHost << 8U | kNeedsZip64, 2);
        append_le(records, kNeedsZip64, 2);
        append_le(records, 0, 4);  // this disk
        append_le(records, 0, 4);  // the disk with the central directory
        append_le(records, entries, 8);
        append_le(records, entries, 8);
        append_le(records, directory_size, 8);
        append_le(records, directory_offset, 8);
        records.append(kZip64LocatorSignature);
        append_le(records, 0, 4);  // the disk with the ZIP64 end record
        append_le(records, record, 8);
        append_le(records, 1, 4);  // disks in all
    }
    records.append(kEndSignature);
    append_le(records, 0, 2);
    append_le(records, 0, 2);
    append_le(records, std::min<std::uint64_t>(entries, 0xFFFF), 2);
    append_le(records, std::min<std::uint64_t>(entries, 0xFFFF), 2);
    append_le(records, std::min(directory_size, kUse64), 4);
    append_le(records, std::min(directory_offset, kUse64), 4);
    append_le(records, comment.size(), 2);
    records += comment;

    // Read back as a reader finds them: from the end of the file.
    const std::string tail =
        std::string(directory.substr(directory.size() - std::min(directory.size(), kTailOfDirectory))) + records;
    EndRecords end;
    const std::uint64_t size = directory_offset + directory_size + records.size();
    if (!read_end_records(tail, size, end).empty() || end.entries != entries ||
        end.directory_offset != directory_offset || end.directory_size != directory_size || end.comment != comment) {
        return std::nullopt;
    }
    return records;
}
