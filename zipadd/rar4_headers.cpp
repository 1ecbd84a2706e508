// The headers of a RAR archive in the format of RAR 1.5 to 4. Each: the low
// 16 bits of a CRC32, its type, flags and size, and where the flags say so
// (0x8000) the size of what follows it; a file header says that size itself.
// Where the CRC ends is the type's: the fixed part of the main header, a file
// header without its old comment, an old subblock with its data.

#include <algorithm>

#include "rar_headers.h"

namespace {

// Header types.
constexpr std::uint64_t kMarker = 0x72;
constexpr std::uint64_t kMain = 0x73;
constexpr std::uint64_t kFile = 0x74;
constexpr std::uint64_t kOldCommentHeader = 0x75;
constexpr std::uint64_t kOldExtra = 0x76;
constexpr std::uint64_t kOldSubblock = 0x77;
constexpr std::uint64_t kOldRecoveryRecord = 0x78;
constexpr std::uint64_t kOldAuthenticity = 0x79;
constexpr std::uint64_t kSubblock = 0x7a;
constexpr std::uint64_t kEnd = 0x7b;
// Flags of every header.
constexpr std::uint64_t kSkipIfUnknown = 0x4000;
constexpr std::uint64_t kHasAddedSize = 0x8000;
// The main header's.
constexpr std::uint64_t kVolume = 0x0001;
constexpr std::uint64_t kOldComment = 0x0002;
constexpr std::uint64_t kLocked = 0x0004;
constexpr std::uint64_t kSolid = 0x0008;
constexpr std::uint64_t kRecoveryRecord = 0x0040;
constexpr std::uint64_t kEncryptedHeaders = 0x0080;
constexpr std::uint64_t kEncryptionVersion = 0x0200;
// A file header's.
constexpr std::uint64_t kEncrypted = 0x0004;
constexpr std::uint64_t kFileComment = 0x0008;
constexpr std::uint64_t kSolidFile = 0x0010;
constexpr std::uint64_t kDictionary = 0x00e0;  // all set: a directory
constexpr std::uint64_t kLarge = 0x0100;
constexpr std::uint64_t kUnicode = 0x0200;
constexpr std::uint64_t kSalt = 0x0400;
constexpr std::uint64_t kExtendedTime = 0x1000;
// The version of the format that RAR 3 packs with.
constexpr std::uint64_t kRar3Version = 29;
// Sizes.
constexpr std::uint64_t kBaseHeader = 7;
constexpr std::uint64_t kMainHeader = 13;
constexpr std::uint64_t kFileHeader = 32;

struct Header {
    std::uint64_t at = 0;
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t crc = 0;
    std::string_view bytes;   // the whole header
    std::uint64_t added = 0;  // the size of what follows it, where the flags say
};

void append_utf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xc0 | c >> 6);
        text += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xe0 | c >> 12);
        text += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        text += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        text += static_cast<char>(0xf0 | c >> 18);
        text += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        text += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        text += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// Appends the UTF-16 code unit `unit` to `text` as UTF-8, a high surrogate
// waiting in `pending` for the low one after it. A lone surrogate is written
// as it is, so that two different names never read the same; at the end,
// `unit` 0 writes one that still waits.
void append_utf16(std::string& text, char32_t unit, char32_t& pending) {
    if (pending != 0 && unit >= 0xdc00 && unit < 0xe000) {
        append_utf8(text, 0x10000 + ((pending - 0xd800) << 10) + (unit - 0xdc00));
        pending = 0;
        return;
    }
    if (pending != 0) append_utf8(text, pending);
    pending = 0;
    if (unit >= 0xd800 && unit < 0xdc00) {
        pending = unit;
    } else if (unit != 0) {
        append_utf8(text, unit);
    }
}

// The Unicode form of a name, after its single-byte form `plain` and a NUL:
// a high byte for the whole name, then groups of four two-bit codes, each
// group after a byte of them: a character of the high byte 0, one of the
// name's high byte, one of two bytes given, or a run of characters taken
// from `plain` (the same low bytes, or with a byte added and the name's
// high byte). As UTF-8; false where it ends early.
bool unicode_name(std::string_view plain, std::string_view coded, std::string& name) {
    Fields fields(coded);
    std::uint64_t high = 0;
    std::uint64_t codes = 0;
    char32_t pending = 0;
    std::size_t taken = 0;  // characters of `plain` used
    if (!fields.number(1, high)) return false;
    for (int left = 0; !fields.rest().empty(); left -= 2) {
        if (left == 0) {
            if (!fields.number(1, codes)) return false;
            left = 8;
        }
        std::uint64_t low = 0;
        std::uint64_t byte = 0;
        switch (codes >> (left - 2) & 3) {
            case 0:
            case 1:
                if (!fields.number(1, low)) return false;
                append_utf16(name, static_cast<char32_t>(low | ((codes >> (left - 2) & 3) == 1 ? high << 8 : 0)),
                             pending);
                ++taken;
                break;
            case 2:
                if (!fields.number(2, low)) return false;
                append_utf16(name, static_cast<char32_t>(low), pending);
                ++taken;
                break;
            default: {
                if (!fields.number(1, byte)) return false;
                std::uint64_t added = 0;
                if ((byte & 0x80) != 0 && !fields.number(1, added)) return false;
                const std::uint64_t run = (byte & 0x7f) + 2;
                for (std::uint64_t i = 0; i < run; ++i, ++taken) {
                    if (taken >= plain.size()) return false;
                    const auto from = static_cast<unsigned char>(plain[taken]);
                    append_utf16(name,
                                 static_cast<char32_t>((byte & 0x80) != 0 ? ((from + added) & 0xff) | high << 8 : from),
                                 pending);
                }
            }
        }
    }
    append_utf16(name, 0, pending);
    return true;
}

