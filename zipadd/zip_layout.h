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

struct EndRecords {
    std::uint64_t entries = 0;           // entries in the central directory
    std::uint64_t directory_offset = 0;  // where the central directory begins
    std::uint64_t directory_size = 0;
    std::uint64_t start = 0;  // where the end records begin (the ZIP64 record when there is one)
    std::string comment;      // the archive comment
};

// How many bytes at the end of an archive can hold its end records: the end
// record with the longest comment, the ZIP64 locator and the ZIP64 record.
inline constexpr std::uint64_t kEndRecordsSpan = 22 + 0xFFFF + 20 + 56;

// Reads the end records from `tail`, the last bytes of an archive of `size`
// bytes (at most kEndRecordsSpan of them). Returns what is wrong, or an empty
// string with `end` filled in.
std::string read_end_records(std::string_view tail, std::uint64_t size, EndRecords& end);

// Checks the central directory `directory` (the end.directory_size bytes at
// end.directory_offset). Returns what is wrong, or an empty string with
// `first_entry` set to where the first entry begins (end.directory_offset when
// there are none): the bytes before it belong to no entry.
std::string check_entries(std::string_view directory, const EndRecords& end, std::uint64_t& first_entry);
