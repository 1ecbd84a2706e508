// The ZIP format's bytes: its records' signatures and fixed lengths, the
// fields and flags this tool reads or writes, and little-endian numbers, the
// only byte order the format has. The parser, the writer and the tests'
// record builders all take them from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Signatures, the first four bytes of each record.
inline constexpr std::string_view kLocalSignature("PK\x03\x04", 4);
inline constexpr std::string_view kDescriptorSignature("PK\x07\x08", 4);
inline constexpr std::string_view kCentralSignature("PK\x01\x02", 4);
inline constexpr std::string_view kZip64EndSignature("PK\x06\x06", 4);
inline constexpr std::string_view kZip64LocatorSignature("PK\x06\x07", 4);
inline constexpr std::string_view kEndSignature("PK\x05\x06", 4);

// Fixed lengths: without names, extra fields and comments.
inline constexpr std::uint64_t kLocalHeaderLength = 30;
inline constexpr std::uint64_t kCentralRecordLength = 46;
inline constexpr std::uint64_t kZip64EndLength = 56;
inline constexpr std::uint64_t kLocatorLength = 20;
inline constexpr std::uint64_t kEndLength = 22;
// A central record with the longest name, extra field and comment.
inline constexpr std::uint64_t kLongestCentralRecord = kCentralRecordLength + 3 * std::uint64_t{0xFFFF};
// A data descriptor, signed and with 8-byte sizes.
inline constexpr std::uint64_t kLongestDescriptor = 24;

// Fields of a central record, from its start.
inline constexpr std::uint64_t kMadeByHostAt = 5;
inline constexpr std::uint64_t kExtraLengthAt = 30;

// General-purpose flags.
inline constexpr std::uint16_t kHasDescriptor = 1U << 3;
inline constexpr std::uint16_t kUtf8NameFlag = 1U << 11;

// Compression methods.
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;

// Extra fields' ids.
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kTimestampExtraId = 0x5455;  // "UT": the modification time in UTC
inline constexpr std::uint16_t kUnicodePathId = 0x7075;

// A 32-bit size or offset field that holds this says that the value is in
// the ZIP64 extra field (or record); a value this large needs 8 bytes.
inline constexpr std::uint64_t kUse64 = 0xFFFFFFFF;

// The little-endian number of `width` bytes at `at` of `bytes`.
inline std::uint64_t le_number(std::string_view bytes, std::uint64_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Writes `value` as `width` little-endian bytes at `at` of `bytes`.
inline void put_le(std::string& bytes, std::uint64_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// Walks the extra field `extra`: each field (an id, a length, then that
// many bytes) in turn, as `visit(id, at, length)` with its data at `at` of
// `extra`, until `visit` returns true. Bytes too few for a field's header at
// the end are passed over, as every reader does. False when a field runs
// past the end of `extra`, which ends the walk.
template <class Visit>
bool walk_extra_field(std::string_view extra, Visit visit) {
    for (std::uint64_t at = 0; at + 4 <= extra.size();) {
        const std::uint64_t length = le_number(extra, at + 2, 2);
        if (at + 4 + length > extra.size()) return false;
        if (visit(le_number(extra, at, 2), at + 4, length)) return true;
        at += 4 + length;
    }
    return true;
}

// Appends `value` as `width` little-endian bytes.
inline void append_le(std::string& bytes, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
}

// `value` as `width` little-endian bytes.
inline std::string le_bytes(std::uint64_t value, int width) {
    std::string bytes;
    append_le(bytes, value, width);
    return bytes;
}