// The extended times at the start of `fields` into `times`, with the
// modification time `modified`: a word of flags, four bits for each of the
// modification, creation, access and archiving times; then each time
// present (the modification time's whole seconds are the header's own), and
// the highest bytes of its fraction in units of 100 ns. An update may write
// the same time with more or fewer bytes of fraction, or add none at all.
bool read_times(Fields& fields, bool present, std::uint64_t modified, std::string& times) {
    std::uint64_t flags = 0;
    if (present && !fields.number(2, flags)) return false;
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t mode = flags >> ((3 - i) * 4);
        std::uint64_t whole = i == 0 ? modified : 0;
        if ((mode & 8) == 0) {
            // By append: GCC 12 at -O3 takes "m" + ... for a copy that overlaps (-Wrestrict), wrongly.
            if (i == 0) append_piece(times, std::string("m").append(std::to_string(whole)).append(".0"));
            continue;
        }
        if (i != 0 && !fields.number(4, whole)) return false;
        std::uint64_t fraction = 0;
        const auto count = static_cast<int>(mode & 3);
        if (count != 0 && !fields.number(count, fraction)) return false;
        fraction <<= 8 * (3 - count);
        // A second more, which the DOS time's two-second steps cannot hold.
        if ((mode & 4) != 0) fraction += 10000000;
        append_piece(times, "mcax"[i] + std::to_string(whole) + "." + std::to_string(fraction));
    }
    return true;
}

// A file header or subblock into `entry`; `checked` is where its CRC ends,
// `version` the version of the format needed to unpack it.
std::string read_entry(const Header& header, RarEntry& entry, std::size_t& checked, std::uint64_t& data_size,
                       std::uint64_t& version) {
    Fields fields(header.bytes.substr(kBaseHeader));
    std::uint64_t packed = 0;
    std::uint64_t crc = 0;
    std::uint64_t time = 0;
    std::uint64_t method = 0;
    std::uint64_t name_size = 0;
    std::uint64_t high_packed = 0;
    std::uint64_t high_size = 0;
    std::string_view name;
    std::string_view salt;
    // The version needed and the method say how it is packed: not kept.
    if (!fields.number(4, packed) || !fields.number(4, entry.size) || !fields.number(1, entry.host) ||
        !fields.number(4, crc) || !fields.number(4, time) || !fields.number(1, version) || !fields.number(1, method) ||
        !fields.number(2, name_size) || !fields.number(4, entry.attributes) ||
        ((header.flags & kLarge) != 0 && (!fields.number(4, high_packed) || !fields.number(4, high_size))) ||
        !fields.take(static_cast<std::size_t>(name_size), name) ||
        ((header.flags & kSalt) != 0 && !fields.take(8, salt))) {
        return damaged_header(header.at, "is shorter than its fields");
    }
    if (!read_times(fields, (header.flags & kExtendedTime) != 0, time, entry.times)) {
        return damaged_header(header.at, "is shorter than its fields");
    }
    checked =
        (header.type == kFile && (header.flags & kFileComment) != 0) ? kBaseHeader + fields.at() : header.bytes.size();
    // The name: where there is a Unicode form after a NUL, as it reads; with
    // the Unicode flag and no NUL, UTF-8; else the bytes as they are.
    const std::size_t nul = name.find('\0');
    if ((header.flags & kUnicode) == 0 || nul == std::string_view::npos ||
        !unicode_name(name.substr(0, nul), name.substr(nul + 1), entry.name)) {
        entry.name = std::string(name);
    }
    entry.size |= high_size << 32;
    data_size = packed | high_packed << 32;
    entry.directory = (header.flags & kDictionary) == kDictionary;
    entry.encrypted = (header.flags & kEncrypted) != 0;
    entry.crc = static_cast<std::uint32_t>(crc);
    forget_empty_crc(entry);
    // How it is packed (solid, the dictionary) and how its sizes, times and
    // name are written may change in an update; the rest of the flags may not.
    append_piece(entry.details, std::to_string(header.flags & ~(kSolidFile | kDictionary | kLarge | kUnicode |
                                                                kExtendedTime | kHasAddedSize)));
    append_piece(entry.details, salt);
    append_piece(entry.details, fields.rest());  // an old comment, and whatever else follows
    return {};
}

}  // namespace

