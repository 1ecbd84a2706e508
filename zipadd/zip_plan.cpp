#include "zip_plan.h"

#include <algorithm>
#include <cstring>

#include "zip_bytes.h"

namespace {

// Whether `bytes` begin with a descriptor of `entry` in this form.
bool descriptor_matches(std::string_view bytes, const Entry& entry, bool signature, int width) {
    const std::uint64_t at = signature ? 4 : 0;
    // The checksum and two sizes: 12 or 20 bytes, and 4 more with a signature.
    const std::uint64_t length = at + 4 + 2 * static_cast<std::uint64_t>(width);
    if (bytes.size() < length || (signature && bytes.substr(0, 4) != kDescriptorSignature)) return false;
    return le_number(bytes, at, 4) == entry.crc && le_number(bytes, at + 4, width) == entry.compressed &&
           le_number(bytes, at + 4 + width, width) == entry.size;
}

}  // namespace

std::uint64_t local_header_length(std::string_view bytes) {
    // Zero can't be mistaken for a length, as a real header has at least 30 bytes. A 5-byte name
    // and a 9-byte extra field make 44.
    if (bytes.size() < kLocalHeaderLength || bytes.substr(0, 4) != kLocalSignature) return 0;
    return kLocalHeaderLength + le_number(bytes, 26, 2) + le_number(bytes, 28, 2);
}

std::uint64_t descriptor_length(std::string_view bytes, const Entry& entry) {
    // Sizes of 4 GiB and more need 8 bytes; smaller ones have them when the entry is a ZIP64 one.
    const bool wide_first = entry.zip64_sizes;
    // The order matters for an empty ZIP64 entry: its signed descriptor is 20 zero bytes after the
    // signature, so trying 4-byte sizes first would match too early and give 16 instead of 24.
    for (const int width : {wide_first ? 8 : 4, wide_first ? 4 : 8}) {
        for (const bool signature : {true, false}) {
            if (descriptor_matches(bytes, entry, signature, width)) return (signature ? 4 : 0) + 4 + 2 * width;
        }
    }
    return 0;
}

namespace {

// Where `entry` lies: its local header (with its name and extra field), data
// and data descriptor, which must end by `limit`. `what` names it in a
// message, `follows` what begins at `limit`. Returns what is wrong, or an
// empty string with `extent` set.
std::string whole_extent(const ReadAt& read, const Entry& entry, std::uint64_t limit, const std::string& what,
                         const std::string& follows, Extent& extent) {
    std::string no_header = what + " has no local header where its central directory says";
    std::string header;
    if (limit < entry.offset || limit - entry.offset < kLocalHeaderLength) return no_header;
    if (std::string problem = read(entry.offset, kLocalHeaderLength, header); !problem.empty()) return problem;
    const std::uint64_t header_length = local_header_length(header);
    if (header_length == 0) return no_header;
    // Each subtraction is covered by the test before it, so none wraps below zero. With 100 bytes
    // up to the limit and a 40-byte header, 60 bytes of data fit and 61 do not.
    if (header_length > limit - entry.offset || entry.compressed > limit - entry.offset - header_length) {
        return what + " runs into " + follows;
    }
    const std::uint64_t data_end = entry.offset + header_length + entry.compressed;
    std::uint64_t descriptor = 0;
    if ((entry.flags & kHasDescriptor) != 0) {
        std::string after;
        // Reading stops at `limit`, so a descriptor that would cross it comes up short and matches
        // no form.
        if (std::string problem = read(data_end, std::min(kLongestDescriptor, limit - data_end), after);
            !problem.empty()) {
            return problem;
        }
        descriptor = descriptor_length(after, entry);
        if (descriptor == 0) return "the data descriptor of " + what + " is not where it belongs";
    }
    // The extent ends with the descriptor, not at `limit`: stray bytes between the two are not
    // part of the entry, and what_stays keeps them.
    extent = {entry.offset, data_end + descriptor - entry.offset};
    return {};
}

}  // namespace

std::string leaving_extent(const ReadAt& read, const Entry& entry, std::uint64_t next, Extent& extent) {
    return whole_extent(read, entry, next, "the entry to replace", "the next one", extent);
}

std::string check_boundaries(const ReadAt& read, const std::vector<Entry>& entries,
                             const std::vector<std::uint64_t>& next,
                             const std::vector<std::pair<std::size_t, Extent>>& dropped,
                             std::uint64_t directory_offset) {
    std::vector<bool> leaves(entries.size(), false);
    // The directory's start is a boundary even when nothing is dropped, so a kept entry that lies
    // last in the file is measured every time.
    std::vector<std::uint64_t> boundaries = {directory_offset};
    for (const auto& [index, extent] : dropped) {
        leaves[index] = true;
        boundaries.push_back(extent.offset);
    }
    std::sort(boundaries.begin(), boundaries.end());
    // A kept entry followed by a boundary; one that leaves was measured against what follows it.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Kept neighbours move together, so only an entry right before a boundary is read. With
        // entries at 0, 100 and 250 and the directory at 400, dropping the one at 250 gets the one
        // at 100 checked, but not the one at 0.
        if (leaves[i] || !std::binary_search(boundaries.begin(), boundaries.end(), next[i])) continue;
        const bool last = next[i] == directory_offset;
        Extent extent;
        if (std::string problem =
                whole_extent(read, entries[i], next[i], last ? "the last entry" : "the entry before the one to replace",
                             last ? "the central directory" : "it", extent);
            !problem.empty()) {
            return problem;
        }
    }
    return {};
}

