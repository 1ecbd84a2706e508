// Where the parts of a ZIP archive lie, read from its end records and its
// central directory, and whether an update can rewrite it without losing or
// multiplying anything: the end record must end the file, the central
// directory must end where the end records begin, and every entry's data
// must lie before the central directory without overlapping another's.
// Plain functions over byte strings; the caller reads the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zip_bytes.h"

struct EndRecords {
    std::uint64_t entries = 0;           // entries in the central directory
    std::uint64_t directory_offset = 0;  // where the central directory begins
    std::uint64_t directory_size = 0;
    std::uint64_t start = 0;  // where the end records begin (the ZIP64 record when there is one)
    std::string comment;      // the archive comment
};

// One entry as the central directory describes it.
struct Entry {
    std::uint64_t record = 0;  // where its record begins in the central directory
    std::uint64_t record_length = 0;
    std::uint64_t name_at = 0;  // where its name lies in the central directory
    std::uint64_t name_length = 0;
    std::uint16_t flags = 0;  // the general-purpose bits
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    bool zip64_sizes = false;        // the sizes came from a ZIP64 extra field
    std::uint64_t offset = 0;        // where its local header begins in the archive
    std::uint64_t offset_field = 0;  // where the record stores that offset
    int offset_width = 4;            // in 4 bytes, or in 8 in a ZIP64 extra field
};

// How many bytes at the end of an archive can hold its end records: the end
// record with the longest comment, the ZIP64 locator and the ZIP64 record.
inline constexpr std::uint64_t kEndRecordsSpan = kEndLength + 0xFFFF + kLocatorLength + kZip64EndLength;

// Why a central directory does not hold the entries its end record counts.
inline constexpr const char* kFewerEntries = "its central directory holds fewer entries than its end record says";
inline constexpr const char* kMoreEntries = "its central directory holds more than its end record says";

// Reads the end records from `tail`, the last bytes of an archive of `size`
// bytes (at most kEndRecordsSpan of them). Returns what is wrong, or an empty
// string with `end` filled in.
[[nodiscard]] std::string read_end_records(std::string_view tail, std::uint64_t size, EndRecords& end);

// Whether each field of the extra field `extra` (an id and a length, then
// that many bytes) ends within it. Python's zipfile and libarchive refuse an
// entry whose field runs past the end, where unzip and 7z read on; bytes too
// few for a field's header at its end are passed over by all.
bool extra_fields_fit(std::string_view extra);

// Checks that the central directory's size can hold the entries the end
// records count (from 46 bytes each to 46 + 3 * 65535), so that one that
// cannot is refused before it is read. Returns what is wrong, or an empty
// string.
[[nodiscard]] std::string check_directory_size(const EndRecords& end);

// Checks the central directory `directory` (the end.directory_size bytes at
// end.directory_offset). Returns what is wrong, or an empty string with
// `entries` holding its entries in the directory's order.
[[nodiscard]] std::string read_entries(std::string_view directory, const EndRecords& end, std::vector<Entry>& entries);
