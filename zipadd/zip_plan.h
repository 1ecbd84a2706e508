// What an addition keeps of a ZIP archive, and where it goes: every byte
// before the central directory stays as it is but the entries that give way
// to a file of their name (their local header, data and data descriptor), and
// every central record stays as it is but those entries' and the offsets
// that move when bytes before them leave. Plain functions over byte strings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zip_layout.h"
#include "zip_records.h"

// A stretch of the archive.
struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The length of the local header at the start of `bytes`: its fixed 30 bytes,
// its name and its extra field; 0 when `bytes` (at least 30 of them) does not
// begin with a local header.
std::uint64_t local_header_length(std::string_view bytes);

// The length of the data descriptor of `entry` at the start of `bytes` (with
// or without its signature, with 4- or 8-byte sizes): the one whose CRC and
// sizes are the entry's; 0 when none is.
std::uint64_t descriptor_length(std::string_view bytes, const Entry& entry);

// For each of `entries`, where the next thing in the archive begins: the
// next local header, or the central directory at `directory_offset`.
std::vector<std::uint64_t> next_starts(const std::vector<Entry>& entries, std::uint64_t directory_offset);

// Reads `length` bytes of the archive at `offset` into `bytes`: what went
// wrong, or an empty string.
using ReadAt = std::function<std::string(std::uint64_t offset, std::uint64_t length, std::string& bytes)>;

// Where `entry`, which is to leave, lies: its local header, data and data
// descriptor, which must end before `next` (where the next entry begins).
// Returns what is wrong, or an empty string with `extent` set.
[[nodiscard]] std::string leaving_extent(const ReadAt& read, const Entry& entry, std::uint64_t next, Extent& extent);

// Checks the kept entries that end where the new archive differs from the
// old: the one before each extent in `dropped` leaves, and the one before the
// central directory at `directory_offset`, where new bytes follow (`next`:
// where what follows each entry begins, as next_starts gives). Each must
// end there at the latest, its local header with its name and extra field,
// its data and its data descriptor: else the update would cut it apart, or a
// reader would read on into what now follows it. Returns what is wrong, or an
// empty string.
[[nodiscard]] std::string check_boundaries(const ReadAt& read, const std::vector<Entry>& entries,
                                           const std::vector<std::uint64_t>& next,
                                           const std::vector<std::pair<std::size_t, Extent>>& dropped,
                                           std::uint64_t directory_offset);

// Which files are added and which entries leave.
struct Choice {
    std::vector<bool> added;           // for each file to add
    std::vector<std::size_t> leaving;  // indexes into the entries, ascending
    // For each file to add: how readers decode the name of an entry that
    // leaves for it and whose stored name is the file's, byte for byte; the
    // file's entry takes it over, to be listed under the same name.
    std::vector<std::optional<NameDecoding>> decoding;
};

// Whether readers show the entry whose central record `record` has the
// name `stored` as `name`: the stored name up to a NUL (where every reader
// ends it), or the name in an Info-ZIP Unicode Path extra field (which some
// readers show instead of the stored one, some only when its checksum fits).
bool shown_as(std::string_view record, std::string_view stored, std::string_view name);

// Chooses for files to add named `names`, in an archive whose central
// directory `directory` holds `entries`: with `replace`, the last file of a
// name is added and every entry that a reader shows under that name leaves;
// without, the first file of a name is added, and only when no entry is
// shown under that name.
Choice choose_additions(std::string_view directory, const std::vector<Entry>& entries,
                        const std::vector<std::string>& names, bool replace);

// What stays of an archive.
struct Kept {
    std::vector<Extent> extents;  // the bytes before the central directory that stay, in order
    std::uint64_t length = 0;     // how many bytes that is
    std::string directory;        // the central records that stay, in their order, offsets moved
    std::uint64_t entries = 0;    // how many records `directory` holds
};

// What stays of an archive whose central directory `directory` at
// `directory_offset` holds `entries` (in the directory's order), when the
// entries in `dropped` (an index into `entries` and the extent of its local
// header, data and descriptor, which lie apart and within the bytes before
// the central directory) leave; where the archive began with one of them,
// so do the bytes between them and the first entry that stays, so that the
// archive still begins with a local header. The kept directory is made of
// `directory`'s own bytes, in place, keeping its capacity.
Kept what_stays(std::string directory, const std::vector<Entry>& entries, std::uint64_t directory_offset,
                std::vector<std::pair<std::size_t, Extent>> dropped);
