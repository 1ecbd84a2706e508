// The headers of a RAR 5 archive. Each: a CRC32 of the rest, its size, its
// type and flags, the sizes of its extra area and its data where the flags
// say so, fields of its type, the extra area (records of a size and a type
// each); then its data, which is skipped.

#include <algorithm>

#include "rar_headers.h"

namespace {

// Header types.
constexpr std::uint64_t kMain = 1;
constexpr std::uint64_t kFile = 2;
constexpr std::uint64_t kService = 3;
constexpr std::uint64_t kEncryption = 4;
constexpr std::uint64_t kEnd = 5;
// Flags of every header.
constexpr std::uint64_t kHasExtraArea = 0x01;
constexpr std::uint64_t kHasData = 0x02;
constexpr std::uint64_t kSkipIfUnknown = 0x04;
// The main header's archive flags.
constexpr std::uint64_t kVolume = 0x01;
constexpr std::uint64_t kHasVolumeNumber = 0x02;
constexpr std::uint64_t kSolid = 0x04;
constexpr std::uint64_t kRecoveryRecord = 0x08;
constexpr std::uint64_t kLocked = 0x10;
// The file and service headers' file flags.
constexpr std::uint64_t kDirectory = 0x01;
constexpr std::uint64_t kHasTime = 0x02;
constexpr std::uint64_t kHasCrc = 0x04;
constexpr std::uint64_t kSizeUnknown = 0x08;
// Their extra records.
constexpr std::uint64_t kEncryptionRecord = 1;
constexpr std::uint64_t kHashRecord = 2;
constexpr std::uint64_t kTimeRecord = 3;
// The time record's flags.
constexpr std::uint64_t kUnixTimes = 0x01;
constexpr std::uint64_t kUnixNanoseconds = 0x10;
// Seconds from 1601 (where Windows times count from) to 1970.
constexpr std::uint64_t kWindowsToUnix = 11644473600;
// The format limits a header to 2 MiB; its size field, padded, may still take
// a number's most bytes.
constexpr std::uint64_t kMostHeader = 2UL * 1024 * 1024;
constexpr std::uint64_t kSizeField = 10;

struct Header {
    std::uint64_t at = 0;
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    std::string_view fields;  // after the common ones, before the extra area
    std::string_view extra;
    std::uint64_t next = 0;  // where the next header begins, after this one's data
};

// Reads the header at `at`, its CRC checked; its views last until the next read.
std::string read_header(RarBytes& bytes, std::uint64_t at, Header& header) {
    std::string_view start;
    if (std::string problem = bytes.get(at, std::min<std::uint64_t>(4 + kSizeField, bytes.size() - at), start);
        !problem.empty()) {
        return problem;
    }
    Fields size_field(start.substr(std::min<std::size_t>(4, start.size())));
    std::uint64_t size = 0;
    if (start.size() < 5 || !size_field.vint(size) || size == 0 || size > kMostHeader) {
        return damaged_header(at, "has no size a header can have");
    }
    std::string_view whole;
    if (std::string problem = bytes.get(at, 4 + size_field.at() + size, whole); !problem.empty()) return problem;
    Fields crc(whole);
    std::uint64_t stored = 0;
    if (!crc.number(4, stored) || stored != rar_crc32(whole.substr(4))) return damaged_header(at, "fails its check");

    Fields fields(whole.substr(4 + size_field.at()));
    std::uint64_t extra_size = 0;
    std::uint64_t data_size = 0;
    if (!fields.vint(header.type) || !fields.vint(header.flags) ||
        ((header.flags & kHasExtraArea) != 0 && !fields.vint(extra_size)) ||
        ((header.flags & kHasData) != 0 && !fields.vint(data_size)) || extra_size > fields.rest().size()) {
        return damaged_header(at, "is shorter than its fields");
    }
    header.at = at;
    const std::string_view rest = fields.rest();
    header.fields = rest.substr(0, rest.size() - extra_size);
    header.extra = rest.substr(rest.size() - extra_size);
    const std::uint64_t end = at + whole.size();
    if (data_size > bytes.size() - end)
        return "it is damaged: it ends inside the data of the header at byte " + std::to_string(at);
    header.next = end + data_size;
    return {};
}

// A time as seconds from 1601 and nanoseconds, as the archiver may store it
// either way (it writes a Windows time anew in the form of its own system).
std::string time_value(std::uint64_t seconds, std::uint64_t nanoseconds) {
    return std::to_string(seconds) + "." + std::to_string(nanoseconds);
}

// The times of a time record into `times`: each of modification, creation
// and access present, as a Windows or a Unix time (then with nanoseconds
// after all of them, where the flags say so).
bool read_times(std::string_view record, std::string& times) {
    Fields fields(record);
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    if (!fields.vint(type) || !fields.vint(flags)) return false;
    const bool unix_times = (flags & kUnixTimes) != 0;
    std::uint64_t seconds[3] = {};
    std::uint64_t nanoseconds[3] = {};
    for (int i = 0; i < 3; ++i) {
        if ((flags & (2U << i)) == 0) continue;
        std::uint64_t value = 0;
        if (!fields.number(unix_times ? 4 : 8, value)) return false;
        seconds[i] = unix_times ? value + kWindowsToUnix : value / 10000000;
        nanoseconds[i] = unix_times ? 0 : value % 10000000 * 100;
    }
    for (int i = 0; unix_times && (flags & kUnixNanoseconds) != 0 && i < 3; ++i) {
        if ((flags & (2U << i)) != 0 && !fields.number(4, nanoseconds[i])) return false;
    }
    for (int i = 0; i < 3; ++i) {
        if ((flags & (2U << i)) != 0) append_piece(times, "mca"[i] + time_value(seconds[i], nanoseconds[i]));
    }
    return true;
}

// The fields of a file or service header, and its extra records, into `entry`.
std::string read_entry(const Header& header, RarEntry& entry) {
    Fields fields(header.fields);
    std::uint64_t flags = 0;
    std::uint64_t time = 0;
    std::uint64_t crc = 0;
    std::uint64_t compression = 0;
    std::uint64_t name_length = 0;
    std::string_view name;
    if (!fields.vint(flags) || !fields.vint(entry.size) || !fields.vint(entry.attributes) ||
        ((flags & kHasTime) != 0 && !fields.number(4, time)) || ((flags & kHasCrc) != 0 && !fields.number(4, crc)) ||
        !fields.vint(compression) || !fields.vint(entry.host) || !fields.vint(name_length) ||
        !fields.take(static_cast<std::size_t>(std::min<std::uint64_t>(name_length, kMostHeader)), name)) {
        return damaged_header(header.at, "is shorter than its fields");
    }
    entry.name = std::string(name);
    entry.directory = (flags & kDirectory) != 0;
    // How the data is packed (the compression field) and in which fields its
    // time and CRC are may change in an update.
    append_piece(entry.details, std::to_string(flags & kSizeUnknown));
    if ((flags & kHasTime) != 0) append_piece(entry.times, "m" + time_value(time + kWindowsToUnix, 0));
    if ((flags & kHasCrc) != 0) entry.crc = static_cast<std::uint32_t>(crc);
    forget_empty_crc(entry);
    append_piece(entry.details, fields.rest());

    Fields records(header.extra);
    while (!records.rest().empty()) {
        std::uint64_t size = 0;
        std::string_view record;
        std::uint64_t type = 0;
        if (!records.vint(size) || !records.take(static_cast<std::size_t>(std::min(size, kMostHeader)), record) ||
            !Fields(record).vint(type)) {
            return damaged_header(header.at, "has an extra record longer than its extra area");
        }
        if (type == kEncryptionRecord) entry.encrypted = true;
        if (type == kTimeRecord) {
            if (!read_times(record, entry.times)) return damaged_header(header.at, "has a time record too short");
        } else {
            append_piece(type == kHashRecord ? entry.hash : entry.details, record);
        }
    }
    return {};
}

// The main header's archive flags into `listing`.
std::string read_main(const Header& header, RarListing& listing) {
    Fields fields(header.fields);
    std::uint64_t flags = 0;
    std::uint64_t volume_number = 0;
    if (!fields.vint(flags) || ((flags & kHasVolumeNumber) != 0 && !fields.vint(volume_number))) {
        return damaged_header(header.at, "is shorter than its fields");
    }
    listing.volume = (flags & kVolume) != 0;
    listing.solid = (flags & kSolid) != 0;
    listing.recovery_record = (flags & kRecoveryRecord) != 0;
    listing.locked = (flags & kLocked) != 0;
    return {};
}

}  // namespace