Choice choose_additions(std::string_view directory, const std::vector<Entry>& entries,
                        const std::vector<std::string>& names, bool replace) {
    Choice choice;
    choice.added.assign(names.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i) {
        bool first = true;
        bool last = true;
        // Of equal names one is added: for "a", "b", "a" the last "a" when replacing, else the
        // first.
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (names[k] != names[i]) continue;
            first = first && k >= i;
            last = last && k <= i;
        }
        choice.added[i] = replace ? last : first;
    }
    choice.decoding.resize(names.size());
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const Entry& entry = entries[e];
        const std::string_view record = directory.substr(entry.record, entry.record_length);
        const std::string_view stored = directory.substr(entry.name_at, entry.name_length);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!shown_as(record, stored, names[i])) continue;
            if (!replace) {
                // An entry already shown under this name wins, and nothing leaves.
                choice.added[i] = false;
                continue;
            }
            // One entry can match two names, by its stored name and its Unicode path. As `e` only
            // grows, a look at the last element is enough to list it once.
            if (choice.leaving.empty() || choice.leaving.back() != e) choice.leaving.push_back(e);
            // Only an entry that stores exactly these bytes tells how they were decoded; if
            // several do, the last one counts.
            if (stored == names[i]) {
                choice.decoding[i] =
                    NameDecoding{static_cast<std::uint8_t>(record[kMadeByHostAt]), (entry.flags & kUtf8NameFlag) != 0,
                                 le_number(record, kExtraLengthAt, 2) != 0};
            }
        }
    }
    return choice;
}

bool shown_as(std::string_view record, std::string_view stored, std::string_view name) {
    // A stored name is also cut at its first NUL, so "a\0b" is shown as "a".
    if (stored.substr(0, stored.find('\0')) == name) return true;
    const std::uint64_t extra_length = le_number(record, kExtraLengthAt, 2);
    // `stored` must be the whole stored name, as its length locates the extra field.
    const std::string_view extra = record.substr(kCentralRecordLength + stored.size(), extra_length);
    bool shown = false;
    (void)walk_extra_field(extra, [&](std::uint64_t id, std::uint64_t at, std::uint64_t length) {
        // Its version (1), the checksum of the stored name, and the name in UTF-8.
        shown = id == kUnicodePathId && length >= 5 && extra[at] == 1 && extra.substr(at + 5, length - 5) == name;
        return shown;
    });
    return shown;
}

std::vector<std::uint64_t> next_starts(const std::vector<Entry>& entries, std::uint64_t directory_offset) {
    // The directory may list entries in another order than the file holds them, so indices are
    // sorted instead. Offsets 200, 0 and 90 with the directory at 300 give 300, 90 and 200.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return entries[a].offset < entries[b].offset; });
    std::vector<std::uint64_t> next(entries.size(), directory_offset);
    for (std::size_t i = 0; i + 1 < order.size(); ++i) next[order[i]] = entries[order[i + 1]].offset;
    return next;
}

Kept what_stays(std::string directory, const std::vector<Entry>& entries, std::uint64_t directory_offset,
                std::vector<std::pair<std::size_t, Extent>> dropped) {
    std::sort(dropped.begin(), dropped.end(),
              [](const auto& a, const auto& b) { return a.second.offset < b.second.offset; });
    Kept kept;
    std::vector<bool> leaves(entries.size(), false);
    std::vector<Extent> cuts;
    for (const auto& [index, extent] : dropped) {
        leaves[index] = true;
        cuts.push_back(extent);
    }
    // An archive that began with an entry that leaves must still begin with
    // a local header: what lies between the leaving entries at its start and
    // the first entry that stays (a gap, which belongs to no entry) leaves
    // with them. After a self-extracting stub, or before an entry that
    // stays, every byte stays.
    if (!cuts.empty() && cuts.front().offset == 0) {
        std::uint64_t first_kept = directory_offset;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!leaves[i]) first_kept = std::min(first_kept, entries[i].offset);
        }
        const auto leading =
            std::find_if(cuts.begin(), cuts.end(), [&](const Extent& c) { return c.offset >= first_kept; });
        cuts.erase(cuts.begin(), leading);
        cuts.insert(cuts.begin(), Extent{0, first_kept});
    }
    // gone_before[i]: how many bytes the first i cuts take.
    std::vector<std::uint64_t> gone_before{0};
    std::uint64_t at = 0;
    for (const Extent& extent : cuts) {
        if (extent.offset > at) kept.extents.push_back({at, extent.offset - at});
        at = extent.offset + extent.length;
        gone_before.push_back(gone_before.back() + extent.length);
    }
    if (directory_offset > at) kept.extents.push_back({at, directory_offset - at});
    kept.length = directory_offset - gone_before.back();

    // The records that stay move down over those that leave, in the
    // directory's own bytes: it is never held twice.
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (leaves[i]) continue;
        const Entry& entry = entries[i];
        std::memmove(directory.data() + written, directory.data() + entry.record, entry.record_length);
        // Everything that leaves before the entry moves it down by as much.
        const auto before =
            std::lower_bound(cuts.begin(), cuts.end(), entry.offset,
                             [](const Extent& one, std::uint64_t offset) { return one.offset < offset; });
        const std::uint64_t moved = gone_before[static_cast<std::size_t>(before - cuts.begin())];
        if (moved > 0) {
            put_le(directory, written + entry.offset_field - entry.record, entry.offset - moved, entry.offset_width);
        }
        written += entry.record_length;
        ++kept.entries;
    }
    directory.resize(written);
    kept.directory = std::move(directory);
    return kept;
}
