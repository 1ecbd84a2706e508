// What a RAR archive's listing holds (rar_listing.h reads it), and how its
// readers reach the file's bytes: the types the listing's readers
// (rar_headers.h) and its users (rar_check.h) share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One entry, with everything that must stay as it is while other entries
// are added or replaced. Fields are kept as stored, so that two entries are
// the same when their headers say the same; what an update may rightly
// change (where the data lies, how it is packed) is left out.
struct RarEntry {
    // A file or directory; or, `service`, a block that belongs to the file
    // before it, `owner` (an NTFS stream, an access list, an old Unix owner).
    bool service = false;
    std::string owner;
    std::string name;        // as stored: UTF-8 in RAR 5; in RAR 4 the bytes and any Unicode form after a NUL
    std::uint64_t size = 0;  // unpacked
    std::optional<std::uint32_t> crc;
    std::string hash;   // any other hash (BLAKE2sp), as stored
    std::string times;  // modification time and any others, as stored
    std::uint64_t attributes = 0;
    std::uint64_t host = 0;  // the system the attributes are of
    bool directory = false;
    bool encrypted = false;
    std::string details;  // everything else its header says of it: flags, links, owner, comment, as stored

    friend bool operator==(const RarEntry&, const RarEntry&) = default;
    friend auto operator<=>(const RarEntry&, const RarEntry&) = default;
};

struct RarListing {
    enum class Format {
        None,  // no RAR signature: not a RAR archive
        Rar4,  // the format of RAR 1.5 to 4
        Rar5,
    };
    Format format = Format::None;
    std::string program;  // the self-extracting program before the archive, if any
    // From the main header. Past one that says the headers are encrypted,
    // a volume or locked, nothing more is read: such an archive is left alone.
    bool encrypted_headers = false;
    bool volume = false;
    bool locked = false;
    bool solid = false;
    bool recovery_record = false;
    bool has_comment = false;
    std::string comment;  // the archive comment, as stored: its CRC32, hash and size, or in RAR 1.5 to 2 its bytes
    std::vector<RarEntry> entries;
};

// Reads up to `length` bytes at `offset` of the file into `bytes`: fewer
// only where the file ends. Returns the system's reason when it cannot, or
// an empty string.
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t length, std::string& bytes)>;

// How much of the start of a file is searched for a RAR signature, and the
// most header bytes a listing reads.
inline constexpr std::uint64_t kRarSignatureSearch = 1024 * 1024UL;
inline constexpr std::uint64_t kMostRarHeaderBytes = 64UL * 1024 * 1024;