std::string read_rar5_headers(RarBytes& bytes, std::uint64_t at, RarListing& listing) {
    Header header;
    if (std::string problem = read_header(bytes, at, header); !problem.empty()) return problem;
    if (header.type == kEncryption) {
        listing.encrypted_headers = true;
        return {};
    }
    if (header.type != kMain) return damaged_header(at, "is no main header");
    if (std::string problem = read_main(header, listing); !problem.empty()) return problem;
    if (listing.volume || listing.locked) return {};

    std::string owner;  // the last file's name, which a service header belongs to
    for (at = header.next;; at = header.next) {
        if (at == bytes.size()) return unfinished();
        if (std::string problem = read_header(bytes, at, header); !problem.empty()) return problem;
        switch (header.type) {
            case kEnd:
                if (header.next != bytes.size()) return more_after_end(header.next);
                return {};
            case kFile:
            case kService: {
                RarEntry entry;
                if (std::string problem = read_entry(header, entry); !problem.empty()) return problem;
                if (header.type == kFile) {
                    owner = entry.name;
                    listing.entries.push_back(std::move(entry));
                } else if (entry.name == "CMT") {
                    listing.has_comment = true;
                    listing.comment =
                        std::to_string(entry.crc.value_or(0)) + ":" + entry.hash + ":" + std::to_string(entry.size);
                } else if (entry.name != "QO" && entry.name != "RR") {
                    // The quick open and recovery records are the archive's own, made anew.
                    entry.service = true;
                    entry.owner = owner;
                    listing.entries.push_back(std::move(entry));
                }
                break;
            }
            case kMain:
            case kEncryption:
                return damaged_header(at, "is a second main header");
            default:
                if ((header.flags & kSkipIfUnknown) == 0) return unknown_header(at, header.type);
        }
    }
}