std::string read_rar4_headers(RarBytes& bytes, std::uint64_t at, RarListing& listing) {
    std::string owner;  // the last file's name, which a subblock belongs to
    bool first = true;
    std::uint64_t newest = 0;  // the newest version of the format an entry needs
    for (;;) {
        if (at == bytes.size()) {
            if (first) return "it is damaged: it has no main header";
            // RAR 1.5 to 2 wrote no end header; RAR 3 and later do, and the
            // entries they pack need version 2.9 (29) of the format.
            if (newest >= kRar3Version) return unfinished();
            return {};
        }
        std::string_view start;
        if (std::string problem = bytes.get(at, std::min(kBaseHeader, bytes.size() - at), start); !problem.empty()) {
            return problem;
        }
        Fields base(start);
        Header header;
        std::uint64_t size = 0;
        if (!base.number(2, header.crc) || !base.number(1, header.type) || !base.number(2, header.flags) ||
            !base.number(2, size) || size < kBaseHeader) {
            return damaged_header(at, "has no size a header can have");
        }
        if (std::string problem = bytes.get(at, size, header.bytes); !problem.empty()) return problem;
        header.at = at;
        Fields added(header.bytes.substr(kBaseHeader));
        if ((header.flags & kHasAddedSize) != 0 && !added.number(4, header.added)) {
            return damaged_header(at, "is shorter than its fields");
        }
        if (first != (header.type == kMain)) {
            return damaged_header(at, first ? "is no main header" : "is a second main header");
        }
        first = false;

        std::size_t checked = header.bytes.size();
        std::uint64_t data_size = header.added;
        RarEntry entry;
        switch (header.type) {
            case kMain:
                if (size < kMainHeader) return damaged_header(at, "is shorter than its fields");
                checked = std::min<std::size_t>(size, kMainHeader + ((header.flags & kEncryptionVersion) != 0 ? 1 : 0));
                break;
            case kFile:
            case kSubblock: {
                if (size < kFileHeader) return damaged_header(at, "is shorter than its fields");
                std::uint64_t version = 0;
                if (std::string problem = read_entry(header, entry, checked, data_size, version); !problem.empty()) {
                    return problem;
                }
                newest = std::max(newest, version);
                break;
            }
            case kOldExtra:
                checked = std::min<std::size_t>(header.bytes.size(), kBaseHeader + 7);
                break;
            case kOldAuthenticity:
                checked = std::min<std::size_t>(header.bytes.size(), kBaseHeader + 8);
                break;
            case kMarker:
                return damaged_header(at, "is a second signature");
            default:
                break;
        }
        if (data_size > bytes.size() - at - size) {
            return "it is damaged: it ends inside the data of the header at byte " + std::to_string(at);
        }
        std::string checked_bytes(header.bytes.substr(2, checked - 2));
        if (header.type == kOldSubblock) {
            // Its CRC covers its data too.
            std::string_view data;
            if (std::string problem = bytes.get(at + size, data_size, data); !problem.empty()) return problem;
            checked_bytes += data;
        }
        if ((rar_crc32(checked_bytes) & 0xffff) != header.crc) return damaged_header(at, "fails its check");

        const std::uint64_t next = at + size + data_size;
        switch (header.type) {
            case kMain:
                listing.volume = (header.flags & kVolume) != 0;
                listing.locked = (header.flags & kLocked) != 0;
                listing.solid = (header.flags & kSolid) != 0;
                listing.recovery_record = (header.flags & kRecoveryRecord) != 0;
                listing.encrypted_headers = (header.flags & kEncryptedHeaders) != 0;
                if ((header.flags & kOldComment) != 0) {
                    listing.has_comment = true;
                    listing.comment = std::string(header.bytes.substr(checked));
                }
                if (listing.volume || listing.locked || listing.encrypted_headers) return {};
                break;
            case kFile:
                owner = entry.name;
                listing.entries.push_back(std::move(entry));
                break;
            case kSubblock:
                if (entry.name == "CMT") {
                    listing.has_comment = true;
                    listing.comment = std::to_string(*entry.crc) + ":" + std::to_string(entry.size);
                } else if (entry.name != "RR" && entry.name != "AV") {
                    // The recovery record and authenticity are the archive's own.
                    entry.service = true;
                    entry.owner = owner;
                    listing.entries.push_back(std::move(entry));
                }
                break;
            case kOldSubblock:
                entry.service = true;
                entry.owner = owner;
                append_piece(entry.details, checked_bytes);
                listing.entries.push_back(std::move(entry));
                break;
            case kEnd:
                if (next != bytes.size()) return more_after_end(next);
                return {};
            case kOldCommentHeader:  // the archive's own, not entries
            case kOldExtra:
            case kOldRecoveryRecord:
            case kOldAuthenticity:
                break;
            default:
                if ((header.flags & kSkipIfUnknown) == 0) return unknown_header(at, header.type);
        }
        at = next;
    }
}
