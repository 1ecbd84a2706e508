// The records an addition writes anew: an added file's local header and
// central record, and the end records. Plain functions over byte strings.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// How readers decode an entry's name: by the host system in its "version
// made by" (a DOS code page for FAT, say), by its UTF-8 flag, and (unzip,
// for a UTF-8 name from a FAT host) by whether its central record has an
// extra field at all.
struct NameDecoding {
    std::uint8_t host = 0;
    bool utf8 = false;
    bool extra_field = false;
};

// A file added to an archive.
struct NewEntry {
    std::string name;
    // Taken over from the entry it replaces; without, a Unix name, with the
    // UTF-8 flag where needs_utf8_flag says.
    std::optional<NameDecoding> decoding;
    std::uint32_t mode = 0;  // the file's type and permission bits
    std::int64_t mtime = 0;  // its modification time, in seconds since 1970 (UTC)
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    bool zip64 = false;        // its sizes need 8 bytes: 4 GiB or more
    std::uint16_t method = 0;  // 0: stored, 8: deflated
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // where its local header begins
};

// The DOS date and time fields for the local time `local`, kept within the
// years that they can hold (1980 to 2107).
void set_dos_time(NewEntry& entry, const std::tm& local);

// Whether `name` needs the flag that says it is UTF-8: it is valid UTF-8 and
// not plain ASCII. Other names are left as bytes, without the flag.
bool needs_utf8_flag(std::string_view name);

// The local header, with its sizes (in a ZIP64 extra field when entry.zip64).
// Its length depends only on the name and entry.zip64.
std::string local_header(const NewEntry& entry);

// The central record.
std::string central_record(const NewEntry& entry);

// The end records of an archive of `entries` entries whose central directory
// `directory` begins at `directory_offset`: ZIP64 ones first when a count,
// size or offset needs them (or when the directory's last bytes would pass
// for a ZIP64 locator), then the end record with `comment`. None when they
// would not be read back as written: a comment holding what passes for an
// end record nearer the end.
std::optional<std::string> end_records(std::uint64_t entries, std::uint64_t directory_offset,
                                       std::string_view directory, std::string_view comment);
