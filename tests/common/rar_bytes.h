// RAR archives built byte by byte, as the formats' technical notes lay them
// out, for the tests of zipadd's RAR listing: a literal model of the
// headers, with CRCs that are right unless a test spoils them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>

namespace rar_bytes {

inline const std::string kRar5Signature("Rar!\x1a\x07\x01\x00", 8);
inline const std::string kRar4Signature("Rar!\x1a\x07\x00", 7);

inline std::uint32_t crc(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A little-endian number of `width` bytes.
inline std::string le(std::uint64_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
    return out;
}

// A RAR 5 number of 7 bits a byte.
inline std::string vint(std::uint64_t value) {
    std::string out;
    do {
        out += static_cast<char>((value & 0x7f) | (value > 0x7f ? 0x80 : 0));
        value >>= 7;
    } while (value != 0);
    return out;
}

// A RAR 5 header: its CRC, size, type, flags, the sizes of an extra area
// and of data where given, `fields`, `extra`; then `data`.
inline std::string rar5_header(std::uint64_t type, std::uint64_t flags, const std::string& fields,
                               const std::string& extra = "", const std::string& data = "") {
    std::string body = vint(type) + vint(flags | (extra.empty() ? 0 : 1) | (data.empty() ? 0 : 2));
    if (!extra.empty()) body += vint(extra.size());
    if (!data.empty()) body += vint(data.size());
    body += fields + extra;
    const std::string sized = vint(body.size()) + body;
    return le(crc(sized), 4) + sized + data;
}

inline std::string rar5_main(std::uint64_t archive_flags) {
    return rar5_header(1, 0, vint(archive_flags));
}

inline std::string rar5_end() {
    return rar5_header(5, 0, vint(0));
}

// A RAR 5 file header, said field by field: Rar5File("a.txt").data("x").
struct Rar5File {
    explicit Rar5File(std::string name) : name_(std::move(name)) {}
    Rar5File& data(std::string data) { return data_ = std::move(data), *this; }  // stored as it is
    Rar5File& file_flags(std::uint64_t flags) { return file_flags_ = flags, *this; }
    Rar5File& unix_time(std::uint64_t time) { return unix_time_ = time, *this; }  // with file flag 0x02
    Rar5File& attributes(std::uint64_t attributes) { return attributes_ = attributes, *this; }
    Rar5File& extra(std::string records) { return extra_ = std::move(records), *this; }  // each by rar5_record
    Rar5File& type(std::uint64_t type) { return type_ = type, *this; }                   // 3: a service header

    std::string name_;
    std::string data_;
    std::uint64_t file_flags_ = 0x04;  // CRC32 present
    std::uint64_t unix_time_ = 0;
    std::uint64_t attributes_ = 0x1a4;
    std::uint64_t host_ = 1;  // Unix
    std::string extra_;
    std::uint64_t type_ = 2;
};

inline std::string rar5_record(std::uint64_t type, const std::string& data) {
    const std::string body = vint(type) + data;
    return vint(body.size()) + body;
}

inline std::string rar5_file(const Rar5File& f) {
    std::string fields = vint(f.file_flags_) + vint(f.data_.size()) + vint(f.attributes_);
    if ((f.file_flags_ & 0x02) != 0) fields += le(f.unix_time_, 4);
    if ((f.file_flags_ & 0x04) != 0) fields += le(crc(f.data_), 4);
    fields += vint(0) + vint(f.host_) + vint(f.name_.size()) + f.name_;
    return rar5_header(f.type_, 0, fields, f.extra_, f.data_);
}

// A RAR 4 header: the low 16 bits of the CRC of what follows it (`checked`
// bytes of it, all when 0), type, flags, size, `fields`; then `data`.
inline std::string rar4_header(int type, std::uint64_t flags, const std::string& fields, const std::string& data = "",
                               std::size_t checked = 0) {
    const std::string body = le(type, 1) + le(flags, 2) + le(fields.size() + 7, 2) + fields;
    const std::string covered = checked == 0 ? body : body.substr(0, checked - 2);
    return le(crc(covered) & 0xffff, 2) + body + data;
}

inline std::string rar4_main(std::uint64_t flags) {
    return rar4_header(0x73, flags, le(0, 2) + le(0, 4));
}

// A RAR 4 file header, said field by field: Rar4File("a.txt").data("x").
struct Rar4File {
    explicit Rar4File(std::string name) : name_(std::move(name)) {}
    Rar4File& data(std::string data) { return data_ = std::move(data), *this; }
    Rar4File& flags(std::uint64_t flags) { return flags_ = flags, *this; }
    Rar4File& after_name(std::string fields) { return after_name_ = std::move(fields), *this; }  // salt, times
    Rar4File& version(std::uint64_t version) { return version_ = version, *this; }  // needed to unpack: 20 is RAR 2's

    std::string name_;
    std::string data_;
    std::uint64_t flags_ = 0;
    std::uint64_t dos_time_ = 0x5a21'4c3d;
    std::uint64_t attributes_ = 0x20;
    std::uint64_t host_ = 2;  // Windows
    std::string after_name_;
    std::uint64_t version_ = 29;
};

inline std::string rar4_file(const Rar4File& f) {
    const std::string fields = le(f.data_.size(), 4) + le(f.data_.size(), 4) + le(f.host_, 1) + le(crc(f.data_), 4) +
                               le(f.dos_time_, 4) + le(f.version_, 1) + le(0x30, 1) + le(f.name_.size(), 2) +
                               le(f.attributes_, 4) + f.name_ + f.after_name_;
    return rar4_header(0x74, f.flags_ | 0x8000, fields, f.data_);
}

inline std::string rar4_end() {
    return rar4_header(0x7b, 0x4000, "");
}

}  // namespace rar_bytes
